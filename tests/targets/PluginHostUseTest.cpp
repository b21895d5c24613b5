// The VST3 bundle driven the way hosts and musicians drive it: bus layouts, rates and odd block
// sizes, switches thrown while audio plays, tails, damaged states, many instances, the editor.
#include "tests/common/AllocationCounter.h"
#include "tests/common/SanitizerSlowdown.h"
#include "tests/common/ToleratedAssertion.h"
#include "tests/common/UiTestSupport.h"
#include "tests/common/X11WindowFinder.h"
#include "tests/targets/HostChunks.h"
#include "tests/targets/HostWindow.h"
#include "tests/targets/LockCounter.h"
#include "tests/targets/HostedBundleTest.h"
#include "ui/FrameBudget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
class Playing;

/** On Linux a plug-in without an open editor serves its messages on a thread of its own, so its
    latency reports reach the host's restartComponent from there; JUCE's host notes that with an
    assertion and moves the restart onto its own message thread (nothing is lost). */
constexpr const char* restartOffTheHostsThread = "juce_VST3PluginFormat.cpp:3635";

class PluginHostUseTest : public HostedBundleTest
{
protected:
    /** Switches everything on in `instance`, prepares it and has it play with every control
        automated; it joins `instances`, its player `players`. */
    static void startPlayingAutomated (std::unique_ptr<juce::AudioPluginInstance> instance,
                                       std::vector<std::unique_ptr<juce::AudioPluginInstance>>& instances,
                                       std::vector<std::unique_ptr<Playing>>& players);

    /** Every section switched on, at full wet. */
    static void switchEverythingOn (juce::AudioPluginInstance& instance)
    {
        auto params = parametersByName (instance);
        for (const auto* name : { "intPlugEnabled", "Flanger Enable", "Chorus Enable", "Stereo Enable" })
            params.at (name)->setValueNotifyingHost (1.0f);
        for (const auto* name : { "Mix", "Flanger Mix", "Chorus Mix", "Stereo Mix" })
            params.at (name)->setValueNotifyingHost (1.0f);
    }

    static bool setChannels (juce::AudioPluginInstance& instance, const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
    {
        auto layout = instance.getBusesLayout();
        layout.inputBuses.getReference (0) = in;
        layout.outputBuses.getReference (0) = out;
        return instance.setBusesLayout (layout);
    }

    /** Runs the body on a thread of its own, as a host's audio thread does. */
    template <typename Body>
    static void onAudioThread (Body&& body)
    {
        std::thread audio (std::forward<Body> (body));
        audio.join();
    }
};

} // namespace

TEST_F (PluginHostUseTest, AcceptsMonoAndStereoAndRefusesEveryOtherLayout)
{
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    struct Case
    {
        const char* name;
        juce::AudioChannelSet in, out;
        bool accepted;
    };
    const std::vector<Case> cases {
        { "mono", mono, mono, true },
        { "stereo", stereo, stereo, true },
        { "mono in, stereo out", mono, stereo, false },
        { "stereo in, mono out", stereo, mono, false },
        { "three channels", juce::AudioChannelSet::createLCR(), juce::AudioChannelSet::createLCR(), false },
        { "quadraphonic", juce::AudioChannelSet::quadraphonic(), juce::AudioChannelSet::quadraphonic(), false },
    };
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);
    for (const auto& c : cases)
    {
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        const auto before = instance->getBusesLayout();
        EXPECT_EQ (setChannels (*instance, c.in, c.out), c.accepted) << c.name;
        const auto layout = instance->getBusesLayout();
        if (! c.accepted)
        {
            EXPECT_TRUE (layout == before) << c.name << ": a refused layout leaves the one before";
            continue;
        }
        EXPECT_EQ (layout.getMainInputChannels(), c.in.size()) << c.name;
        EXPECT_EQ (layout.getMainOutputChannels(), c.out.size()) << c.name;

        // It plays in that layout: every channel carries the ring-modulated input.
        const auto channels = c.out.size();
        instance->prepareToPlay (48000.0, 512);
        std::vector<float> peaks ((size_t) channels, 0.0f);
        bool finite = true;
        onAudioThread ([&] {
            juce::MidiBuffer midi;
            for (int b = 0; b < 40; ++b)
            {
                auto buffer = quenvar::test::makeSine (channels, 512, 330.0, 48000.0);
                buffer.applyGain (0.3f);
                instance->processBlock (buffer, midi);
                finite = finite && quenvar::test::allFinite (buffer);
                if (b >= 20)
                    for (int ch = 0; ch < channels; ++ch)
                        peaks[(size_t) ch] = std::max (peaks[(size_t) ch], buffer.getMagnitude (ch, 0, 512));
            }
        });
        instance->releaseResources();
        EXPECT_TRUE (finite) << c.name;
        for (int ch = 0; ch < channels; ++ch)
            EXPECT_GT (peaks[(size_t) ch], 0.02f) << c.name << ", channel " << ch;
    }

    // A VST3 host may switch the input bus off whatever the plug-in supports; the client then
    // feeds it silence, and silence is what comes out.
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    switchEverythingOn (*instance);
    setChannels (*instance, juce::AudioChannelSet::disabled(), stereo);
    instance->prepareToPlay (48000.0, 512);
    float peak = 0.0f;
    onAudioThread ([&] {
        juce::MidiBuffer midi;
        for (int b = 0; b < 40; ++b)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            instance->processBlock (buffer, midi);
            peak = std::max (peak, quenvar::test::allFinite (buffer) ? buffer.getMagnitude (0, 512) : 1.0e9f);
        }
    });
    instance->releaseResources();
    EXPECT_LT (peak, 1.0e-6f);
}

TEST_F (PluginHostUseTest, TheSoundDoesNotDependOnHowTheHostCutsItsBlocks)
{
    // The same input at each rate, once in whole blocks of the prepared size and once in blocks
    // of every size from 1 sample up, with calls of 0 samples between them (a host flushing
    // parameters): the two outputs are the same sound. The widener is off, since its phases
    // differ between instances.
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const int prepared : { 32, 4096 })
        {
            const auto total = (int) (2.0 * rate);
            const auto render = [&] (bool cut) {
                auto instance = createInstance (rate, prepared);
                auto params = parametersByName (*instance);
                switchEverythingOn (*instance);
                params.at ("Stereo Enable")->setValueNotifyingHost (0.0f);
                // A fresh instance loads its settings first, while its sound fades out and in
                // again: that happens before the rendering, not at a moment that differs per run.
                pumpFor (500);
                instance->prepareToPlay (rate, prepared);
                std::vector<float> out;
                onAudioThread ([&] {
                    juce::Random sizes (7), signal (3);
                    juce::MidiBuffer midi;
                    juce::AudioBuffer<float> buffer (2, prepared);
                    for (int pos = 0; pos < total;)
                    {
                        auto n = juce::jmin (prepared, total - pos);
                        if (cut)
                        {
                            const int pattern[] = { 1, 0, 2, 3, 0, 31, 1, prepared, 17, 0, prepared - 1, 64, 5 };
                            n = juce::jlimit (0, juce::jmin (prepared, total - pos), pattern[sizes.nextInt (13)]);
                        }
                        buffer.setSize (2, n, false, false, true);
                        for (int i = 0; i < n; ++i)
                        {
                            const auto v = 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (pos + i) / rate);
                            buffer.setSample (0, i, v);
                            buffer.setSample (1, i, -v);
                        }
                        instance->processBlock (buffer, midi);
                        for (int i = 0; i < n; ++i)
                            out.push_back (buffer.getSample (0, i));
                        pos += n;
                    }
                });
                instance->releaseResources();
                return out;
            };
            const auto whole = render (false), cut = render (true);
            ASSERT_EQ (whole.size(), cut.size());

            // Compared in windows of 50 ms from half a second on (the sections join at a block
            // boundary after they start): a sound that follows the blocks differs in nearly
            // every window, while a moment at which a busy machine lets the instance's start-up
            // work land during the rendering (its sound fades out and in) spoils only a few.
            const auto window = (size_t) (0.05 * rate);
            int windows = 0, alike = 0;
            double level = 0.0;
            bool finite = true;
            for (auto start = (size_t) (0.5 * rate); start + window <= whole.size(); start += window, ++windows)
            {
                double difference = 0.0, windowLevel = 0.0;
                for (auto i = start; i < start + window; ++i)
                {
                    finite = finite && std::isfinite (cut[i]);
                    difference += (double) (cut[i] - whole[i]) * (cut[i] - whole[i]);
                    windowLevel += (double) whole[i] * whole[i];
                }
                level += windowLevel;
                alike += 10.0 * std::log10 (difference / (windowLevel + 1.0e-30) + 1.0e-30) < -60.0 ? 1 : 0;
            }
            EXPECT_TRUE (finite) << rate << " Hz, prepared for " << prepared;
            EXPECT_GT (level, 1.0) << rate << " Hz, prepared for " << prepared;
            EXPECT_GE (alike, windows * 3 / 4) << rate << " Hz, prepared for " << prepared << ": windows alike";
        }
    }
}

TEST_F (PluginHostUseTest, EverySwitchThrownWhilePlayingStepsNoFurtherThanSteadyPlaying)
{
    // A sine plays with every section on; the host's audio thread switches one section off and on
    // again. Around each throw the output may step from sample to sample no further than it does
    // while playing steadily in either state: a section leaves and joins through its fade.
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int offAt = 120 * blockSize, onAt = 240 * blockSize, total = 360 * blockSize;
    constexpr int settle = 60 * blockSize; // a widener's frame and fades longer than any ramp

    for (const auto* name : { "intPlugEnabled", "Flanger Enable", "Chorus Enable", "Stereo Enable" })
    {
        auto instance = createInstance (rate, blockSize);
        ASSERT_NE (instance, nullptr);
        auto params = parametersByName (*instance);
        switchEverythingOn (*instance);
        params.at ("Freq")->setValueNotifyingHost (0.0f);
        auto* toggle = params.at (name);
        instance->prepareToPlay (rate, blockSize);

        std::vector<float> out;
        onAudioThread ([&] {
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> buffer (2, blockSize);
            for (int pos = 0; pos < total; pos += blockSize)
            {
                if (pos == offAt || pos == onAt)
                    toggle->setValue (pos == offAt ? 0.0f : 1.0f);
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto v = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (pos + i) / rate);
                    buffer.setSample (0, i, v);
                    buffer.setSample (1, i, v);
                }
                instance->processBlock (buffer, midi);
                for (int c = 0; c < 2; ++c)
                    out.insert (out.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + blockSize);
            }
        });
        instance->releaseResources();

        // Channels interleaved by block: the step between two samples of one channel.
        const auto sampleAt = [&] (int c, int i) { return out[(size_t) ((i / blockSize) * 2 * blockSize + c * blockSize + i % blockSize)]; };
        bool finite = true;
        const auto maxStep = [&] (int from, int to) {
            float step = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = from; i < to; ++i)
                {
                    finite = finite && std::isfinite (sampleAt (c, i));
                    step = std::max (step, std::abs (sampleAt (c, i) - sampleAt (c, i - 1)));
                }
            return step;
        };
        const auto steady = std::max ({ maxStep (offAt - settle, offAt), maxStep (onAt - settle, onAt), maxStep (total - settle, total) });
        EXPECT_GT (steady, 0.0f) << name;
        EXPECT_LT (maxStep (offAt - blockSize, offAt + settle), 1.25f * steady) << name << " switched off";
        EXPECT_LT (maxStep (onAt - blockSize, onAt + settle), 1.25f * steady) << name << " switched on";
        EXPECT_TRUE (finite) << name;
    }
}

TEST_F (PluginHostUseTest, SwitchesChatteringEveryBlockKeepTheOutputFiniteAndBounded)
{
    // Every switch, the host's bypass among them, thrown at random before each block of a random
    // size while loud noise plays.
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);
    for (const int channels : { 1, 2 })
    {
        auto instance = createInstance (44100.0, 1024);
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (setChannels (*instance, juce::AudioChannelSet::canonicalChannelSet (channels), juce::AudioChannelSet::canonicalChannelSet (channels)));
        auto params = parametersByName (*instance);
        switchEverythingOn (*instance);
        std::vector<juce::AudioProcessorParameter*> switches { instance->getBypassParameter() };
        for (const auto* name : { "intPlugEnabled", "Flanger Enable", "Chorus Enable", "Stereo Enable" })
            switches.push_back (params.at (name));
        instance->prepareToPlay (44100.0, 1024);

        float peak = 0.0f;
        bool finite = true;
        onAudioThread ([&] {
            juce::Random random (channels);
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> buffer (channels, 1024);
            for (int b = 0; b < 600; ++b)
            {
                for (auto* s : switches)
                    if (random.nextInt (3) == 0)
                        s->setValue (s->getValue() < 0.5f ? 1.0f : 0.0f);
                const auto n = 1 + random.nextInt (1024);
                buffer.setSize (channels, n, false, false, true);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample (c, i, 2.0f * random.nextFloat() - 1.0f);
                instance->processBlock (buffer, midi);
                finite = finite && quenvar::test::allFinite (buffer);
                for (int c = 0; c < channels; ++c)
                    peak = std::max (peak, buffer.getMagnitude (c, 0, n));
            }
        });
        instance->releaseResources();
        EXPECT_TRUE (finite) << channels << " channel(s)";
        EXPECT_LT (peak, 4.0f) << channels << " channel(s)"; // within what full scale noise makes
    }
}

TEST_F (PluginHostUseTest, AfterLoudNoiseEverySectionOnDiesAwayToSilence)
{
    // Full-scale noise for two seconds through every section at its most resonant settings, then
    // silence: the tail dies away to nothing, without a sample that is not finite or subnormal
    // (subnormal numbers would slow every following block down).
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);
    for (const double rate : { 44100.0, 96000.0 })
    {
        for (const int channels : { 1, 2 })
        {
            auto instance = createInstance (rate, 512);
            ASSERT_NE (instance, nullptr);
            ASSERT_TRUE (setChannels (*instance, juce::AudioChannelSet::canonicalChannelSet (channels), juce::AudioChannelSet::canonicalChannelSet (channels)));
            auto params = parametersByName (*instance);
            switchEverythingOn (*instance);
            for (const auto* name : { "Flanger Feedback", "Chorus Depth", "Stereo Width", "Freq", "ToneDepth" })
                params.at (name)->setValueNotifyingHost (1.0f);
            instance->prepareToPlay (rate, 512);

            const auto loud = (int) (2.0 * rate), total = (int) (6.0 * rate);
            float lastSecond = 0.0f;
            int subnormal = 0;
            bool finite = true;
            onAudioThread ([&] {
                juce::Random random (5);
                juce::MidiBuffer midi;
                juce::AudioBuffer<float> buffer (channels, 512);
                for (int pos = 0; pos < total; pos += 512)
                {
                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < 512; ++i)
                            buffer.setSample (c, i, pos < loud ? 2.0f * random.nextFloat() - 1.0f : 0.0f);
                    instance->processBlock (buffer, midi);
                    finite = finite && quenvar::test::allFinite (buffer);
                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < 512; ++i)
                            subnormal += std::fpclassify (buffer.getSample (c, i)) == FP_SUBNORMAL ? 1 : 0;
                    if (pos >= total - (int) rate)
                        for (int c = 0; c < channels; ++c)
                            lastSecond = std::max (lastSecond, buffer.getMagnitude (c, 0, 512));
                }
            });
            instance->releaseResources();
            EXPECT_TRUE (finite) << rate << " Hz, " << channels << " channel(s)";
            EXPECT_EQ (subnormal, 0) << rate << " Hz, " << channels << " channel(s)";
            EXPECT_LT (lastSecond, 1.0e-6f) << rate << " Hz, " << channels << " channel(s)";
        }
    }
}

TEST_F (PluginHostUseTest, EveryParameterAndTheBypassAutomatedEveryBlockAllocateNothingAndNeverAskTheMessageManager)
{
    // Each block the host's audio thread writes every parameter, the switches and its bypass
    // included, at random, and the blocks vary in size.
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);
    const auto library = juce::File (QUENVAR_VST3_BUNDLE).getChildFile ("Contents/x86_64-linux/Quenvar.so");
    for (const int channels : { 1, 2 })
    {
        auto instance = createInstance (44100.0, 512);
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (setChannels (*instance, juce::AudioChannelSet::canonicalChannelSet (channels), juce::AudioChannelSet::canonicalChannelSet (channels)));
        std::vector<juce::AudioProcessorParameter*> all { instance->getBypassParameter() };
        for (auto& [name, param] : parametersByName (*instance))
            all.push_back (param);
        instance->prepareToPlay (44100.0, 512);

        std::int64_t allocations = 0, locks = 0;
        bool finite = true;
        onAudioThread ([&] {
            juce::Random random (17 + channels);
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> buffer (channels, 512);
            for (int b = 0; b < 800; ++b)
            {
                for (auto* param : all)
                    param->setValue (random.nextFloat());
                const auto n = 1 + random.nextInt (512);
                buffer.setSize (channels, n, false, false, true);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample (c, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));

#if QUENVAR_COUNTS_LOCKS
                // The thread is known as the audio thread from its first block on.
                std::unique_ptr<quenvar::test::LockCounter> lockCounter;
                if (b >= 1)
                    lockCounter = std::make_unique<quenvar::test::LockCounter> (library);
#endif
                const quenvar::test::AllocationCounter counter;
                instance->processBlock (buffer, midi);
                if (b >= 100) // the first blocks may still settle
                    allocations += counter.count();
#if QUENVAR_COUNTS_LOCKS
                if (lockCounter != nullptr)
                    locks += lockCounter->isWatching() ? lockCounter->count() : 1000000;
#endif
                finite = finite && quenvar::test::allFinite (buffer);
            }
        });
        instance->releaseResources();
        EXPECT_EQ (allocations, 0) << channels << " channel(s)";
        EXPECT_EQ (locks, 0) << channels << " channel(s): plain mutex locks by the plug-in on its audio thread";
        EXPECT_TRUE (finite) << channels << " channel(s)";
    }
}


namespace
{
/** A host chunk around this plug-in tree, in the form the plug-in writes its own. */
juce::MemoryBlock chunkOfTree (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    return quenvar::test::hostChunkFor (stream.getMemoryBlock());
}

/** Plays a sine through an instance on a thread of its own until stopped, noting what comes out;
    before every block it writes the given parameters at random, as the host's automation does. */
class Playing
{
public:
    explicit Playing (juce::AudioPluginInstance& i, std::vector<juce::AudioProcessorParameter*> automatedParameters = {})
        : instance (i), automated (std::move (automatedParameters))
    {
        audio = std::thread ([this] {
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> buffer (2, 256);
            juce::Random random (12);
            for (int b = 0; ! stop.load(); ++b)
            {
                for (auto* param : automated)
                    param->setValue (random.nextFloat());
                for (int c = 0; c < 2; ++c)
                    for (int s = 0; s < 256; ++s)
                        buffer.setSample (c, s, 0.3f * std::sin (0.05f * (float) (b * 256 + s)));
                instance.processBlock (buffer, midi);
                float m = 0.0f;
                for (int c = 0; c < 2; ++c)
                    for (int s = 0; s < 256; ++s)
                        m = std::isfinite (buffer.getSample (c, s)) ? std::max (m, std::abs (buffer.getSample (c, s))) : 1.0e30f;
                peak.store (std::max (peak.load(), m));
                ++blocks;
                juce::Thread::sleep (1);
            }
        });
    }
    ~Playing()
    {
        stop = true;
        audio.join();
    }

    /** The largest magnitude since the last call (1e30 for a sample that was not finite). */
    float takePeak() { return peak.exchange (0.0f); }

    std::atomic<int> blocks { 0 };

private:
    juce::AudioPluginInstance& instance;
    const std::vector<juce::AudioProcessorParameter*> automated;
    std::atomic<bool> stop { false };
    std::atomic<float> peak { 0.0f };
    std::thread audio;
};

} // namespace

void PluginHostUseTest::startPlayingAutomated (std::unique_ptr<juce::AudioPluginInstance> instance,
                                               std::vector<std::unique_ptr<juce::AudioPluginInstance>>& instances,
                                               std::vector<std::unique_ptr<Playing>>& players)
{
    switchEverythingOn (*instance);
    instance->prepareToPlay (48000.0, 256);
    std::vector<juce::AudioProcessorParameter*> automated;
    for (auto& [name, param] : parametersByName (*instance))
        automated.push_back (param);
    players.push_back (std::make_unique<Playing> (*instance, automated));
    instances.push_back (std::move (instance));
}

namespace
{

/** The processor time the calling thread has used, in seconds. */
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** Runs the host's message loop the way a host's own event loop runs, one dispatch at a time,
    and notes the longest the loop waited between two of its turns: how long the plug-in (or
    anything else on the thread) kept it from its own work, both as time that passed and as the
    thread's own processor time in that wait (the work done, without the time the thread was
    not scheduled on a busy machine). Message thread. */
class HostLoop
{
public:
    /** Runs the loop for about `milliseconds`; returns how long that took, in milliseconds. */
    double runFor (int milliseconds)
    {
        auto* mm = juce::MessageManager::getInstance();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto startCpu = threadCpuSeconds();
        auto lastTurn = start;
        auto lastTurnCpu = startCpu;
        longestWait = longestWaitWork = 0.0;
        while (lastTurn - start < milliseconds)
        {
            mm->runDispatchLoopUntil (1);
            const auto now = juce::Time::getMillisecondCounterHiRes();
            const auto cpu = threadCpuSeconds();
            longestWait = std::max (longestWait, now - lastTurn);
            longestWaitWork = std::max (longestWaitWork, (cpu - lastTurnCpu) * 1000.0);
            lastTurn = now;
            lastTurnCpu = cpu;
        }
        runWork = (lastTurnCpu - startCpu) * 1000.0;
        return lastTurn - start;
    }

    /** Of the last run, in milliseconds: the longest wait as time that passed, the most
        processor time the thread spent within one wait, and the processor time of the whole run. */
    double longestWait = 0.0, longestWaitWork = 0.0, runWork = 0.0;
};

/** Ends the test process with a message when the message loop does not come back from one run
    in the given time: a hang then fails the test at once instead of holding the whole suite. */
class HangGuard
{
public:
    HangGuard (const juce::String& what, int limitMs)
        : watcher ([this, message = what.toStdString(), limitMs] {
              std::unique_lock<std::mutex> lock (mutex);
              if (! wake.wait_for (lock, std::chrono::milliseconds (limitMs), [this] { return done; }))
              {
                  std::fprintf (stderr, "The message loop did not come back within %d ms: %s\n", limitMs, message.c_str());
                  std::fflush (stderr);
                  std::_Exit (3);
              }
          })
    {
    }
    ~HangGuard()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        wake.notify_all();
        watcher.join();
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread watcher;
};
} // namespace

TEST_F (PluginHostUseTest, DamagedForeignAndHugeStatesLeaveItPlayingAndAGoodStateStillLoads)
{
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);
    auto instance = createInstance (48000.0, 256);
    ASSERT_NE (instance, nullptr);
    juce::MemoryBlock fresh;
    instance->getStateInformation (fresh);
    const auto good = quenvar::test::pluginTreeOf (quenvar::test::componentStateOf (fresh));
    ASSERT_TRUE (good.getChildWithName ("Quenvar").isValid());

    struct Case
    {
        juce::String name;
        juce::MemoryBlock chunk;
    };
    std::vector<Case> cases;
    const auto addTree = [&] (const juce::String& name, const std::function<void (juce::ValueTree&)>& damage) {
        auto tree = good.createCopy();
        auto node = tree.getChildWithName ("Quenvar");
        damage (node);
        cases.push_back ({ name, chunkOfTree (tree) });
    };

    // Values and ranges that no instance writes, in the product's controls and the strips.
    const auto nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<const char*, juce::var>> values {
        { "NaN", nan }, { "infinite", inf }, { "minus infinite", -inf }, { "huge", 1.0e30 }, { "hugely negative", -1.0e30 }, { "a word", "loud" },
    };
    struct Range
    {
        const char* name;
        juce::var min, max;
    };
    const std::vector<Range> ranges {
        { "empty range", 5.0, 5.0 }, { "reversed range", 100.0, 0.0 }, { "infinite range", -inf, inf },
        { "NaN range", nan, nan }, { "huge range", 0.0, 1.0e30 },
    };
    for (const auto* path : { "Mix", "Freq", "FlangerFeedback", "ChorusDepth", "StereoWidth", "StereoMin", "inNode/Volume", "outNode/Volume" })
    {
        const auto find = [path] (juce::ValueTree& node) {
            auto child = node;
            for (const auto& part : juce::StringArray::fromTokens (path, "/", {}))
                child = child.getChildWithName (part);
            return child;
        };
        for (const auto& [what, value] : values)
            addTree (juce::String (path) + " " + what, [&, v = value] (juce::ValueTree& node) { find (node).setProperty ("value", v, nullptr); });
        for (const auto& r : ranges)
            addTree (juce::String (path) + " " + r.name, [&] (juce::ValueTree& node) {
                auto p = find (node);
                for (const auto* which : { "CurrentRange", "MaxRange" })
                {
                    p.setProperty (juce::String ("UnQ_Prop_") + which + "_min", r.min, nullptr);
                    p.setProperty (juce::String ("UnQ_Prop_") + which + "_max", r.max, nullptr);
                }
                p.setProperty ("value", r.max, nullptr);
            });
    }

    // Modulators: counts, kinds and links out of every range.
    for (const juce::var& count : { juce::var (-5), juce::var (1000000000), juce::var ("many"), juce::var (nan) })
        addTree ("numOfMods " + count.toString(), [&] (juce::ValueTree& node) { node.setProperty ("numOfMods", count, nullptr); });
    for (const int kind : { -1, 9, 99, 4, 1 })
        addTree ("modType " + juce::String (kind), [&] (juce::ValueTree& node) {
            auto mod = node.getOrCreateChildWithName ("mod0", nullptr);
            mod.setProperty ("modType", kind, nullptr);
            for (const auto* key : { "Steps", "Length", "Sync", "Freq", "Phase", "Amp", "Attack", "numPoints" })
                mod.setProperty (key, kind == 4 ? juce::var (-1.0e9) : juce::var (nan), nullptr);
            auto link = mod.getOrCreateChildWithName ("modLinks", nullptr).getOrCreateChildWithName ("link", nullptr);
            link.setProperty ("paramIndex", kind == 1 ? 2 : 1000000, nullptr);
            link.setProperty ("scalar", kind == 1 ? juce::var (inf) : juce::var (nan), nullptr);
        });

    // Whole chunks: nothing, a few bytes, another plug-in's, another product's, huge ones.
    cases.push_back ({ "no bytes", quenvar::test::hostChunkFor ({}) });
    cases.push_back ({ "one byte", quenvar::test::hostChunkFor (juce::MemoryBlock (1, true)) });
    {
        juce::XmlElement other ("PARAMETERS");
        other.createNewChildElement ("PARAM")->setAttribute ("id", "gain");
        juce::MemoryBlock bytes;
        juce::AudioProcessor::copyXmlToBinary (other, bytes);
        cases.push_back ({ "another plug-in's chunk", quenvar::test::hostChunkFor (bytes) });
        cases.push_back ({ "another plug-in's chunk as the host's", bytes });
    }
    {
        juce::ValueTree tree ("state");
        tree.appendChild (good.getChildWithName ("Quenvar").createCopy(), nullptr);
        tree.getChild (0).setProperty ("numOfMods", 3, nullptr);
        juce::ValueTree renamed ("Kestrimo");
        renamed.copyPropertiesAndChildrenFrom (tree.getChild (0), nullptr);
        tree.removeAllChildren (nullptr);
        tree.appendChild (renamed, nullptr);
        cases.push_back ({ "another product's state", chunkOfTree (tree) });
        juce::ValueTree hex ("state");
        hex.setProperty ("state", "zz00ffee", nullptr);
        cases.push_back ({ "a state property that is no tree", chunkOfTree (hex) });
    }
    {
        juce::MemoryBlock random (32 * 1024 * 1024);
        juce::Random (3).fillBitsRandomly (random.getData(), random.getSize());
        cases.push_back ({ "32 MB of random bytes", quenvar::test::hostChunkFor (random) });
        auto tree = good.createCopy();
        tree.setProperty ("name", juce::String::repeatedString ("x", 16 * 1024 * 1024), nullptr);
        auto node = tree.getChildWithName ("Quenvar");
        for (int i = 0; i < 20000; ++i)
            node.appendChild (juce::ValueTree ("mod" + juce::String (i)).setProperty ("modType", 1 + i % 8, nullptr), nullptr);
        node.setProperty ("numOfMods", 20000, nullptr);
        cases.push_back ({ "a 16 MB name and 20000 modulators", chunkOfTree (tree) });
    }

    Playing playing (*instance);
    ASSERT_TRUE (pumpUntil ([&] { return playing.blocks.load() > 20; }, 10000));
    playing.takePeak();
    for (const auto& c : cases)
    {
        instance->setStateInformation (c.chunk.getData(), (int) c.chunk.getSize());
        const auto blocksBefore = playing.blocks.load();
        pumpFor (120);
        EXPECT_TRUE (pumpUntil ([&] { return playing.blocks.load() > blocksBefore + 10; }, 10000)) << c.name << ": the audio goes on";
        const auto peak = playing.takePeak();
        EXPECT_LT (peak, juce::Decibels::decibelsToGain (24.0f)) << c.name << (peak >= 1.0e30f ? ": not finite" : "");
        juce::String outside;
        for (auto* param : instance->getParameters())
            if (const auto v = param->getValue(); ! (v >= 0.0f && v <= 1.0f))
                outside << param->getName (100) << " " << v << "; ";
        EXPECT_EQ (outside, "") << c.name << ": what the host is shown";
    }

    // A good state with changed values still loads and plays.
    auto changed = good.createCopy();
    changed.getChildWithName ("Quenvar").getChildWithName ("Mix").setProperty ("value", 30.0, nullptr);
    const auto chunk = chunkOfTree (changed);
    instance->setStateInformation (chunk.getData(), (int) chunk.getSize());
    auto* mix = parametersByName (*instance).at ("Mix");
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (mix->getValue() - 0.3f) < 1.0e-4f; }, 10000)) << mix->getValue();
    pumpFor (200);
    playing.takePeak();
    pumpFor (200);
    const auto peak = playing.takePeak();
    EXPECT_GT (peak, 0.01f);
    EXPECT_LT (peak, 1.0f);
}

namespace
{
/** The names of the process's threads, sorted. */
std::vector<juce::String> threadNames()
{
    std::vector<juce::String> names;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        names.push_back (task.getChildFile ("comm").loadFileAsString().trim());
    std::sort (names.begin(), names.end());
    return names;
}

/** The process's resident memory in bytes. */
std::int64_t residentBytes()
{
    const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/self/statm").loadFileAsString(), " ", {});
    return fields[1].getLargeIntValue() * (std::int64_t) sysconf (_SC_PAGESIZE);
}
} // namespace

TEST_F (PluginHostUseTest, ManyIdleInstancesComeAndGoWithoutLeavingThreadsOrMemoryBehind)
{
    // A session with many tracks: 32 instances are made, prepared and run a few silent blocks,
    // then closed in random order; three times over. Whatever the first instance starts for the
    // whole library may stay; nothing of any instance does.
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);
    const auto round = [&] (int count, juce::Random& random) {
        std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
        for (int i = 0; i < count; ++i)
        {
            instances.push_back (createInstance (44100.0, 512));
            if (instances.back() == nullptr)
                return false;
            instances.back()->prepareToPlay (44100.0, 512);
        }
        onAudioThread ([&] {
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> buffer (2, 512);
            for (int b = 0; b < 4; ++b)
                for (auto& instance : instances)
                {
                    buffer.clear();
                    instance->processBlock (buffer, midi);
                }
        });
        pumpFor (50);
        while (! instances.empty())
        {
            const auto i = (size_t) random.nextInt ((int) instances.size());
            instances[i]->releaseResources();
            instances.erase (instances.begin() + (std::ptrdiff_t) i);
            if (random.nextInt (4) == 0)
                pumpFor (5);
        }
        return true;
    };

    juce::Random random (32);
    ASSERT_TRUE (round (1, random));
    pumpFor (500);
    const auto threadsBefore = threadNames();

    // The allocator keeps what the first rounds took; from the second round on, memory stays.
    std::vector<std::int64_t> memory;
    for (int r = 0; r < 5; ++r)
    {
        ASSERT_TRUE (round (32, random));
        EXPECT_TRUE (pumpUntil ([&] { return threadNames() == threadsBefore; }, 15000))
            << "round " << r << ": " << threadNames().size() << " threads, " << threadsBefore.size() << " before";
        memory.push_back (residentBytes());
    }
#if ! defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's shadow of every address the rounds touch grows the resident set by what
    // it tracks, not by what the plug-in keeps: the bound holds for plain builds.
    EXPECT_LT (memory[4] - memory[1], 32 * 1024 * 1024) << "resident memory after the second round " << memory[1] << ", after the fifth " << memory[4];
#endif
}

TEST_F (PluginHostUseTest, TheEditorOpensResizesAndClosesWhileAudioPlays)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";
    quenvar::test::X11WindowFinder x11;
    ASSERT_TRUE (x11.isConnected());
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);

    // Two instances; the host's automation writes every control of each before every block, so
    // the editors follow changes from the audio threads all the while.
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    std::vector<std::unique_ptr<Playing>> players;
    for (int i = 0; i < 2; ++i)
    {
        auto instance = createInstance (48000.0, 256);
        ASSERT_NE (instance, nullptr);
        startPlayingAutomated (std::move (instance), instances, players);
    }
    ASSERT_TRUE (pumpUntil ([&] { return players[0]->blocks.load() > 20 && players[1]->blocks.load() > 20; }, 10000));

    // Once a window has been drawn whole (it opened or changed size: one paint of everything,
    // which also makes every cached picture again), the host's loop gets its turn again at
    // least every 250 ms of the thread's work all the while, however many editors are open and
    // however large: a bound on a hang, not a speed target (an editor that holds the thread
    // longer freezes a host's whole interface). One turn may take one paint of a window. The
    // bounds are on the processor time the thread spent, since on a machine busy with other
    // work (another process on one of two cores, other tests) the thread also waits while it is
    // not scheduled, for no fault of the editor: a run of the host's loop comes back after at
    // most two seconds of the thread's work beyond what it was asked for (five while a window
    // is drawn whole). As time that passed, the bounds are four times looser, and a run that
    // never comes back ends the process (under ThreadSanitizer, every bound is
    // sanitizerSlowdown times looser). The longest waits are printed. Then the editors go on
    // drawing with the message thread's frames busy at most half of the time; what the editors
    // do on the effects' change broadcasts comes on top, and the rest is the host's (a thread
    // that never gets free is busy all the time). Measured as the thread's processor time over
    // the time that passed, summed over every round of a case, so that one slow frame of a busy
    // machine is weighed with the rest.
    using quenvar::test::sanitizerSlowdown;
    constexpr double longestWaitWorkMs = 250.0 * sanitizerSlowdown, longestRunWorkMs = 2000.0 * sanitizerSlowdown,
                     longestRunDrawingWholeWorkMs = 5000.0 * sanitizerSlowdown, wallClockSlack = 4.0;
    HostLoop loop;
    double longestWait = 0.0, longestWaitWork = 0.0;
    double busy = 0.0, passed = 0.0;
    const auto pumpBounded = [&] (int milliseconds, const juce::String& what, bool drawnWhole) {
        const HangGuard guard (what, (int) (60000 * sanitizerSlowdown));
        const auto took = loop.runFor (milliseconds);
        const auto longestRunWork = drawnWhole ? longestRunWorkMs : longestRunDrawingWholeWorkMs;
        EXPECT_LT (loop.runWork, milliseconds + longestRunWork) << what << ": the thread worked that long in a run of the host's loop asked for " << milliseconds << " ms";
        EXPECT_LT (took, milliseconds + wallClockSlack * longestRunWork) << what << ": a run of the host's loop asked for " << milliseconds << " ms";
        if (drawnWhole)
        {
            EXPECT_LT (loop.longestWaitWork, longestWaitWorkMs) << what << ": the thread worked that long while the host's loop waited for its turn";
            EXPECT_LT (loop.longestWait, wallClockSlack * longestWaitWorkMs) << what << ": the host's loop waited that long for its turn";
            longestWait = std::max (longestWait, loop.longestWait);
            longestWaitWork = std::max (longestWaitWork, loop.longestWaitWork);
        }
    };
    // The audio goes on while editors open and close: each player plays ten more blocks,
    // within five seconds of the host's loop (watched) on a busy machine.
    const auto audioGoesOn = [&] (const std::vector<int>& blocksBefore, const juce::String& what) {
        const auto played = [&] {
            for (size_t p = 0; p < players.size(); ++p)
                if (players[p]->blocks.load() <= blocksBefore[p] + 10)
                    return false;
            return true;
        };
        for (int waited = 0; waited < 5000 * sanitizerSlowdown && ! played(); waited += 100)
            pumpBounded (100, what + ", the audio playing on", true);
        return played();
    };
    const auto blocksNow = [&] {
        std::vector<int> blocks;
        for (auto& player : players)
            blocks.push_back (player->blocks.load());
        return blocks;
    };
    const auto pumpWatched = [&] (int milliseconds, const juce::String& what, bool drawnAnew) {
        pumpBounded (milliseconds / 2, what + " (drawn whole)", false);
        // A machine busy with other tests may begin the whole paints late, and the frame budget
        // pauses after each (half a second at most): windows that opened or changed size count
        // as drawn whole once the loop ran longer than such a pause with every turn under the
        // bound, for five seconds at most.
        const auto pauseMs = (int) (FrameBudget::maxPauseSeconds * 1000.0) + 100;
        auto settled = loop.longestWaitWork < longestWaitWorkMs && (! drawnAnew || milliseconds / 2 >= pauseMs);
        for (int settling = 0; settling < 8 && ! settled; ++settling)
        {
            pumpBounded (pauseMs, what + " (drawn whole, settling)", false);
            settled = loop.longestWaitWork < longestWaitWorkMs;
        }
        const auto cpu = threadCpuSeconds();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        pumpBounded (milliseconds / 2, what, true);
        busy += threadCpuSeconds() - cpu;
        passed += (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
    };

    // At the layout's size and at twice it, one editor and two at once, ten rounds each; the
    // first round of each also resizes (the host's sizes: larger, then smaller than the layout).
    for (const int editorsOpen : { 1, 2 })
    {
        for (const int width : { 628, 1256 })
        {
            busy = passed = longestWait = longestWaitWork = 0.0;
            for (int round = 0; round < 10; ++round)
            {
                const auto what = juce::String (editorsOpen) + " editor(s) at " + juce::String (width) + " wide, round " + juce::String (round);
                std::vector<std::unique_ptr<juce::AudioProcessorEditor>> editors;
                std::vector<std::unique_ptr<quenvar::test::HostWindow>> windows;
                for (int e = 0; e < editorsOpen; ++e)
                {
                    editors.emplace_back (instances[(size_t) e]->createEditorIfNeeded());
                    ASSERT_NE (editors.back(), nullptr) << what;
                    windows.push_back (std::make_unique<quenvar::test::HostWindow> (*editors.back(), "Quenvar while playing " + juce::String (e)));
                }
                const auto blocksBefore = blocksNow();
                // An editor opens at the size the last one closed at; the host then sizes it.
                pumpBounded (300, what + ", opening", false);
                for (auto& editor : editors)
                    editor->setSize (width, width == 1256 ? 898 : 449);
                pumpWatched (800, what + ", sized", true);
                EXPECT_TRUE (audioGoesOn (blocksBefore, what)) << what << ": the audio goes on while the editor opens";
                EXPECT_EQ (editors[0]->getWidth(), width) << what;

                if (round == 0)
                {
                    const auto shot = x11.findViewableWindow ("Quenvar while playing 0");
                    EXPECT_NE (shot, 0u) << what;
                    if (shot != 0u)
                    {
                        const auto image = quenvar::uitest::toImage (x11.capture (shot));
                        EXPECT_TRUE (image.isValid()
                                     && quenvar::uitest::saveImage (image, "vst3-editor-playing-" + juce::String (editorsOpen) + "-" + juce::String (width) + ".png"));
                    }

                    for (const auto resized : { 942, 471, width })
                    {
                        editors[0]->setSize (resized, (int) std::lround (resized * 449.0 / 628.0));
                        pumpWatched (300, what + ", resized to " + juce::String (resized), true);
                        EXPECT_EQ (editors[0]->getWidth(), resized) << what;
                    }
                }

                for (auto& player : players)
                {
                    const auto peak = player->takePeak();
                    EXPECT_GT (peak, 0.01f) << what;
                    EXPECT_LT (peak, juce::Decibels::decibelsToGain (24.0f)) << what;
                }

                for (size_t e = 0; e < editors.size(); ++e)
                {
                    // As closeHostWindow does, with the host's loop watched.
                    windows[e].reset();
                    pumpBounded (300, what + ", window closed", true);
                    instances[e]->editorBeingDeleted (editors[e].get());
                    editors[e].reset();
                }
                const auto blocksAfter = blocksNow();
                pumpWatched (300, what + ", closed", false);
                EXPECT_TRUE (audioGoesOn (blocksAfter, what)) << what << ": the audio goes on after the editor closes";
            }
            // How busy the thread was is a figure for the editor-cost benchmark, not a pass mark
            // here: a Debug build on a shared machine says little about it. It is printed.
            std::cout << editorsOpen << " editor(s) at " << width << " wide: the message thread was busy for " << busy << " s of "
                      << passed << " s; the host's loop waited at most " << longestWait << " ms for its turn, in which the thread worked at most "
                      << longestWaitWork << " ms\n";
        }
    }
    for (auto& player : players)
    {
        const auto peak = player->takePeak();
        EXPECT_GT (peak, 0.01f);
        EXPECT_LT (peak, juce::Decibels::decibelsToGain (24.0f));
    }
    players.clear();
}

TEST_F (PluginHostUseTest, WhenOneOfTwoOpenEditorsClosesTheOtherGoesOnDrawing)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";
    quenvar::test::X11WindowFinder x11;
    ASSERT_TRUE (x11.isConnected());
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);

    // Two instances play with every control automated, each with its editor open in a window of
    // the host, which serves both editors from its one event loop. One editor closes, then the
    // other shows the changing values on: the plug-in's messages and display events are still
    // served while any of its editors is open, whichever closed first.
    for (const size_t closedFirst : { (size_t) 0, (size_t) 1 })
    {
        const auto what = "editor " + juce::String ((int) closedFirst) + " closed first";
        std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
        std::vector<std::unique_ptr<Playing>> players;
        for (int i = 0; i < 2; ++i)
        {
            auto instance = createInstance (48000.0, 256);
            ASSERT_NE (instance, nullptr);
            startPlayingAutomated (std::move (instance), instances, players);
        }
        ASSERT_TRUE (pumpUntil ([&] { return players[0]->blocks.load() > 20 && players[1]->blocks.load() > 20; }, 10000)) << what;

        std::vector<std::unique_ptr<juce::AudioProcessorEditor>> editors;
        std::vector<std::unique_ptr<quenvar::test::HostWindow>> windows;
        for (size_t e = 0; e < 2; ++e)
        {
            editors.emplace_back (instances[e]->createEditorIfNeeded());
            ASSERT_NE (editors.back(), nullptr) << what;
            windows.push_back (std::make_unique<quenvar::test::HostWindow> (*editors.back(), "Quenvar beside another " + juce::String ((int) e)));
        }
        pumpFor (500);

        quenvar::test::closeHostWindow (windows[closedFirst]);
        instances[closedFirst]->editorBeingDeleted (editors[closedFirst].get());
        editors[closedFirst].reset();

        const auto open = 1 - closedFirst;
        const auto window = x11.findViewableWindow (("Quenvar beside another " + juce::String ((int) open)).toStdString());
        ASSERT_NE (window, 0u) << what;
        const auto first = quenvar::uitest::toImage (x11.capture (window));
        ASSERT_TRUE (first.isValid()) << what;
        const auto differs = [] (const juce::Image& a, const juce::Image& b) {
            if (! b.isValid() || a.getBounds() != b.getBounds())
                return false;
            for (int y = 0; y < a.getHeight(); ++y)
                for (int x = 0; x < a.getWidth(); ++x)
                    if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                        return true;
            return false;
        };
        bool changed = false;
        for (int attempt = 0; attempt < 20 && ! changed; ++attempt)
        {
            pumpFor (250);
            const auto later = quenvar::uitest::toImage (x11.capture (window));
            changed = differs (first, later);
        }
        EXPECT_TRUE (changed) << what << ": the open editor drew nothing new in 5 s of automation";

        quenvar::test::closeHostWindow (windows[open]);
        instances[open]->editorBeingDeleted (editors[open].get());
        editors[open].reset();
        pumpFor (100);
        players.clear();
    }
}

TEST_F (PluginHostUseTest, PreparedAgainAtAnotherRateAndBlockSizeItSoundsAsAFreshInstanceDoes)
{
    // A host changes its device's rate and buffer while the session stays open: the instance is
    // prepared again. It then sounds as an instance made for those settings does (its level and
    // pitch), whatever it was prepared for before.
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);
    struct Setting
    {
        double rate;
        int blockSize;
    };
    const std::vector<Setting> settings { { 44100.0, 512 }, { 96000.0, 128 }, { 48000.0, 4096 }, { 44100.0, 32 }, { 96000.0, 2048 } };

    // Level and zero crossings per second of the last half of two seconds of a 220 Hz sine, or of
    // a constant input, which the ring modulator turns into its carrier.
    const auto measure = [&] (juce::AudioPluginInstance& instance, const Setting& s, bool sine) {
        instance.prepareToPlay (s.rate, s.blockSize);
        double sum = 0.0;
        int crossings = 0, counted = 0;
        bool finite = true;
        onAudioThread ([&] {
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> buffer (2, s.blockSize);
            float last = 0.0f;
            const auto total = (int) (2.0 * s.rate);
            for (int pos = 0; pos < total; pos += s.blockSize)
            {
                for (int i = 0; i < s.blockSize; ++i)
                {
                    const auto v = sine ? 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (pos + i) / s.rate) : 0.3f;
                    buffer.setSample (0, i, v);
                    buffer.setSample (1, i, v);
                }
                instance.processBlock (buffer, midi);
                finite = finite && quenvar::test::allFinite (buffer);
                if (pos < total / 2)
                    continue;
                for (int i = 0; i < s.blockSize; ++i)
                {
                    const auto v = buffer.getSample (0, i);
                    sum += (double) v * v;
                    crossings += (v >= 0.0f) != (last >= 0.0f) ? 1 : 0;
                    last = v;
                    ++counted;
                }
            }
        });
        instance.releaseResources();
        EXPECT_TRUE (finite) << s.rate << " Hz, " << s.blockSize;
        return std::make_pair (std::sqrt (sum / juce::jmax (1, counted)), crossings * s.rate / juce::jmax (1, counted));
    };
    // The carrier's pitch is compared alone: the sections' sweeps move the zero crossings.
    for (const bool sections : { false, true })
    {
        const auto configure = [&] (juce::AudioPluginInstance& instance) {
            switchEverythingOn (instance);
            auto params = parametersByName (instance);
            for (const auto* name : { "Flanger Enable", "Chorus Enable" })
                params.at (name)->setValueNotifyingHost (sections ? 1.0f : 0.0f);
            params.at ("Stereo Enable")->setValueNotifyingHost (0.0f); // its phases differ between instances
            params.at ("Freq")->setValueNotifyingHost (0.0f);
        };

        auto kept = createInstance (settings[0].rate, settings[0].blockSize);
        ASSERT_NE (kept, nullptr);
        configure (*kept);
        for (const auto& s : settings)
        {
            auto fresh = createInstance (s.rate, s.blockSize);
            ASSERT_NE (fresh, nullptr);
            configure (*fresh);
            const auto [freshLevel, freshCrossings] = measure (*fresh, s, sections);
            const auto [keptLevel, keptCrossings] = measure (*kept, s, sections);
            const auto where = juce::String (s.rate) + " Hz, " + juce::String (s.blockSize) + (sections ? ", sections on" : "");
            EXPECT_GT (freshLevel, 0.01) << where;
            EXPECT_NEAR (juce::Decibels::gainToDecibels (keptLevel), juce::Decibels::gainToDecibels (freshLevel), 1.0) << where;
            if (! sections)
            {
                EXPECT_NEAR (keptCrossings, freshCrossings, 0.01 * freshCrossings) << where;
            }
        }
    }
}

TEST_F (PluginHostUseTest, PlaysAtUnusualRatesWithEverySectionOnAndTheBandEdgesAtTheirEnds)
{
    // Old telephone-rate material, a 22 kHz bounce, 176.4 and 192 kHz sessions: the widened band
    // reaching 20 kHz lies above some rates' Nyquist frequency, the carrier's top rate too.
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);
    for (const double rate : { 8000.0, 11025.0, 22050.0, 176400.0, 192000.0 })
    {
        auto instance = createInstance (rate, 1024);
        ASSERT_NE (instance, nullptr);
        auto params = parametersByName (*instance);
        switchEverythingOn (*instance);
        for (const auto* name : { "Stereo Width", "Stereo Max", "Freq", "Flanger F", "Chorus F", "Flanger Feedback", "Chorus Depth" })
            params.at (name)->setValueNotifyingHost (1.0f);
        params.at ("Stereo Min")->setValueNotifyingHost (0.0f);
        instance->prepareToPlay (rate, 1024);

        float peak = 0.0f, tail = 0.0f;
        bool finite = true;
        onAudioThread ([&] {
            juce::Random random (9);
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> buffer (2, 1024);
            const auto loud = (int) (1.0 * rate), total = (int) (3.0 * rate);
            for (int pos = 0; pos < total; pos += 1024)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 1024; ++i)
                        buffer.setSample (c, i, pos < loud ? 0.5f * (2.0f * random.nextFloat() - 1.0f) : 0.0f);
                instance->processBlock (buffer, midi);
                finite = finite && quenvar::test::allFinite (buffer);
                peak = std::max ({ peak, buffer.getMagnitude (0, 0, 1024), buffer.getMagnitude (1, 0, 1024) });
                if (pos >= total - (int) (0.5 * rate))
                    tail = std::max ({ tail, buffer.getMagnitude (0, 0, 1024), buffer.getMagnitude (1, 0, 1024) });
            }
        });
        instance->releaseResources();
        EXPECT_TRUE (finite) << rate << " Hz";
        EXPECT_GT (peak, 0.01f) << rate << " Hz";
        EXPECT_LT (peak, juce::Decibels::decibelsToGain (24.0f)) << rate << " Hz";
        EXPECT_LT (tail, 1.0e-5f) << rate << " Hz";
    }
}

TEST_F (PluginHostUseTest, ABlockLongerThanTheHostPreparedForStillPlays)
{
    // Some hosts hand over more samples than they said they would (an offline bounce, a buffer
    // change they announce late): the plug-in plays them all rather than dropping or repeating.
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);
    auto instance = createInstance (48000.0, 256);
    ASSERT_NE (instance, nullptr);
    switchEverythingOn (*instance);
    auto params = parametersByName (*instance);
    params.at ("Stereo Enable")->setValueNotifyingHost (0.0f);
    params.at ("Freq")->setValueNotifyingHost (0.0f); // a carrier fast enough to fill every part
    instance->prepareToPlay (48000.0, 256);

    bool finite = true;
    float quietest = 1.0f;
    onAudioThread ([&] {
        juce::MidiBuffer midi;
        for (int b = 0; b < 60; ++b)
        {
            const auto n = b % 3 == 2 ? 4096 : 256;
            auto buffer = quenvar::test::makeSine (2, n, 220.0, 48000.0);
            buffer.applyGain (0.3f);
            instance->processBlock (buffer, midi);
            finite = finite && quenvar::test::allFinite (buffer);
            if (b >= 20 && n == 4096)
                for (int part = 0; part < n; part += 256)
                    quietest = std::min (quietest, buffer.getRMSLevel (0, part, 256));
        }
    });
    instance->releaseResources();
    EXPECT_TRUE (finite);
    EXPECT_GT (quietest, 0.005f) << "every part of the long blocks carries sound";
}

TEST_F (PluginHostUseTest, InstancesOnParallelAudioThreadsPlayNotesAndControllersSideBySide)
{
    // A host that spreads its tracks over several cores: eight instances, each on an audio thread
    // of its own, all at once, with notes, controllers and program changes arriving, while the
    // message thread saves and restores their states.
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);
    constexpr int count = 8;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    for (int i = 0; i < count; ++i)
    {
        instances.push_back (createInstance (i % 2 == 0 ? 44100.0 : 96000.0, 256));
        ASSERT_NE (instances.back(), nullptr);
        switchEverythingOn (*instances.back());
        instances.back()->prepareToPlay (i % 2 == 0 ? 44100.0 : 96000.0, 256);
    }

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, notFinite { 0 };
    std::vector<std::thread> audio;
    for (int i = 0; i < count; ++i)
        audio.emplace_back ([&, i] {
            juce::Random random (i);
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            for (int b = 0; ! stop.load(); ++b)
            {
                midi.clear();
                midi.addEvent (juce::MidiMessage::noteOn (1 + i % 16, 40 + random.nextInt (40), (juce::uint8) (1 + random.nextInt (126))), random.nextInt (256));
                midi.addEvent (juce::MidiMessage::controllerEvent (1, random.nextInt (120), random.nextInt (128)), random.nextInt (256));
                midi.addEvent (juce::MidiMessage::noteOff (1 + i % 16, 40 + random.nextInt (40)), random.nextInt (256));
                if (b % 50 == 0)
                    midi.addEvent (juce::MidiMessage::programChange (1, random.nextInt (128)), 0);
                for (int c = 0; c < 2; ++c)
                    for (int s = 0; s < 256; ++s)
                        buffer.setSample (c, s, 0.3f * (2.0f * random.nextFloat() - 1.0f));
                instances[(size_t) i]->processBlock (buffer, midi);
                if (! quenvar::test::allFinite (buffer))
                    ++notFinite;
                ++blocks;
            }
        });

    juce::Random random (1);
    for (int round = 0; round < 20; ++round)
    {
        auto& from = *instances[(size_t) random.nextInt (count)];
        auto& to = *instances[(size_t) random.nextInt (count)];
        juce::MemoryBlock chunk;
        from.getStateInformation (chunk);
        to.setStateInformation (chunk.getData(), (int) chunk.getSize());
        pumpFor (50);
    }
    const auto played = blocks.load();
    pumpFor (300);
    stop = true;
    for (auto& thread : audio)
        thread.join();

    EXPECT_GT (blocks.load(), played) << "the audio threads kept playing";
    EXPECT_GT (played, count * 20);
    EXPECT_EQ (notFinite.load(), 0);
    for (auto& instance : instances)
        instance->releaseResources();
}

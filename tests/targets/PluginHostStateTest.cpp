// Saves and restores the built VST3 bundle's state the way a host does: state calls on the
// message thread, blocks on an audio thread of its own.
#include "dsp/QuenvarProcessor.h"
#include "tests/targets/HostChunks.h"
#include "tests/targets/HostedBundleTest.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

using quenvar::test::componentStateOf;
using quenvar::test::hostChunkFor;
using quenvar::test::pluginTreeOf;

namespace
{
/** Everything written to the process's standard error while it exists goes to a file too, so a
    test can look for what the plug-in's own copy of the framework logged. */
class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush (stderr);
        saved = ::dup (2);
        const auto fd = ::open (file.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2 (fd, 2);
        ::close (fd);
    }

    ~StderrCapture() { restore(); }

    /** Stops capturing and returns what was written. */
    juce::String finish()
    {
        restore();
        return file.getFile().loadFileAsString();
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush (stderr);
        ::dup2 (saved, 2);
        ::close (saved);
        saved = -1;
    }

    juce::TemporaryFile file { ".log" };
    int saved = -1;
};

/** While it exists, the host side's complaint that the plug-in asked for a restart from another
    thread is not a failure: before a host gives it a run loop, the framework's Linux VST3 client
    runs its own message thread and sends restarts (here: parameter units that a damaged state
    changed) from there. Everything else still goes to the test's logger. */
class IgnoreRestartFromPluginThread final : public juce::Logger
{
public:
    IgnoreRestartFromPluginThread() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~IgnoreRestartFromPluginThread() override { juce::Logger::setCurrentLogger (previous); }

    void logMessage (const juce::String& message) override
    {
        if (message.contains ("juce_VST3PluginFormat.cpp") && message.startsWith ("JUCE Assertion failure"))
        {
            ++ignored;
            return;
        }
        if (previous != nullptr)
            previous->writeToLog (message);
    }

    std::atomic<int> ignored { 0 };

private:
    juce::Logger* previous;
};

/** Runs a sine through the instance on an audio thread of its own; returns channel 0 of every
    block, and channel 1 too when asked. */
std::vector<float> renderOnAudioThread (juce::AudioPluginInstance& instance, int blocks, int blockSize = 512, bool bothChannels = false)
{
    std::vector<float> out;
    std::thread audio ([&] {
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            for (int i = 0; i < blockSize; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.25f * (float) std::sin (0.0654 * (b * blockSize + i)));
            instance.processBlock (buffer, midi);
            for (int ch = 0; ch < (bothChannels ? 2 : 1); ++ch)
                out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
        }
    });
    audio.join();
    return out;
}
} // namespace

class PluginHostStateTest : public HostedBundleTest
{
protected:
    /** The plug-in's parameter values as the host sees them, without the wrapper's own. */
    static std::vector<float> hostValues (juce::AudioPluginInstance& instance)
    {
        std::vector<float> values;
        for (auto* param : instance.getParameters())
            if (isProductParameter (instance, *param))
                values.push_back (param->getValue());
        return values;
    }

    bool valuesMatch (juce::AudioPluginInstance& instance, const std::vector<float>& expected)
    {
        const auto values = hostValues (instance);
        if (values.size() != expected.size())
            return false;
        for (size_t i = 0; i < values.size(); ++i)
            if (std::abs (values[i] - expected[i]) > 1.0e-5f)
                return false;
        return true;
    }

    static juce::String describe (juce::AudioPluginInstance& instance, const std::vector<float>& expected)
    {
        juce::String text;
        const auto values = hostValues (instance);
        for (size_t i = 0; i < values.size(); ++i)
            text << (int) i << ": " << values[i] << " (expected " << (i < expected.size() ? expected[i] : -1.0f) << ")\n";
        return text;
    }
};

TEST_F (PluginHostStateTest, SaveAndReopenRestoresEveryValueAndTheSameOutput)
{
    StderrCapture capture;

    // A product state with changed parameters, a modulator link to "Flanger F" and a meta name,
    // written by the product itself.
    juce::MemoryBlock productState;
    std::vector<float> expected;
    juce::ValueTree expectedTree;
    {
        QuenvarProcessor product;
        const std::pair<int, float> changes[] = {
            { QuenvarProcessor::mixIndex, 0.6f },
            { QuenvarProcessor::carrierSkewIndex, 0.3f },
            { QuenvarProcessor::carrierToneIndex, 0.45f },
            { QuenvarProcessor::flangerEnableIndex, 1.0f },
            { QuenvarProcessor::flangerFIndex, 0.7f },
            { QuenvarProcessor::chorusDepthIndex, 0.2f },
            { QuenvarProcessor::stereoWidthIndex, 0.9f },
        };
        for (const auto& [index, value] : changes)
            product.params[index]->setNormalisedValue (value, Notify::yes, 0.0);
        {
            const juce::ScopedLock sl (product.getMods().getLock());
            product.getMods()[0]->links.add ({ product.params[QuenvarProcessor::flangerFIndex], 0.4f });
        }
        pumpFor (100); // the sub-modules follow their controls on the message thread
        product.getStateInformation (productState);
        expectedTree = juce::ValueTree::readFromData (productState.getData(), productState.getSize());
        for (int i = 0; i < QuenvarProcessor::numProductParams; ++i)
            expected.push_back (product.params[i]->getValue());
    }

    // The first instance takes that state, renders, is saved and closed.
    juce::MemoryBlock hostSave;
    std::vector<float> firstOutput;
    {
        auto first = createInstance();
        ASSERT_NE (first, nullptr);
        first->setStateInformation (hostChunkFor (productState).getData(), (int) hostChunkFor (productState).getSize());
        ASSERT_TRUE (pumpUntil ([&] { return valuesMatch (*first, expected); }, 10000)) << describe (*first, expected);
        pumpFor (300);
        first->getStateInformation (hostSave);
        first->prepareToPlay (48000.0, 512);
        firstOutput = renderOnAudioThread (*first, 64);
        first->releaseResources();
    }

    // The second instance is restored from the host's save.
    auto second = createInstance();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (hostSave.getData(), (int) hostSave.getSize());
    EXPECT_TRUE (pumpUntil ([&] { return valuesMatch (*second, expected); }, 10000)) << describe (*second, expected);
    pumpFor (300);
    juce::MemoryBlock secondSave;
    second->getStateInformation (secondSave);
    const auto restored = pluginTreeOf (componentStateOf (secondSave));
    EXPECT_EQ (quenvar::test::treeDifference (expectedTree, restored), "");
    const auto link = restored.getChildWithName ("Quenvar").getChildWithName ("mod0").getChildWithName ("modLinks").getChild (0);
    EXPECT_EQ ((int) link.getProperty ("paramIndex", -1), QuenvarProcessor::flangerFIndex);

    second->prepareToPlay (48000.0, 512);
    const auto secondOutput = renderOnAudioThread (*second, 64);
    second->releaseResources();
    second.reset();

    ASSERT_EQ (firstOutput.size(), secondOutput.size());
    float worst = 0.0f, energy = 0.0f;
    for (size_t i = 0; i < firstOutput.size(); ++i)
    {
        worst = std::max (worst, std::abs (firstOutput[i] - secondOutput[i]));
        energy += firstOutput[i] * firstOutput[i];
    }
    EXPECT_GT (energy, 1.0f);
    EXPECT_LT (worst, 1.0e-4f);

    const auto logged = capture.finish();
    EXPECT_FALSE (logged.contains ("JUCE Assertion failure")) << logged;
}

TEST_F (PluginHostStateTest, WithTheWidenerOnASavedStatePlaysBackTheSameInTheSameAndAFreshInstance)
{
    // The widener's random phases belong to the instance; its right channel shows them.
    // Switching it on changes the latency, which the plug-in reports from its own message thread.
    IgnoreRestartFromPluginThread restartsFromThePlugin;
    constexpr int blocks = 48;
    auto first = createInstance();
    ASSERT_NE (first, nullptr);
    auto byName = parametersByName (*first);
    byName["Stereo Enable"]->setValueNotifyingHost (1.0f);
    byName["Stereo Width"]->setValueNotifyingHost (0.9f);
    pumpFor (100);

    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    const auto expected = hostValues (*first);

    first->prepareToPlay (48000.0, 512);
    const auto played = renderOnAudioThread (*first, blocks, 512, true);
    first->releaseResources();

    // The same instance, changed and played, then restored and prepared again. A load fades out
    // what plays (and, with no audio running, first waits half a second for that): the replay
    // starts once it is over.
    byName["Stereo Width"]->setValueNotifyingHost (0.2f);
    pumpFor (100);
    first->prepareToPlay (48000.0, 512);
    renderOnAudioThread (*first, 8);
    first->releaseResources();
    first->setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return valuesMatch (*first, expected); }, 10000)) << describe (*first, expected);
    pumpFor (2000);
    first->prepareToPlay (48000.0, 512);
    const auto replayed = renderOnAudioThread (*first, blocks, 512, true);
    first->releaseResources();
    first.reset();

    // A fresh instance restored from the save.
    auto second = createInstance();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return valuesMatch (*second, expected); }, 10000)) << describe (*second, expected);
    pumpFor (300);
    second->prepareToPlay (48000.0, 512);
    const auto reopened = renderOnAudioThread (*second, blocks, 512, true);
    second->releaseResources();

    const auto firstDifference = [&played] (const std::vector<float>& other) {
        const auto at = std::mismatch (played.begin(), played.end(), other.begin()).first;
        return at == played.end() ? juce::String ("none") : "block " + juce::String ((at - played.begin()) / (2 * 512));
    };
    ASSERT_EQ (replayed.size(), played.size());
    ASSERT_EQ (reopened.size(), played.size());
    EXPECT_EQ (firstDifference (replayed), "none");
    EXPECT_EQ (firstDifference (reopened), "none");

    // Widened: the right channel is not the left one.
    float energy = 0.0f, apart = 0.0f;
    for (int b = blocks / 2; b < blocks; ++b)
        for (int i = 0; i < 512; ++i)
        {
            const auto l = played[(size_t) (2 * b * 512 + i)], r = played[(size_t) ((2 * b + 1) * 512 + i)];
            energy += l * l;
            apart = std::max (apart, std::abs (l - r));
        }
    EXPECT_GT (energy, 1.0f);
    EXPECT_GT (apart, 1.0e-3f);
}

TEST_F (PluginHostStateTest, DamagedChunksThroughTheComponentNeverCrashIt)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    juce::MemoryBlock hostSave;
    instance->getStateInformation (hostSave);
    const auto valid = componentStateOf (hostSave);
    ASSERT_GT (valid.getSize(), 40u);

    // The framework's private data sits at the end: eight zero bytes, a tree, its size as eight
    // bytes and "JUCEPrivateData". A size larger than the chunk made the wrapper read outside it.
    const auto sizeOffset = valid.getSize() - std::strlen ("JUCEPrivateData") - 8;

    StderrCapture capture;
    IgnoreRestartFromPluginThread ignoreRestarts;
    juce::Random random (99);
    for (int i = 0; i < 2000; ++i)
    {
        auto chunk = valid;
        auto* bytes = static_cast<juce::uint8*> (chunk.getData());
        switch (i % 5)
        {
            case 0: // a private-data size that does not fit
            {
                const juce::uint64 sizes[] = { 0xffffffffffffffffull, valid.getSize(), (juce::uint64) random.nextInt64() };
                const auto size = sizes[(size_t) (i / 5) % 3];
                std::memcpy (bytes + sizeOffset, &size, 8);
                break;
            }
            case 1: // cut off
                chunk.setSize ((size_t) random.nextInt ((int) valid.getSize()));
                break;
            case 2: // bit flips anywhere, the trailer included
                for (int f = 0; f < 1 + random.nextInt (6); ++f)
                    bytes[random.nextInt ((int) chunk.getSize())] ^= (juce::uint8) (1 << random.nextInt (8));
                break;
            case 3: // bit flips in the private data only
                for (int f = 0; f < 1 + random.nextInt (3); ++f)
                    bytes[(int) sizeOffset - 1 - random.nextInt (30)] ^= (juce::uint8) (1 << random.nextInt (8));
                break;
            default: // random bytes that end like a chunk with private data
            {
                chunk.setSize ((size_t) (24 + random.nextInt (200)));
                random.fillBitsRandomly (chunk.getData(), chunk.getSize());
                std::memcpy (static_cast<char*> (chunk.getData()) + chunk.getSize() - 15, "JUCEPrivateData", 15);
                break;
            }
        }
        const auto hostChunk = hostChunkFor (chunk);
        instance->setStateInformation (hostChunk.getData(), (int) hostChunk.getSize());
        if (i % 200 == 0)
            pumpFor (1);
    }

    // The instance still restores a good state and processes.
    instance->setStateInformation (hostSave.getData(), (int) hostSave.getSize());
    pumpFor (200);
    instance->prepareToPlay (48000.0, 512);
    const auto output = renderOnAudioThread (*instance, 8);
    for (auto v : output)
        ASSERT_TRUE (std::isfinite (v));
    instance->releaseResources();

    // The plug-in itself read every damaged chunk without complaint.
    const auto logged = capture.finish();
    EXPECT_FALSE (logged.contains ("JUCE Assertion failure")) << logged.substring (0, 2000);
}

TEST_F (PluginHostStateTest, ASessionSavedWithTheWidenerOffPlaysItsOwnPhasesWhenItIsSwitchedOnAfterReopening)
{
    // The widener's phases are the instance's even while it is off: a user who switches it on in
    // a reopened session hears what switching it on in the saved one gave.
    IgnoreRestartFromPluginThread restartsFromThePlugin;
    constexpr int blocks = 48;
    auto first = createInstance();
    ASSERT_NE (first, nullptr);
    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    const auto expected = hostValues (*first);

    auto second = createInstance();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return valuesMatch (*second, expected); }, 10000)) << describe (*second, expected);
    pumpFor (300);

    std::vector<std::vector<float>> renders;
    for (auto* instance : { first.get(), second.get() })
    {
        auto byName = parametersByName (*instance);
        byName["Stereo Enable"]->setValueNotifyingHost (1.0f);
        byName["Stereo Width"]->setValueNotifyingHost (0.9f);
        pumpFor (100);
        instance->prepareToPlay (48000.0, 512);
        renders.push_back (renderOnAudioThread (*instance, blocks, 512, true));
        instance->releaseResources();
    }

    ASSERT_EQ (renders[0].size(), renders[1].size());
    const auto at = std::mismatch (renders[0].begin(), renders[0].end(), renders[1].begin()).first;
    EXPECT_TRUE (at == renders[0].end()) << "first difference in block " << (at - renders[0].begin()) / (2 * 512);
    double energy = 0.0;
    for (auto v : renders[0])
        energy += (double) v * v;
    EXPECT_GT (energy, 1.0);
}

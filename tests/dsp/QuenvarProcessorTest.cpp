#include "dsp/BackgroundPageMapper.h"
#include "dsp/QuenvarProcessor.h"
#include "engine/PlugLoadSave.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/QuenvarTest.h"
#include "tests/dsp/FakeHostTransport.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#if JUCE_LINUX
# include "tests/common/PageFaults.h"
#endif

namespace
{
constexpr double fs = 48000.0;
constexpr int block = 480;

/** A stereo sine of amplitude a, continuing from sample offset start. */
juce::AudioBuffer<float> sineBlock (int numSamples, double frequency, float amplitude, int64_t start)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto v = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) (start + i) / fs);
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, v);
    }
    return buffer;
}

/** Runs a sine through the product's effect (not the master's road) and returns both channels. */
std::vector<std::vector<float>> runEffect (QuenvarProcessor& product, double frequency, float amplitude, int totalSamples,
                                           const std::vector<int>& blockSizes = { block })
{
    std::vector<std::vector<float>> out (2, std::vector<float> ((size_t) totalSamples));
    juce::MidiBuffer midi;
    int64_t pos = 0;
    size_t next = 0;
    while (pos < totalSamples)
    {
        const int n = (int) std::min<int64_t> (blockSizes[next++ % blockSizes.size()], totalSamples - pos);
        auto buffer = sineBlock (n, frequency, amplitude, pos);
        product.processEffect (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n, out[(size_t) ch].begin() + pos);
        pos += n;
    }
    return out;
}

/** Amplitude of the strongest component within +-3 Hz of a frequency, from a Hann spectrum. */
float amplitudeAt (const std::vector<float>& spectrum, int fftSize, double frequency)
{
    const auto centre = (int) std::lround (frequency * fftSize / fs);
    float best = 0.0f;
    for (int k = std::max (0, centre - 2); k <= std::min ((int) spectrum.size() - 1, centre + 2); ++k)
        best = std::max (best, spectrum[(size_t) k]);
    return best;
}

/** Carrier rate from the spectrum of the carrier alone (a constant input). */
double strongestFrequency (const std::vector<float>& spectrum, int fftSize)
{
    size_t best = 1;
    for (size_t k = 1; k < spectrum.size(); ++k)
        if (spectrum[k] > spectrum[best])
            best = k;
    return (double) best * fs / fftSize;
}

/** Sets both main buses of `product` to `channels`; false when it refuses them. */
bool setMainBuses (QuenvarProcessor& product, const juce::AudioChannelSet& channels)
{
    auto layout = product.getBusesLayout();
    layout.inputBuses.getReference (0) = channels;
    layout.outputBuses.getReference (0) = channels;
    return product.setBusesLayout (layout);
}
} // namespace

class QuenvarProcessorTest : public QuenvarTest
{
protected:
    void prepare (QuenvarProcessor& product, int blockSize = block)
    {
        product.setPlayConfigDetails (2, 2, fs, blockSize);
        product.prepareToPlay (fs, blockSize);
        // A fast carrier (1/256 measure at 120 BPM) so that its sidebands resolve quickly.
        product.params[QuenvarProcessor::carrierFreqIndex]->setNormalisedValue (0.0f, Notify::yes, 0.0);
    }
};

TEST_F (QuenvarProcessorTest, ListsTwentyParametersInTableOrderWithTheirSources)
{
    QuenvarProcessor product;
    ASSERT_EQ (product.getNumParams(), 20);
    ASSERT_EQ (product.getParameters().size(), 20);
    EXPECT_EQ (product.getName(), "Quenvar");
    EXPECT_EQ (product.descriptionNumber, 35);

    struct Row
    {
        const char* displayName;
        ParameterValueObject* source;
    };
    auto& carrier = product.getCarrier();
    auto& flanger = product.getFlanger();
    auto& chorus = product.getChorus();
    auto& widener = product.getStereoizer();
    const Row rows[] = {
        { "Enabled", product.getEnableParam().getValueObject() },
        { "Mix", product.getMixParam().getValueObject() },
        { "Freq", carrier.params[0]->getValueObject() },
        { "Skew", carrier.params[2]->getValueObject() },
        { "Phase", carrier.params[3]->getValueObject() },
        { "Tear", carrier.params[4]->getValueObject() },
        { "Tone", carrier.params[5]->getValueObject() },
        { "Flanger Enable", flanger.getEnableParam().getValueObject() },
        { "Flanger Mix", flanger.params[0]->getValueObject() },
        { "Flanger F", flanger.params[3]->getValueObject() },
        { "Flanger Feedback", flanger.params[2]->getValueObject() },
        { "Chorus Enable", chorus.getEnableParam().getValueObject() },
        { "Chorus Mix", chorus.params[0]->getValueObject() },
        { "Chorus F", chorus.params[1]->getValueObject() },
        { "Chorus Depth", chorus.params[3]->getValueObject() },
        { "Stereo Enable", widener.getEnableParam().getValueObject() },
        { "Stereo Mix", widener.params[0]->getValueObject() },
        { "Stereo Width", widener.params[1]->getValueObject() },
        { "Stereo Min", widener.params[2]->getValueObject() },
        { "Stereo Max", widener.params[3]->getValueObject() },
    };
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ (product.params[i]->getDisplayName(), rows[i].displayName) << i;
        EXPECT_EQ (product.params[i]->getValueObject(), rows[i].source) << i;
        EXPECT_EQ (product.getParameters()[i], product.params[i]) << i;
    }
    // Hosts see the identifiers of the product's own and the carrier's controls, and the given
    // names of the sub-effects' controls.
    const char* hostNames[] = { "intPlugEnabled", "Mix", "Freq", "Warp", "Phase", "Tone", "ToneDepth" };
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (product.params[i]->getName (100), i < 7 ? hostNames[i] : rows[i].displayName) << i;

    // Starting values of the sub-effects.
    EXPECT_EQ (flanger.getEnableParam().getPlainValue(), 0.0f);
    EXPECT_EQ (chorus.getEnableParam().getPlainValue(), 0.0f);
    EXPECT_EQ (widener.getEnableParam().getPlainValue(), 0.0f);
    EXPECT_NEAR (flanger.params[0]->getValue(), 1.0f, 1e-6f);
    EXPECT_NEAR (flanger.params[2]->getValue(), 0.2f, 1e-3f);
    EXPECT_NEAR (flanger.params[7]->getPlainValue(), 1.0f, 1e-3f);
    EXPECT_TRUE (flanger.runsOwnModulators);
    EXPECT_FALSE (flanger.loadDefaultPreset || chorus.loadDefaultPreset || widener.loadDefaultPreset);
    EXPECT_NEAR (widener.params[1]->getPlainValue(), 0.5f, 1e-6f);
    EXPECT_NEAR (chorus.params[3]->getValue(), 0.66f, 1e-3f);
    EXPECT_EQ (carrier.params[5]->getValue(), 0.0f);
}

TEST_F (QuenvarProcessorTest, ItsOneProgramIsNamedAfterTheLoadedPresetOrDefault)
{
    QuenvarProcessor product;
    ASSERT_EQ (product.getNumPrograms(), 1);
    EXPECT_EQ (product.getProgramName (0), "Default");

    product.getPresetMeta().setProperty ("name", "Glass Bells", nullptr);
    EXPECT_EQ (product.getProgramName (0), "Glass Bells");
}

TEST_F (QuenvarProcessorTest, FreshProductRingModulatesByTheCarrierTimesTwo)
{
    QuenvarProcessor product;
    prepare (product);

    // A constant input shows the carrier itself: input x carrier x 2.
    constexpr int n = 48000;
    std::vector<float> constantOut ((size_t) n);
    {
        juce::MidiBuffer midi;
        for (int pos = 0; pos < n; pos += block)
        {
            juce::AudioBuffer<float> buffer (2, block);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.25f, block);
            product.processEffect (buffer, midi);
            ASSERT_EQ (buffer.getSample (0, 7), buffer.getSample (1, 7));
            std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + block, constantOut.begin() + pos);
        }
    }
    const auto carrierSpectrum = quenvar::test::magnitudeSpectrum (constantOut.data() + 8192, 32768);
    const auto fc = strongestFrequency (carrierSpectrum, 32768);
    EXPECT_GT (fc, 50.0) << "carrier at " << fc << " Hz";
    EXPECT_NEAR (amplitudeAt (carrierSpectrum, 32768, fc), 0.5f, 0.05f); // 0.25 x 1 x 2

    // A sine input splits into the two sidebands at fi +- fc, each of half the input x 2.
    const double fi = 3000.0;
    const auto out = runEffect (product, fi, 0.5f, n);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto spectrum = quenvar::test::magnitudeSpectrum (out[(size_t) ch].data() + 8192, 32768);
        EXPECT_NEAR (amplitudeAt (spectrum, 32768, fi - fc), 0.5f, 0.05f) << ch;
        EXPECT_NEAR (amplitudeAt (spectrum, 32768, fi + fc), 0.5f, 0.05f) << ch;
        EXPECT_LT (amplitudeAt (spectrum, 32768, fi), 0.005f) << ch;
    }
}

TEST_F (QuenvarProcessorTest, SubModuleAtFullMixReplacesTheWorkBufferAndAtZeroLeavesIt)
{
    constexpr int n = 24000;
    QuenvarProcessor reference;
    prepare (reference);
    const auto ringOnly = runEffect (reference, 1000.0, 0.5f, n);

    struct Case
    {
        int enableIndex;
        int mixIndex;
    };
    for (auto c : { Case { QuenvarProcessor::flangerEnableIndex, QuenvarProcessor::flangerMixIndex },
                    Case { QuenvarProcessor::chorusEnableIndex, QuenvarProcessor::chorusMixIndex },
                    Case { QuenvarProcessor::stereoEnableIndex, QuenvarProcessor::stereoMixIndex } })
    {
        for (float mix : { 0.0f, 1.0f })
        {
            QuenvarProcessor product;
            prepare (product);
            product.params[c.enableIndex]->setNormalisedValue (1.0f, Notify::yes, 0.0);
            product.params[c.mixIndex]->setNormalisedValue (mix, Notify::yes, 0.0);
            const auto out = runEffect (product, 1000.0, 0.5f, n);

            // Past the sub-module's fade-in after preparing (50 ms). The widener delays its dry
            // path by its own latency, so at 0 % it passes the work buffer delayed alike.
            const int delay = c.enableIndex == QuenvarProcessor::stereoEnableIndex ? product.getStereoizer().getLatencySamples() : 0;
            double difference = 0.0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 4800; i < n; ++i)
                    difference = std::max (difference, (double) std::abs (out[(size_t) ch][(size_t) i] - ringOnly[(size_t) ch][(size_t) (i - delay)]));
            if (mix == 0.0f)
                EXPECT_LT (difference, 1.0e-5) << "enable index " << c.enableIndex;
            else
                EXPECT_GT (difference, 0.05) << "enable index " << c.enableIndex;
        }
    }
}

TEST_F (QuenvarProcessorTest, WidenerAtWidthZeroGivesItsDelayedMonoSumAtEveryStereoMix)
{
    // At width 0 the widener's output is its input's mono sum, delayed by its latency. At 100 %
    // that replaces the work buffer; below it the dry path is delayed alike, so the mix is that
    // same delayed signal, with no comb notches.
    constexpr int n = 24000;
    QuenvarProcessor reference;
    prepare (reference);
    const auto ringOnly = runEffect (reference, 1000.0, 0.5f, n);

    for (const float mix : { 1.0f, 0.5f })
    {
        QuenvarProcessor product;
        prepare (product);
        product.params[QuenvarProcessor::stereoEnableIndex]->setNormalisedValue (1.0f, Notify::yes, 0.0);
        product.params[QuenvarProcessor::stereoWidthIndex]->setNormalisedValue (0.0f, Notify::yes, 0.0);
        product.params[QuenvarProcessor::stereoMixIndex]->setNormalisedValue (mix, Notify::yes, 0.0);
        const auto out = runEffect (product, 1000.0, 0.5f, n);
        const auto latency = product.getStereoizer().getLatencySamples();

        double worst = 0.0;
        for (int i = 4800; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
                worst = std::max (worst, (double) std::abs (out[(size_t) ch][(size_t) i] - ringOnly[0][(size_t) (i - latency)]));
        EXPECT_LT (worst, 1.0e-4) << "Stereo Mix " << mix;
    }
}

TEST_F (QuenvarProcessorTest, HostBlockSizeChangesKeepTheOutputContinuous)
{
    constexpr int n = 48000;
    QuenvarProcessor product;
    prepare (product, 512);
    const auto out = runEffect (product, 1000.0, 0.5f, n, { 512, 300, 17, 512, 64, 441 });

    // The ring-modulated sine moves by at most its own slope from one sample to the next.
    const double maxStep = 0.5 * 2.0 * juce::MathConstants<double>::twoPi * 1200.0 / fs;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 1; i < n; ++i)
            ASSERT_LT (std::abs (out[(size_t) ch][(size_t) i] - out[(size_t) ch][(size_t) i - 1]), maxStep) << ch << " " << i;

    const auto spectrum = quenvar::test::magnitudeSpectrum (out[0].data() + 8192, 32768);
    EXPECT_LT (amplitudeAt (spectrum, 32768, 1000.0), 0.005f);
}

TEST_F (QuenvarProcessorTest, HowTheHostSplitsItsBlocksNeverChangesTheCarrierWhileItFadesIn)
{
    // The carrier fades in from its own dry share, and a generator's dry share must be silence:
    // were it whatever the carrier buffer held from an earlier block, the sound during the fade
    // would follow where the host's block boundaries fall. The same samples are played once in
    // blocks of 64 and once with a 1-sample block now and then (the rest of the 64 after it).
    constexpr int n = 4800;
    std::vector<std::vector<float>> outs;
    for (const auto& sizes : { std::vector<int> { 64 }, std::vector<int> { 64, 64, 1, 63, 64, 64, 64 } })
    {
        QuenvarProcessor product;
        prepare (product, 64);
        outs.push_back (runEffect (product, 1000.0, 0.5f, n, sizes)[0]);
    }

    double difference = 0.0, level = 0.0;
    for (size_t i = 0; i < (size_t) n; ++i)
    {
        difference += juce::square ((double) outs[0][i] - (double) outs[1][i]);
        level += juce::square ((double) outs[0][i]);
    }
    // The fade's level runs straight between the block boundaries, which leaves the two a little
    // apart (about -97 dB); a stale carrier block in the dry share puts them near -47 dB.
    ASSERT_GT (level, 0.0);
    EXPECT_LT (10.0 * std::log10 (difference / level + 1.0e-30), -80.0);
}

TEST_F (QuenvarProcessorTest, BusyLoadingWhileAnyOfItsFiveModulesLoads)
{
    QuenvarProcessor product;
    EXPECT_FALSE (product.isBusyLoading());

    InternalPlugin* modules[] = { &product, &product.getFlanger(), &product.getChorus(), &product.getStereoizer(), &product.getCarrier() };
    for (auto* module : modules)
    {
        auto* thread = module->getLoadSaveThread();
        ASSERT_NE (thread, nullptr);
        {
            // The load job waits for the load lock that the test holds.
            const juce::ScopedLock hold (module->getLoadLock());
            thread->mode = InternalPlugin::PlugLoadSave::loadStateMode;
            thread->startThread();
            EXPECT_TRUE (pumpUntil ([&] { return thread->isThreadRunning(); }, 2000));
            EXPECT_TRUE (product.isBusyLoading()) << module->getName();
        }
        EXPECT_TRUE (pumpUntil ([&] { return ! thread->isThreadRunning(); }, 5000));
        EXPECT_FALSE (product.isBusyLoading()) << module->getName();
    }
}

TEST_F (QuenvarProcessorTest, SubEffectSwitchedOnAgainStartsFromSilence)
{
    // Switched off with the sine still in its delay ring (or frames in flight), then on again
    // over silence: nothing of the old audio may come out.
    for (const int enableIndex : { QuenvarProcessor::flangerEnableIndex, QuenvarProcessor::chorusEnableIndex,
                                   QuenvarProcessor::stereoEnableIndex })
    {
        QuenvarProcessor product;
        prepare (product);
        auto* enable = product.params[enableIndex];
        enable->setNormalisedValue (1.0f, Notify::yes, 0.0);
        runEffect (product, 1000.0, 0.5f, 9600);

        enable->setNormalisedValue (0.0f, Notify::yes, 0.0);
        runEffect (product, 1000.0, 0.0f, 960);
        enable->setNormalisedValue (1.0f, Notify::yes, 0.0);
        const auto out = runEffect (product, 1000.0, 0.0f, 9600);

        float peak = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (float v : out[(size_t) ch])
                peak = std::max (peak, std::abs (v));
        EXPECT_EQ (peak, 0.0f) << product.params[enableIndex]->getName (100);
    }
}


TEST_F (QuenvarProcessorTest, EverySwitchOffAndOnAgainOverSilenceGivesSilenceThroughTheWholeRoad)
{
    // The same through the master's whole road as a host drives it, for every switch a host or
    // musician can flip while audio plays: each sub-effect's, the product's "Enabled" (with all
    // three sub-effects on) and the host's bypass. The switch stays off long enough for every
    // natural tail to die away; what comes after switching on again over silence is silence.
    constexpr int hostBypass = -1;
    const std::vector<int> all { QuenvarProcessor::flangerEnableIndex, QuenvarProcessor::chorusEnableIndex,
                                 QuenvarProcessor::stereoEnableIndex };
    struct Case
    {
        const char* name;
        std::vector<int> switchedOn;
        int switchIndex; // or hostBypass
    };
    const std::vector<Case> cases {
        { "Flanger Enable", { QuenvarProcessor::flangerEnableIndex }, QuenvarProcessor::flangerEnableIndex },
        { "Chorus Enable", { QuenvarProcessor::chorusEnableIndex }, QuenvarProcessor::chorusEnableIndex },
        { "Stereo Enable", { QuenvarProcessor::stereoEnableIndex }, QuenvarProcessor::stereoEnableIndex },
        { "Enabled", all, QuenvarProcessor::enabledIndex },
        { "host bypass", all, hostBypass },
    };

    for (const auto& c : cases)
    {
        QuenvarProcessor product;
        prepare (product);
        for (int index : c.switchedOn)
            product.params[index]->setNormalisedValue (1.0f, Notify::yes, 0.0);

        bool bypassed = false;
        auto setSwitch = [&] (bool on) {
            if (c.switchIndex == hostBypass)
                bypassed = ! on;
            else
                product.params[c.switchIndex]->setNormalisedValue (on ? 1.0f : 0.0f, Notify::yes, 0.0);
        };

        juce::MidiBuffer midi;
        int64_t position = 0;
        auto play = [&] (int numSamples, float amplitude) {
            float peak = 0.0f;
            for (int done = 0; done < numSamples; done += block, position += block)
            {
                auto buffer = sineBlock (block, 1000.0, amplitude, position);
                if (bypassed)
                    product.processBlockBypassed (buffer, midi);
                else
                    product.processBlock (buffer, midi);
                peak = std::max (peak, buffer.getMagnitude (0, block));
            }
            return peak;
        };

        ASSERT_GT (play ((int) fs, 0.5f), 0.1f) << c.name;
        setSwitch (false);
        play (block, 0.5f);    // switched off while the sine still plays
        play ((int) fs, 0.0f); // then silence, long past every tail
        setSwitch (true);
        EXPECT_EQ (play ((int) fs / 2, 0.0f), 0.0f) << c.name;
    }
}

#if JUCE_LINUX
TEST_F (QuenvarProcessorTest, AudioThreadTakesNoPageFaultsOnItsFirstPassThroughTheDelayRings)
{
    // Fresh buffers are mapped page by page on their first write; the flanger's two-second ring
    // used to be, on the audio thread, for the first two seconds of playing. The host's rate below
    // the oversampling threshold doubles the rings. The rings' heads and tails are mapped by the
    // prepare, the rest by the background mapper while the first blocks play: held back here (a
    // busy machine) for the first tenth of a second, then let run, as it would while that plays.
    // A delay set to read far back (a stored state keeps a range widened beyond the controls')
    // reads far into its ring's tail from the first block on.
    constexpr double rate = 44100.0;
    constexpr int hostBlock = 512;

    struct Case
    {
        const char* name;
        std::function<void (QuenvarProcessor&)> set;
    };

    const Case cases[] = {
        { "as they start", [] (QuenvarProcessor&) {} },
        { "chorus reading back most of its ring",
          [] (QuenvarProcessor& product) {
              auto& chorus = product.getChorus();
              chorus.params[ChorusProcessor::delayIndex]->setRange (10.0f, 450.0f);
              chorus.params[ChorusProcessor::delayIndex]->setCurrentRange (10.0f, 450.0f);
              chorus.params[ChorusProcessor::delayIndex]->setPlainValue (450.0f);
              chorus.params[ChorusProcessor::depthIndex]->setNormalisedValue (1.0f, Notify::yes, 0.0);
          } },
        { "flanger reading back most of its ring",
          [] (QuenvarProcessor& product) {
              auto& flanger = product.getFlanger();
              flanger.params[FlangerProcessor::depthIndex]->setRange (0.1f, 1800.0f);
              flanger.params[FlangerProcessor::depthIndex]->setCurrentRange (0.1f, 1800.0f);
              flanger.params[FlangerProcessor::depthIndex]->setPlainValue (1800.0f);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QuenvarProcessor product;
        for (int index : { QuenvarProcessor::flangerEnableIndex, QuenvarProcessor::chorusEnableIndex, QuenvarProcessor::stereoEnableIndex })
            product.params[index]->setNormalisedValue (1.0f, Notify::yes, 0.0);
        c.set (product);
        product.setPlayConfigDetails (2, 2, rate, hostBlock);
        auto hold = std::make_unique<BackgroundPageMapper::Hold>();
        product.prepareToPlay (rate, hostBlock);

        juce::AudioBuffer<float> buffer (2, hostBlock);
        juce::MidiBuffer midi;
        juce::Random random (3);
        auto fill = [&] {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < hostBlock; ++i)
                    buffer.setSample (ch, i, random.nextFloat() - 0.5f);
        };

        // The first block too: it starts every delay at once, and its readers pass over all of the
        // ring between the write and the delay.
        const auto faultsSoFar = quenvar::test::pageFaultsOfThisThread;
        long faults = 0;
        for (int played = 0; played < (int) (2.2 * rate); played += hostBlock)
        {
            if (hold != nullptr && played >= (int) (0.1 * rate))
            {
                EXPECT_LE (faults, 4) << "while the mapper was held back";
                hold.reset();
                BackgroundPageMapper::waitUntilDone();
            }

            fill();
            const auto before = faultsSoFar();
            product.processBlock (buffer, midi);
            faults += faultsSoFar() - before;
        }
        EXPECT_LE (faults, 4);
    }
}
#endif

TEST_F (QuenvarProcessorTest, SilenceInGivesSilenceOutOnMonoAndStereoBuses)
{
    // With every sub-effect on, what stays in the work buffer after the input stops must die
    // away on every layout, never run through the effects again.
    for (const auto& layoutSet : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
    {
        QuenvarProcessor product;
        ASSERT_TRUE (setMainBuses (product, layoutSet));
        for (int index : { QuenvarProcessor::flangerEnableIndex, QuenvarProcessor::chorusEnableIndex, QuenvarProcessor::stereoEnableIndex })
            product.params[index]->setNormalisedValue (1.0f, Notify::yes, 0.0);

        const auto channels = layoutSet.size();
        product.prepareToPlay (fs, block);
        juce::MidiBuffer midi;
        float peakPlaying = 0.0f, peakTail = 0.0f;
        for (int b = 0; b < 6 * (int) fs / block; ++b)
        {
            const bool playing = b < 2 * (int) fs / block;
            auto buffer = playing ? quenvar::test::makeSine (channels, block, 440.0 + b, fs) : juce::AudioBuffer<float> (channels, block);
            if (! playing)
                buffer.clear();
            else
                buffer.applyGain (0.5f);
            product.processBlock (buffer, midi);
            ASSERT_TRUE (quenvar::test::allFinite (buffer)) << channels << " channel(s), block " << b;

            const auto peak = buffer.getMagnitude (0, block);
            if (playing)
                peakPlaying = std::max (peakPlaying, peak);
            else if (b >= 5 * (int) fs / block)
                peakTail = std::max (peakTail, peak);
        }
        EXPECT_LT (peakPlaying, 2.0f) << channels << " channel(s)";
        EXPECT_LT (peakTail, 1.0e-4f) << channels << " channel(s)";
    }
}

namespace
{
/** Largest sample-to-sample step of channel 0 over a run of blocks of the product's full block
    road, fed a continuous 440 Hz sine of amplitude 0.25. */
struct StepMeter
{
    QuenvarProcessor& product;
    int64_t position = 0;

    float run (int numSamples)
    {
        juce::MidiBuffer midi;
        float worst = 0.0f;
        for (int done = 0; done < numSamples; done += block)
        {
            auto buffer = sineBlock (block, 440.0, 0.25f, position);
            position += block;
            product.processBlock (buffer, midi);
            for (int i = 0; i < block; ++i)
            {
                const auto v = buffer.getSample (0, i);
                worst = std::max (worst, std::abs (v - last));
                last = v;
            }
        }
        return worst;
    }

    float last = 0.0f;
};
} // namespace

TEST_F (QuenvarProcessorTest, SwitchingASubEffectOrHardSyncOnOrOffIsAsSmoothAsSteadyPlayback)
{
    // The three sub-effects' switches, and hard sync ("Tear" from a unison to a fourth and back,
    // whose resets jump) at the deepest, middle and lightest overtone depths on a carrier of
    // 32 Hz, so that its resets fall inside every stretch measured; then an octave on the slow
    // carrier.
    struct Case
    {
        int index;
        float on;
        float carrierBars; // 0: the carrier at mid-travel
        float toneDepth;
    };
    const std::vector<Case> cases {
        { QuenvarProcessor::flangerEnableIndex, 1.0f, 0.0f, 0.0f },
        { QuenvarProcessor::chorusEnableIndex, 1.0f, 0.0f, 0.0f },
        { QuenvarProcessor::stereoEnableIndex, 1.0f, 0.0f, 0.0f },
        { QuenvarProcessor::carrierTearIndex, 5.0f / 24.0f, 1.0f / 64.0f, 0.0f },
        { QuenvarProcessor::carrierTearIndex, 5.0f / 24.0f, 1.0f / 64.0f, 50.0f },
        { QuenvarProcessor::carrierTearIndex, 5.0f / 24.0f, 1.0f / 64.0f, 100.0f },
        // An octave: a synced sine resets seamlessly, so steady sync is smooth and any click
        // belongs to the switch itself (the hand-over between the master's and the slave's wave).
        { QuenvarProcessor::carrierTearIndex, 12.0f / 24.0f, 0.0f, 0.0f },
        { QuenvarProcessor::carrierTearIndex, 12.0f / 24.0f, 0.0f, 50.0f },
    };

    for (const auto& c : cases)
    {
        QuenvarProcessor product;
        prepare (product);
        if (c.carrierBars > 0.0f)
            product.params[QuenvarProcessor::carrierFreqIndex]->setPlainValue (c.carrierBars);
        else
            product.params[QuenvarProcessor::carrierFreqIndex]->setNormalisedValue (0.5f, Notify::yes, 0.0);
        product.params[QuenvarProcessor::carrierToneIndex]->setPlainValue (c.toneDepth);
        auto* control = product.params[c.index];
        const auto name = control->getName (100) + " at depth " + juce::String (c.toneDepth);
        StepMeter meter { product };

        // Each switch is followed by a quarter of a second in which the module fills, ramps in or
        // out and settles; the steady stretches come after that.
        meter.run ((int) fs); // past the fade-in after preparing
        const auto steadyOff = meter.run ((int) fs / 2);
        control->setNormalisedValue (c.on, Notify::yes, 0.0);
        const auto switchingOn = meter.run ((int) fs / 4);
        const auto steadyOn = meter.run ((int) fs / 2);
        control->setNormalisedValue (0.0f, Notify::yes, 0.0);
        const auto switchingOff = meter.run ((int) fs / 4);
        const auto steadyOffAgain = meter.run ((int) fs / 2);

        const auto steady = std::max ({ steadyOff, steadyOn, steadyOffAgain });
        EXPECT_LT (switchingOn, 1.5f * steady) << name << ": steady " << steady;
        EXPECT_LT (switchingOff, 1.5f * steady) << name << ": steady " << steady;
    }
}

TEST_F (QuenvarProcessorTest, AbsurdInputNeverSilencesTheProductForGood)
{
    // A finite but absurd block must not leave the oversampler or an effect in a non-finite
    // state: the product plays again from the next block on.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        QuenvarProcessor product;
        product.setPlayConfigDetails (2, 2, rate, block);
        product.prepareToPlay (rate, block);
        for (int index : { QuenvarProcessor::flangerEnableIndex, QuenvarProcessor::chorusEnableIndex, QuenvarProcessor::stereoEnableIndex })
            product.params[index]->setNormalisedValue (1.0f, Notify::yes, 0.0);

        juce::MidiBuffer midi;
        juce::AudioBuffer<float> absurd (2, block);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                absurd.setSample (ch, i, (i % 2 == 0 ? 2.0e38f : -2.0e38f));
        product.processBlock (absurd, midi);

        float lastPeak = 0.0f;
        for (int b = 0; b < (int) rate / block; ++b)
        {
            auto buffer = quenvar::test::makeSine (2, block, 440.0, rate);
            buffer.applyGain (0.25f);
            product.processBlock (buffer, midi);
            ASSERT_TRUE (quenvar::test::allFinite (buffer)) << rate << " Hz, block " << b;
            lastPeak = buffer.getMagnitude (0, block);
        }
        EXPECT_GT (lastPeak, 0.01f) << rate << " Hz";
    }
}

TEST_F (QuenvarProcessorTest, StereoBandEdgesStayApartWhenWrittenThroughTheProduct)
{
    QuenvarProcessor product;
    auto* minEdge = product.params[QuenvarProcessor::stereoMinIndex];
    auto* maxEdge = product.params[QuenvarProcessor::stereoMaxIndex];

    maxEdge->setValueNotifyingHost (0.9f);
    minEdge->setValueNotifyingHost (0.95f);
    EXPECT_NEAR (maxEdge->getValue(), 1.0f, 1.0e-4f);
    EXPECT_GE (maxEdge->getValue() - minEdge->getValue(), 0.05f - 1.0e-4f);

    minEdge->setValueNotifyingHost (0.2f);
    maxEdge->setValueNotifyingHost (0.1f);
    EXPECT_NEAR (minEdge->getValue(), 0.0f, 1.0e-4f);
    EXPECT_LE (minEdge->getValue(), maxEdge->getValue());
}

TEST_F (QuenvarProcessorTest, ReportedLatencyMatchesTheMeasuredDelay)
{
    // The same noise through a product with the widener off and one with it on at Width 0 (its
    // output is then its input's mono sum, delayed): the lag between the two is the latency the
    // second reports, and the first reports none.
    for (const int hostBlock : { 512, 2048 })
    {
        auto run = [&] (bool widener, int& latency) {
            QuenvarProcessor product;
            product.params[QuenvarProcessor::stereoEnableIndex]->setNormalisedValue (widener ? 1.0f : 0.0f, Notify::yes, 0.0);
            product.params[QuenvarProcessor::stereoWidthIndex]->setNormalisedValue (0.0f, Notify::yes, 0.0);
            product.setPlayConfigDetails (2, 2, fs, hostBlock);
            product.prepareToPlay (fs, hostBlock);
            latency = product.getLatencySamples();

            juce::Random random (11);
            juce::MidiBuffer midi;
            std::vector<float> out;
            for (int b = 0; b < 40; ++b)
            {
                juce::AudioBuffer<float> buffer (2, hostBlock);
                for (int i = 0; i < hostBlock; ++i)
                {
                    const auto v = random.nextFloat() - 0.5f;
                    buffer.setSample (0, i, v);
                    buffer.setSample (1, i, v);
                }
                product.processBlock (buffer, midi);
                out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + hostBlock);
            }
            return out;
        };

        constexpr bool widenerOff = false, widenerOn = true;
        int offLatency = -1, onLatency = -1;
        const auto off = run (widenerOff, offLatency);
        const auto on = run (widenerOn, onLatency);
        EXPECT_EQ (offLatency, 0);
        EXPECT_GT (onLatency, 0);

        const int start = 20 * hostBlock;
        int bestLag = -1;
        double best = 0.0;
        for (int lag = 0; lag <= 3 * hostBlock; ++lag)
        {
            double sum = 0.0;
            for (int i = start; i < start + 8192; ++i)
                sum += (double) on[(size_t) i] * off[(size_t) (i - lag)];
            if (sum > best)
            {
                best = sum;
                bestLag = lag;
            }
        }
        EXPECT_EQ (bestLag, onLatency) << "host block " << hostBlock;
    }
}

TEST_F (QuenvarProcessorTest, TheMasterReportsTheDelayOfItsOversamplerAsWell)
{
    // Below 96 kHz the master oversamples, and its filters delay everything it outputs: "Mix" at
    // 0 leaves only that path (and the widener's frame when it is on). The input must come out
    // exactly at the latency the host is told, or a host's delay compensation mixes it out of
    // time with parallel tracks.
    constexpr int hostBlock = 512;
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const bool widener : { false, true })
        {
            QuenvarProcessor product;
            product.setAsMasterProcessor (true);
            product.params[QuenvarProcessor::stereoEnableIndex]->setNormalisedValue (widener ? 1.0f : 0.0f, Notify::yes, 0.0);
            product.params[QuenvarProcessor::stereoWidthIndex]->setNormalisedValue (0.0f, Notify::yes, 0.0);
            product.params[QuenvarProcessor::mixIndex]->setNormalisedValue (0.0f, Notify::yes, 0.0);
            product.setPlayConfigDetails (2, 2, rate, hostBlock);
            product.prepareToPlay (rate, hostBlock);
            const auto latency = product.getLatencySamples();

            juce::Random random (7);
            juce::MidiBuffer midi;
            std::vector<float> in, out;
            for (int b = 0; b < 40; ++b)
            {
                juce::AudioBuffer<float> buffer (2, hostBlock);
                for (int i = 0; i < hostBlock; ++i)
                {
                    const auto v = 0.25f * (random.nextFloat() - 0.5f);
                    buffer.setSample (0, i, v);
                    buffer.setSample (1, i, v);
                    in.push_back (v);
                }
                product.processBlock (buffer, midi);
                out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + hostBlock);
            }

            int bestLag = -1;
            double best = 0.0;
            for (int lag = 0; lag <= 2 * hostBlock; ++lag)
            {
                double sum = 0.0;
                for (auto i = (size_t) (20 * hostBlock); i < out.size(); ++i)
                    sum += (double) out[i] * in[i - (size_t) lag];
                if (sum > best)
                {
                    best = sum;
                    bestLag = lag;
                }
            }
            EXPECT_EQ (bestLag, latency) << rate << " Hz, widener " << widener;
        }
    }
}

TEST_F (QuenvarProcessorTest, WithTheWidenerOnTheDryShareIsDelayedLikeTheWet)
{
    // "Mix" at 50 % with the widener on: the dry share must come out delayed by the reported
    // latency, as the wet does, or the two comb-filter. The output then holds the input (half of
    // it: the dry share; the wet is ring-modulated by a zero-mean carrier) at the latency's lag and
    // nothing of it at lag 0. At 96 kHz the block road does not oversample.
    constexpr double rate = 96000.0;
    constexpr int hostBlock = 512;
    QuenvarProcessor product;
    product.setAsMasterProcessor (true); // the master blends wet and dry
    product.params[QuenvarProcessor::stereoEnableIndex]->setNormalisedValue (1.0f, Notify::yes, 0.0);
    product.params[QuenvarProcessor::stereoWidthIndex]->setNormalisedValue (0.0f, Notify::yes, 0.0);
    product.params[QuenvarProcessor::mixIndex]->setNormalisedValue (0.5f, Notify::yes, 0.0);
    product.setPlayConfigDetails (2, 2, rate, hostBlock);
    product.prepareToPlay (rate, hostBlock);
    product.params[QuenvarProcessor::carrierFreqIndex]->setNormalisedValue (0.0f, Notify::yes, 0.0);
    const auto latency = product.getLatencySamples();
    ASSERT_GT (latency, 0);

    juce::Random random (5);
    juce::MidiBuffer midi;
    std::vector<float> in, out;
    for (int b = 0; b < 60; ++b)
    {
        juce::AudioBuffer<float> buffer (2, hostBlock);
        for (int i = 0; i < hostBlock; ++i)
        {
            const auto v = 0.5f * (random.nextFloat() - 0.5f);
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
            in.push_back (v);
        }
        product.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + hostBlock);
    }

    const auto share = [&] (int lag) {
        double cross = 0.0, power = 0.0;
        for (auto i = (size_t) (30 * hostBlock); i < out.size(); ++i)
        {
            cross += (double) out[i] * in[i - (size_t) lag];
            power += (double) in[i - (size_t) lag] * in[i - (size_t) lag];
        }
        return cross / power;
    };
    EXPECT_NEAR (share (latency), 0.5, 0.1);
    EXPECT_LT (std::abs (share (0)), 0.05);
}

TEST_F (QuenvarProcessorTest, HostAutomationAndSwitchesFromTheAudioThreadAllocateNothing)
{
    // A host writes parameters on its audio thread between blocks (the VST3 client does so for
    // every automated point), switches flip while audio plays, MIDI comes with every block and
    // blocks come in every size up to twice the prepared one: the audio thread neither takes nor
    // gives back heap memory, on mono and on stereo buses.
    for (const auto& layoutSet : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
    {
        QuenvarProcessor product;
        product.setAsMasterProcessor (true);
        ASSERT_TRUE (setMainBuses (product, layoutSet));
        constexpr int prepared = 256;
        product.prepareToPlay (44100.0, prepared);

        const auto channels = layoutSet.size();
        std::int64_t allocations = 0, deallocations = 0;
        bool finite = true;
        std::thread audio ([&] {
            juce::Random random (11);
            juce::MidiBuffer midi;
            midi.ensureSize (4096);
            const auto input = quenvar::test::makeSine (channels, 2 * prepared, 330.0, 44100.0);
            juce::AudioBuffer<float> work (channels, 2 * prepared);
            for (int b = 0; b < 1200; ++b)
            {
                auto write = [&] {
                    for (int i = 0; i < QuenvarProcessor::numProductParams; ++i)
                    {
                        auto* param = product.getParameters()[i];
                        const auto isSwitch = i == QuenvarProcessor::flangerEnableIndex || i == QuenvarProcessor::chorusEnableIndex
                                              || i == QuenvarProcessor::stereoEnableIndex || i == QuenvarProcessor::enabledIndex;
                        if (isSwitch && b % 40 != i % 40)
                            continue;
                        param->setValue (isSwitch ? (param->getValue() < 0.5f ? 1.0f : 0.0f) : random.nextFloat());
                        param->sendValueChangedMessageToListeners (param->getValue());
                    }
                };
                const auto n = b % 97 == 0 ? 2 * prepared : 1 + random.nextInt (prepared);
                for (int c = 0; c < channels; ++c)
                    work.copyFrom (c, 0, input, c, 0, n);
                juce::AudioBuffer<float> buffer (work.getArrayOfWritePointers(), channels, n);

                // The first blocks may still settle; from then on nothing may allocate.
                // Notes, controllers, the pitch wheel and program changes arrive with the blocks.
                midi.clear();
                midi.addEvent (juce::MidiMessage::noteOn (1, 40 + b % 40, (juce::uint8) 100), 0);
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 1 + b % 8, b % 128), n / 2);
                midi.addEvent (juce::MidiMessage::pitchWheel (1, (b * 97) % 16384), n - 1);
                midi.addEvent (juce::MidiMessage::noteOff (1, 40 + (b + 39) % 40), n - 1);
                if (b % 50 == 0)
                    midi.addEvent (juce::MidiMessage::programChange (1, (b / 50) % 2 == 0 ? 5 : 6), 0);

                const quenvar::test::AllocationCounter counter;
                write();
                product.processBlock (buffer, midi);
                if (b >= 200)
                {
                    allocations += counter.count();
                    deallocations += counter.deallocations();
                }
                finite = finite && quenvar::test::allFinite (buffer);
            }
        });
        audio.join();
        EXPECT_EQ (allocations, 0) << channels << " channel(s)";
        EXPECT_EQ (deallocations, 0) << channels << " channel(s)";
        EXPECT_TRUE (finite) << channels << " channel(s)";
    }
}

TEST_F (QuenvarProcessorTest, AfterTheHostsResetOrPrepareSilenceInGivesSilenceOut)
{
    // A VST3 host that stops processing resets the plug-in, and one that changes its set-up
    // prepares it again (at the same or another rate, smaller or larger blocks); whatever is then
    // played must not be preceded by audio from before. Every sub-effect on and "Mix" at a half,
    // so the dry share with its delay behind the widener is heard too.
    struct Case
    {
        const char* name;
        double rate; // 0: reset only
        int blockSize;
    };
    for (const auto& c : { Case { "reset", 0.0, block }, Case { "same set-up", fs, block }, Case { "smaller blocks", fs, block / 2 },
                           Case { "44.1 kHz", 44100.0, block }, Case { "96 kHz", 96000.0, 2 * block } })
    {
        QuenvarProcessor product;
        product.setAsMasterProcessor (true);
        for (int index : { QuenvarProcessor::flangerEnableIndex, QuenvarProcessor::chorusEnableIndex, QuenvarProcessor::stereoEnableIndex })
            product.params[index]->setNormalisedValue (1.0f, Notify::yes, 0.0);
        product.params[QuenvarProcessor::mixIndex]->setNormalisedValue (0.5f, Notify::yes, 0.0);
        product.prepareToPlay (fs, block);

        juce::MidiBuffer midi;
        for (int b = 0; b < (int) fs / block; ++b)
        {
            auto buffer = sineBlock (block, 1000.0, 0.5f, (int64_t) b * block);
            product.processBlock (buffer, midi);
        }

        if (c.rate > 0.0)
            product.prepareToPlay (c.rate, c.blockSize);
        else
            product.reset();

        float peak = 0.0f;
        for (int b = 0; b < (int) fs / c.blockSize; ++b)
        {
            juce::AudioBuffer<float> buffer (2, c.blockSize);
            buffer.clear();
            product.processBlock (buffer, midi);
            peak = std::max ({ peak, buffer.getMagnitude (0, 0, c.blockSize), buffer.getMagnitude (1, 0, c.blockSize) });
        }
        EXPECT_EQ (peak, 0.0f) << c.name;
    }
}

TEST_F (QuenvarProcessorTest, TheSameInputAfterEveryPrepareRendersTheSameSamples)
{
    // A bounce: the host prepares, plays the song from its start, releases, prepares again and
    // plays it again. Nothing the first pass left behind (carrier and LFO phases, ramps, delay
    // rings, frames in flight, the widener's drift, the limiter, the oversampler's filters, the
    // transport's last tempo) may change a sample of the second. The host's tempo is not the
    // transport's starting one, and it plays from the first block.
    struct Case
    {
        const char* name;
        double rate;
        std::vector<std::pair<int, float>> settings; // host parameter index, normalised value
    };
    const Case cases[] = {
        { "carrier with hard sync, oversampled", 44100.0,
          { { QuenvarProcessor::carrierTearIndex, 0.3f }, { QuenvarProcessor::carrierPhaseIndex, 0.7f } } },
        { "every effect at Mix 60 %, oversampled", 44100.0,
          { { QuenvarProcessor::flangerEnableIndex, 1.0f }, { QuenvarProcessor::chorusEnableIndex, 1.0f },
            { QuenvarProcessor::stereoEnableIndex, 1.0f }, { QuenvarProcessor::mixIndex, 0.6f } } },
        { "the widener alone", 96000.0, { { QuenvarProcessor::stereoEnableIndex, 1.0f }, { QuenvarProcessor::stereoWidthIndex, 0.9f } } },
    };

    constexpr int blockSize = 512;
    constexpr int numBlocks = 48;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        quenvar::test::FakeHostTransport host;
        host.info.setIsPlaying (true);
        host.info.setBpm (97.0);
        host.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });

        QuenvarProcessor product;
        product.setAsMasterProcessor (true);
        for (const auto& [index, value] : c.settings)
            product.params[index]->setNormalisedValue (value, Notify::yes, 0.0);
        product.setPlayHead (&host);

        const auto render = [&] {
            product.prepareToPlay (c.rate, blockSize);
            std::vector<float> out;
            juce::Random random (42);
            juce::MidiBuffer midi;
            for (int b = 0; b < numBlocks; ++b)
            {
                const auto seconds = (double) (b * blockSize) / c.rate;
                host.info.setTimeInSeconds (seconds);
                host.info.setTimeInSamples ((int64_t) b * blockSize);
                host.info.setPpqPosition (seconds * 97.0 / 60.0);

                juce::AudioBuffer<float> buffer (2, blockSize);
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto tone = 0.3f * (float) std::sin (0.05 * (b * blockSize + i));
                    buffer.setSample (0, i, tone + 0.2f * (random.nextFloat() - 0.5f));
                    buffer.setSample (1, i, tone - 0.2f * (random.nextFloat() - 0.5f));
                }
                product.processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
            }
            product.releaseResources();
            return out;
        };

        const auto first = render();
        const auto second = render();
        ASSERT_EQ (first.size(), second.size());
        const auto differs = std::mismatch (first.begin(), first.end(), second.begin());
        EXPECT_TRUE (differs.first == first.end()) << "first difference in block "
                                                   << (differs.first - first.begin()) / (2 * blockSize);
        double energy = 0.0;
        for (auto v : first)
            energy += (double) v * v;
        EXPECT_GT (energy, 1.0);
    }
}

TEST_F (QuenvarProcessorTest, APrepareAtAnotherRateAndBlockSizeLeavesNothingBehindForTheNextOne)
{
    // A host that moves a session to another rate or buffer size and back must hear what it heard
    // before: nothing sized, drawn or smoothed for the set-up in between may stay. Every effect
    // on, on mono and stereo buses; the set-up in between has smaller and larger blocks than the
    // first, at a lower and a higher rate.
    struct Between
    {
        const char* name;
        double rate;
        int blockSize;
    };
    const Between betweens[] = { { "96 kHz, 64", 96000.0, 64 }, { "44.1 kHz, 2048", 44100.0, 2048 } };

    constexpr int blockSize = 256;
    constexpr int numBlocks = 64;
    for (const auto& layoutSet : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
    {
        for (const auto& between : betweens)
        {
            SCOPED_TRACE (juce::String (layoutSet.size()) + " channel(s), then " + between.name);
            quenvar::test::FakeHostTransport host;
            host.info.setIsPlaying (true);
            host.info.setBpm (120.0);

            QuenvarProcessor product;
            product.setAsMasterProcessor (true);
            ASSERT_TRUE (setMainBuses (product, layoutSet));
            for (int index : { QuenvarProcessor::flangerEnableIndex, QuenvarProcessor::chorusEnableIndex,
                               QuenvarProcessor::stereoEnableIndex })
                product.params[index]->setNormalisedValue (1.0f, Notify::yes, 0.0);
            product.params[QuenvarProcessor::mixIndex]->setNormalisedValue (0.6f, Notify::yes, 0.0);
            product.setPlayHead (&host);

            const auto channels = layoutSet.size();
            const auto render = [&] (double rate, int size, int blocks) {
                product.prepareToPlay (rate, size);
                std::vector<float> out;
                juce::Random random (7);
                juce::MidiBuffer midi;
                for (int b = 0; b < blocks; ++b)
                {
                    const auto seconds = (double) (b * size) / rate;
                    host.info.setTimeInSeconds (seconds);
                    host.info.setTimeInSamples ((int64_t) b * size);
                    host.info.setPpqPosition (seconds * 2.0);
                    juce::AudioBuffer<float> buffer (channels, size);
                    for (int i = 0; i < size; ++i)
                    {
                        const auto tone = 0.3f * (float) std::sin (0.03 * (b * size + i));
                        for (int ch = 0; ch < channels; ++ch)
                            buffer.setSample (ch, i, tone + 0.1f * (random.nextFloat() - 0.5f));
                    }
                    product.processBlock (buffer, midi);
                    for (int ch = 0; ch < channels; ++ch)
                        out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + size);
                }
                product.releaseResources();
                return out;
            };

            const auto first = render (fs, blockSize, numBlocks);
            render (between.rate, between.blockSize, 40);
            const auto again = render (fs, blockSize, numBlocks);
            ASSERT_EQ (first.size(), again.size());
            const auto differs = std::mismatch (first.begin(), first.end(), again.begin());
            EXPECT_TRUE (differs.first == first.end())
                << "first difference in block " << (differs.first - first.begin()) / (channels * blockSize) << ": "
                << *differs.first << " then " << *differs.second;
            double energy = 0.0;
            for (auto v : first)
                energy += (double) v * v;
            EXPECT_GT (energy, 1.0);
        }
    }
}

#include "tests/common/QuenvarTest.h"

#include "dsp/ChorusProcessor.h"
#include "dsp/FFTProcessor.h"
#include "dsp/FlangerProcessor.h"
#include "dsp/QuenvarProcessor.h"
#include "dsp/StereoizerProcessor.h"
#include "dsp/WaveGenProcessor.h"

#include <atomic>
#include <thread>

namespace
{
class EffectModulesConcurrencyTest : public QuenvarTest
{
};

/** Runs blocks through a module on another thread while the test thread keeps moving controls
    and handling their change messages (run under ThreadSanitizer). */
template <typename Module, typename Tweak>
void playWhileTweaking (Module& module, Tweak&& tweak, QuenvarTest& test, bool& finite)
{
    module.prepareToPlay (48000.0, 256);
    std::atomic<bool> stop { false };
    std::atomic<bool> allFinite { true };

    std::thread audio ([&] {
        const auto sine = quenvar::test::makeSine (2, 256, 330.0, 48000.0);
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, sine, c, 0, 256);
            module.processBlock (block, midi);
            if (! quenvar::test::allFinite (block))
                allFinite = false;
        }
    });

    for (int k = 0; k < 60; ++k)
    {
        tweak (k);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    stop = true;
    audio.join();
    finite = allFinite.load();
    juce::ignoreUnused (test);
}
} // namespace

TEST_F (EffectModulesConcurrencyTest, ChorusPlaysWhileItsControlsMove)
{
    ChorusProcessor chorus;
    bool finite = false;
    playWhileTweaking (
        chorus, [&] (int k) {
            chorus.params[ChorusProcessor::delayIndex]->setValueNotifyingHost ((float) (k % 7) / 7.0f);
            chorus.params[ChorusProcessor::depthIndex]->setValueNotifyingHost ((float) (k % 5) / 5.0f);
            chorus.params[ChorusProcessor::stereoIndex]->setValueNotifyingHost ((float) (k % 2));
            chorus.getLfo().params[WaveGenProcessor::toneIndex]->setPlainValue ((float) (k % 13));
            chorus.getLfo().params[WaveGenProcessor::warpIndex]->setPlainValue ((float) (k % 9) * 10.0f);
        },
        *this, finite);
    EXPECT_TRUE (finite);
}

TEST_F (EffectModulesConcurrencyTest, FlangerPlaysWhileItsControlsMove)
{
    FlangerProcessor flanger;
    bool finite = false;
    playWhileTweaking (
        flanger, [&] (int k) {
            flanger.params[FlangerProcessor::depthIndex]->setValueNotifyingHost ((float) (k % 7) / 7.0f);
            flanger.params[FlangerProcessor::feedbackIndex]->setValueNotifyingHost ((float) (k % 3) / 3.0f);
            flanger.params[FlangerProcessor::spreadIndex]->setValueNotifyingHost ((float) (k % 4) / 4.0f);
            flanger.params[FlangerProcessor::toneIndex]->setPlainValue ((float) (k % 13));
            flanger.getLfo().params[WaveGenProcessor::pitchOffsetIndex]->setPlainValue ((float) (k % 5));
            flanger.getLfo().params[WaveGenProcessor::phaseIndex]->setPlainValue ((float) (k % 4) * 45.0f);
        },
        *this, finite);
    EXPECT_TRUE (finite);
}

/** Each module's threads call its overrides (its name, its state hooks) until they stop. Every
    module stops them before its own parts go, so a module that goes while its preset search
    runs never has one of its threads reach a half-destroyed module (run under ThreadSanitizer,
    which reports the vtable race otherwise). */
template <typename Module>
void destroyWhileSearchingPresets()
{
    for (int k = 0; k < 4; ++k)
    {
        auto module = std::make_unique<Module>();
        module->setAsMasterProcessor (true); // only a master searches presets
        module->rescanPresetFolders();
        if (k % 2 == 1)
            juce::Thread::sleep (1);
        module.reset();
    }
}

TEST_F (EffectModulesConcurrencyTest, EveryModuleStopsItsThreadsBeforeItsPartsGo)
{
    destroyWhileSearchingPresets<ChorusProcessor>();
    destroyWhileSearchingPresets<FlangerProcessor>();
    destroyWhileSearchingPresets<StereoizerProcessor>();
    destroyWhileSearchingPresets<WaveGenProcessor>();
    destroyWhileSearchingPresets<FFTProcessor>();
    destroyWhileSearchingPresets<QuenvarProcessor>();
    SUCCEED();
}

// The product's editor open while a tone plays: its scopes drain the audio thread's queues, the
// pad reads the published modulation and the wave chooser draws on its worker while the carrier
// runs. Run under ThreadSanitizer to show the hand-overs are race-free.
#include "dsp/QuenvarProcessor.h"
#include "dsp/WaveGenerator.h"
#include "editor/AP_Editor.h"
#include "editor/QuenvarUI.h"
#include "engine/MySharedData.h"
#include "tests/common/QuenvarTest.h"
#include "ui/WaveformComboBox.h"

#include <atomic>
#include <cmath>
#include <thread>

class ProductEditorConcurrencyTest : public QuenvarTest
{
};

TEST_F (ProductEditorConcurrencyTest, ATonePlaysWhileTheEditorItsScopesAndChooserWorkersRun)
{
    auto shared = getSharedData();
    auto product = std::make_unique<QuenvarProcessor>();
    product->setAsMasterProcessor (true);
    product->registerParameters();
    for (auto i : { QuenvarProcessor::flangerEnableIndex, QuenvarProcessor::chorusEnableIndex, QuenvarProcessor::stereoEnableIndex })
        product->getParameters()[i]->setValueNotifyingHost (1.0f);
    product->prepareToPlay (48000.0, 256);
    if (auto* lfo = product->addMod (1))
        lfo->addLink (product->params[QuenvarProcessor::carrierFreqIndex], 0.5f);

    std::unique_ptr<juce::AudioProcessorEditor> editor (product->createEditor());
    auto* shell = dynamic_cast<AP_Editor*> (editor.get());
    ASSERT_NE (shell, nullptr);
    auto* panel = dynamic_cast<QuenvarUI*> (shell->getPanel());
    ASSERT_NE (panel, nullptr);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);

    std::atomic<bool> stop { false }, finite { true };
    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        double phase = 0.0;
        while (! stop.load())
        {
            for (int i = 0; i < 256; ++i)
            {
                const auto v = 0.5f * (float) std::sin (phase);
                phase = std::fmod (phase + 2.0 * juce::MathConstants<double>::pi * 330.0 / 48000.0, 2.0 * juce::MathConstants<double>::pi);
                block.setSample (0, i, v);
                block.setSample (1, i, v);
            }
            shared->playHead.advance (256, 48000.0f);
            product->processBlock (block, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (block.getSample (c, i)))
                        finite = false;
            std::this_thread::sleep_for (std::chrono::microseconds (2000));
        }
    });

    // Two seconds of editing the carrier's shape through its "Skew" (which the audio thread hands
    // to the generator; each change a chooser picture job while the carrier plays) and its wave.
    auto* skew = product->params[QuenvarProcessor::carrierSkewIndex];
    auto& box = panel->getWaveGraph().getWaveBox();
    const auto jobsBefore = shared->getIconWorker().getNumPosted();
    const auto until = juce::Time::getMillisecondCounter() + 2000;
    for (int step = 0; juce::Time::getMillisecondCounter() < until; ++step)
    {
        skew->setNormalisedValue (0.1f + 0.1f * (float) (step % 9), Notify::yes, 0.0);
        if (step % 5 == 0)
            box.handleMenuResult (step / 5 % 5 + 1);
        pumpFor (60);
    }
    stop = true;
    audio.join();

    EXPECT_TRUE (finite.load());
    EXPECT_GT (shared->getIconWorker().getNumPosted(), jobsBefore);
    editor.reset();
    pumpFor (50);
    product.reset();
}

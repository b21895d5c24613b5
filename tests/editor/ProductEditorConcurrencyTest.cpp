// The product's editor open while a tone plays: its scopes drain the audio thread's queues, the
// pad reads the published modulation and the wave chooser draws on its worker while the carrier
// runs. Run under ThreadSanitizer to show the hand-overs are race-free.
#include "dsp/QuenvarProcessor.h"
#include "dsp/WaveGenerator.h"
#include "editor/AP_Editor.h"
#include "editor/QuenvarUI.h"
#include "engine/MySharedData.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/TonePlayer.h"
#include "ui/WaveformComboBox.h"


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
    if (auto* lfo = product->addMod (1))
        lfo->addLink (product->params[QuenvarProcessor::carrierFreqIndex], 0.5f);

    std::unique_ptr<juce::AudioProcessorEditor> editor (product->createEditor());
    auto* shell = dynamic_cast<AP_Editor*> (editor.get());
    ASSERT_NE (shell, nullptr);
    auto* panel = dynamic_cast<QuenvarUI*> (shell->getPanel());
    ASSERT_NE (panel, nullptr);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);

    quenvar::test::TonePlayer tone (*product, 256, [&] (int n) { shared->playHead.advance (n, (float) quenvar::test::TonePlayer::sampleRate); });

    // Two seconds of editing the carrier's shape through its "Skew" (which the audio thread hands
    // to the generator; each change a chooser picture job while the carrier plays) and its wave.
    auto* skew = product->params[QuenvarProcessor::carrierSkewIndex];
    auto& box = panel->getWaveGraph().getWaveBox();
    const auto finishedBefore = shared->getIconWorker().getNumFinished();
    // At least two seconds, and on until the chooser has drawn on its worker twice (a
    // sanitizer build runs many times slower).
    const auto start = juce::Time::getMillisecondCounter();
    auto jobs = [&] { return shared->getIconWorker().getNumFinished() - finishedBefore; };
    for (int step = 0; juce::Time::getMillisecondCounter() - start < 2000 || (jobs() < 2 && juce::Time::getMillisecondCounter() - start < 180000); ++step)
    {
        skew->setNormalisedValue (0.1f + 0.1f * (float) (step % 9), Notify::yes, 0.0);
        if (step % 5 == 0)
            box.handleMenuResult (step / 5 % 5 + 1);
        pumpFor (60);
    }
    tone.stop();

    EXPECT_TRUE (tone.outputWasFinite());
    EXPECT_GE (jobs(), 2);
    editor.reset();
    pumpFor (50);
    product.reset();
}

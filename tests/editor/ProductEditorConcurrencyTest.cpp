// The product's editor open while a tone plays: its scopes drain the audio thread's queues, the
// pad reads the published modulation and the wave chooser draws on its worker while the carrier
// runs. Run under ThreadSanitizer to show the hand-overs are race-free, and under AddressSanitizer
// to show that editors, viewers and link modes of several instances go without a trace.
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
    // Shown, as while the mouse is over the wave graph: a hidden chooser draws no pictures.
    box.setVisible (true);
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

TEST_F (ProductEditorConcurrencyTest, EditorsOfSeveralInstancesOpenAndCloseWhileTonesPlay)
{
    // A session of instances playing, their editors opened and closed again and again in
    // changing orders, each with its modulation row, a link viewer and a link mode of its own
    // under way. Run under AddressSanitizer to show nothing is used after it went.
    auto shared = getSharedData();
    constexpr int numInstances = 2;
    std::vector<std::unique_ptr<QuenvarProcessor>> products;
    std::vector<std::unique_ptr<quenvar::test::TonePlayer>> tones;
    for (int i = 0; i < numInstances; ++i)
    {
        products.push_back (std::make_unique<QuenvarProcessor>());
        products.back()->setAsMasterProcessor (i == 0);
        products.back()->registerParameters();
        products.back()->getParameters()[QuenvarProcessor::chorusEnableIndex]->setValueNotifyingHost (1.0f);
        if (auto* lfo = products.back()->addMod (1))
            lfo->addLink (products.back()->params[QuenvarProcessor::mixIndex], 0.5f);
        tones.push_back (std::make_unique<quenvar::test::TonePlayer> (*products.back()));
    }

    for (int cycle = 0; cycle < 6; ++cycle)
    {
        std::vector<std::unique_ptr<juce::AudioProcessorEditor>> editors;
        for (int i = 0; i < numInstances; ++i)
        {
            editors.emplace_back (products[(size_t) i]->createEditor());
            auto* shell = dynamic_cast<AP_Editor*> (editors.back().get());
            ASSERT_NE (shell, nullptr);
            shell->setTopLeftPosition (20 + 40 * i, 20 + 30 * i);
            shell->addToDesktop (juce::ComponentPeer::windowIsTemporary);
            shell->setVisible (true);
            auto& layout = shell->getLayout();
            if ((cycle + i) % 2 == 0)
                layout.getAutomationToolsButton().triggerClick();
            if ((cycle + i) % 3 == 0)
                layout.openLinkViewer (*products[(size_t) i]->params[QuenvarProcessor::mixIndex], layout.getPresetsBox());
            if (cycle % numInstances == i)
                shared->startLinkMode (products[(size_t) i]->getMods()[0].get(), products[(size_t) i].get(), juce::Colours::red);
        }
        pumpFor (80);

        // Closed in an order that changes with the cycle; the others keep drawing meanwhile.
        for (int k = 0; k < numInstances; ++k)
        {
            editors[(size_t) ((k + cycle) % numInstances)].reset();
            pumpFor (30);
        }
        shared->endLinkMode();
    }

    for (auto& tone : tones)
    {
        tone->stop();
        EXPECT_TRUE (tone->outputWasFinite());
    }
    tones.clear();
    pumpFor (50);
    products.clear();
    pumpFor (50);
}

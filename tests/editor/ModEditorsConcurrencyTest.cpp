// The editors of all six modulator kinds painting and being worked while their modulators run on
// an audio thread: the trigger level, the follower's window, the audio source and the sequence are
// written from the editors meanwhile, and every switch of every editor is clicked in turn. Run
// under ThreadSanitizer to check the sharing.
#include "editor/ADSRModUI.h"
#include "editor/AudioModUI.h"
#include "editor/CurveModUI.h"
#include "editor/EnvFollModUI.h"
#include "editor/SeqModUI.h"
#include "editor/WaveGenModUI.h"
#include "engine/ADSRMod.h"
#include "engine/AudioMod.h"
#include "engine/EnvFollMod.h"
#include "engine/SeqMod.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"
#include "tests/editor/EditorTestSupport.h"
#include "ui/MV_Slider.h"

#include <atomic>
#include <cmath>
#include <thread>

using quenvar::uitest::MouseDriver;

class ModEditorsConcurrencyTest : public QuenvarTest
{
};

TEST_F (ModEditorsConcurrencyTest, AllKindsRunWhileTheirEditorsPaintAndWrite)
{
    auto module = quenvar::test::makeEditedModule();
    const int kinds[] = { ModType::lfo, ModType::env, ModType::adsr, ModType::seq, ModType::curve, ModType::audio };
    std::vector<AutoMod*> mods;
    for (const auto kind : kinds)
    {
        auto* mod = module->addMod (kind);
        ASSERT_NE (mod, nullptr) << kind;
        // Every kind reaches a control; the audio kind one that takes audio-rate modulation.
        mod->addLink (module->params[kind == ModType::audio ? 2 : 0], 0.5f);
        mods.push_back (mod);
    }

    quenvar::uitest::Stage stage (3 * 250, 2 * 130);
    std::vector<juce::Component*> editors;
    for (size_t i = 0; i < mods.size(); ++i)
    {
        auto* editor = mods[i]->createEditor();
        stage.add (editor, { (int) (i % 3) * 250 + 4, (int) (i / 3) * 130 + 2, 242, 126 });
        editors.push_back (editor);
    }
    quenvar::uitest::TestWindow window (stage);
    auto* adsrUI = dynamic_cast<ADSRModUI*> (editors[2]);
    auto* followerUI = dynamic_cast<EnvFollModUI*> (editors[1]);
    auto* seqUI = dynamic_cast<SeqModUI*> (editors[3]);
    auto* audioUI = dynamic_cast<AudioModUI*> (editors[5]);
    ASSERT_TRUE (adsrUI != nullptr && followerUI != nullptr && seqUI != nullptr && audioUI != nullptr);

    // The switches of all editors ("Sync", "Range", "Loop Mode"),
    // with the values they start from.
    std::vector<std::pair<MV_Slider*, float>> switches;
    for (auto* editor : editors)
        if (auto* ui = dynamic_cast<AutoModUI*> (editor))
            for (auto* slider : ui->getSliders())
                if (slider->isSwitch() && slider->isShowing() && slider->getParam() != nullptr)
                    switches.emplace_back (slider, slider->getParam()->getValue());
    ASSERT_EQ (switches.size(), 8u);
    std::vector<bool> flipped (switches.size(), false);

    std::atomic<bool> stop { false }, finite { true };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int block = 0; ! stop.load(); ++block)
        {
            const auto level = (float) (block % 40) / 40.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, level * std::sin ((float) (block * 256 + i) * 0.03f));
            module->processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        finite = false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    auto& trigger = adsrUI->getTrigger();
    auto& range = followerUI->getRangeControl();
    auto& graph = seqUI->getGraph();
    const auto until = juce::Time::getMillisecondCounter() + 1500;
    for (int round = 0; juce::Time::getMillisecondCounter() < until || round < (int) switches.size(); ++round)
    {
        // The trigger level, dragged up and down.
        MouseDriver triggerMouse (trigger);
        triggerMouse.press ({ 6, 10 + round % 60 });
        triggerMouse.drag ({ 6, 70 - round % 60 });
        triggerMouse.release ({ 6, 70 - round % 60 });

        // The follower's window, set while the mouse holds it.
        MouseDriver rangeMouse (range);
        rangeMouse.press ({ 10, range.getHeight() / 2 });
        range.setMinAndMaxValues (-60.0 + round % 30, -20.0 + round % 20, juce::sendNotificationSync);
        rangeMouse.release ({ 10, range.getHeight() / 2 });

        // The audio source, and a stroke into the sequence.
        audioUI->getSourceBox().setSelectedIndex (round % 2);
        MouseDriver stroke (graph);
        stroke.press ({ (round * 13) % graph.getWidth(), 20 });
        stroke.drag ({ (round * 13 + 60) % graph.getWidth(), 50 });
        stroke.release ({ (round * 13 + 60) % graph.getWidth(), 50 });

        // One switch, clicked.
        const auto k = (size_t) round % switches.size();
        auto& [slider, start] = switches[k];
        MouseDriver (*slider).click (slider->getLocalBounds().getCentre());
        if (slider->getParam()->getValue() != start)
            flipped[k] = true;

        (void) stage.createComponentSnapshot (stage.getLocalBounds());
        pumpFor (5);
    }
    for (size_t k = 0; k < switches.size(); ++k)
        EXPECT_TRUE (flipped[k]) << switches[k].first->getParam()->getName (64) << " never switched";

    stop = true;
    audio.join();
    EXPECT_TRUE (finite.load());
    EXPECT_EQ (static_cast<AudioMod*> (mods[5])->getSourceIndex(), audioUI->getSourceBox().selectedIndex);
    EXPECT_GE (static_cast<EnvFollMod*> (mods[1])->envRangeMin.load(), -60.0f);
    stage.deleteAllChildren();
}

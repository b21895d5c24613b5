// The product's panel: its layout and miniview, the wave chooser and the carrier, the section
// buttons as the host sees them, refreshes after a state load, and the circle scope's drift.
#include "tests/common/QuenvarTest.h"
#include "tests/dsp/FakeHostTransport.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/TonePlayer.h"
#include "tests/common/UiTestSupport.h"

#include "dsp/QuenvarProcessor.h"
#include "dsp/WaveGenerator.h"
#include "editor/AP_Editor.h"
#include "editor/QuenvarUI.h"
#include "engine/AutoMod.h"
#include "engine/MySharedData.h"
#include "engine/ThreadRole.h"
#include "ui/EdgeFadedPicture.h"
#include "ui/FrameBudget.h"
#include "ui/MV_Slider.h"
#include "ui/StyleSheet.h"
#include "ui/XY_Graph.h"

#include <functional>
#include <map>
#include <thread>

using Index = QuenvarProcessor::ParamIndex;
using quenvar::uitest::MouseDriver;

namespace
{
/** What a host hears of a processor: gestures and notified values, per parameter index. */
struct HostEar : juce::AudioProcessorListener
{
    struct Event
    {
        char kind; // 'b' begin, 'v' value, 'e' end
        int index;
        float value;
    };
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float v) override { events.push_back ({ 'v', index, v }); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.push_back ({ 'b', index, 0.0f }); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.push_back ({ 'e', index, 0.0f }); }
    std::vector<Event> events;
};

class QuenvarUITest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        shared = getSharedData();
        product = std::make_unique<QuenvarProcessor>();
        product->setAsMasterProcessor (true);
        product->registerParameters();
        product->addListener (&ear);
        panel = std::make_unique<QuenvarUI> (product.get());
        panel->setLookAndFeel (&sheet);
    }

    void TearDown() override
    {
        window.reset();
        panel.reset();
        product->removeListener (&ear);
        product.reset();
        shared.reset();
        QuenvarTest::TearDown();
    }

    void showPanel()
    {
        window = std::make_unique<quenvar::uitest::TestWindow> (*panel);
        pumpFor (50);
    }

    [[nodiscard]] bool knobsEnabled (std::initializer_list<int> indices) const
    {
        for (auto i : indices)
            if (! panel->getSlider (i)->isEnabled() || ! product->params[i]->isEnabled())
                return false;
        return true;
    }

    [[nodiscard]] bool knobsDisabled (std::initializer_list<int> indices) const
    {
        for (auto i : indices)
            if (panel->getSlider (i)->isEnabled() || product->params[i]->isEnabled())
                return false;
        return true;
    }

    std::shared_ptr<MySharedData> shared;
    StyleSheet sheet;
    HostEar ear;
    std::unique_ptr<QuenvarProcessor> product;
    std::unique_ptr<QuenvarUI> panel;
    std::unique_ptr<quenvar::uitest::TestWindow> window;
};
} // namespace

TEST_F (QuenvarUITest, FullViewAt620By420AndMiniviewBelow)
{
    ASSERT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, 620, 420));
    EXPECT_TRUE ((bool) panel->getProperties()["miniview"]);
    EXPECT_FALSE (panel->isMiniview());

    EXPECT_EQ (panel->getGraph().getBounds(), juce::Rectangle<int> (13, 0, 413, 407));
    EXPECT_EQ (panel->getSlider (Index::carrierFreqIndex)->getBounds(), juce::Rectangle<int> (13, 407, 413, 13));
    EXPECT_EQ (panel->getSlider (Index::mixIndex)->getBounds(), juce::Rectangle<int> (0, 0, 13, 407));
    EXPECT_EQ (panel->getWaveGraph().getBounds(), juce::Rectangle<int> (430, 0, 190, 105));
    EXPECT_EQ (panel->getSlider (Index::carrierSkewIndex)->getBounds(), juce::Rectangle<int> (430, 105, 93, 20));
    EXPECT_EQ (panel->getSlider (Index::carrierToneIndex)->getBounds(), juce::Rectangle<int> (523, 127, 93, 20));
    EXPECT_EQ (panel->getFlangerButton().getBounds(), juce::Rectangle<int> (430, 155, 63, 20));
    EXPECT_EQ (panel->getChorusButton().getBounds(), juce::Rectangle<int> (493, 155, 63, 20));
    EXPECT_EQ (panel->getStereoButton().getBounds(), juce::Rectangle<int> (556, 155, 63, 20));
    // Section knobs: three rows of (420 - 175) / 3 = 81 from y 175.
    EXPECT_EQ (panel->getSlider (Index::flangerFeedbackIndex)->getBounds(), juce::Rectangle<int> (430, 337, 63, 81));
    EXPECT_EQ (panel->getSlider (Index::chorusMixIndex)->getBounds(), juce::Rectangle<int> (493, 175, 63, 81));
    EXPECT_EQ (panel->getSlider (Index::stereoWidthIndex)->getBounds(), juce::Rectangle<int> (556, 256, 63, 81));
    EXPECT_EQ (panel->getScope().getBounds(), panel->getLocalBounds());
    EXPECT_EQ (panel->getIndexOfChildComponent (&panel->getScope()), 0);
    EXPECT_TRUE (panel->getScope().isOpaque()); // it draws the editor's background itself

    // The power switches exist but have no place; "Min" and "Max" are hidden.
    for (auto i : { Index::enabledIndex, Index::flangerEnableIndex, Index::chorusEnableIndex, Index::stereoEnableIndex })
        EXPECT_TRUE (panel->getSlider (i)->getBounds().isEmpty()) << i;
    for (auto i : { Index::stereoMinIndex, Index::stereoMaxIndex })
        EXPECT_FALSE (panel->getSlider (i)->isVisible()) << i;
    EXPECT_EQ (panel->getSlider (Index::flangerFeedbackIndex)->getName(), "Feedback");
    EXPECT_EQ (panel->getSlider (Index::chorusDepthIndex)->getName(), "Depth");
    EXPECT_TRUE (panel->getSlider (Index::flangerMixIndex)->alwaysKnob);
    EXPECT_FALSE (panel->getSlider (Index::carrierToneIndex)->alwaysKnob);

    for (const auto& size : { juce::Point<int> { 619, 420 }, juce::Point<int> { 620, 419 }, juce::Point<int> { 310, 210 } })
    {
        panel->setSize (size.x, size.y);
        EXPECT_TRUE (panel->isMiniview());
        EXPECT_EQ (panel->getScope().getBounds(), panel->getLocalBounds());
        EXPECT_EQ (panel->getIndexOfChildComponent (&panel->getScope()), panel->getNumChildComponents() - 1);
        EXPECT_TRUE (panel->getScope().isOpaque()); // it covers the widgets behind it
    }
    panel->setSize (620, 420);
    EXPECT_FALSE (panel->isMiniview());
    EXPECT_EQ (panel->getIndexOfChildComponent (&panel->getScope()), 0);
    EXPECT_TRUE (panel->getScope().isOpaque());
}

TEST_F (QuenvarUITest, ChooserItemKIsWaveTypeKBothWays)
{
    showPanel();
    auto& box = panel->getWaveGraph().getWaveBox();
    auto& generator = *product->getCarrier().getGenerator();

    // A choice holds also when a broadcast of the processor or the carrier from before it is
    // still on its way (as on a busy machine, or while the host automates).
    for (int k : { 3, 0, 5, 1, 4, 2 })
    {
        if (k % 2 == 0)
            product->sendChangeMessage();
        else
            product->getCarrier().sendChangeMessage();
        box.handleMenuResult (k + 1);
        // Messages arrive in order: once this one is in, so are the broadcasts.
        auto delivered = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([delivered] { *delivered = true; });
        ASSERT_TRUE (pumpUntil ([&] { return *delivered; }, 20000)) << k;
        EXPECT_EQ (generator.getWaveType(), k);
        EXPECT_EQ (box.selectedIndex, k);
    }

    // A state arriving from elsewhere moves the chooser, and nothing writes back.
    juce::ValueTree state ("state");
    for (int k : { 2, 5, 0 })
    {
        generator.setWaveType (k);
        generator.saveState (state);
        generator.loadState (state); // broadcasts
        ASSERT_TRUE (pumpUntil ([&] { return box.selectedIndex == k; }, 2000)) << k;
        pumpFor (30);
        EXPECT_EQ (generator.getWaveType(), k);
    }
}

TEST_F (QuenvarUITest, EachSectionButtonIsOneHostGestureOnItsEnableParameter)
{
    showPanel();
    struct Case
    {
        juce::TextButton* button;
        int enable;
        std::initializer_list<int> knobs;
    };
    const Case cases[] = { { &panel->getFlangerButton(), Index::flangerEnableIndex, { Index::flangerMixIndex, Index::flangerFIndex, Index::flangerFeedbackIndex } },
                           { &panel->getChorusButton(), Index::chorusEnableIndex, { Index::chorusMixIndex, Index::chorusFIndex, Index::chorusDepthIndex } },
                           { &panel->getStereoButton(), Index::stereoEnableIndex, { Index::stereoMixIndex, Index::stereoWidthIndex } } };

    for (const auto& c : cases)
    {
        ASSERT_FALSE (c.button->getToggleState());
        EXPECT_TRUE (knobsDisabled (c.knobs));

        for (const auto on : { true, false })
        {
            ear.events.clear();
            MouseDriver (*c.button).click (c.button->getLocalBounds().getCentre());
            pumpFor (30);

            EXPECT_EQ (c.button->getToggleState(), on);
            EXPECT_EQ (product->params[c.enable]->getValue(), on ? 1.0f : 0.0f);
            EXPECT_EQ (on, knobsEnabled (c.knobs));
            EXPECT_EQ (! on, knobsDisabled (c.knobs));

            // begin, the value, end, on the product's own parameter and nothing else.
            const auto hostIndex = product->params[c.enable]->getParameterIndex();
            std::string kinds;
            for (const auto& e : ear.events)
            {
                EXPECT_EQ (e.index, hostIndex);
                kinds += e.kind;
            }
            EXPECT_EQ (kinds, "bve");
        }
    }
}

TEST_F (QuenvarUITest, APanelBuiltBeforeItsEditorPaintsShowsTheSectionsAsTheyAre)
{
    // Nothing broadcasts after the panel is built, and it cannot draw yet.
    product->params[Index::chorusEnableIndex]->setValueNotifyingHost (1.0f);
    QuenvarUI fresh (product.get());
    ASSERT_FALSE (fresh.isReadyToDraw());
    EXPECT_TRUE (fresh.getChorusButton().getToggleState());
    EXPECT_FALSE (fresh.getFlangerButton().getToggleState());
    for (auto i : { Index::chorusMixIndex, Index::chorusFIndex, Index::chorusDepthIndex })
        EXPECT_TRUE (fresh.getSlider (i)->isEnabled()) << i;
    for (auto i : { Index::flangerMixIndex, Index::stereoWidthIndex })
        EXPECT_FALSE (fresh.getSlider (i)->isEnabled()) << i;
}

TEST_F (QuenvarUITest, AnOpenEditorsSectionsFollowTheHostsSilentWrites)
{
    // A host's automation switches a section on or off and tells no one, on whichever thread it
    // writes: the panel tells the editor's frame step at once that it is behind (the effect's
    // broadcast of an edit comes only while it holds what it loaded, and later), and the open
    // editor's section button and knobs come to show it.
    std::unique_ptr<juce::AudioProcessorEditor> editor (product->createEditor());
    quenvar::uitest::TestWindow editorWindow (*editor);
    auto* shown = dynamic_cast<QuenvarUI*> (dynamic_cast<AP_Editor&> (*editor).getLayout().getPanel());
    ASSERT_NE (shown, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return shown->isReadyToDraw(); }, 10000));

    const std::function<void (std::function<void()>)> roads[] = {
        [] (std::function<void()> write) { write(); },
        [] (std::function<void()> write) { std::thread (write).join(); },
        [] (std::function<void()> write) { std::thread ([&write] { ThreadRole::noteBlockRoad(); write(); }).join(); }
    };
    struct Section
    {
        juce::TextButton* button;
        int enable;
        std::initializer_list<int> knobs;
    };
    const Section sections[] = { { &shown->getFlangerButton(), Index::flangerEnableIndex, { Index::flangerMixIndex, Index::flangerFIndex, Index::flangerFeedbackIndex } },
                                 { &shown->getChorusButton(), Index::chorusEnableIndex, { Index::chorusMixIndex, Index::chorusFIndex, Index::chorusDepthIndex } },
                                 { &shown->getStereoButton(), Index::stereoEnableIndex, { Index::stereoMixIndex, Index::stereoWidthIndex } } };
    const auto showing = [&] (const Section& s, bool on) {
        for (auto i : s.knobs)
            if (shown->getSlider (i)->isEnabled() != on || product->params[i]->isEnabled() != on)
                return false;
        return s.button->getToggleState() == on;
    };

    for (size_t road = 0; road < std::size (roads); ++road)
        for (const auto& section : sections)
            for (const auto on : { true, false })
            {
                auto* enable = product->params[section.enable];
                roads[road] ([enable, on] { enable->setValue (on ? 1.0f : 0.0f); });
                ASSERT_EQ (enable->getPlainValue(), on ? 1.0f : 0.0f);
                EXPECT_TRUE (shown->isBehindItsValues()) << road << " " << section.button->getButtonText();
                EXPECT_TRUE (pumpUntil ([&] { return showing (section, on); }, 10000))
                    << road << " " << section.button->getButtonText() << (on ? " on" : " off");
            }
}

TEST_F (QuenvarUITest, AnEditorWhoseBlanksFallBetweenAnotherEditorsFramesStillFollowsTheHostsSilentWrites)
{
    // The frames' blank is the process's, while each window's blanks come from a timer of its
    // own: another editor's window makes its frames on blanks that come 6 ms before each of this
    // one's (60 Hz). This editor still shows a host's silent write of a switch within a tenth of
    // a second.
    std::unique_ptr<juce::AudioProcessorEditor> editor (product->createEditor());
    quenvar::uitest::TestWindow editorWindow (*editor);
    auto& layout = dynamic_cast<AP_Editor&> (*editor).getLayout();
    auto* shown = dynamic_cast<QuenvarUI*> (layout.getPanel());
    ASSERT_NE (shown, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return shown->isReadyToDraw() && ! shown->isBehindItsValues(); }, 10000));

    // No message is served from here on: the blanks below are the layout's only ones, after the
    // longest pause the frames before may impose.
    auto* enable = product->params[Index::chorusEnableIndex];
    const auto on = enable->getValue() < 0.5f;
    enable->setValue (on ? 1.0f : 0.0f);
    ASSERT_TRUE (shown->isBehindItsValues());

    auto shared = getSharedData();
    juce::SharedResourcePointer<FrameBudget> budget;
    budget->workEnded (FrameBudget::now());
    const auto start = FrameBudget::now() + FrameBudget::maxPauseSeconds + 0.1;
    for (int blank = 0; blank < 6; ++blank)
    {
        const auto t = start + blank / 60.0;
        if (blank % 2 == 0)
            shared->lastFrameBlank = t;
        budget->workEnded (t + 0.001);
        layout.blankArrived (t + 0.006);
        budget->workEnded (t + 0.007);
    }
    EXPECT_FALSE (shown->isBehindItsValues());
    EXPECT_EQ (shown->getChorusButton().getToggleState(), on);
}

TEST_F (QuenvarUITest, AnEditorShowsTheSectionsOnceAFrameStepHoweverOftenTheCarrierBroadcasts)
{
    // A host's automation switches a section silently and moves a carrier knob before every
    // block, so the carrier broadcasts many times between two of the editor's frame steps. The
    // section and its knobs keep what they show until the step, which shows the last write: the
    // knobs (and their labels) hear of no enablement that is gone again by the next frame.
    std::unique_ptr<juce::AudioProcessorEditor> editor (product->createEditor());
    quenvar::uitest::TestWindow editorWindow (*editor);
    auto& layout = dynamic_cast<AP_Editor&> (*editor).getLayout();
    auto* shown = dynamic_cast<QuenvarUI*> (layout.getPanel());
    ASSERT_NE (shown, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return shown->isReadyToDraw() && ! shown->isBehindItsValues(); }, 10000));

    // No message is served from here on: each broadcast is delivered by hand.
    auto* enable = product->params[Index::chorusEnableIndex];
    const auto was = shown->getChorusButton().getToggleState();
    const auto knobsOn = [&] {
        std::string on;
        for (auto i : { Index::chorusMixIndex, Index::chorusFIndex, Index::chorusDepthIndex })
            on += product->params[i]->getValueObject()->isEnabled() ? '1' : '0';
        return on;
    };
    const auto knobsBefore = knobsOn();
    for (int write = 0; write < 7; ++write)
    {
        enable->setValue (write % 2 == 0 ? (was ? 0.0f : 1.0f) : (was ? 1.0f : 0.0f));
        shown->changeListenerCallback (&product->getCarrier());
        EXPECT_EQ (shown->getChorusButton().getToggleState(), was) << write;
        EXPECT_EQ (knobsOn(), knobsBefore) << write;
    }
    ASSERT_TRUE (shown->isBehindItsValues());

    auto shared = getSharedData();
    juce::SharedResourcePointer<FrameBudget> budget;
    budget->workEnded (FrameBudget::now());
    const auto start = FrameBudget::now() + FrameBudget::maxPauseSeconds + 0.1;
    for (int blank = 0; blank < 4; ++blank)
    {
        const auto t = start + blank / 60.0;
        shared->lastFrameBlank = t;
        layout.blankArrived (t);
        budget->workEnded (t + 0.001);
    }
    EXPECT_FALSE (shown->isBehindItsValues());
    EXPECT_EQ (shown->getChorusButton().getToggleState(), ! was);
    EXPECT_EQ (knobsOn(), was ? "000" : "111");
}

TEST_F (QuenvarUITest, AStateLoadRefreshesSectionsAndChooser)
{
    showPanel();
    // A state with the chorus on and a square carrier...
    product->params[Index::chorusEnableIndex]->setValueNotifyingHost (1.0f);
    product->getCarrier().getGenerator()->setWaveType (4);
    juce::MemoryBlock saved;
    product->getStateInformation (saved);

    // ...then everything back off, the panel following.
    product->params[Index::chorusEnableIndex]->setValueNotifyingHost (0.0f);
    product->getCarrier().getGenerator()->setWaveType (0);
    product->sendChangeMessage();
    ASSERT_TRUE (pumpUntil ([&] { return ! panel->getChorusButton().getToggleState() && panel->getWaveGraph().getWaveBox().selectedIndex == 0; }));
    EXPECT_TRUE (knobsDisabled ({ Index::chorusMixIndex, Index::chorusFIndex, Index::chorusDepthIndex }));

    // The load applies the state on the load thread and broadcasts when done.
    product->setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return panel->getChorusButton().getToggleState() && panel->getWaveGraph().getWaveBox().selectedIndex == 4; }, 10000));
    pumpFor (50);
    EXPECT_TRUE (knobsEnabled ({ Index::chorusMixIndex, Index::chorusFIndex, Index::chorusDepthIndex }));
    EXPECT_FALSE (panel->getFlangerButton().getToggleState());
    EXPECT_TRUE (knobsDisabled ({ Index::flangerMixIndex, Index::flangerFIndex, Index::flangerFeedbackIndex }));
}

TEST_F (QuenvarUITest, ScopeDriftsOnlyOnTheFirstBeatWhilePlaying)
{
    showPanel();
    auto& scope = panel->getScope();
    juce::Random seeded (99);
    scope.setRandom (seeded);
    auto frame = [&] { scope.makeFrame(); };
    // Decay, zoom, rotation and the colour's saturation hold between first beats; the hue turns
    // every frame by a step that itself changes only on a first beat.
    struct Look
    {
        float decay, zoom, rotation, saturation;
        bool operator== (const Look& o) const { return decay == o.decay && zoom == o.zoom && rotation == o.rotation && saturation == o.saturation; }
    };
    auto look = [&] { return Look { scope.getDecay(), scope.getZoom(), scope.getRotation(), scope.getColour().getSaturation() }; };
    auto hueStep = [&] {
        const auto before = scope.getColour().getHue();
        frame();
        return std::fmod (scope.getColour().getHue() - before + 1.5f, 1.0f) - 0.5f;
    };

    // The shared transport, playing from the first beat of a 4/4 bar at 120 bpm.
    auto& transport = shared->playHead;
    auto host = quenvar::test::FakeHostTransport::at (0.0, true);
    transport.syncFrom (&host);
    const auto beat = 24000; // samples per beat at 120 bpm, 48 kHz
    frame();
    for (int b = 0; b < 8; ++b)
    {
        ASSERT_EQ (transport.getBeatInBar(), b % 4 + 1);
        const auto before = look();
        const auto centre = scope.getCentre();
        const auto step = hueStep();
        if (transport.getBeatInBar() == 1)
        {
            EXPECT_FALSE (look() == before) << b;
        }
        else
        {
            EXPECT_TRUE (look() == before) << b;
            EXPECT_NEAR (hueStep(), step, 1.0e-4f) << b;
            EXPECT_TRUE (look() == before) << b;
        }
        EXPECT_NE (scope.getCentre(), centre); // the centre always wanders
        transport.advance (beat, 48000.0f);
    }

    // Stopped (on the second beat): the drift runs every frame.
    host = quenvar::test::FakeHostTransport::at (1.0, false);
    transport.syncFrom (&host);
    ASSERT_EQ (transport.getBeatInBar(), 2);
    for (int i = 0; i < 4; ++i)
    {
        const auto before = look();
        frame();
        EXPECT_FALSE (look() == before) << i;
    }
}

TEST_F (QuenvarUITest, ScopeDrawsTheOutputAndKeepsItsTrailWithoutSamples)
{
    showPanel();
    auto& scope = panel->getScope();
    auto queue = product->getOutputStrip().getScopeQueue (0);
    auto frame = [&] { scope.makeFrame(); };

    std::vector<float> loud (200);
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = 0.8f * (float) std::sin ((double) i * 0.2);
    queue->push (loud.data(), (int) loud.size());
    frame();
    EXPECT_EQ (queue->getNumReady(), 0);
    frame(); // the drawn frame is now the front image
    auto lit = [] (const juce::Image& image) {
        int n = 0;
        for (int y = 0; y < image.getHeight(); y += 2)
            for (int x = 0; x < image.getWidth(); x += 2)
                n += image.getPixelAt (x, y).getAlpha() > 40 ? 1 : 0;
        return n;
    };
    const auto first = lit (scope.getBackImage());
    EXPECT_GT (first, 100);

    // No samples: no new curve; the trail stays, turning and zooming from the earlier frames.
    const auto before = scope.getBackImage().createCopy();
    frame();
    frame();
    EXPECT_GT (lit (scope.getBackImage()), 0);
    int moved = 0;
    for (int y = 0; y < before.getHeight(); y += 2)
        for (int x = 0; x < before.getWidth(); x += 2)
            moved += before.getPixelAt (x, y) != scope.getBackImage().getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (moved, 0);

    // Left without samples the trail fades away instead of filling the scope.
    for (int i = 0; i < 80; ++i)
        frame();
    EXPECT_EQ (lit (scope.getBackImage()), 0);
}

TEST_F (QuenvarUITest, ScopeShowsTheBackgroundWhereverItsTrailFadedAway)
{
    showPanel();
    auto& scope = panel->getScope();
    auto queue = product->getOutputStrip().getScopeQueue (0);
    // A scope that never makes a frame shows the editor's background under the vignette alone.
    CircleScope still (product.get());
    panel->addChildComponent (still);
    still.setBounds (scope.getBounds());
    const auto empty = still.createComponentSnapshot (still.getLocalBounds(), false, 1.0f);

    // Pixels at which the scope's painted picture differs from the empty one, and the first.
    auto differing = [&] {
        const auto shown = scope.createComponentSnapshot (scope.getLocalBounds(), false, 1.0f);
        std::pair<int, juce::Point<int>> found { 0, {} };
        for (int y = 0; y < shown.getHeight(); ++y)
            for (int x = 0; x < shown.getWidth(); ++x)
                if (shown.getPixelAt (x, y) != empty.getPixelAt (x, y) && found.first++ == 0)
                    found.second = { x, y };
        return found;
    };

    std::vector<float> loud (400);
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = 0.9f * (float) std::sin ((double) i * 0.05);
    for (int i = 0; i < 6; ++i)
    {
        queue->push (loud.data(), (int) loud.size());
        scope.makeFrame();
    }
    EXPECT_GT (differing().first, 500); // the curve and its trail

    // Without samples the trail turns and zooms out over the edges and corners while it fades:
    // where it was, the picture is the background again, with no faint remains.
    for (int i = 0; i < 150; ++i)
        scope.makeFrame();
    const auto [stale, first] = differing();
    EXPECT_EQ (stale, 0) << first.x << ", " << first.y;
    panel->removeChildComponent (&still);
}

namespace
{
/** The product's editor on the screen, with the product's sections on. */
struct OpenEditor
{
    explicit OpenEditor (QuenvarProcessor& product)
    {
        // The pointer away from the editor: a knob under it shows its value instead of its caption.
        juce::Desktop::setMousePosition ({ 1200, 1000 });
        for (auto i : { Index::flangerEnableIndex, Index::chorusEnableIndex, Index::stereoEnableIndex })
            product.params[i]->setValueNotifyingHost (1.0f);
        editor.reset (product.createEditor());
        if (auto* shell = dynamic_cast<AP_Editor*> (editor.get()))
            panel = dynamic_cast<QuenvarUI*> (shell->getPanel());
        editor->setTopLeftPosition (20, 20);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
    }

    /** Pixels of the editor's layout at which the screen differs by more than a rounding in any
        channel from the whole editor drawn afresh (the graphs' canvases by their own paint, not
        from the pictures they keep; the graphs as their last frames left them), with the place of
        the first. At a scale that puts pictures kept in images a fraction of a pixel off their drawn
        place, only pixels amid an even patch of the fresh drawing count (a stale marker or trail,
        not an edge a fraction of a pixel off). */
    std::pair<int, juce::Point<int>> staleScreenPixels (bool evenPatchesOnly = false) const
    {
        // What the screen holds of it (a large editor reaches past a small screen's edge).
        const auto onScreen = editor->getScreenBounds().getIntersection (screenArea());
        const auto shown = quenvar::uitest::grabScreen (onScreen);
        const auto shownAt = onScreen.getPosition() - editor->getScreenPosition();
        // Drawn afresh: the graphs' canvases without the pictures they keep, and the pictures of
        // the modulators' graphs drawn again.
        std::vector<XY_Graph::GraphCanvas*> keeping;
        std::function<void (juce::Component&)> forgetPictures = [&] (juce::Component& c) {
            if (auto* canvas = dynamic_cast<XY_Graph::GraphCanvas*> (&c); canvas != nullptr && canvas->keepsPicture())
            {
                keeping.push_back (canvas);
                canvas->setKeepsPicture (false);
            }
            else if (auto* picture = dynamic_cast<EdgeFadedPicture*> (c.getCachedComponentImage()))
            {
                picture->invalidateAll();
            }
            for (auto* child : c.getChildren())
                forgetPictures (*child);
        };
        forgetPictures (*editor);
        const auto drawn = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        for (auto* canvas : keeping)
            canvas->setKeepsPicture (true);

        auto* shell = dynamic_cast<AP_Editor*> (editor.get());
        const auto area = editor->getLocalArea (&shell->getLayout(), shell->getLayout().getLocalBounds())
                              .reduced (2)
                              .getIntersection (onScreen - editor->getScreenPosition());
        // Compared where the screen holds it: the drawing cut to that part.
        const auto drawnThere = drawn.getClippedImage (onScreen - editor->getScreenPosition());
        auto stale = quenvar::uitest::pixelsUnlikeDrawing (shown, drawnThere, area - shownAt, evenPatchesOnly ? 12 : 2, evenPatchesOnly);
        stale.second += shownAt;
        return stale;
    }

    /** The screen's area (the main display's). */
    static juce::Rectangle<int> screenArea()
    {
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        return display != nullptr ? display->totalArea : juce::Rectangle<int>();
    }

    /** staleScreenPixels once the screen has caught up: with nothing animating, pixels that
        stay stale are never drawn again, while a busy display may show the last paint late. */
    std::pair<int, juce::Point<int>> staleScreenPixelsOnceSettled (bool evenPatchesOnly = false) const
    {
        // Frames keep to the message thread's budget: on a busy machine they come less often, so
        // the screen may take a few seconds to settle (a bound on a hang, not a speed target).
        auto stale = staleScreenPixels (evenPatchesOnly);
        for (int attempt = 0; attempt < 80 && stale.first > 0; ++attempt)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
            stale = staleScreenPixels (evenPatchesOnly);
        }
        return stale;
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    QuenvarUI* panel = nullptr;
};
} // namespace

using quenvar::uitest::DefaultSeedKept;

TEST_F (QuenvarUITest, TheScreenShowsTheWholePictureWhileOnlyChangedPartsRepaint)
{
    // A tone drives the scope, an LFO on the pad's two parameters moves its ball and trail.
    if (auto* lfo = product->addMod (1))
    {
        lfo->addLink (product->params[Index::carrierFreqIndex], 1.0f);
        lfo->addLink (product->params[Index::mixIndex], 1.0f);
    }
    OpenEditor open (*product);
    ASSERT_NE (open.panel, nullptr);
    quenvar::test::TonePlayer tone (*product);
    pumpFor (1500);
    tone.stop();

    // The animation stops where it is: the scope makes no more frames, the pad draws its ball
    // where the modulation left it, the wave graph draws the last of its queue.
    open.panel->getScope().setFramesPerSecond (1.0e-6f);
    pumpFor (300);
    const auto [stale, first] = open.staleScreenPixelsOnceSettled();
    EXPECT_EQ (stale, 0) << first.x << ", " << first.y;
}

TEST_F (QuenvarUITest, ThePadsPictureFollowsItsBallPowerColoursAndScale)
{
    OpenEditor open (*product);
    ASSERT_NE (open.panel, nullptr);
    pumpFor (500);
    const DefaultSeedKept seedKept;
    auto* style = seedKept.style;
    ASSERT_NE (style, nullptr);
    const auto width = open.editor->getWidth(), height = open.editor->getHeight();

    const struct
    {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        { "the ball moves", [&] {
             product->params[Index::carrierFreqIndex]->setNormalisedValue (0.8f, Notify::yes, 0.0);
             product->params[Index::mixIndex]->setNormalisedValue (0.2f, Notify::yes, 0.0);
         } },
        { "the module is switched off", [&] { product->getEnableParam().setPlainValue (0.0f); } },
        { "it moves while off", [&] { product->params[Index::mixIndex]->setNormalisedValue (0.9f, Notify::yes, 0.0); } },
        { "the module is switched on", [&] { product->getEnableParam().setPlainValue (1.0f); } },
        { "another colour scheme", [&] {
             style->setSeedColour (juce::Colours::orange.withBrightness (0.3f));
             open.editor->sendLookAndFeelChange();
         } },
        { "a larger editor", [&] { open.editor->setSize (width * 5 / 4, height * 5 / 4); } },
        { "the ball moves at that size", [&] { product->params[Index::carrierFreqIndex]->setNormalisedValue (0.1f, Notify::yes, 0.0); } },
    };
    for (const auto& c : changes)
    {
        c.change();
        pumpFor (300);
        const auto [stale, first] = open.staleScreenPixelsOnceSettled (open.editor->getWidth() != width);
        EXPECT_EQ (stale, 0) << c.name << " at " << first.x << ", " << first.y;
    }

    open.editor.reset();
    pumpFor (50);
}

TEST_F (QuenvarUITest, TheWaveGraphsPictureFollowsItsSamplesScaleAndColours)
{
    OpenEditor open (*product);
    ASSERT_NE (open.panel, nullptr);
    auto& graph = open.panel->getWaveGraph();
    auto queue = product->getCarrier().displayQueue;
    ASSERT_NE (queue, nullptr);
    pumpFor (500);
    const DefaultSeedKept seedKept;
    auto* style = seedKept.style;
    ASSERT_NE (style, nullptr);

    // The carrier's samples as the audio thread pushes them (no audio runs here).
    double phase = 0.0;
    auto pushSamples = [&] (int n, double step) {
        std::vector<float> v ((size_t) n);
        for (auto& sample : v)
            sample = 0.9f * (float) std::sin (phase += step);
        queue->push (v.data(), n);
    };

    const struct
    {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        { "samples arrive", [&] { pushSamples (120, 0.05); } },
        { "the trace scrolls on", [&] { pushSamples (25, 0.05); } },
        { "another wave", [&] {
             product->getCarrier().getGenerator()->setWaveType (WaveGenerator::risingSaw);
             pushSamples (60, 0.3);
         } },
        { "more skew", [&] { product->params[Index::carrierSkewIndex]->setNormalisedValue (0.9f, Notify::yes, 0.0); } },
        { "a smaller scale", [&] { product->params[Index::mixIndex]->setNormalisedValue (0.25f, Notify::yes, 0.0); } },
        { "another colour scheme", [&] {
             style->setSeedColour (juce::Colours::teal.withBrightness (0.35f));
             open.editor->sendLookAndFeelChange();
         } },
    };
    for (const auto& c : changes)
    {
        c.change();
        pumpFor (300);
        // The graph takes its samples with one frame and shows them with the next, and a busy
        // machine spaces its frames out: the screen shows the graph's last frame in between (a
        // fresh paint meanwhile makes no frame of its own), and what it took once it is still.
        EXPECT_TRUE (pumpUntil ([&] { return queue->getNumReady() == 0; }, 10000)) << c.name;
        const auto [stale, first] = open.staleScreenPixelsOnceSettled();
        EXPECT_EQ (stale, 0) << c.name << " at " << first.x << ", " << first.y;

        EXPECT_TRUE (pumpUntil ([&] { return graph.hasStillContent(); }, 10000)) << c.name;
        const auto [staleOnceStill, firstOnceStill] = open.staleScreenPixelsOnceSettled();
        EXPECT_EQ (staleOnceStill, 0) << c.name << ", still, at " << firstOnceStill.x << ", " << firstOnceStill.y;
    }

    open.editor.reset();
    pumpFor (50);
}

TEST_F (QuenvarUITest, EditorScreenshotsWhileATonePlays)
{
    // Sections on, and an LFO on the carrier's "Freq" and the "Mix" that leaves a trail on the pad.
    for (auto i : { Index::flangerEnableIndex, Index::chorusEnableIndex, Index::stereoEnableIndex })
        product->params[i]->setValueNotifyingHost (1.0f);
    product->params[Index::mixIndex]->setValueNotifyingHost (0.6f);
    if (auto* lfo = product->addMod (1))
    {
        lfo->addLink (product->params[Index::carrierFreqIndex], 1.0f);
        lfo->addLink (product->params[Index::mixIndex], 1.0f);
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor (product->createEditor());
    auto* shell = dynamic_cast<AP_Editor*> (editor.get());
    ASSERT_NE (shell, nullptr);
    auto* editorPanel = dynamic_cast<QuenvarUI*> (shell->getPanel());
    ASSERT_NE (editorPanel, nullptr);
    editor->setTopLeftPosition (20, 20);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    quenvar::test::TonePlayer tone (*product);

    const auto width = editor->getWidth(), height = editor->getHeight();
    auto shoot = [&] (const char* name) {
        pumpFor (1500); // the scope's trail builds up over a second or so
        EXPECT_TRUE (quenvar::uitest::saveSnapshot (*editor, name)) << name;
    };

    shoot ("product-editor-1x.png");
    EXPECT_FALSE (editorPanel->isMiniview());
    EXPECT_EQ (editorPanel->getBounds().getWidth(), 620);

    editor->setSize (width * 3 / 2, height * 3 / 2);
    shoot ("product-editor-1.5x.png");
    EXPECT_FALSE (editorPanel->isMiniview());

    // The largest a 1600 x 1200 screen gives, between the integer scales: every widget lies at a
    // fraction of a pixel.
    editor->setSize (1224, height * 1224 / width);
    shoot ("product-editor-1224.png");
    EXPECT_EQ (editor->getWidth(), 1224);

    editor->setSize (width, height);
    pumpFor (100);
    for (auto* button : { &editorPanel->getFlangerButton(), &editorPanel->getChorusButton(), &editorPanel->getStereoButton() })
    {
        ASSERT_TRUE (button->getToggleState());
        MouseDriver (*button).click (button->getLocalBounds().getCentre());
        pumpFor (30);
        EXPECT_FALSE (button->getToggleState());
    }
    for (auto i : { Index::flangerEnableIndex, Index::chorusEnableIndex, Index::stereoEnableIndex })
        EXPECT_EQ (product->params[i]->getValue(), 0.0f) << i;
    shoot ("product-sections-off.png");

    editor->setSize (width / 2, height / 2);
    shoot ("product-miniview.png");
    EXPECT_TRUE (editorPanel->isMiniview());
    EXPECT_EQ (editorPanel->getScope().getBounds(), editorPanel->getLocalBounds());

    tone.stop();
    EXPECT_TRUE (tone.outputWasFinite());
    editor.reset();
    pumpFor (50);
}

TEST_F (QuenvarUITest, TheEditorWithEightModulatorsShowsOnTheScreenWhatAFreshPaintDraws)
{
    // Eight modulators of different kinds, each on a knob, the first (an LFO) also on the pad and
    // its editor open in the row shown: at the first size and at 1224 wide (between the integer
    // scales), what the screen shows once the animation stops is what the editor draws afresh.
    // Still, before any audio ran, nothing moves and the shots compare whole across changes to
    // the drawing; after a tone, the scope, pad, wave graph, traces and knob trails show it.
    const std::pair<int, int> mods[] = { { ModType::lfo, Index::carrierSkewIndex }, { ModType::seq, Index::carrierPhaseIndex }, { ModType::env, Index::carrierTearIndex }, { ModType::adsr, Index::carrierToneIndex }, { ModType::curve, Index::flangerFeedbackIndex }, { ModType::audio, Index::chorusDepthIndex }, { ModType::lfo, Index::stereoWidthIndex }, { ModType::seq, Index::flangerMixIndex } };
    // The first takes the place of the blank modulator a new product starts with, as a user's
    // choice of kind in its container does.
    AutoMod* first = nullptr;
    auto& list = product->getMods();
    for (const auto& [type, knob] : mods)
    {
        AutoMod* mod = nullptr;
        if (first == nullptr && list.size() == 1 && list[0] != nullptr && list[0]->getType() == ModType::blank)
        {
            product->setModType (0, type);
            mod = list[0].get();
        }
        else
        {
            mod = product->addMod (type);
        }
        if (mod != nullptr)
        {
            mod->addLink (product->params[knob], 0.5f);
            if (first == nullptr)
            {
                first = mod;
                for (auto i : { Index::carrierFreqIndex, Index::mixIndex })
                    mod->addLink (product->params[i], 0.5f);
            }
        }
    }
    ASSERT_NE (first, nullptr);
    shared->setSelectedMod (first);

    OpenEditor open (*product);
    ASSERT_NE (open.panel, nullptr);
    auto* shell = dynamic_cast<AP_Editor*> (open.editor.get());
    ASSERT_NE (shell, nullptr);
    shell->getLayout().getAutomationToolsButton().setToggleState (true, juce::sendNotificationSync);
    const auto width = open.editor->getWidth(), height = open.editor->getHeight();

    // At the screen's corner: at 1224 wide the editor is as tall as a 1600 x 1200 screen.
    open.editor->setTopLeftPosition (0, 0);
    auto shoot = [&] (const juce::String& name, bool fractionalScale) {
        const auto [stale, at] = open.staleScreenPixelsOnceSettled (fractionalScale);
        EXPECT_EQ (stale, 0) << name << " at " << at.x << ", " << at.y;
        // What the screen shows, or where the screen is too small for it, the editor drawn afresh.
        const auto bounds = open.editor->getScreenBounds();
        const auto shot = OpenEditor::screenArea().contains (bounds)
                              ? quenvar::uitest::grabScreen (bounds)
                              : open.editor->createComponentSnapshot (open.editor->getLocalBounds(), true, 1.0f);
        EXPECT_TRUE (quenvar::uitest::saveImage (shot, name)) << name;
    };
    const auto wide = [&] { open.editor->setSize (1224, height * 1224 / width); };

    pumpFor (1500);
    shoot ("product-editor-eightmods-still-1x.png", false);
    wide();
    pumpFor (1000);
    shoot ("product-editor-eightmods-still-1224.png", true);

    open.editor->setSize (width, height);
    {
        quenvar::test::TonePlayer tone (*product);
        pumpFor (2000);
    }
    open.panel->getScope().setFramesPerSecond (1.0e-6f);
    pumpFor (300);
    shoot ("product-editor-eightmods-1x.png", false);
    open.panel->getScope().setFramesPerSecond (40.0f);
    wide();
    {
        quenvar::test::TonePlayer tone (*product);
        pumpFor (2000);
    }
    open.panel->getScope().setFramesPerSecond (1.0e-6f);
    pumpFor (300);
    shoot ("product-editor-eightmods-1224.png", true);

    open.editor.reset();
    pumpFor (50);
}

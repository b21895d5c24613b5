// Cost of the product's editor while it plays: a tone runs through a product built by the plug-in
// factory on an audio thread of its own, in real time, while the product's editor is open on the
// screen and its scopes, pad and wave graph animate. Everything is switched on (flanger, chorus,
// stereo). The cases, each with its goal for the message thread in a Release build:
//   productEditorWhilePlaying               the editor at its first size (scale 1), no
//                                           automation: at most 4 %
//   productEditorWhilePlayingPadModulated   an LFO on the pad's two parameters, so that its ball
//                                           and trail move every frame
//   productEditorWhilePlayingAutomated      every host parameter written before every block, as a
//                                           host's automation does (a switch is written its own
//                                           value, so everything stays on): at most 12 %
//   productEditorWhilePlayingEightMods      eight LFOs running, each on a control of the panel,
//                                           with the modulation row shown: at most 10 %
//   productEditorWhilePlayingDoubleSize     the editor at twice its first size (1256 x 898), no
//                                           automation: at most 15 %
//   productEditorWhilePlayingEightModsWide  eight LFOs with the row shown, as above, in an editor
//                                           1224 wide (the largest a 1600 x 1200 screen gives;
//                                           the editor sets its height), a scale between the
//                                           integer ones: at most 20 % (animation's share grows
//                                           with the window's area)
//   productEditorWhilePlayingEightMods1024  the same at 1024 wide: at most 20 %
//   productEditorKnobLatency                every host parameter written before every block, as
//                                           in the automated case, with a second Mix knob in the
//                                           panel's corner, in the editor at its first size: the
//                                           host's latest value shown within 100 ms
//                                           (latency_max_ms)
//   productEditorKnobLatencyWide            the same in an editor 1224 wide: within 100 ms
//   productEditorFloorFirstSize             eight modulators of different kinds (two LFOs, two
//                                           sequences, an envelope follower, an ADSR, a curve and
//                                           an audio follower), each on a knob of the panel (the
//                                           first LFO on the pad's "Freq" and "Mix" too, in place
//                                           of the blank one a product starts with), the row shown
//                                           with their editors open (pinned, as a new modulator's
//                                           is) and the first selected, the editor at its first
//                                           size: every animated view at 24 frames a second or
//                                           more (min_view_fps)
//   productEditorFloor1024                  the same at 1024 wide: every view at 24 or more
//   productEditorFloor1224                  the same at 1224 wide (the largest a 1600 x 1200 screen
//                                           gives; the editor sets its height): every view at 24
//                                           or more, the message thread at most 20 %
//   productEditorFloorTwoEditors            two products, each as in the 1224 case with its own
//                                           editor 1224 wide: every view of both at 24 or more
// With nothing modulated, at its first size (productEditorWhilePlaying), the message thread stays
// at most 10 % whatever the frame budget grants larger windows.
// Run it under xvfb-run on a screen of 1600 x 1200 (xvfb-run -a -s "-screen 0 1600x1200x24"): it
// needs a display, and windows the screen cuts off paint less.
//
// Profile: valgrind --tool=callgrind --instr-atstart=no --separate-threads=yes instruments the
// measured intervals alone. Under valgrind the editor makes a frame every few seconds: the
// environment variable QUENVAR_BENCH_STRETCH (a factor, 1 when unset) stretches the settling and
// the measured intervals, so that a profile holds enough frames (30 gives some forty at 1224 wide).
//
// The message loop runs as a host's does: it sleeps until an event arrives (HostLoop.h). CPU time
// is measured per thread over a fixed interval; compare repeated runs on a loaded machine.
//
// Reported per run:
//   message_cpu_pct   CPU time of the message thread over the interval, as a percentage of one
//                     core (the goals above)
//   process_cpu_pct   CPU time of every thread of the process over the interval (the message
//                     thread, the audio thread, the framework's own), as a percentage of one core
//   frames_per_s      frames the process's frame budget began per second (the animation's pace)
//   audio_cpu_pct     CPU time of the audio thread per second of audio processed, as a
//                     percentage of one core
//   audio_allocs      heap allocations made on the audio thread while the editor was open (the
//                     goal: 0)
//   scope_queue_left  samples left in the output scope's queue at the end (a full queue of 255
//                     would mean the scope stopped draining it)
//   *_fps             frames a second of each animated view that shows (of the first editor, and
//                     of the second one's as ed2_*): the circle scope under the pad (scope_fps), the
//                     pad's ball (pad_fps), the carrier's wave graph (wave_fps), each graph of the
//                     open modulators' editors and each closed modulator's trace in the row's
//                     visible part (modN_KIND_graph_fps, modN_KIND_trace_fps), counted as the frames the
//                     view made on the display's blanks; and, where a knob is modulated, the paints
//                     of a second knob on the same parameter in the panel's corner that showed its
//                     modulation (knob_fps)
//   min_view_fps      the least of those (the floor's goal)
// and by the knob latency cases:
//   latency_median_ms, latency_p99_ms, latency_max_ms
//                     per host write of Mix, the time from the write to the knob's first later
//                     paint of its value area (a write no paint follows counts until the end of
//                     the record, so a value never shown cannot hide)
//   knob_paints_per_s paints of the knob's value area per second while the host writes
//   last_value_shown  1 when the knob's last paint, once the host stops writing, shows the value
//                     written last, else 0
#include "bench/CallgrindMarks.h"
#include "bench/HostLoop.h"
#include "bench/ScratchDataRoots.h"
#include "tests/common/AllocationCounter.h"

#include "dsp/QuenvarProcessor.h"
#include "editor/AP_Editor.h"
#include "editor/AP_Layout.h"
#include "editor/ModRow.h"
#include "editor/QuenvarUI.h"
#include "engine/AutoMod.h"
#include "engine/MidiParam.h"
#include "engine/MySharedData.h"
#include "ui/FrameBudget.h"
#include "ui/MV_Slider.h"
#include "ui/PixelCachedImage.h"
#include "ui/SyncRepaintComponent.h"

#include <JuceHeader.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
/** The product panel somewhere inside the editor, or nullptr. */
QuenvarUI* findProductPanel (juce::Component& parent)
{
    if (auto* panel = dynamic_cast<QuenvarUI*> (&parent))
        return panel;
    for (auto* child : parent.getChildren())
        if (auto* panel = findProductPanel (*child))
            return panel;
    return nullptr;
}

/** The wall time of the settling and measured intervals, stretched by QUENVAR_BENCH_STRETCH. */
int stretched (int milliseconds)
{
    const auto factor = juce::SystemStats::getEnvironmentVariable ("QUENVAR_BENCH_STRETCH", "1").getDoubleValue();
    return juce::roundToInt (milliseconds * juce::jlimit (1.0, 1000.0, factor));
}

using quenvar::bench::processCpuSeconds;
using quenvar::bench::runHostLoopFor;
using quenvar::bench::RealTimePlayer;
using quenvar::bench::threadCpuSeconds;

/** When something happened and the value it had then, kept in room made beforehand, so that the
    audio thread can add to it. One thread adds; others read what it added. */
class ValueLog
{
public:
    explicit ValueLog (size_t room) : times (room), values (room) {}

    /** Drops what comes once the room is full. */
    void add (double time, float value) noexcept
    {
        const auto n = count.load (std::memory_order_relaxed);
        if (n == times.size())
            return;
        times[n] = time;
        values[n] = value;
        count.store (n + 1, std::memory_order_release);
    }

    [[nodiscard]] size_t size() const noexcept { return count.load (std::memory_order_acquire); }
    [[nodiscard]] double timeAt (size_t i) const noexcept { return times[i]; }
    [[nodiscard]] float valueAt (size_t i) const noexcept { return values[i]; }

    /** Room for the writes and paints of the knob latency cases: a write per block for five
        seconds and more, a paint per vertical blank. */
    static constexpr size_t latencyRoom = 1 << 14;

private:
    std::vector<double> times;
    std::vector<float> values;
    std::atomic<size_t> count { 0 };
};

/** A knob that logs, once logging is on, when each of its paints that draws its value area
    begins and the parameter's value it shows. */
class TimingKnob : public MV_Slider
{
public:
    explicit TimingKnob (MidiParam* param) : MV_Slider (param) {}

    void startLogging() noexcept { logging = true; }
    [[nodiscard]] const ValueLog& getPaints() const noexcept { return paints; }

    void paint (juce::Graphics& g) override
    {
        if (logging && getParam() != nullptr && g.getClipBounds().contains (getValueArea()))
            paints.add (FrameBudget::now(), getParam()->getValue());
        MV_Slider::paint (g);
    }

private:
    ValueLog paints { ValueLog::latencyRoom };
    bool logging = false;
};

/** A 220 Hz tone (both channels, half scale) played through the product in real time, with the
    audio thread's allocations counted from the moment counting is switched on. With `automate`,
    every host parameter is written before every block as a VST3 host's automation reaches it
    (the value set, then the parameter's listeners told) until it is stopped; the writes to the
    parameter at `watchedIndex` go to `watchedWrites` (when given) once counting is on. */
class TonePlayer
{
public:
    TonePlayer (juce::AudioProcessor& product, bool automate, int watchedIndex = -1, ValueLog* watchedWrites = nullptr)
        : automated (automate ? product.getParameters() : juce::Array<juce::AudioProcessorParameter*>()),
          switches (findSwitches (automated)),
          watched (watchedIndex),
          watchedLog (watchedWrites),
          player ({ &product }, [this] (juce::AudioBuffer<float>& buffer) { fillTone (buffer); }, [this] { countAllocations(); })
    {
    }

    void startCounting() noexcept { counting = true; }
    void stopAutomation() noexcept { automating = false; }
    [[nodiscard]] std::int64_t getAllocations() const noexcept { return allocations.load(); }
    [[nodiscard]] double getCpuSeconds() const noexcept { return player.getCpuSeconds(); }
    [[nodiscard]] double getAudioSeconds() const noexcept { return player.getAudioSeconds(); }

private:
    static std::vector<bool> findSwitches (const juce::Array<juce::AudioProcessorParameter*>& params)
    {
        // A host knows a switch as the parameter describes itself to it: a two-state parameter
        // (the power and the sections' switches; the value object's switch mark is set only on
        // modulators' controls, none of which the host sees).
        std::vector<bool> found;
        for (auto* param : params)
            found.push_back (param->isBoolean());
        return found;
    }

    void fillTone (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; automating && i < automated.size(); ++i)
        {
            auto* param = automated.getUnchecked (i);
            const auto value = switches[(size_t) i] ? param->getValue() : automation.nextFloat();
            param->setValue (value);
            if (i == watched && watchedLog != nullptr && counting)
                watchedLog->add (FrameBudget::now(), param->getValue());
            param->sendValueChangedMessageToListeners (value);
        }

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto v = 0.5f * (float) std::sin (phase);
            phase = std::fmod (phase + juce::MathConstants<double>::twoPi * 220.0 / RealTimePlayer::sampleRate,
                               juce::MathConstants<double>::twoPi);
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
    }

    /** Audio thread, after each block: the counter lives on that thread once counting is on. */
    void countAllocations()
    {
        if (counting && counter == nullptr)
            counter = std::make_unique<quenvar::test::AllocationCounter>();
        if (counter != nullptr)
            allocations = counter->count();
    }

    const juce::Array<juce::AudioProcessorParameter*> automated;
    const std::vector<bool> switches;
    const int watched;
    ValueLog* const watchedLog;
    juce::Random automation { 12 };
    double phase = 0.0;
    std::atomic<bool> counting { false }, automating { true };
    std::atomic<std::int64_t> allocations { 0 };
    std::unique_ptr<quenvar::test::AllocationCounter> counter;
    RealTimePlayer player; // last: its thread stops before the members it calls go
};

/** What runs beside the tone while the editor is open. */
enum class Load
{
    still,
    padModulated,
    automated,
    eightMods,
    doubleSize,
    /** Eight modulators of different kinds on the panel's knobs, the row shown. */
    variedMods
};

/** What the editor shows besides the product's own panel. */
enum class Probe
{
    none,
    /** A second Mix knob in the panel's corner, drawn at the panel's scale, whose paints are
        timed against the host's writes of Mix. */
    mixKnob,
    /** A second knob on a modulated parameter in the panel's corner, whose paints that show
        its modulation are counted. */
    modulatedKnob
};

/** Reports how soon the knob's paints showed the host's writes, and whether its last paint shows
    the last value written; `end` is when the record ends (FrameBudget::now's clock). */
void reportLatency (benchmark::State& state, const ValueLog& writes, const ValueLog& paints, double end)
{
    const auto writeCount = writes.size(), paintCount = paints.size();
    std::vector<double> latencies;
    size_t p = 0;
    for (size_t i = 0; i < writeCount; ++i)
    {
        while (p < paintCount && paints.timeAt (p) < writes.timeAt (i))
            ++p;
        latencies.push_back ((p < paintCount ? paints.timeAt (p) : end) - writes.timeAt (i));
    }
    std::sort (latencies.begin(), latencies.end());
    const auto milliseconds = [&] (size_t perMille) {
        return latencies.empty() ? -1.0 : 1000.0 * latencies[std::min (latencies.size() * perMille / 1000, latencies.size() - 1)];
    };
    state.counters["latency_median_ms"] = milliseconds (500);
    state.counters["latency_p99_ms"] = milliseconds (990);
    state.counters["latency_max_ms"] = milliseconds (1000);
    state.counters["last_value_shown"] = writeCount > 0 && paintCount > 0 && paints.valueAt (paintCount - 1) == writes.valueAt (writeCount - 1) ? 1.0 : 0.0;
}

/** The frames each animated view of an editor makes, counted on every vertical blank of the
    editor's window: a view made a frame when the time of the last repaint it asked for moved on
    (the blanks come more often than the views' 40 frames a second, so none is missed). */
class ViewFrames
{
public:
    /** Counts the frames of `view` as `name` from the next start on. */
    void add (const juce::String& name, SyncRepaintComponent& view) { views.push_back ({ name, &view, 0.0, 0 }); }

    /** Follows the blanks of `editor`'s window. */
    void attach (juce::Component& editor)
    {
        blanks = std::make_unique<juce::VBlankAttachment> (&editor, [this] { poll(); });
    }

    void detach() { blanks.reset(); }

    void start()
    {
        for (auto& v : views)
        {
            v.frames = 0;
            v.lastFrame = v.view != nullptr ? v.view->getLastRepaintTime() : 0.0;
        }
    }

    /** Frames a second per view over `seconds` since start, as counters named `prefix` + name +
        "_fps". */
    void report (benchmark::State& state, const juce::String& prefix, double seconds, double& least) const
    {
        for (const auto& v : views)
        {
            const auto fps = seconds > 0.0 ? (double) v.frames / seconds : 0.0;
            state.counters[(prefix + v.name + "_fps").toStdString()] = fps;
            least = std::min (least, fps);
        }
    }

private:
    void poll()
    {
        for (auto& v : views)
            if (v.view != nullptr && v.view->getLastRepaintTime() != v.lastFrame)
            {
                v.lastFrame = v.view->getLastRepaintTime();
                ++v.frames;
            }
    }

    struct View
    {
        juce::String name;
        juce::Component::SafePointer<SyncRepaintComponent> view;
        double lastFrame;
        int frames;
    };
    std::vector<View> views;
    std::unique_ptr<juce::VBlankAttachment> blanks;
};

/** Every animated component (SyncRepaintComponent) inside `parent`, depth first. */
void findAnimated (juce::Component& parent, std::vector<SyncRepaintComponent*>& found)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* animated = dynamic_cast<SyncRepaintComponent*> (child))
            found.push_back (animated);
        findAnimated (*child, found);
    }
}

/** The modulators of Load::variedMods, in the row's order, and the knob each one moves. */
struct ModOnKnob
{
    int type;
    int knob;
};
const ModOnKnob variedMods[] = { { ModType::lfo, QuenvarProcessor::carrierSkewIndex }, { ModType::seq, QuenvarProcessor::carrierPhaseIndex }, { ModType::env, QuenvarProcessor::carrierTearIndex }, { ModType::adsr, QuenvarProcessor::carrierToneIndex }, { ModType::curve, QuenvarProcessor::flangerFeedbackIndex }, { ModType::audio, QuenvarProcessor::chorusDepthIndex }, { ModType::lfo, QuenvarProcessor::stereoWidthIndex }, { ModType::seq, QuenvarProcessor::flangerMixIndex } };

/** One product playing the tone with its editor open on the screen, set up for a case. */
struct PlayingEditor
{
    /** `width`: the editor's width (it sets its height), or 0 for the layout's own (twice that for
        Load::doubleSize). `probeWrites` receives the host's writes of Mix for Probe::mixKnob. */
    PlayingEditor (Load load, int width, Probe probe, ValueLog* probeWrites, juce::Random& scopeDrift, bool selectFirstMod)
        : product (createPluginFilter()), quenvar (dynamic_cast<QuenvarProcessor*> (product.get()))
    {
        for (auto i : { QuenvarProcessor::flangerEnableIndex, QuenvarProcessor::chorusEnableIndex, QuenvarProcessor::stereoEnableIndex })
            product->getParameters()[i]->setValueNotifyingHost (1.0f);
        AutoMod* firstMod = nullptr;
        if (load == Load::padModulated && quenvar != nullptr)
            if (auto* lfo = quenvar->addMod (1))
                for (auto i : { QuenvarProcessor::carrierFreqIndex, QuenvarProcessor::mixIndex })
                    lfo->addLink (quenvar->params[i], 1.0f);
        if (load == Load::eightMods && quenvar != nullptr)
            for (auto i : { QuenvarProcessor::carrierSkewIndex, QuenvarProcessor::carrierPhaseIndex, QuenvarProcessor::carrierTearIndex,
                            QuenvarProcessor::carrierToneIndex, QuenvarProcessor::flangerFeedbackIndex, QuenvarProcessor::chorusDepthIndex,
                            QuenvarProcessor::stereoWidthIndex, QuenvarProcessor::flangerMixIndex })
                if (auto* lfo = quenvar->addMod (1))
                    lfo->addLink (quenvar->params[i], 0.5f);
        if (load == Load::variedMods && quenvar != nullptr)
        {
            // The first takes the place of the blank modulator a new product starts with, as a
            // user's choice of kind in its container does.
            auto& list = quenvar->getMods();
            for (const auto& m : variedMods)
            {
                AutoMod* mod = nullptr;
                if (firstMod == nullptr && list.size() == 1 && list[0] != nullptr && list[0]->getType() == ModType::blank)
                {
                    quenvar->setModType (0, m.type);
                    mod = list[0].get();
                }
                else
                {
                    mod = quenvar->addMod (m.type);
                }
                if (mod != nullptr)
                {
                    mod->addLink (quenvar->params[m.knob], 0.5f);
                    if (firstMod == nullptr)
                    {
                        firstMod = mod;
                        for (auto i : { QuenvarProcessor::carrierFreqIndex, QuenvarProcessor::mixIndex })
                            mod->addLink (quenvar->params[i], 0.5f);
                    }
                }
            }
            // The first LFO is the selected one (one modulator of the process is).
            if (selectFirstMod)
                getSharedData()->setSelectedMod (firstMod);
        }

        player = std::make_unique<TonePlayer> (*product, load == Load::automated, QuenvarProcessor::mixIndex,
                                               probe == Probe::mixKnob ? probeWrites : nullptr);

        editor.reset (product->createEditor());
        auto* panel = findProductPanel (*editor);
        if (panel != nullptr)
            panel->getScope().setRandom (scopeDrift);
        auto* shell = dynamic_cast<AP_Editor*> (editor.get());
        const auto rowShown = load == Load::eightMods || load == Load::variedMods;
        if (shell != nullptr && rowShown)
            shell->getLayout().getAutomationToolsButton().setToggleState (true, juce::sendNotificationSync);
        // An editor opens at the size the last one closed at (the settings keep it, and the cases
        // share their data folder): each case sets its own, the layout's first size, twice that or
        // a given width (the editor sets its height).
        if (shell != nullptr)
        {
            const auto scale = load == Load::doubleSize ? 2 : 1;
            const auto& layout = shell->getLayout();
            if (width > 0)
                editor->setSize (width, juce::roundToInt ((double) width * layout.getHeight() / layout.getWidth()));
            else
                editor->setSize (layout.getWidth() * scale, layout.getHeight() * scale);
        }
        if (shell != nullptr && quenvar != nullptr && probe != Probe::none)
        {
            const auto probed = probe == Probe::mixKnob ? QuenvarProcessor::mixIndex : QuenvarProcessor::carrierSkewIndex;
            knob = std::make_unique<TimingKnob> (quenvar->params[probed]);
            // As the panel's knobs are.
            if (probe == Probe::modulatedKnob)
                PixelCachedImage::install (*knob);
            shell->getLayout().addAndMakeVisible (*knob);
            knob->setBounds (4, 4, 70, 82);
        }
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible (true);
        frames.attach (*editor);
        if (panel != nullptr)
        {
            frames.add ("scope", panel->getScope());
            frames.add ("pad", panel->getGraph().getCanvas());
            frames.add ("wave", panel->getWaveGraph().getCanvas());
        }
    }

    ~PlayingEditor()
    {
        frames.detach();
        knob.reset();
        editor.reset();
    }

    /** Once the row has settled: the animated views in the visible part of the row (the graphs of
        the open modulators' editors, the traces of the closed ones). */
    void findRowViews()
    {
        auto* shell = dynamic_cast<AP_Editor*> (editor.get());
        auto* row = shell != nullptr ? dynamic_cast<ModRow*> (&shell->getLayout().getModRow()) : nullptr;
        if (row == nullptr || ! row->isVisible())
            return;
        auto& viewport = row->getViewport();
        for (int i = 0; i < row->getNumContainers(); ++i)
        {
            auto* container = row->getContainer (i);
            auto* mod = container != nullptr ? container->getMod() : nullptr;
            if (mod == nullptr || ! viewport.getViewArea().intersects (container->getBounds()))
                continue;
            const auto name = "mod" + juce::String (i + 1) + "_" + ModType::getDisplayName (mod->getType());
            if (! container->isOpen())
            {
                frames.add (name + "_trace", *container);
                continue;
            }
            std::vector<SyncRepaintComponent*> graphs;
            findAnimated (*container, graphs);
            int k = 0;
            for (auto* graph : graphs)
                if (graph->isShowing() && viewport.getViewArea().intersects (viewport.getViewedComponent()->getLocalArea (graph, graph->getLocalBounds())))
                    frames.add (name + "_graph" + (k++ > 0 ? juce::String (k) : juce::String()), *graph);
        }
    }

    void startCounting()
    {
        player->startCounting();
        frames.start();
        if (knob != nullptr)
            knob->startLogging();
    }

    std::unique_ptr<juce::AudioProcessor> product;
    QuenvarProcessor* quenvar;
    std::unique_ptr<TonePlayer> player;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<TimingKnob> knob;
    ViewFrames frames;
};

/** `width`: the editor's width (it sets its height), or 0 for the layout's own (twice that for
    Load::doubleSize). `editors`: how many products play, each with its editor open. */
void editorWhilePlaying (benchmark::State& state, Load load, int width, Probe probe = Probe::none, int editors = 1)
{
    quenvar::bench::useScratchDataRoots();
    juce::ScopedJuceInitialiser_GUI juce;

    ValueLog mixWrites { probe == Probe::mixKnob ? ValueLog::latencyRoom : 0 };
    // The circle scope's zoom, decay and rotation drift at random, and they set how much of it
    // each frame redraws: one seed for every run keeps runs comparable.
    juce::Random scopeDrift (20261215);
    std::vector<std::unique_ptr<PlayingEditor>> playing;
    for (int i = 0; i < editors; ++i)
    {
        playing.push_back (std::make_unique<PlayingEditor> (load, width, probe, &mixWrites, scopeDrift, i == 0));
        // A second window beside the first, as far as the screen lets it.
        playing.back()->editor->setTopLeftPosition (i * 300, 0);
    }

    // Construction's own posted work (settings, the default preset, wavetables) settles first.
    runHostLoopFor (stretched (3000));
    for (auto& p : playing)
    {
        p->findRowViews();
        p->startCounting();
    }

    auto& first = *playing.front();
    auto scopeQueue = first.quenvar != nullptr ? first.quenvar->getOutputStrip().getScopeQueue (0) : nullptr;
    juce::SharedResourcePointer<FrameBudget> frameBudget;
    double messageCpu = 0.0, processCpu = 0.0, wall = 0.0, audioCpu = 0.0, audioSeconds = 0.0;
    FrameBudget::FrameNumber frames = 0;
    auto audioCpuNow = [&] {
        auto sum = 0.0;
        for (auto& p : playing)
            sum += p->player->getCpuSeconds();
        return sum;
    };
    for (auto _ : state)
    {
        const auto startMessage = threadCpuSeconds();
        const auto startProcess = processCpuSeconds();
        const auto startFrame = frameBudget->getFrameNumber();
        const auto startAudio = audioCpuNow();
        const auto startAudioSeconds = first.player->getAudioSeconds();
        const auto startWall = juce::Time::getMillisecondCounterHiRes();

        CALLGRIND_START_INSTRUMENTATION;
        runHostLoopFor (stretched (1000));
        CALLGRIND_STOP_INSTRUMENTATION;

        messageCpu += threadCpuSeconds() - startMessage;
        processCpu += processCpuSeconds() - startProcess;
        frames += frameBudget->getFrameNumber() - startFrame;
        audioCpu += audioCpuNow() - startAudio;
        audioSeconds += first.player->getAudioSeconds() - startAudioSeconds;
        wall += (juce::Time::getMillisecondCounterHiRes() - startWall) * 0.001;
    }

    state.counters["message_cpu_pct"] = wall > 0.0 ? 100.0 * messageCpu / wall : 0.0;
    state.counters["process_cpu_pct"] = wall > 0.0 ? 100.0 * processCpu / wall : 0.0;
    state.counters["frames_per_s"] = wall > 0.0 ? (double) frames / wall : 0.0;
    state.counters["width"] = first.editor->getWidth();
    state.counters["height"] = first.editor->getHeight();
    state.counters["audio_cpu_pct"] = audioSeconds > 0.0 ? 100.0 * audioCpu / audioSeconds : 0.0;
    std::int64_t allocations = 0;
    for (auto& p : playing)
        allocations += p->player->getAllocations();
    state.counters["audio_allocs"] = (double) allocations;
    // The scope drains the output strip's queue every frame: a queue left full means it stopped.
    state.counters["scope_queue_left"] = scopeQueue != nullptr ? (double) scopeQueue->getNumReady() : -1.0;

    auto least = 1.0e9;
    for (size_t i = 0; i < playing.size(); ++i)
    {
        const auto prefix = i == 0 ? juce::String() : "ed" + juce::String (i + 1) + "_";
        playing[i]->frames.report (state, prefix, wall, least);
        if (probe == Probe::modulatedKnob && playing[i]->knob != nullptr)
        {
            const auto fps = wall > 0.0 ? (double) playing[i]->knob->getPaints().size() / wall : 0.0;
            state.counters[(prefix + "knob_fps").toStdString()] = fps;
            least = std::min (least, fps);
        }
    }
    state.counters["min_view_fps"] = least < 1.0e9 ? least : 0.0;

    if (probe == Probe::mixKnob && first.knob != nullptr)
    {
        state.counters["knob_paints_per_s"] = wall > 0.0 ? (double) first.knob->getPaints().size() / wall : 0.0;
        // The host stops: the knob comes to rest on the value written last.
        first.player->stopAutomation();
        runHostLoopFor (500);
        reportLatency (state, mixWrites, first.knob->getPaints(), FrameBudget::now());
    }
    playing.clear();
    runHostLoopFor (100);
}
} // namespace

BENCHMARK_CAPTURE (editorWhilePlaying, still, Load::still, 0)->Name ("productEditorWhilePlaying")->Iterations (5)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (editorWhilePlaying, modulated, Load::padModulated, 0)
    ->Name ("productEditorWhilePlayingPadModulated")
    ->Iterations (5)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (editorWhilePlaying, automated, Load::automated, 0)
    ->Name ("productEditorWhilePlayingAutomated")
    ->Iterations (5)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (editorWhilePlaying, eightMods, Load::eightMods, 0)
    ->Name ("productEditorWhilePlayingEightMods")
    ->Iterations (5)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (editorWhilePlaying, doubleSize, Load::doubleSize, 0)
    ->Name ("productEditorWhilePlayingDoubleSize")
    ->Iterations (5)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (editorWhilePlaying, eightModsWide, Load::eightMods, 1224)
    ->Name ("productEditorWhilePlayingEightModsWide")
    ->Iterations (5)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (editorWhilePlaying, eightMods1024, Load::eightMods, 1024)
    ->Name ("productEditorWhilePlayingEightMods1024")
    ->Iterations (5)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (editorWhilePlaying, knobLatency, Load::automated, 0, Probe::mixKnob)
    ->Name ("productEditorKnobLatency")
    ->Iterations (5)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (editorWhilePlaying, knobLatencyWide, Load::automated, 1224, Probe::mixKnob)
    ->Name ("productEditorKnobLatencyWide")
    ->Iterations (5)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (editorWhilePlaying, floorFirstSize, Load::variedMods, 0, Probe::modulatedKnob)
    ->Name ("productEditorFloorFirstSize")
    ->Iterations (5)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (editorWhilePlaying, floor1024, Load::variedMods, 1024, Probe::modulatedKnob)
    ->Name ("productEditorFloor1024")
    ->Iterations (5)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (editorWhilePlaying, floor1224, Load::variedMods, 1224, Probe::modulatedKnob)
    ->Name ("productEditorFloor1224")
    ->Iterations (5)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (editorWhilePlaying, floorTwoEditors, Load::variedMods, 1224, Probe::modulatedKnob, 2)
    ->Name ("productEditorFloorTwoEditors")
    ->Iterations (5)
    ->Unit (benchmark::kMillisecond);

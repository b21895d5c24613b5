#pragma once

#include "engine/AutoMod.h"

#include <atomic>
#include <vector>

/** The step sequence modulator (kind 4): a cycle of "Steps" steps over "Length" measures, free
    running or locked to the transport ("Sync"). Each step starts at its drawn value and moves
    within the step towards a destination ("Dest") along a curve ("Shape", "Skew", "Amt"). The
    cycle lives in a table of values (-1..1) that the editor draws into and the module's
    arm-to-record fills from a parameter's movements.

    Threads: the table is shared by the editor (message thread), the load thread and the audio
    thread under the steps lock; the audio thread never waits for it. It plays a copy of the
    table that it refreshes with a try-lock whenever the table changed (keeping its previous copy
    while the lock is busy), and it records through a try-lock too. */
class SeqMod : public AutoMod,
               public juce::ChangeListener
{
public:
    /** Most entries a table holds; a larger table in a state is refused. */
    static constexpr int maxTableSize = 4096;

    SeqMod();
    ~SeqMod() override;

    /** One block; records the parameter being recorded. Audio thread. */
    void process (ModState* state) override;

    /** Links go; then the parameters ("Len" of older states read as "Length") and "autoData".
        Load thread. */
    void loadState (juce::ValueTree tree) override;

    /** "Steps", "Shape", "Skew", "Dest", "Amt", "Length", "Range", "Sync", then "autoData": the
        table with 4 decimals, separated by single spaces. */
    void saveState (juce::ValueTree tree) override;

    juce::Component* createEditor() override;

    /** A parameter change recomputes the step shapes. Message thread. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override { updateShapes(); }

    //==============================================================================================
    // Editing (message thread unless noted)

    /** Sets every entry to value (shapes are not recomputed). */
    void fillSteps (float value);

    /** The table at a position 0..1, interpolated, -1..1. */
    [[nodiscard]] float getValueAt (float position) const;

    /** The display state's phase 0..1 at the end of its last block (0 before any). Any thread. */
    [[nodiscard]] float getCurrentPhase() const noexcept;

    /** Writes a step value at a position; while drawing, the steps passed over since the last
        write are filled the short way round the table. */
    void writeValueAt (float position, float value);

    /** Starts or ends a drawing stroke. */
    void setDrawing (bool on);

    /** True while a drawing stroke is open. Message thread. */
    [[nodiscard]] bool isDrawing() const;

    /** True while a parameter's movements are being recorded. Any thread. */
    [[nodiscard]] bool isRecording() const noexcept { return recording.load (std::memory_order_relaxed); }

    /** Sets or clears the flag the editor shows while recording has started. */
    void setRecordFlag (bool on) { recordFlag = on; }
    [[nodiscard]] bool getRecordFlag() const noexcept { return recordFlag.load(); }

    /** Starts recording a parameter (null stops). */
    void startRecording (MidiParam* param);

    /** Recomputes the inner entries of each step from the step values and the parameters. */
    void updateShapes();

    /** The table entry at which the step holding a position starts. */
    [[nodiscard]] int getStepStart (float position) const;

    /** The phase 0..1 a state has reached. Any thread. */
    [[nodiscard]] float getPhase (const ModState& state) const noexcept;

    /** A copy of the table. */
    [[nodiscard]] std::vector<float> getSteps() const;
    [[nodiscard]] int getTableSize() const;

    MidiParam stepsParam, shapeParam, skewParam, destParam, amtParam, lengthParam;

    std::atomic<bool> recording { false };

protected:
    /** The display state's phase. Audio thread. */
    void publishDisplayValues (const ModState& state) noexcept override;

private:
    void writeValueAtLocked (float position, float value);
    void updateShapesLocked();
    [[nodiscard]] int getStepStartFor (float position, int size) const noexcept;
    void refreshAudioTable() noexcept;
    void tableChanged() noexcept { tableVersion.fetch_add (1, std::memory_order_release); }

    juce::CriticalSection stepsLock;
    std::vector<float> steps;
    bool drawing = false;
    int lastWritten = -1;

    std::atomic<bool> recordFlag { false };
    juce::WeakReference<MidiParam> recordedParam;
    std::atomic<float> recordBase { -1.0f };

    std::atomic<int> tableVersion { 0 };
    std::vector<float> audioTable; // the audio thread's copy (capacity maxTableSize)
    int audioTableSize = 0;
    int audioTableVersion = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SeqMod)
};

/*
 * Implements the step sequence modulator: a table of values -1..1 is split into equal steps, the
 * entry at each step start holds a drawn or recorded value, and updateShapesLocked fills the
 * entries between step starts with a curve towards a destination. Editing calls change the table
 * under stepsLock and bump tableVersion through tableChanged. process, on the audio thread, copies
 * the table into audioTable only when that version moved and the lock is free at once, then reads
 * the copy by interpolation at the phase from getPhase. Recording writes the armed parameter's
 * offset from its starting value through the same try-lock. Methods ending in Locked expect
 * stepsLock to be held already.
 */
#include "engine/SeqMod.h"

#include "editor/SeqModUI.h"
#include "engine/StoredValues.h"

#include <cmath>

namespace
{
// Labels for the seven Length values, each double the one before, from 1/8 to 8 measures.
const juce::StringArray lengthNames { "1/8", "1/4", "1/2", "1", "2", "4", "8" };

// Folds any finite value into 0..1, negative ones included; for example -0.25 gives 0.75.
float wrap01 (float x) noexcept
{
    x = std::fmod (x, 1.0f);
    return x < 0.0f ? x + 1.0f : x;
}

/** Linear interpolation in a table at a position 0..1 (wrapping at its end). */
float interpolate (const float* table, int size, float position) noexcept
{
    // An empty table or a NaN or infinite position reads as 0.
    if (size <= 0 || ! std::isfinite (position))
        return 0.0f;

    const auto x = position * (float) size;
    const auto below = std::floor (x);
    const auto frac = x - below;
    // Both indices wrap, so the last entry blends into the first. With size 4 and position 0.9, x
    // is 3.6, i is 3, j is 0, and the result is table[3] plus 0.6 of the way to table[0]; a
    // position of exactly 1 reads table[0].
    const auto i = ((int) below % size + size) % size;
    const auto j = ((int) std::ceil (x) % size + size) % size;
    return table[i] + (table[j] - table[i]) * frac;
}
} // namespace

// The table starts with 128 zero entries; loadState may replace it with a table of another size,
// up to maxTableSize.
SeqMod::SeqMod()
    : stepsParam ("Steps", juce::NormalisableRange<float> (0.0f, 1.0f)),
      shapeParam ("Shape", juce::NormalisableRange<float> (0.0f, 1.0f)),
      skewParam ("Skew", juce::NormalisableRange<float> (0.0f, 1.0f)),
      destParam ("Dest", juce::NormalisableRange<float> (0.0f, 1.0f)),
      amtParam ("Amt", juce::NormalisableRange<float> (0.0f, 1.0f)),
      lengthParam ("Length", juce::NormalisableRange<float> (0.0f, 1.0f)),
      steps (128, 0.0f)
{
    // configureParam calls below widen each parameter's range beyond the 0..1 given above.
    addOwnParams ({ &stepsParam, &shapeParam, &skewParam, &destParam, &amtParam, &lengthParam });
    configureParam (stepsParam, {}, 4.0f, 64.0f);
    stepsParam.setSkewForCentre (16.0f);
    stepsParam.setQIndex (6);
    stepsParam.setDefaultValue (16.0f, ValueScale::plain);
    stepsParam.setPlainValue (16.0f);

    configureParam (shapeParam, {}, 1.0f, 4.0f);
    shapeParam.setQIndex (6);
    shapeParam.setValueNames ({ "linear", "bezier", "quad", "exp" }, ValueNameReading::position);
    shapeParam.setDefaultValue (1.0f, ValueScale::plain);
    shapeParam.setPlainValue (4.0f);

    configureParam (skewParam, "%", -100.0f, 100.0f);
    skewParam.setDefaultValue (0.0f, ValueScale::plain);
    skewParam.setPlainValue (0.0f);

    configureParam (destParam, {}, 1.0f, 5.0f);
    destParam.setQIndex (6);
    destParam.setValueNames ({ "next", "prev", "max", "min", "zero" }, ValueNameReading::position);
    destParam.setPlainValue (5.0f);

    configureParam (amtParam, "%", 0.0f, 100.0f);
    amtParam.setDefaultValue (100.0f, ValueScale::plain);
    amtParam.setPlainValue (100.0f);

    // The length in measures, 1/8 to 8 with one measure at mid-travel.
    lengthParam.setRangeSet (1, juce::NormalisableRange<float> (0.125f, 8.0f));
    lengthParam.setQIndex (3);
    lengthParam.setUnits ({});
    lengthParam.setSkewForCentre (1.0f);
    lengthParam.setPlainValue (1.0f);
    lengthParam.setDefaultValue (1.0f, ValueScale::plain);
    lengthParam.valueFormat = "1/";
    lengthParam.setValueNames (lengthNames, ValueNameReading::value);

    // The audio copy gets its full capacity here, so refreshAudioTable only copies into it and
    // never allocates on the audio thread.
    audioTable.resize ((size_t) maxTableSize, 0.0f);

    type = ModType::seq;
    createOwnDisplayState();

    // Length is left out because only the phase depends on it, not the shapes that
    // updateShapesLocked computes.
    listenTo ({ &stepsParam, &skewParam, &shapeParam, &amtParam, &destParam }, this);
}

SeqMod::~SeqMod() = default;

juce::Component* SeqMod::createEditor()
{
    return new SeqModUI (this);
}

//==================================================================================================
// Table

int SeqMod::getStepStartFor (float position, int size) const noexcept
{
    if (size <= 0)
        return 0;

    // w is the width of one step as a fraction of the cycle; Steps below 1 is treated as 1.
    const auto w = 1.0f / juce::jmax (1.0f, stepsParam.getPlainValue());
    auto r = std::fmod (position, w);

    // Within 1e-5 of the next step's start, the position lies on it.
    auto start = position - r;
    if (std::abs (r - w) < 1.0e-5f)
        start += w;

    // Step starts are whole multiples of w; the small allowance keeps rounding from dropping an
    // exact boundary to the entry before it.
    const auto entry = (int) std::floor (start * (float) size + 1.0e-3f);
    // Wraps the result, so a position of 1.0, which gives entry 128, maps back to entry 0.
    return (entry % size + size) % size;
}

int SeqMod::getStepStart (float position) const
{
    const juce::ScopedLock sl (stepsLock);
    return getStepStartFor (position, (int) steps.size());
}

std::vector<float> SeqMod::getSteps() const
{
    const juce::ScopedLock sl (stepsLock);
    return steps;
}

int SeqMod::getTableSize() const
{
    const juce::ScopedLock sl (stepsLock);
    return (int) steps.size();
}

void SeqMod::fillSteps (float value)
{
    const juce::ScopedLock sl (stepsLock);
    std::fill (steps.begin(), steps.end(), juce::jlimit (-1.0f, 1.0f, value));
    // The version bump makes the audio thread pick up the new values at its next block.
    tableChanged();
}

float SeqMod::getValueAt (float position) const
{
    const juce::ScopedLock sl (stepsLock);
    return juce::jlimit (-1.0f, 1.0f, interpolate (steps.data(), (int) steps.size(), position));
}

float SeqMod::getCurrentPhase() const noexcept
{
    return display.position.load (std::memory_order_relaxed);
}

void SeqMod::publishDisplayValues (const ModState& state) noexcept
{
    AutoMod::publishDisplayValues (state);
    display.position.store (state.displayPhase.load (std::memory_order_relaxed), std::memory_order_relaxed);
}

void SeqMod::setDrawing (bool on)
{
    const juce::ScopedLock sl (stepsLock);
    drawing = on;
    // Clearing lastWritten keeps the next stroke from filling a ramp back to where the previous
    // stroke ended.
    if (! on)
        lastWritten = -1;
}

bool SeqMod::isDrawing() const
{
    const juce::ScopedLock sl (stepsLock);
    return drawing;
}

void SeqMod::startRecording (MidiParam* param)
{
    // The flag is raised even when param is null.
    recordFlag = true;

    const juce::ScopedLock sl (stepsLock);
    if (param != nullptr)
    {
        recordBase = param->getValue();
        // Recorded values are offsets from recordBase and can be negative; process plays the table
        // bipolar whenever Range is not zero.
        rangeParam.setPlainValue (1.0f);
        recordedParam = param;
        recording = true;
    }
    else
    {
        recordedParam = nullptr;
        recording = false;
        lastWritten = -1;
    }
}

void SeqMod::writeValueAt (float position, float value)
{
    const juce::ScopedLock sl (stepsLock);
    writeValueAtLocked (position, value);
}

void SeqMod::writeValueAtLocked (float position, float value)
{
    const auto size = (int) steps.size();
    if (size <= 0 || ! std::isfinite (position) || ! std::isfinite (value))
        return;

    value = juce::jlimit (-1.0f, 1.0f, value);
    const auto i = getStepStartFor (position, size);

    if (drawing && lastWritten != -1 && lastWritten != i)
    {
        // Fill the steps passed over since the last write, the short way round the table.
        const auto c = std::abs (i - lastWritten);
        // dist is the shorter distance round the table. With size 128, lastWritten 120 and i 8, c
        // is 112, so dist is 16 and forwards is true: the walk goes 120 to 127, then 0 to 8.
        const auto dist = c <= size / 2 ? c : size - c;
        const auto forwards = (i > lastWritten) == (c <= size / 2);
        const auto direction = forwards ? 1 : -1;
        const auto from = juce::isPositiveAndBelow (lastWritten, size) ? steps[(size_t) lastWritten] : 0.0f;

        // The walk goes entry by entry, but each write lands on the start of the step holding that
        // entry, so a step start in between ends up with the ramp value of its step's last entry.
        for (int f = lastWritten, g = 0; f != i && dist > 0; f = ((f + direction) % size + size) % size, ++g)
        {
            const auto t = (float) g / (float) dist;
            if (t < 0.0f || t > 1.0f)
                break;

            // The two end steps are skipped; lastWritten keeps its value, and i is written just
            // after the loop.
            const auto start = getStepStartFor ((float) f / (float) size, size);
            if (start != lastWritten && start != i)
                steps[(size_t) start] = from + (value - from) * t;
        }
    }

    // Even a single click rewrites the shapes of the whole table, so neighbouring steps curve
    // towards the new value.
    steps[(size_t) i] = value;
    lastWritten = i;
    updateShapesLocked();
}

void SeqMod::updateShapes()
{
    const juce::ScopedLock sl (stepsLock);
    updateShapesLocked();
}

void SeqMod::updateShapesLocked()
{
    const auto size = (int) steps.size();
    if (size <= 0)
        return;

    const auto w = 1.0f / juce::jmax (1.0f, stepsParam.getPlainValue());
    const auto destMode = (int) destParam.getPlainValue();
    const auto shapeMode = (int) shapeParam.getPlainValue();
    const auto amount = amtParam.getPlainValue();
    const auto k = skewParam.getValue();
    const auto s = skewParam.getPlainValue();

    const auto at = [this, size] (int index) { return juce::isPositiveAndBelow (index, size) ? steps[(size_t) index] : 0.0f; };

    for (int d = 0; d < size; ++d)
    {
        const auto x = (float) d / (float) size;
        // e is the position where the step holding x starts; prev and next are the step starts on
        // either side, wrapping round the table.
        const auto e = x - std::fmod (x, w);
        const auto prev = getStepStartFor (wrap01 (e - w + 1.0f), size);
        const auto cur = getStepStartFor (e, size);
        const auto next = getStepStartFor (e + w, size);

        // Step start entries hold the user's values and are never overwritten here; cur == next
        // happens only when a step covers the whole table.
        if (d == cur || d == next || cur == next)
            continue;

        const auto h = at (cur);
        auto l = at (next);
        // base is the fraction through the step. With 16 steps and 128 entries, d = 37 gives cur
        // 32, next 40, and base 5/8; a next of 0 counts as size, so the last step ends at the
        // table's end.
        const auto base = (float) (d - cur) / (float) ((next == 0 ? size : next) - cur);

        // Dest positions 1 to 5 match the value names: next step, previous step, 1, -1 and 0, with
        // 1 using the default l.
        switch (destMode)
        {
            case 2: l = at (prev); break;
            case 3: l = 1.0f; break;
            case 4: l = -1.0f; break;
            case 5: l = 0.0f; break;
            default: break;
        }

        // Amt pulls the destination towards the step's own value. At 50 %, with h = 0.2 and l = 1,
        // l becomes 0.6.
        if (amount != 100.0f)
            l = amount / 100.0f * (l - h) + h;

        auto u = 0.0f;
        switch (shapeMode)
        {
            // Skew in % scales the slope: 0 gives a straight ramp, and 100 triples it so that it
            // overshoots, which the clamp below cuts off.
            case 1:
                u = h + base * (2.0f * s / 100.0f + 1.0f) * (l - h);
                break;
            case 2:
            {
                // c is the control point of a quadratic curve; with k at 0.5, c is 0.5 and the
                // curve reduces to b, a straight line.
                const auto c = k * 1.2f - 0.1f;
                const auto b = juce::jlimit (0.0f, 1.0f, base);
                u = (c * 2.0f * (b - b * b) + b * b) * (l - h) + h;
                break;
            }
            case 3:
            {
                const auto c = k * 1.2f - 0.1f;
                const auto b = juce::jlimit (0.0f, 1.0f, base);
                const auto first = c * 2.0f * (b - b * b) + b * b;
                const auto second = (1.0f - c) * 2.0f * (b - b * b) + b * b;
                // Blends the curve with control c into the mirrored one with control 1 - c as base
                // grows.
                u = (first * (1.0f - base) + second * base) * (l - h) + h;
                break;
            }
            case 4:
                // The exponent runs from 0.25 to 4 as k goes from 0 to 1; k = 0.2 gives exponent
                // 1, a straight line.
                u = std::pow (juce::jmax (0.0f, base), k * 3.75f + 0.25f) * (l - h) + h;
                break;
            default:
                break;
        }

        // Every inner entry stays in -1..1, and a curve that produced NaN or infinity leaves 0.
        steps[(size_t) d] = std::isfinite (u) ? juce::jlimit (-1.0f, 1.0f, u) : 0.0f;
    }

    tableChanged();
}

//==================================================================================================
// Playing

float SeqMod::getPhase (const ModState& state) const noexcept
{
    // Length is floored at 1/64 measure, so the fmod never divides by zero.
    const auto length = juce::jmax (lengthParam.getPlainValue(), 1.0f / 64.0f);
    float phase = 0.0f;

    if (syncParam.getValue() != 0.0f)
    {
        // PPQ times 0.25 counts measures of four quarter notes. At PPQ 10 with length 1 that is
        // 2.5 measures, giving phase 0.5.
        phase = (float) (std::fmod (getPpqPosition() * 0.25, (double) length) / length);
    }
    else
    {
        const auto sampleRate = getSampleRate();
        if (sampleRate <= 0.0f)
            return 0.0f;

        // Samples per cycle: beats per measure times samples per beat times measures. In 4/4 at
        // 48000 Hz and 120 BPM with length 1 this is 96000.
        const auto cycle = (double) getTimeSigNumerator() * sampleRate / (getBpm() / 60.0) * length;
        if (! (cycle > 0.0))
            return 0.0f;
        phase = (float) (std::fmod ((double) state.sampleCounter, cycle) / cycle);
    }

    return std::isfinite (phase) ? juce::jlimit (0.0f, 1.0f, phase) : 0.0f;
}

void SeqMod::refreshAudioTable() noexcept
{
    // The acquire load pairs with the release in tableChanged, so a newer version is seen only
    // after the table write that caused it.
    const auto version = tableVersion.load (std::memory_order_acquire);
    if (version == audioTableVersion)
        return;

    // When the lock is busy, audioTableVersion stays behind, so the copy is tried again at the
    // next block while the old copy keeps playing.
    const juce::ScopedTryLock sl (stepsLock);
    if (! sl.isLocked())
        return;

    // audioTableSize is capped at the copy's capacity.
    audioTableSize = juce::jmin ((int) steps.size(), (int) audioTable.size());
    std::copy (steps.begin(), steps.begin() + audioTableSize, audioTable.begin());
    audioTableVersion = version;
}

void SeqMod::process (ModState* state)
{
    if (state == nullptr || ! enabled.load (std::memory_order_relaxed) || getType() == ModType::blank)
        return;

    refreshAudioTable();

    const auto n = state->resizeOutput (state->numSamples);
    const auto bipolar = rangeParam.getValue() != 0.0f;
    const auto free = syncParam.getValue() == 0.0f;
    auto* out = state->output.getRawDataPointer();

    for (int i = 0; i < n; ++i)
    {
        const auto p = getPhase (*state);
        const auto v = juce::jlimit (-1.0f, 1.0f, interpolate (audioTable.data(), audioTableSize, p));
        // Unipolar output maps -1..1 to 0..1; for example -0.5 becomes 0.25.
        out[i] = bipolar ? v : juce::jlimit (0.0f, 1.0f, (v + 1.0f) * 0.5f);
        if (free)
            ++state->sampleCounter;
    }

    // Stored after the loop, so the display shows the phase at the end of the block.
    state->displayPhase.store (getPhase (*state), std::memory_order_relaxed);
    pushDisplayValue (state);

    if (! recording.load (std::memory_order_relaxed))
        return;

    // Recording writes the table: only when its lock is free at once, else at a later block.
    const juce::ScopedTryLock sl (stepsLock);
    if (! sl.isLocked())
        return;

    auto* param = recordedParam.get();
    if (param == nullptr)
        return;

    const auto base = recordBase.load (std::memory_order_relaxed);
    // During a gesture the parameter's offset from where recording started is written at the
    // current phase; outside one, the parameter is sent back to that start value.
    if (param->getValueObject() != nullptr && param->getValueObject()->isGestureActive())
    {
        const auto d = state->displayPhase.load (std::memory_order_relaxed);
        const auto value = param->getValue() - base;
        writeValueAtLocked (d, value);
        // An empty block also writes the same value one step further on.
        if (n == 0)
            writeValueAtLocked (d + 1.0f / juce::jmax (1.0f, stepsParam.getPlainValue()), value);
    }
    else if (param->getValue() != base)
    {
        // Back to where recording started; the sequence now replays the movement.
        param->setValue (base);
    }
}

//==================================================================================================
// State

void SeqMod::saveState (juce::ValueTree tree)
{
    for (auto* param : { &stepsParam, &shapeParam, &skewParam, &destParam, &amtParam, &lengthParam, &rangeParam, &syncParam })
        param->writeState (tree);

    juce::String data;
    {
        const juce::ScopedLock sl (stepsLock);
        juce::StringArray tokens;
        tokens.ensureStorageAllocated ((int) steps.size());
        for (const auto v : steps)
            tokens.add (juce::String (v, 4));
        // Four decimals keep every value -1..1 in a short token; loadState splits on any white
        // space.
        data = tokens.joinIntoString (" ");
    }
    tree.setProperty ("autoData", data, nullptr);
}

void SeqMod::loadState (juce::ValueTree tree)
{
    // The base class loads first, and a thread asked to exit stops before any parameter or table
    // is read.
    AutoMod::loadState (tree);

    if (juce::Thread::currentThreadShouldExit())
        return;

    for (auto* param : { &stepsParam, &shapeParam, &skewParam, &destParam, &amtParam, &rangeParam, &syncParam })
        param->readState (tree);

    // Older states name the length "Len"; they are read from a copy so the given tree stays as it is.
    if (! tree.getChildWithName ("Length").isValid() && tree.getChildWithName ("Len").isValid())
    {
        auto copy = tree.createCopy();
        juce::ValueTree length ("Length");
        length.copyPropertiesAndChildrenFrom (tree.getChildWithName ("Len"), nullptr);
        copy.appendChild (length, nullptr);
        lengthParam.readState (copy);
    }
    else
    {
        lengthParam.readState (tree);
    }

    const auto data = tree.getProperty ("autoData");
    std::vector<float> table;
    auto keep = false;

    // The table may be stored as an array of numbers or as one string of tokens; unreadable
    // entries become NaN and end up as 0 below.
    if (auto* array = data.getArray())
    {
        for (const auto& v : *array)
            table.push_back (StoredValues::toFloat (v, std::numeric_limits<float>::quiet_NaN()));
    }
    else if (data.isString())
    {
        juce::StringArray tokens;
        tokens.addTokens (data.toString(), " \t\r\n", {});
        tokens.removeEmptyStrings();
        // A string with more than maxTableSize tokens leaves table empty, which marks the current
        // table as kept below.
        if (tokens.size() <= maxTableSize)
            for (const auto& token : tokens)
                table.push_back (StoredValues::toFloat (token, std::numeric_limits<float>::quiet_NaN()));
        keep = tokens.isEmpty();
    }

    const auto present = ! data.isVoid();
    // keep leaves the current table untouched: an empty string, too many values or an empty array
    // all count as present but unusable.
    if (table.size() > (size_t) maxTableSize || (present && table.empty()))
        keep = true;

    const juce::ScopedLock sl (stepsLock);
    // With no "autoData" at all, the table keeps its size and is cleared to zeros.
    if (! present)
    {
        std::fill (steps.begin(), steps.end(), 0.0f);
    }
    else if (! keep)
    {
        for (auto& v : table)
            v = std::isfinite (v) ? juce::jlimit (-1.0f, 1.0f, v) : 0.0f;
        steps = std::move (table);
        lastWritten = -1;
    }
    // Shapes are always recomputed, so the inner entries of a loaded table are replaced by curves
    // built from its step starts.
    updateShapesLocked();
}

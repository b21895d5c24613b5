/*
 * Checks NameAndValueLabel::formatValue, the text shown for a parameter's value, across units,
 * formats, quantisation and value names. show builds a fresh MidiParam from a table row, setting
 * units, quantisation index, format string and value in that order, then formats it. The table
 * covers note lengths, unit scaling, rounding, ratios, signed fractions, note names and semitones;
 * loops check every semitone and MIDI note.
 */
#include "tests/common/QuenvarTest.h"
#include "tests/engine/ParamTestSupport.h"

#include "ui/NameAndValueLabel.h"

namespace
{
class ValueFormatTest : public QuenvarTest
{
};

// One formatting case: the plain value, its units, format string, quantisation index and range,
// and the exact text expected.
struct Row
{
    const char* what;
    float plain;
    juce::String units;
    juce::String format;
    // 0 means no quantisation index is set.
    int qIndex;
    juce::NormalisableRange<float> range;
    juce::String expected;
};

juce::String show (const Row& row)
{
    // A fresh parameter per row, so no setting leaks from one row into the next.
    MidiParam p ("Value", row.range);
    auto* vo = p.getValueObject();
    if (row.units == "meas")
    {
        // Measure rows use range set 1; a row with a quantisation index takes the index instead of
        // setting the units directly.
        vo->setRangeSet (1, row.range);
        if (row.qIndex != 0)
            p.setQIndex (row.qIndex);
        else
            vo->setUnits ("meas");
    }
    else
    {
        p.setUnits (row.units);
        if (row.qIndex != 0)
            p.setQIndex (row.qIndex);
    }
    // The format and the value are set last, after units and quantisation have been applied.
    p.valueFormat = row.format;
    p.setPlainValue (row.plain);
    return NameAndValueLabel::formatValue (p);
}
} // namespace

TEST_F (ValueFormatTest, FormatterTable)
{
    const juce::String micro (juce::CharPointer_UTF8 ("\xc2\xb5"));
    const juce::String infinity (juce::CharPointer_UTF8 ("\xe2\x88\x9e"));
    const juce::NormalisableRange<float> unit (0.0f, 1.0f), pm1 (-1.0f, 1.0f), notes (0.0f, 127.0f), semis (-24.0f, 24.0f);

    // A trailing space marks output where no units are added after the number.
    const Row rows[] = {
        { "eighth", 0.125f, "meas", "", 5, unit, "1/8 " },
        { "dotted quarter", 0.375f, "meas", "", 5, unit, "1/4 dot" },
        { "quarter triplet", 1.0f / 6.0f, "meas", "", 5, unit, "1/4 trip" },
        { "dotted eighth is not a triplet", 0.1875f, "meas", "", 5, unit, "1/8 dot" },
        { "whole measures", 2.0f, "meas", "", 0, { 0.0f, 4.0f }, "2 meas" },
        { "kilohertz", 1500.0f, "Hz", "", 0, { 0.0f, 20000.0f }, "1.5 kHz" },
        { "seconds", 2500.0f, "ms", "", 0, { 0.0f, 5000.0f }, "2.5 s" },
        { "microseconds", 0.005f, "ms", "", 0, { 0.0f, 10.0f }, "5 " + micro + "s" },
        { "rounded up to a thousand ms", 999.9995f, "ms", "", 0, { 0.0f, 1000.0f }, "1000 ms" },
        { "not rounded", 999.96f, "ms", "", 0, { 0.0f, 1000.0f }, "999 ms" },
        { "ratio", 0.75f, "", ":1", 0, unit, "4.0:1 " },
        { "infinite ratio", 1.0f, "", ":1", 0, unit, infinity + ":1 " },
        { "negative half", -0.5f, "", "", 0, pm1, "-0.50 " },
        { "negative two and a half", -2.5f, "", "", 0, { -4.0f, 4.0f }, "-2.5 " },
        { "almost minus three", -2.9996f, "", "", 0, { -4.0f, 4.0f }, "-3 " },
        { "negative fraction", -0.25f, "", "1/", 0, pm1, "-1/4 " },
        { "negative whole under 1/", -2.0f, "", "1/", 0, { -4.0f, 4.0f }, "-2 " },
        { "whole numbers only", 2.6f, "", "", 6, { 0.0f, 10.0f }, "3 " },
        { "middle C", 60.0f, "semis", "", 0, notes, "C4" },
        { "C sharp in flats", 61.0f, "semis", "", 0, notes, "Db4" },
        { "E flat", 63.0f, "semis", "", 0, notes, "Eb4" },
        { "semitones", 3.0f, "semis", "", 0, semis, "3 semis" },
        { "lowest semitone", -24.0f, "semis", "", 0, semis, "-24 semis" },
        { "highest semitone", 24.0f, "semis", "", 0, semis, "24 semis" },
        { "two decimals", 0.25f, "", "", 0, unit, "0.25 " },
        { "one decimal", 3.46f, "dB", "", 0, { 0.0f, 10.0f }, "3.5 dB" },
        { "integer part", 12.7f, "%", "", 0, { 0.0f, 100.0f }, "12 %" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (show (row), row.expected) << row.what;

    // Every semitone of the signed range shows its number.
    for (int s = -24; s <= 24; ++s)
        EXPECT_EQ (show ({ "semis", (float) s, "semis", "", 0, semis, {} }), juce::String (s) + " semis");
    // Every MIDI note of the 0..127 range shows its name.
    for (int n = 0; n <= 127; ++n)
        EXPECT_EQ (show ({ "note", (float) n, "semis", "", 0, notes, {} }), juce::MidiMessage::getMidiNoteName (n, false, true, 4));
}

TEST_F (ValueFormatTest, NamesAreShownForTheirWholeShare)
{
    for (const auto& names : { juce::StringArray { "Low", "Mid", "High" },
                               juce::StringArray { "Sine", "Saw", "Square", "Noise", "Pulse" },
                               juce::StringArray { "A", "B", "C", "D", "E", "F", "G" } })
    {
        MidiParam p ("Choice", { 0.0f, 1.0f });
        p.setValueNames (names, ValueNameReading::position);
        for (int i = 0; i < names.size(); ++i)
        {
            // Each name gets an equal share of the normalised range: with five names, i = 3 sets
            // 0.75 and must show the fourth name.
            p.setNormalisedValue ((float) i / (float) (names.size() - 1), Notify::no, 0.0);
            EXPECT_EQ (NameAndValueLabel::formatValue (p), names[i]);
        }
    }

    // Names that are numbers are not shown as names.
    MidiParam rate ("Rate", { 0.0f, 1.0f });
    rate.setValueNames ({ "off", "1/16", "1/8" }, ValueNameReading::value);
    rate.setPlainValue (0.0625f);
    // 0.0625 is shown to two decimals as a number, not as the matching value name.
    EXPECT_EQ (NameAndValueLabel::formatValue (rate), "0.06 ");
}

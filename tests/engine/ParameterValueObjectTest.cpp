/*
 * Tests ParameterValueObject on its own: its three range sets and how the quantisation index picks
 * the active set and its units, proportion conversion with skew, musical and scale quantisation
 * tables, listener order and delivery, default proportions per set, colour fills, and per-sample
 * modulation buffers with their capacity rules. Each test builds a fresh object, so no state
 * passes between tests, and listeners are removed before the object goes out of scope.
 */
#include "tests/common/AllocationCounter.h"
#include "tests/common/QuenvarTest.h"

#include "engine/ParameterValueObject.h"

#include <cmath>
#include <limits>

namespace
{
class ValueObjectTest : public QuenvarTest
{
};

// Appends its id to a log shared between listeners, so the order in which one object calls several
// listeners can be checked.
struct RecordingListener : ParameterValueObject::Listener
{
    RecordingListener (std::vector<int>& log, int id) : calls (log), me (id) {}
    void valueObjectChanged (ParameterValueObject&) override { calls.push_back (me); }
    std::vector<int>& calls;
    int me;
};
} // namespace

TEST_F (ValueObjectTest, ThreeRangeSetsStartWithTheirOwnRangesAndUnits)
{
    ParameterValueObject vo;

    struct Case
    {
        const ParameterValueObject::RangeSet* set;
        float start, end;
        const char* units;
    };
    // Unquantised 0 to 1 without units, beat 1/64 to 4 in "meas", pitch -24 to 24 in "semis"; none
    // is available until configured.
    const Case cases[] = { { &vo.unquantisedSet, 0.0f, 1.0f, "" },
                           { &vo.beatSet, 0.015625f, 4.0f, "meas" },
                           { &vo.pitchSet, -24.0f, 24.0f, "semis" } };

    for (const auto& c : cases)
    {
        EXPECT_FALSE (c.set->available);
        EXPECT_EQ (c.set->maxRange.start, c.start);
        EXPECT_EQ (c.set->maxRange.end, c.end);
        EXPECT_EQ (c.set->currentRange.start, c.start);
        EXPECT_EQ (c.set->units, juce::String (c.units));
    }

    EXPECT_EQ (vo.getRangeMode(), RangeMode::unquantised);
    // getMaxRange returns a reference into the active set, here the unquantised one.
    EXPECT_EQ (&vo.getMaxRange(), &vo.unquantisedSet.maxRange);
}

TEST_F (ValueObjectTest, SetRangeSetConfiguresOnlyTheNamedSet)
{
    ParameterValueObject vo;
    // Kind 0 is unquantised, 1 beat, 2 pitch; the pitch call also sets root key 5 and makes it
    // selectable.
    vo.setRangeSet (2, { -12.0f, 12.0f }, 5, RootKeyChoice::selectable);
    vo.setRangeSet (1, { 0.25f, 8.0f });
    vo.setRangeSet (0, { 20.0f, 200.0f });

    EXPECT_TRUE (vo.pitchSet.available);
    EXPECT_EQ (vo.pitchSet.rootKey, 5);
    EXPECT_TRUE (vo.pitchSet.rootKeySelectable);
    EXPECT_EQ (vo.pitchSet.currentRange.end, 12.0f);
    EXPECT_TRUE (vo.beatSet.available);
    EXPECT_EQ (vo.beatSet.maxRange.end, 8.0f);
    // Kind 0 sets the range but does not mark the set available, and configuring sets never
    // changes the mode.
    EXPECT_FALSE (vo.unquantisedSet.available);
    EXPECT_EQ (vo.unquantisedSet.maxRange.start, 20.0f);
    EXPECT_EQ (vo.getRangeMode(), RangeMode::unquantised);

    // An unknown kind changes nothing.
    vo.setRangeSet (3, { -1000.0f, 1000.0f });
    EXPECT_EQ (vo.unquantisedSet.maxRange.start, 20.0f);
    EXPECT_EQ (vo.pitchSet.maxRange.start, -12.0f);
    EXPECT_EQ (vo.beatSet.maxRange.start, 0.25f);
}

TEST_F (ValueObjectTest, RangeConversionsFollowSkewRules)
{
    struct Case
    {
        float start, end, skew;
        bool symmetric;
        float plain, proportion;
    };
    // Row 2: skew 0.5 turns proportion 0.25 into 0.25^0.5 = 0.5. Row 4 mirrors row 3 about the
    // centre, giving 1 - 0.625 = 0.375. Row 5 shows the start maps to 0.
    const Case cases[] = {
        { 0.0f, 100.0f, 1.0f, false, 25.0f, 0.25f },
        { 0.0f, 100.0f, 0.5f, false, 25.0f, 0.5f }, // sqrt (0.25)
        { -1.0f, 1.0f, 2.0f, true, 0.5f, 0.625f },  // t = 0.5 -> 0.25 -> 0.625
        { -1.0f, 1.0f, 2.0f, true, -0.5f, 0.375f },
        { 20.0f, 20000.0f, 1.0f, false, 20.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        juce::NormalisableRange<float> range (c.start, c.end, 0.0f, c.skew, c.symmetric);
        EXPECT_NEAR (ParameterValueObject::toProportion (range, c.plain), c.proportion, 1.0e-5f) << c.plain;
        EXPECT_NEAR (ParameterValueObject::fromProportion (range, c.proportion), c.plain, 1.0e-4f) << c.proportion;
    }

    // Out-of-range plain values clamp; a degenerate range does not divide by zero.
    EXPECT_EQ (ParameterValueObject::toProportion ({ 0.0f, 10.0f }, 50.0f), 1.0f);
    juce::NormalisableRange<float> flat;
    // Start and end both 3 give zero width; the result is 0 instead of a division by zero.
    flat.start = flat.end = 3.0f;
    EXPECT_EQ (ParameterValueObject::toProportion (flat, 3.0f), 0.0f);
}

TEST_F (ValueObjectTest, MusicalQuantisationTable)
{
    const double inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        double in;
        int type;
        double out;
    };
    // The rows pin inputs and outputs per type: 0.003 goes to 0 for types 2 to 6, type 1 leaves
    // 0.3 unchanged, a negative input keeps its sign under type 3, and type 10 maps 0 to infinity.
    const Case cases[] = {
        { 0.3, 3, 0.25 },
        { 0.3, 2, 0.375 },
        { 0.3, 4, 1.0 / 3.0 },
        { 0.3, 5, 1.0 / 3.0 },
        { 0.003, 2, 0.0 },
        { 0.003, 3, 0.0 },
        { 0.003, 4, 0.0 },
        { 0.003, 5, 0.0 },
        { 0.003, 6, 0.0 },
        { -0.3, 3, -0.25 },
        { -0.3, 1, 0.3 },
        { 0.6, 2, 0.75 }, // above 1.1 c moves to the next power
        { 0.6, 4, 2.0 / 3.0 },
        { 0.6, 5, 2.0 / 3.0 },
        { 0.75, 5, 0.75 },
        { 1.0, 5, 1.0 },
        { 2.5, 6, 3.0 },
        { 2.4, 9, 2.0 },
        { 3.2, 7, 4.0 },
        { 4.5, 7, 6.0 },
        { 3.2, 8, 4.0 },
        { 4.2, 8, 4.0 },
        { 2.6, 10, 3.0 },
        { 0.25, 10, 4.0 },
        { 0.0, 10, inf },
        { 12.3, 11, 11.0 },
        { 4.9, 11, 1.0 },
        { 8.0, 3, 8.0 },
        { 5.0, 3, 4.0 },
    };

    for (const auto& c : cases)
    {
        const auto q = ParameterValueObject::quantiseMusical (c.in, c.type);
        // An infinite expectation is checked with isinf, since EXPECT_NEAR would subtract infinity
        // from infinity and get NaN.
        if (std::isinf (c.out))
            EXPECT_TRUE (std::isinf (q)) << "type " << c.type << " of " << c.in;
        else
            EXPECT_NEAR (q, c.out, 1.0e-9) << "type " << c.type << " of " << c.in;
    }
}

TEST_F (ValueObjectTest, ScaleQuantisationRaisesToTheNextAllowedDegreeFromTheRoot)
{
    struct Case
    {
        float in;
        int mask;
        int root;
        float out;
    };
    const Case cases[] = {
        { 6.5f, 2741, 0, 7.0f }, // major: F# -> G
        { 11.2f, 2741, 0, 11.0f },
        { 3.9f, 2741, 2, 4.0f },   // root D: 3 is a minor second above, raised to E
        { 12.5f, 661, 0, 12.0f },  // major pentatonic root an octave up
        { 10.2f, 661, 0, 12.0f },  // no degree left in the octave: the next root
        { -1.5f, 2741, 0, -1.0f }, // below the root: major seventh of the octave below
        { 5.7f, 1, 0, 5.7f },      // mask 1: unchanged
        { 5.7f, 0, 0, 5.7f },      // masks below 1: unchanged
        { 5.7f, 4095, 0, 5.0f },   // every semitone: truncated
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (ParameterValueObject::quantiseToScale (c.in, c.mask, c.root), c.out)
            << c.in << " mask " << c.mask << " root " << c.root;

    // The instance quantise uses the stored root key 2 and mask, matching the static row for 3.9
    // with root D.
    ParameterValueObject vo;
    vo.setRootKey (2);
    vo.setPitchQIndex (2741);
    EXPECT_FLOAT_EQ (vo.quantise (3.9f), 4.0f);
    vo.setQIndex (3); // musical quantisation takes precedence and switches scales off
    EXPECT_FLOAT_EQ (vo.quantise (0.3f), 0.25f);
    // Pitch index 1 is the "unchanged" mask of the rows above, so the scale is off.
    EXPECT_EQ (vo.getPitchQIndex(), 1);
}

TEST_F (ValueObjectTest, SwitchingQuantisationBackRestoresThePlainUnits)
{
    ParameterValueObject vo;
    vo.setUnits ("Hz");

    // QIndex 3 switches to the beat set, marks it available and shows its units "meas".
    vo.setQIndex (3);
    EXPECT_EQ (vo.getUnits(), "meas");
    EXPECT_EQ (vo.getRangeMode(), RangeMode::beat);
    EXPECT_TRUE (vo.beatSet.available);
    vo.setQIndex (0);
    EXPECT_EQ (vo.getUnits(), "Hz");
    EXPECT_EQ (vo.getRangeMode(), RangeMode::unquantised);

    // Setting a scale switches to the pitch set and resets QIndex to 0.
    vo.setPitchQIndex (2741);
    EXPECT_EQ (vo.getUnits(), "semis");
    EXPECT_EQ (vo.getRangeMode(), RangeMode::pitch);
    EXPECT_EQ (vo.getQIndex(), 0);
    vo.setPitchQIndex (1);
    EXPECT_EQ (vo.getUnits(), "Hz");
    // "Hz" survives in the unquantised set, which is why switching back restores it.
    EXPECT_EQ (vo.unquantisedSet.units, "Hz");
}

TEST_F (ValueObjectTest, WholeNumberTypesOnlySwitchOnIntegerRounding)
{
    ParameterValueObject vo;
    // Type 6 turns on integer rounding but leaves QIndex at 0 and the mode unquantised; setting 0
    // afterwards does not turn it off.
    vo.setQIndex (6);
    EXPECT_TRUE (vo.isInteger());
    EXPECT_EQ (vo.getQIndex(), 0);
    EXPECT_EQ (vo.getRangeMode(), RangeMode::unquantised);
    vo.setQIndex (0);
    EXPECT_TRUE (vo.isInteger());
}

TEST_F (ValueObjectTest, QuantisationSwitchClampsTheValueIntoTheNewRangeAndNotifies)
{
    ParameterValueObject vo;
    std::vector<int> calls;
    RecordingListener listener (calls, 1);
    vo.addListener (&listener);

    // 10 fits the 0 to 100 unquantised range but not the beat range ending at 4, so the switch
    // clamps it and notifies once.
    vo.setRangeSet (0, { 0.0f, 100.0f });
    vo.setPlainValue (10.0f, Notify::no);
    vo.setQIndex (3); // beat range ends at 4
    EXPECT_EQ (vo.getPlainValue(), 4.0f);
    EXPECT_EQ (calls.size(), 1u);

    vo.setQIndex (0); // 4 lies inside 0..100: no change, no notification
    EXPECT_EQ (vo.getPlainValue(), 4.0f);
    EXPECT_EQ (calls.size(), 1u);
    vo.removeListener (&listener);
}

TEST_F (ValueObjectTest, PlainValueWritesSnapNearZeroAndNotifyLastAddedFirst)
{
    ParameterValueObject vo;
    std::vector<int> calls;
    RecordingListener a (calls, 1), b (calls, 2);
    vo.addListener (&a);
    vo.addListener (&b);
    // A second add of the same listener, and a null one, are ignored: later writes call each
    // listener at most once.
    vo.addListener (&a); // duplicate ignored
    vo.addListener (nullptr);

    // Notify::no changes the value without calling anyone.
    vo.setPlainValue (0.5f, Notify::no);
    EXPECT_TRUE (calls.empty());

    // gestureCount is copied into lastChangeGesture when a notifying write changes the value.
    vo.gestureCount = 7;
    vo.setPlainValue (5.0e-9f, Notify::yes); // differs from 0.5, stored as exactly 0
    EXPECT_EQ (vo.getPlainValue(), 0.0f);
    // Listeners are called last added first: b (2), then a (1).
    EXPECT_EQ (calls, (std::vector<int> { 2, 1 }));
    EXPECT_EQ (vo.lastChangeGesture.load(), 7);

    vo.setPlainValue (0.0f, Notify::yes); // equal: nothing
    EXPECT_EQ (calls.size(), 2u);

    vo.removeListener (&b);
    // -2e-8 is kept as is while 5e-9 was snapped, so the snap threshold lies between those
    // magnitudes.
    vo.setPlainValue (-2.0e-8f, Notify::yes);
    EXPECT_EQ (vo.getPlainValue(), -2.0e-8f);
    EXPECT_EQ (calls.back(), 1);
    vo.removeListener (&a);
}

TEST_F (ValueObjectTest, AsynchronousNotificationArrivesOnTheMessageThread)
{
    ParameterValueObject vo;
    std::vector<int> calls;
    RecordingListener a (calls, 1);
    vo.addListener (&a);

    // Delivery::onMessageThread posts the call; nothing runs until the message loop is pumped.
    vo.notifyListeners (Delivery::onMessageThread);
    EXPECT_TRUE (calls.empty());
    EXPECT_TRUE (pumpUntil ([&] { return ! calls.empty(); }));
    vo.removeListener (&a);
}

TEST_F (ValueObjectTest, DefaultProportionGoesToTheSetQuantisationSelects)
{
    ParameterValueObject vo;
    vo.setRangeSet (0, { 0.0f, 200.0f });
    // 50 of 0 to 200 is proportion 0.25, stored in the unquantised set.
    vo.setDefaultValue (50.0f, ValueScale::plain);
    EXPECT_FLOAT_EQ (vo.unquantisedSet.defaultProportion, 0.25f);
    EXPECT_FLOAT_EQ (vo.getDefaultProportion(), 0.25f);

    vo.setQIndex (3);
    // With the beat set active a normalised default goes there and leaves the unquantised 0.25
    // alone.
    vo.setDefaultValue (0.75f, ValueScale::normalised);
    EXPECT_FLOAT_EQ (vo.beatSet.defaultProportion, 0.75f);
    EXPECT_FLOAT_EQ (vo.unquantisedSet.defaultProportion, 0.25f);

    vo.setQIndex (0);
    vo.setPitchQIndex (2741);
    vo.setDefaultValue (0.0f, ValueScale::plain); // 0 semitones of -24..24
    EXPECT_FLOAT_EQ (vo.pitchSet.defaultProportion, 0.5f);
    EXPECT_FLOAT_EQ (vo.getDefaultProportion(), 0.5f);
}

TEST_F (ValueObjectTest, ColourSetsFillsAndReportsOpaqueColour)
{
    ParameterValueObject vo;
    // Alpha 0x80 is about 0.5; getColour reports the same colour fully opaque.
    const juce::Colour c (0x80FF0000u);
    vo.setColour (c, SecondFill::faded);
    EXPECT_EQ (vo.getColour(), c.withAlpha (1.0f));
    EXPECT_EQ (vo.fills[3].colour, c);
    // The faded second fill has about 0.33 of the colour's alpha, roughly 0.17; fullColour uses
    // the colour as given.
    EXPECT_NEAR (vo.fills[1].colour.getFloatAlpha(), c.getFloatAlpha() * 0.33f, 0.01f);
    vo.setColour (c, SecondFill::fullColour);
    EXPECT_EQ (vo.fills[1].colour, c);
}

TEST_F (ValueObjectTest, PerSampleRenderFollowsModulationAndTreatsNaNAsNone)
{
    ParameterValueObject vo;
    vo.setRangeSet (0, { 0.0f, 100.0f });
    vo.setPlainValue (50.0f, Notify::no);
    // Per-sample rendering needs both this flag and the buffers from ensureModulationBuffers
    // before prepareSampleModulation.
    vo.setSampleModulation (true);
    vo.ensureModulationBuffers();

    constexpr int n = 64;
    vo.prepareSampleModulation (n);
    // Modulation 0.1 of the 0 to 100 range adds 10, giving 60. NaN and infinity count as no
    // modulation and leave 50. 0.9 would give 140 and clamps to 100. -0.3 gives 20.
    std::vector<float> mod (n, 0.1f);
    mod[3] = std::numeric_limits<float>::quiet_NaN();
    mod[4] = std::numeric_limits<float>::infinity();
    mod[5] = 0.9f; // clamps at the top
    mod[6] = -0.3f;
    vo.addSampleModulation (mod.data(), n, 1.0f);
    vo.renderSampleModulation (n);

    EXPECT_EQ (vo.getNumRenderedSamples(), n);
    EXPECT_FLOAT_EQ (vo.getRenderedSample (0), 60.0f);
    EXPECT_FLOAT_EQ (vo.getRenderedSample (3), 50.0f);
    EXPECT_FLOAT_EQ (vo.getRenderedSample (4), 50.0f);
    EXPECT_FLOAT_EQ (vo.getRenderedSample (5), 100.0f);
    EXPECT_FLOAT_EQ (vo.getRenderedSample (6), 20.0f);
    // The extremes record the raw modulation, not the rendered values.
    EXPECT_FLOAT_EQ (vo.modulationMax.load(), 0.9f);
    EXPECT_FLOAT_EQ (vo.modulationMin.load(), -0.3f);
    // One history entry per eight samples of the 64-sample block: 64 / 8 = 8.
    EXPECT_EQ (vo.historyIndex.load(), 8); // every n/8-th sample

    // Rendered once per block.
    vo.addSampleModulation (mod.data(), n, 1.0f);
    vo.renderSampleModulation (n);
    // A second add and render in the same block leaves sample 0 at 60 rather than 70.
    EXPECT_FLOAT_EQ (vo.getRenderedSample (0), 60.0f);

    // Reset empties rendered samples, history and extremes; getRenderedSample then falls back to
    // the plain value 50.
    vo.resetModulation();
    EXPECT_EQ (vo.getNumRenderedSamples(), 0);
    EXPECT_EQ (vo.historyIndex.load(), 0);
    EXPECT_EQ (vo.modulationMax.load(), 0.0f);
    EXPECT_FLOAT_EQ (vo.getRenderedSample (0), 50.0f);
}

TEST_F (ValueObjectTest, BlocksLargerThanPreparedAreModulatedOnlyOverTheCapacity)
{
    ParameterValueObject vo;
    vo.setRangeSet (0, { 0.0f, 1.0f });
    vo.setPlainValue (0.5f, Notify::no);
    vo.setSampleModulation (true);
    // Capacity stays 0 until ensureModulationBuffers, which gives defaultModulationCapacity.
    EXPECT_EQ (vo.getSampleCapacity(), 0) << "no buffers until something links to it";
    vo.ensureModulationBuffers();
    EXPECT_EQ (vo.getSampleCapacity(), ParameterValueObject::defaultModulationCapacity);

    // Grows both the rendered samples and the modulation buffer to 10000.
    vo.prepareModulation (10000);
    ASSERT_EQ (vo.getSampleCapacity(), 10000);
    ASSERT_EQ (vo.getModulationBufferSize(), 10000);

    const int block = 12000;
    std::vector<float> mod ((size_t) block, 0.25f);
    {
        // Inside this scope a block of 12000, over the capacity, must be processed with no heap
        // allocation.
        quenvar::test::AllocationCounter allocations;
        vo.prepareSampleModulation (block);
        vo.addSampleModulation (mod.data(), block, 1.0f);
        vo.renderSampleModulation (block);
        vo.clearModulationBuffer (block);
        vo.addToModulationBuffer (mod.data(), block, 0.5f);
        EXPECT_EQ (allocations.count(), 0);
    }

    EXPECT_EQ (vo.getNumRenderedSamples(), 10000);
    // 0.5 plus 0.25 of the 0 to 1 range gives 0.75, up to sample 9999.
    EXPECT_FLOAT_EQ (vo.getRenderedSample (9999), 0.75f);
    EXPECT_FLOAT_EQ (vo.getRenderedSample (11000), 0.5f); // the excess is unmodulated
    // The modulation buffer gets 0.25 times 0.5 = 0.125 and stays at 10000 samples.
    EXPECT_FLOAT_EQ (vo.getModulationBuffer()[9999], 0.125f);
    EXPECT_EQ (vo.getModulationBufferSize(), 10000);

    // Preparing smaller never shrinks.
    vo.prepareModulation (512);
    EXPECT_EQ (vo.getSampleCapacity(), 10000);
}

TEST_F (ValueObjectTest, WithoutPerSampleModulationNothingIsRendered)
{
    ParameterValueObject vo;
    vo.setPlainValue (0.5f, Notify::no);
    // The flag was never set, so preparing, adding and rendering do nothing and no buffer is made.
    vo.prepareSampleModulation (64);
    const float mod[4] = { 0.1f, 0.1f, 0.1f, 0.1f };
    vo.addSampleModulation (mod, 4, 1.0f);
    vo.renderSampleModulation (4);
    EXPECT_EQ (vo.getNumRenderedSamples(), 0);
    EXPECT_EQ (vo.getSampleCapacity(), 0);
    EXPECT_FLOAT_EQ (vo.getRenderedSample (0), 0.5f);
}

TEST_F (ValueObjectTest, OffsetsArePublishedAndCleared)
{
    ParameterValueObject vo;
    vo.modulationOffset = 0.2f;
    // Publishing copies the offset into the atomic publishedModulationOffset.
    vo.publishModulationOffset();
    EXPECT_FLOAT_EQ (vo.publishedModulationOffset.load(), 0.2f);
    vo.clearModulationBuffer (1); // no buffer yet: only the offset
    EXPECT_EQ (vo.publishedModulationOffset.load(), 0.0f);
    vo.ensureModulationBuffers();
    const float one = 1.0f;
    vo.addToModulationBuffer (&one, 1, 1.0f);
    EXPECT_EQ (vo.getModulationBuffer()[0], 1.0f);
    // With a buffer present, clearing zeroes its samples as well.
    vo.clearModulationBuffer (1);
    EXPECT_EQ (vo.getModulationBuffer()[0], 0.0f);
    EXPECT_FALSE (vo.hasModLinks());
    // hasModLinks follows linkCount directly, so setting it by hand is enough.
    vo.linkCount = 1;
    EXPECT_TRUE (vo.hasModLinks());
}

TEST_F (ValueObjectTest, CopyRangesCopiesAllSetsWhole)
{
    ParameterValueObject a, b;
    a.setRangeSet (0, { 20.0f, 20000.0f, 0.0f, 0.3f });
    a.setRangeSet (2, { -12.0f, 12.0f }, 3, RootKeyChoice::selectable);
    // copyRangesFrom carries skew, root key and availability along with the ranges.
    b.copyRangesFrom (a);
    EXPECT_EQ (b.unquantisedSet.maxRange.end, 20000.0f);
    EXPECT_FLOAT_EQ (b.unquantisedSet.maxRange.skew, 0.3f);
    EXPECT_EQ (b.pitchSet.rootKey, 3);
    EXPECT_TRUE (b.pitchSet.available);
}

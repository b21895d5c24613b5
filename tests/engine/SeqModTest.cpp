// The step sequence: its table, timing, drawing, recording and state.
#include "engine/MySharedData.h"
#include "engine/SeqMod.h"
#include "tests/common/QuenvarTest.h"
#include "tests/engine/TestModule.h"

#include <cmath>

namespace
{
constexpr float rate = 48000.0f;
} // namespace

class SeqModTest : public QuenvarTest
{
protected:
    // The shared data runs at 48 kHz in blocks of 512 at 120 bpm, so a 4/4 measure lasts 96000
    // samples, as the phase tests expect.
    void SetUp() override
    {
        QuenvarTest::SetUp();
        shared = getSharedData();
        shared->setPreparedRate (rate, 512);
        shared->playHead.setBpm (120.0f);
        mod = new SeqMod();
    }

    // The cast holds because SetUp always stores a SeqMod in mod.
    SeqMod& seq() { return *static_cast<SeqMod*> (mod.get()); }

    std::shared_ptr<MySharedData> shared;
    AutoMod::Ptr mod;
};

TEST_F (SeqModTest, StepStartsWithTheirTolerance)
{
    ASSERT_EQ (seq().getTableSize(), 128);
    ASSERT_EQ (seq().stepsParam.getPlainValue(), 16.0f);
    // With 16 steps over 128 entries, each step spans 8 entries: 0.5 is step 8, at entry 64, and
    // 0.99 is step 15, at entry 120. 0.0624999 already counts as step 1 while 0.06 does not, so a
    // position a hair below a boundary takes the next step. 1.0 wraps to entry 0.
    const std::pair<float, int> cases[] = { { 0.0f, 0 }, { 0.0625f, 8 }, { 0.0624999f, 8 }, { 0.06f, 0 }, { 0.5f, 64 }, { 0.99f, 120 }, { 1.0f, 0 } };
    for (const auto& [position, start] : cases)
        EXPECT_EQ (seq().getStepStart (position), start) << position;
}

TEST_F (SeqModTest, FreeRunningCycleAndSyncedPhase)
{
    AutoMod::ModState::Ptr stateHolder (new AutoMod::ModState());
    auto& state = *stateHolder;
    state.sampleCounter = 48000;
    // 48000 samples is half of the 96000-sample measure, and 96000 wraps to 0.
    EXPECT_NEAR (seq().getPhase (state), 0.5f, 1e-6f) << "one measure at 120 bpm in 4/4 lasts 96000 samples";
    state.sampleCounter = 96000;
    EXPECT_NEAR (seq().getPhase (state), 0.0f, 1e-6f);

    // Played: the sample counter advances by the block, the phase with it.
    state.sampleCounter = 0;
    // Ten blocks of 4800 samples make 48000 samples, half a measure, so the shown phase ends at
    // 0.5.
    state.numSamples = 4800;
    for (int b = 0; b < 10; ++b)
        seq().process (&state);
    EXPECT_EQ (state.sampleCounter, 48000u);
    EXPECT_NEAR (state.displayPhase, 0.5f, 1e-6f);

    // Locked to the transport: the phase is the song position in measures, modulo the length.
    seq().syncParam.setPlainValue (1.0f);
    // At 48 kHz and 120 bpm a beat lasts 24000 samples. Six beats are 1.5 measures, so ppq / 4 is
    // 1.5 and its fraction, 0.5, is the expected phase.
    shared->playHead.advance (24000 * 6, rate); // six beats at 120 bpm
    const auto ppq = shared->playHead.getPosition()->getPpqPosition().orFallback (0.0);
    EXPECT_NEAR (seq().getPhase (state), (float) std::fmod (ppq / 4.0, 1.0), 1e-4f);
}

TEST_F (SeqModTest, LinearShapeRunsToTheNextStepAndAmountFlattensIt)
{
    seq().shapeParam.setPlainValue (1.0f);
    seq().destParam.setPlainValue (1.0f);
    // Step 0 is set to 1 and step 1 to -1. With the linear shape, entries 0 to 8 fall evenly from
    // 1 to -1, so entry 4 holds 0.
    seq().fillSteps (0.0f);
    seq().writeValueAt (0.0f, 1.0f);     // step 0
    seq().writeValueAt (0.0625f, -1.0f); // step 1

    const auto table = seq().getSteps();
    for (int d = 0; d <= 8; ++d)
        EXPECT_NEAR (table[(size_t) d], 1.0f - 2.0f * d / 8.0f, 1e-5f) << d;

    // With the amount at 0, updateShapes leaves no ramp: all eight entries of step 0 keep the
    // step's own value, 1.
    seq().amtParam.setPlainValue (0.0f);
    seq().updateShapes();
    const auto flat = seq().getSteps();
    for (int d = 0; d < 8; ++d)
        EXPECT_FLOAT_EQ (flat[(size_t) d], 1.0f) << d;
}

TEST_F (SeqModTest, ExpShapeBendsWithItsExponent)
{
    seq().shapeParam.setPlainValue (4.0f);
    seq().destParam.setPlainValue (1.0f);
    seq().writeValueAt (0.0f, 0.0f);
    seq().writeValueAt (0.0625f, 1.0f);
    const auto table = seq().getSteps();
    // Entry 4 is halfway through step 0, which runs from 0 to 1, so the curve gives 0.5 raised to
    // the exponent.
    EXPECT_NEAR (table[4], std::pow (0.5f, 2.125f), 1e-4f) << "Skew 0: exponent 2.125";
}

TEST_F (SeqModTest, DrawingFillsTheShortWayAcrossTheTableEnd)
{
    seq().shapeParam.setPlainValue (1.0f);
    seq().amtParam.setPlainValue (0.0f);

    struct Case
    {
        float from, to;
        int filled, untouched;
    };
    // From step 14 over the end to step 1, and from step 1 back over the start to step 14.
    const Case cases[] = { { 14.0f / 16.0f, 1.0f / 16.0f, 120, 56 }, { 1.0f / 16.0f, 14.0f / 16.0f, 0, 56 } };

    for (const auto& c : cases)
    {
        // Each case starts from a zeroed table, so an entry left at exactly 0 shows it was not
        // drawn over.
        seq().fillSteps (0.0f);
        seq().setDrawing (true);
        seq().writeValueAt (c.from, -1.0f);
        seq().writeValueAt (c.to, 1.0f);
        seq().setDrawing (false);

        const auto table = seq().getSteps();
        EXPECT_GT (table[(size_t) c.filled], -1.0f) << c.from;
        EXPECT_LT (table[(size_t) c.filled], 1.0f) << c.from;
        EXPECT_NE (table[(size_t) c.filled], 0.0f) << "filled on the way";
        EXPECT_EQ (table[(size_t) c.untouched], 0.0f) << "the long way is left alone";
        // The step that drawing ends on holds exactly the value written there.
        EXPECT_EQ (table[(size_t) seq().getStepStart (c.to)], 1.0f);
    }
}

TEST_F (SeqModTest, PlaysTheTableUnipolarOrBipolar)
{
    seq().fillSteps (-0.5f);
    AutoMod::ModState::Ptr stateHolder (new AutoMod::ModState());
    auto& state = *stateHolder;
    state.numSamples = 256;
    seq().process (&state);
    // At the default range the table value comes out as it is.
    EXPECT_FLOAT_EQ (state.output[100], -0.5f);

    seq().rangeParam.setPlainValue (0.0f);
    seq().process (&state);
    // At range 0 the output is unipolar: -0.5 maps to (−0.5 + 1) / 2 = 0.25.
    EXPECT_FLOAT_EQ (state.output[100], 0.25f);
}

TEST_F (SeqModTest, AutoDataSizesAndDamagedTables)
{
    juce::StringArray sixtyFour;
    for (int i = 0; i < 64; ++i)
        sixtyFour.add (juce::String ((float) i / 64.0f, 4));

    juce::ValueTree tree ("mod");
    tree.setProperty ("autoData", sixtyFour.joinIntoString (" "), nullptr);
    seq().loadState (tree);
    // The table takes its size from the number of stored values, here 64 instead of the default
    // 128.
    ASSERT_EQ (seq().getTableSize(), 64);
    const auto loaded = seq().getSteps();

    // Damaged tables keep the previous one instead of emptying it.
    juce::StringArray huge;
    // One value more than maxTableSize counts as damaged, just as an empty or blank string does.
    for (int i = 0; i < SeqMod::maxTableSize + 1; ++i)
        huge.add ("0.5");
    for (const auto& damaged : { juce::String(), juce::String ("   "), huge.joinIntoString (" ") })
    {
        tree.setProperty ("autoData", damaged, nullptr);
        seq().loadState (tree);
        EXPECT_EQ (seq().getTableSize(), 64) << damaged.length();
        AutoMod::ModState::Ptr stateHolder (new AutoMod::ModState());
        auto& state = *stateHolder;
        state.numSamples = 64;
        // After each damaged load, the table kept from before still plays finite values.
        seq().process (&state);
        for (const auto v : state.output)
            ASSERT_TRUE (std::isfinite (v));
    }

    // Saving writes four decimals with single spaces, and reads back the same.
    juce::ValueTree saved ("mod");
    seq().saveState (saved);
    const auto text = saved.getProperty ("autoData").toString();
    EXPECT_FALSE (text.endsWithChar (' '));
    EXPECT_EQ (juce::StringArray::fromTokens (text, " ", {}).size(), 64);
    // The first value, 0 / 64, is written with four decimals.
    EXPECT_TRUE (text.startsWith ("0.0000 "));
}

TEST_F (SeqModTest, OlderStatesNameTheLengthLen)
{
    juce::ValueTree source ("mod");
    AutoMod::Ptr other (new SeqMod());
    static_cast<SeqMod*> (other.get())->lengthParam.setPlainValue (4.0f);
    other->saveState (source);
    // An older state is built by moving the Length child's properties into a child named Len.
    auto length = source.getChildWithName ("Length");
    ASSERT_TRUE (length.isValid());
    source.removeChild (length, nullptr);
    juce::ValueTree len ("Len");
    len.copyPropertiesFrom (length, nullptr);
    source.appendChild (len, nullptr);

    const auto before = source.getNumChildren();
    seq().loadState (source);
    EXPECT_FLOAT_EQ (seq().lengthParam.getPlainValue(), 4.0f);
    // loadState reads the old name without renaming the child in the tree it was given.
    EXPECT_EQ (source.getNumChildren(), before) << "the tree read is left as it was";
}

TEST_F (SeqModTest, RecordsAParameterRelativeToItsBase)
{
    quenvar::test::TestModule module;
    module.params.add (new MidiParam ("Alpha", juce::NormalisableRange<float> (0.0f, 1.0f)));
    module.setAsMasterProcessor (true);
    module.registerParameters();
    module.prepareToPlay (48000.0, 480);
    module.armToRec = true;
    auto* param = module.params[0];
    // The module has a single parameter, armed for recording and resting at 0.5, its base value.
    param->setNormalisedValue (0.5f, Notify::yes, 0.0);

    param->beginGesture();
    // Starting a gesture while armed creates a SeqMod as the module's first mod, set to bipolar.
    module.parameterGestureChanged (param->getParameterIndex(), true);
    auto* recorder = dynamic_cast<SeqMod*> (module.getMods()[0].get());
    ASSERT_NE (recorder, nullptr);
    EXPECT_TRUE (recorder->recording.load());
    EXPECT_TRUE (recorder->getRecordFlag());
    EXPECT_EQ (recorder->rangeParam.getPlainValue(), 1.0f) << "records bipolar";
    EXPECT_TRUE (param->getValueObject()->isBeingRecorded.load()) << "its widgets show the recording";

    param->setNormalisedValue (0.8f, Notify::yes, 0.0);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 480);
    buffer.clear();
    module.processBlock (buffer, midi);

    auto* state = module.getModStates().getObjectPointer (0);
    const auto written = recorder->getSteps()[(size_t) recorder->getStepStart (state->displayPhase)];
    // 0.8 minus the base of 0.5 gives 0.3, written into the step that the played phase reached.
    EXPECT_NEAR (written, 0.3f, 1e-4f) << "the movement relative to where recording started";

    // Released: the parameter goes back to its base and the sequence replays the movement.
    param->endGesture();
    module.parameterGestureChanged (param->getParameterIndex(), false);
    EXPECT_FALSE (param->getValueObject()->isBeingRecorded.load()) << "the recording gesture ended";
    module.processBlock (buffer, midi);
    // The parameter's return to 0.5 is awaited by pumping rather than checked at once.
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (param->getValue() - 0.5f) < 1e-4f; }));
    recorder->clearLinks();
}

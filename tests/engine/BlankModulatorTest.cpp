/*
 * Checks the base modulator and how a state's output reaches its displays. The cases cover kind
 * names, colour spacing between modulators created one after another, default parameters, and
 * loadState dropping links. A state's output is passed on through pushDisplayValue, and reaches
 * the display queue, the output history and the published last output only once the state has been
 * registered with addState and while it is flagged as display state. readOutputHistory drains the
 * display queue into a ring that keeps the newest values, oldest first.
 */
#include "engine/AutoMod.h"
#include "tests/common/QuenvarTest.h"

class BlankModulatorTest : public QuenvarTest
{
};

TEST_F (BlankModulatorTest, KindNames)
{
    // Indices 0 to 8 each have their own name; 9 and -1 fall back to "MOD", the same name as index
    // 0.
    const std::pair<int, const char*> cases[] = { { 0, "MOD" }, { 1, "LFO" }, { 2, "ENV" }, { 3, "ADSR" }, { 4, "SEQ" }, { 5, "META" }, { 6, "CURVE" }, { 7, "MIDI" }, { 8, "AUDIO" }, { 9, "MOD" }, { -1, "MOD" } };
    for (const auto& [type, name] : cases)
        EXPECT_EQ (ModType::getDisplayName (type), juce::String (name)) << type;
}

TEST_F (BlankModulatorTest, ConsecutiveModulatorsAreATenthOfAHueApart)
{
    AutoMod::Ptr a (new AutoMod()), b (new AutoMod());
    auto difference = b->colour.getHue() - a->colour.getHue();
    // Hue wraps at 1, so going from 0.95 to 0.05 gives -0.9, which the extra 1 turns into the
    // expected 0.1.
    if (difference < 0.0f)
        difference += 1.0f;
    EXPECT_NEAR (difference, 0.1f, 2e-3f);
    EXPECT_FLOAT_EQ (a->colour.getFloatAlpha(), 1.0f);
}

TEST_F (BlankModulatorTest, BlankDefaultsAndDisplayHandOff)
{
    AutoMod::Ptr mod (new AutoMod());
    EXPECT_EQ (mod->getType(), ModType::blank);
    EXPECT_TRUE (mod->enabled.load());
    EXPECT_EQ (mod->syncParam.getPlainValue(), 0.0f);
    EXPECT_EQ (mod->rangeParam.getPlainValue(), 1.0f);
    EXPECT_EQ (mod->loopModeParam.getPlainValue(), 1.0f);
    EXPECT_EQ (mod->displayQueue->fifo.getTotalSize(), 100);

    AutoMod::ModState::Ptr state (new AutoMod::ModState());
    state->output.add (0.25f);
    state->output.add (0.75f);

    // Without registered states nothing reaches the display.
    mod->pushDisplayValue (state.get());
    EXPECT_EQ (mod->displayQueue->getNumReady(), 0);

    mod->addState (state.get());
    // Adding the same state twice must register it only once.
    mod->addState (state.get());
    EXPECT_EQ (mod->states.size(), 1);
    mod->pushDisplayValue (state.get());
    ASSERT_EQ (mod->displayQueue->getNumReady(), 1);
    float value = 0.0f;
    mod->displayQueue->read (&value, 1);
    // Only the last output value of the state, 0.75 and not 0.25, enters the queue, and the pushed
    // state becomes currentState.
    EXPECT_EQ (value, 0.75f);
    EXPECT_EQ (mod->currentState.get(), state.get());

    // A registered state that is no longer the display state is expected to push nothing.
    state->isDisplayState = false;
    mod->pushDisplayValue (state.get());
    EXPECT_EQ (mod->displayQueue->getNumReady(), 0);

    mod->removeState (state.get());
    EXPECT_TRUE (mod->states.isEmpty());
}

TEST_F (BlankModulatorTest, LoadingStateDropsLinks)
{
    AutoMod::Ptr mod (new AutoMod());
    MidiParam target ("Target", juce::NormalisableRange<float> (0.0f, 1.0f));
    mod->links.add ({ &target, 0.5f });
    // Even an empty tree clears the links.
    mod->loadState (juce::ValueTree ("mod0"));
    EXPECT_TRUE (mod->links.isEmpty());
}

TEST_F (BlankModulatorTest, OutputHistoryKeepsTheLastSeventyValuesOldestFirst)
{
    AutoMod::Ptr mod (new AutoMod());
    AutoMod::ModState::Ptr state (new AutoMod::ModState());
    mod->addState (state.get());
    const auto push = [&] (float v) {
        state->setLastOutput (v);
        mod->pushDisplayValue (state.get());
    };

    // Two values wait in the queue; a third lets the history take all three.
    push (1.0f);
    push (2.0f);
    auto history = mod->readOutputHistory();
    // With only two values waiting nothing is moved, so the newest slot of the history still reads
    // 0.
    EXPECT_EQ (history.back(), 0.0f) << "at most 2 waiting: nothing is moved";
    push (3.0f);
    history = mod->readOutputHistory();
    // The third push lets all three move: the last three slots hold 1, 2 and 3, and the queue is
    // left empty.
    EXPECT_EQ (history[AutoMod::outputHistorySize - 3], 1.0f);
    EXPECT_EQ (history[AutoMod::outputHistorySize - 1], 3.0f);
    EXPECT_EQ (mod->displayQueue->fifo.getNumReady(), 0);

    // More than the ring holds: the oldest surplus goes, the order stays.
    for (int i = 0; i < 95; ++i)
        push ((float) (100 + i));
    history = mod->readOutputHistory();
    // The pushes of 100 through 194 overflow the ring. With a history size N, slot 0 holds 195 − N
    // and the last slot holds 194.
    for (int i = 0; i < AutoMod::outputHistorySize; ++i)
        EXPECT_EQ (history[(size_t) i], (float) (100 + 95 - AutoMod::outputHistorySize + i)) << i;
}

TEST_F (BlankModulatorTest, TheLastOutputIsPublishedForEditors)
{
    AutoMod::Ptr mod (new AutoMod());
    AutoMod::ModState::Ptr state (new AutoMod::ModState());
    mod->addState (state.get());
    state->inputLevel = 0.3f;
    state->setLastOutput (-0.4f);
    mod->pushDisplayValue (state.get());
    EXPECT_EQ (mod->getDisplayValues().lastOutput.load(), -0.4f);
    // rawLevel publishes the state's inputLevel next to its last output.
    EXPECT_EQ (mod->getDisplayValues().rawLevel.load(), 0.3f);

    // A state that is not the display state publishes nothing.
    state->isDisplayState = false;
    state->setLastOutput (0.9f);
    mod->pushDisplayValue (state.get());
    // The last output published before the flag was cleared remains in place.
    EXPECT_EQ (mod->getDisplayValues().lastOutput.load(), -0.4f);
}

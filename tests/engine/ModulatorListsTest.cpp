// The module's modulator lists, their per-block run on the audio thread, link application and
// parameter recording.
#include "editor/ToggleModLink.h"
#include "engine/AudioMod.h"
#include "engine/EnvFollMod.h"
#include "engine/MetaMod.h"
#include "engine/MySharedData.h"
#include "engine/SeqMod.h"
#include "engine/WaveGenMod.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/QuenvarTest.h"
#include "tests/engine/TestModule.h"

#include <functional>
#include <thread>

using quenvar::test::TestModule;

namespace
{
/** A modulator of a given kind whose every output sample is a constant. */
class ConstantMod : public AutoMod
{
public:
    // The inherited type field is what link application and publishing check, so setting it here
    // lets a constant source pose as a blank, audio, LFO or other kind and be skipped or used as
    // that kind would be.
    ConstantMod (int kind, float v) : value (v) { type = kind; }

    // Writes the same value into every sample, looping to the count that resizeOutput returns
    // rather than to numSamples itself. With numSamples 64 and value 0.8, all 64 samples read 0.8,
    // so any sample of a linked target's buffer shows value times scalar.
    void process (ModState* state) override
    {
        const auto n = state->resizeOutput (state->numSamples);
        for (int i = 0; i < n; ++i)
            state->output.setUnchecked (i, value);
    }

    // The constant each sample carries; the cases below multiply it by a link's scalar, e.g. 0.8
    // with scalar 0.5 gives 0.4.
    float value;
};

// Builds a fresh module per call with one extra parameter, "Alpha", set as master, parameters
// registered, effectGain at 1 and prepared at 48 kHz. Parameters are added before
// registerParameters and prepareToPlay comes last. The unique_ptr gives each test its own module,
// so no state carries over between tests.
std::unique_ptr<TestModule> makePreparedMaster (int blockSize = 256)
{
    auto module = std::make_unique<TestModule>();
    module->params.add (new MidiParam ("Alpha", juce::NormalisableRange<float> (0.0f, 1.0f)));
    module->setAsMasterProcessor (true);
    module->registerParameters();
    module->effectGain = 1.0f;
    module->prepareToPlay (48000.0, blockSize);
    return module;
}

// Runs whole blocks on the calling thread with both channels held at a constant level and an empty
// MIDI buffer. A new AudioBuffer is made for every block, so tests that count allocations build
// their buffers up front and call processBlock themselves instead.
void runBlocks (InternalPlugin& module, int blocks, int blockSize = 256, float level = 0.5f)
{
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), level, blockSize);
        module.processBlock (buffer, midi);
    }
}

/** The module's own "Mix" parameter, which every test module has. */
MidiParam& mixOf (InternalPlugin& module) { return module.getMixParam(); }
} // namespace

// Empty fixture; any shared setup comes from QuenvarTest.
class ModulatorListsTest : public QuenvarTest
{
};

// A fresh master holds exactly one blank modulator paired with one state. With nothing else to do,
// blocks leave that state untouched; adding a meta knob gives the block work, and the same state
// then runs.
TEST_F (ModulatorListsTest, ALoneBlankModulatorDoesNoWork)
{
    auto module = makePreparedMaster();
    ASSERT_EQ (module->getMods().size(), 1);
    ASSERT_EQ (module->getModStates().size(), 1);
    // The raw pointer is held across the blocks and the addMetaMod call below, so the test also
    // shows the state object is kept in place rather than replaced.
    auto* state = module->getModStates().getObjectPointer (0);

    runBlocks (*module, 4);
    EXPECT_EQ (state->numSamples, 0) << "no modulator ran";
    EXPECT_TRUE (state->output.isEmpty());

    // Once there is work, the same state runs.
    module->addMetaMod();
    runBlocks (*module, 1);
    // 256 host samples per block become 512 in the state.
    EXPECT_EQ (state->numSamples, 512) << "oversampled master: twice the host block";
}

// addMod refuses meta, midi and the out-of-range values 9 and -1, returning nullptr and leaving
// the list at its single blank modulator. Each accepted kind is appended at the end with a new
// state appended alongside, so index i of the modulator list always pairs with index i of the
// state list.
TEST_F (ModulatorListsTest, AddModConstructsEveryKindAndRefusesMetaAndMidi)
{
    auto module = makePreparedMaster();
    for (const int type : { (int) ModType::meta, (int) ModType::midi, 9, -1 })
    {
        EXPECT_EQ (module->addMod (type), nullptr) << type;
        EXPECT_EQ (module->getMods().size(), 1) << type;
    }

    for (const auto type : { ModType::blank, ModType::lfo, ModType::env, ModType::adsr, ModType::seq, ModType::curve, ModType::audio })
    {
        auto* mod = module->addMod (type);
        ASSERT_NE (mod, nullptr) << type;
        EXPECT_EQ (mod->getType(), type);
        EXPECT_EQ (module->getMods().getLast().get(), mod);
        EXPECT_EQ (module->getModStates().size(), module->getMods().size()) << "states stay paired";
        // The pairing is two-way: the modulator's own states set holds the state the module
        // appended for it.
        EXPECT_TRUE (mod->states.contains (module->getModStates().getLast().get()));
    }

    // The last kind added is audio; it comes with two sources, the second one the sidechain.
    auto* audio = dynamic_cast<AudioMod*> (module->getMods().getLast().get());
    ASSERT_NE (audio, nullptr);
    ASSERT_EQ (audio->getSources().size(), 2);
    EXPECT_EQ (audio->getSources()[1].id, "sidechain");
}

TEST_F (ModulatorListsTest, RemovingTheLastModulatorLeavesABlankOneAndZeroesItsTargets)
{
    auto module = makePreparedMaster();
    module->removeMod (0); // the constructor's blank one; one is always kept
    ASSERT_EQ (module->getMods().size(), 1);
    module->setModType (0, ModType::lfo);
    auto* lfo = module->getMods().getFirst().get();
    auto& target = mixOf (*module);
    // Only with takesBlockModulation set does the LFO's output reach modulationOffset, which the
    // checks after the blocks read.
    target.takesBlockModulation = true;
    lfo->addLink (&target, 1.0f);
    EXPECT_EQ (target.getValueObject()->linkCount.load(), 1);

    // Twenty blocks give the LFO time to move away from zero, so the offset is expected to be
    // non-zero before removal.
    runBlocks (*module, 20);
    EXPECT_NE (target.getValueObject()->modulationOffset.load(), 0.0f);

    // Removing the only modulator swaps in a blank one with no links; the link count and both
    // offsets are zeroed right away on the calling thread, before any further block runs.
    module->removeMod (0);
    ASSERT_EQ (module->getMods().size(), 1);
    EXPECT_EQ (module->getMods().getFirst()->getType(), ModType::blank);
    EXPECT_EQ (module->getMods().getFirst()->getNumLinks(), 0);
    EXPECT_EQ (target.getValueObject()->linkCount.load(), 0);
    EXPECT_EQ (target.getValueObject()->modulationOffset.load(), 0.0f);
    EXPECT_EQ (target.getValueObject()->publishedModulationOffset.load(), 0.0f);

    // Later blocks must not bring the offset back.
    runBlocks (*module, 3);
    EXPECT_EQ (target.getValueObject()->modulationOffset.load(), 0.0f);
}

// setModType with the kind a modulator already has does nothing and sends no change message. A
// kind addMod refuses turns the modulator into a blank one that moves to the end of the list,
// taking the replaced modulator's state with it, while the others shift down by one.
TEST_F (ModulatorListsTest, SetModTypeReplacesMovesStatesAndSkipsSameType)
{
    auto module = makePreparedMaster();
    module->addMod (ModType::lfo);
    module->addMod (ModType::env);
    ASSERT_EQ (module->getMods().size(), 3);

    // Counts change broadcasts from the module, which arrive through the message loop.
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } counter;
    // The additions' own message comes through the message loop, late on a busy machine: it is
    // awaited and not counted.
    module->addChangeListener (&counter);
    // Waits up to 5000 ms for the message the two addMod calls caused, then pumps a little more
    // and resets the count so only later changes are counted.
    pumpUntil ([&counter] { return counter.count > 0; }, 5000);
    pumpFor (50);
    counter.count = 0;

    // Index 1 already holds an LFO.
    module->setModType (1, ModType::lfo);
    pumpFor (50);
    EXPECT_EQ (counter.count, 0) << "the same kind changes nothing";

    // Kind 7 on index 0 of three: a blank modulator at the end, its state with it.
    auto* firstState = module->getModStates().getObjectPointer (0);
    auto* lfo = module->getMods()[1].get();
    module->setModType (0, ModType::midi);
    pumpUntil ([&counter] { return counter.count > 0; }, 5000);
    pumpFor (50);
    EXPECT_EQ (counter.count, 1);
    ASSERT_EQ (module->getMods().size(), 3);
    // The LFO was at index 1 and moves to 0 once index 0 is taken out and its replacement goes to
    // the end.
    EXPECT_EQ (module->getMods()[0].get(), lfo);
    EXPECT_EQ (module->getMods()[2]->getType(), ModType::blank);
    EXPECT_EQ (module->getModStates().getObjectPointer (2), firstState);
    // The pairing of modulator i with state i still holds after the move.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (module->getMods()[i]->states.contains (module->getModStates()[i].get())) << i;

    module->removeChangeListener (&counter);
}

// linkCount on the target's value object is kept in step through addLink, toggleModLink,
// removeLink, loadState, setModType, setNumMods and removeMod. Modulator list here: blank at 0, a
// at 1, b at 2.
TEST_F (ModulatorListsTest, LinkCountsFollowEveryWayLinksComeAndGo)
{
    auto module = makePreparedMaster();
    auto& target = mixOf (*module);
    const auto count = [&target] { return target.getValueObject()->linkCount.load(); };

    auto* a = module->addMod (ModType::lfo);
    auto* b = module->addMod (ModType::seq);
    a->addLink (&target, 0.5f);
    a->addLink (&target, 0.2f);
    // A shift toggle on a modulator with no link to the target adds one: two links from a plus one
    // from b make 3.
    toggleModLink (&target, b, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (count(), 3);

    toggleModLink (&target, b, juce::ModifierKeys::shiftModifier); // a non-zero link goes
    EXPECT_EQ (count(), 2);

    // Drops a's first link (scalar 0.5), leaving its 0.2 link.
    a->removeLink (0);
    EXPECT_EQ (count(), 1);

    // Loading an empty "mod" tree takes a's last link, so the count goes from 1 to 0.
    a->loadState (juce::ValueTree ("mod")); // loading drops links
    EXPECT_EQ (count(), 0);

    b->addLink (&target, 1.0f);
    // b sits at index 2; replacing it with a curve takes its one link away.
    module->setModType (2, ModType::curve); // replaced with its links
    EXPECT_EQ (count(), 0);

    module->getMods()[2]->addLink (&target, 1.0f);
    // Cuts the list to its first modulator, taking the curve at index 2 and its link with it.
    module->setNumMods (1); // cut off by the state reader
    EXPECT_EQ (count(), 0);

    // The lone remaining modulator links, then is removed; its blank replacement has no links.
    module->getMods()[0]->addLink (&target, 1.0f);
    module->removeMod (0);
    EXPECT_EQ (count(), 0);

    module->getMods()[0]->removeLink (5); // out of range: nothing
    EXPECT_EQ (count(), 0);
}

TEST_F (ModulatorListsTest, BlocksOfChangingLengthNeverAllocate)
{
    // Hosts hand blocks of changing length (the end of a loop, a split at an automation point):
    // a shorter block must not give back the states' reserved room, or the next longer one
    // allocates on the audio thread.
    auto module = makePreparedMaster (512);
    // Five kinds each linked to Mix at 0.1, plus a meta knob, so both lists and every stateful
    // kind run in each block.
    for (const int kind : { ModType::lfo, ModType::env, ModType::adsr, ModType::seq, ModType::curve })
        module->addMod (kind)->addLink (&mixOf (*module), 0.1f);
    module->addMetaMod()->addLink (&mixOf (*module), 0.1f);

    // MIDI room and the 512-sample channel storage are made before any counting starts.
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    juce::AudioBuffer<float> buffer (2, 512);
    std::int64_t allocations = 0;
    for (int round = 0; round < 4; ++round)
    {
        for (const int n : { 512, 37, 512, 1, 300, 512 })
        {
            // Refers to the outer buffer's channel memory with n samples, so each block reuses the
            // same storage with only its length changing.
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.6f, n);
            const quenvar::test::AllocationCounter counter;
            module->processBlock (block, midi);
            // Round 0 is left out so each state's first growth to 512 is not counted; rounds 1 to
            // 3, 18 blocks alternating long and short lengths, must allocate nothing.
            if (round > 0)
                allocations += counter.count();
        }
    }
    EXPECT_EQ (allocations, 0);

    for (auto* list : { &module->getMods(), &module->getMetaMods() })
        for (auto* mod : *list)
            mod->clearLinks();
}

// Drives applyModLinks directly on hand-built lists, with no module, to check which links add to a
// target's block sum and buffer.
TEST_F (ModulatorListsTest, LinkApplicationSumsAndSkips)
{
    MidiParam target ("T", juce::NormalisableRange<float> (0.0f, 1.0f));
    target.takesBlockModulation = true;
    // Preparing for 64 samples alone does not create the modulation buffer; the first link applied
    // does.
    target.getValueObject()->prepareModulation (64);
    auto* vo = target.getValueObject();
    EXPECT_EQ (vo->getModulationBufferSize(), 0) << "nothing links to it yet";

    // Copy lists pair a modulator with its state by index, as the module's own lists do.
    InternalPlugin::ModCopyList mods;
    InternalPlugin::ModStateCopyList states;
    // Each call makes a constant modulator linked to the target, runs its process once into a
    // 64-sample state so its output is ready, then appends both at matching indices.
    const auto add = [&] (int kind, float value, float scalar, bool enabled = true) {
        AutoMod::Ptr mod (new ConstantMod (kind, value));
        mod->enabled = enabled;
        mod->addLink (&target, scalar);
        AutoMod::ModState::Ptr state (new AutoMod::ModState());
        state->numSamples = 64;
        mod->process (state.get());
        mods.add (mod);
        states.add (state);
    };

    struct Case
    {
        const char* what;
        int kind;
        float value, scalar;
        bool enabled;
        float expectedSum;
    };
    // A case adds value times scalar only for an enabled modulator of a kind other than blank and
    // audio: 0.8 times 0.5 gives 0.4, while a scalar of 0, a disabled modulator, kind blank or
    // kind audio each leave 0.
    const Case cases[] = {
        { "scalar 0 changes nothing", ModType::lfo, 0.8f, 0.0f, true, 0.0f },
        { "a disabled modulator is skipped", ModType::lfo, 0.8f, 1.0f, false, 0.0f },
        { "kind 0 is skipped", ModType::blank, 0.8f, 1.0f, true, 0.0f },
        { "kind 8 is skipped", ModType::audio, 0.8f, 1.0f, true, 0.0f },
        { "one link", ModType::lfo, 0.8f, 0.5f, true, 0.4f },
    };

    for (const auto& c : cases)
    {
        mods.clear();
        states.clear();
        // The same target serves every case, so its buffer and sum are reset first.
        vo->clearModulationBuffer (64);
        vo->blockModulationSum = 0.0f;
        // Taken before the link is applied; a target nothing drives keeps this colour.
        const auto colour = target.getColour();
        add (c.kind, c.value, c.scalar, c.enabled);
        applyModLinks (mods, states, 64);
        EXPECT_FLOAT_EQ (vo->blockModulationSum.load(), c.expectedSum) << c.what;
        // A link creates the buffer at its default capacity even when the case contributes
        // nothing.
        ASSERT_EQ (vo->getModulationBufferSize(), ParameterValueObject::defaultModulationCapacity) << "made by the link";
        // With constant output every sample holds the sum, so sample 10 stands for all of them.
        EXPECT_FLOAT_EQ (vo->getModulationBuffer()[10], c.expectedSum) << c.what;
        if (c.expectedSum == 0.0f)
        {
            EXPECT_EQ (target.getColour(), colour) << c.what;
        }
        // Clears the link so the next case starts with no modulator reaching the target.
        mods.getFirst()->clearLinks();
    }

    // Two links of one modulator to one target, and a second modulator, add up.
    mods.clear();
    states.clear();
    vo->clearModulationBuffer (64);
    vo->blockModulationSum = 0.0f;
    // Value 0.5 with this link at 0.5 and a second link at 0.5 gives 0.25 plus 0.25; the sequence
    // adds -0.25 at scalar 1, for a total of 0.25.
    add (ModType::lfo, 0.5f, 0.5f);
    mods.getFirst()->addLink (&target, 0.5f);
    add (ModType::seq, -0.25f, 1.0f);
    applyModLinks (mods, states, 64);
    EXPECT_FLOAT_EQ (vo->blockModulationSum.load(), 0.25f);
    EXPECT_FLOAT_EQ (vo->getModulationBuffer()[63], 0.25f);

    // The next block blends the colour toward the driving modulators' colours, allocating nothing.
    vo->blockModulationSum = 0.0f;
    vo->clearModulationBuffer (64);
    // Black makes any blend toward the modulators' colours show as a rise in brightness.
    target.setColour (juce::Colours::black);
    {
        // The counter is scoped to just the one applyModLinks call.
        const quenvar::test::AllocationCounter counter;
        applyModLinks (mods, states, 64);
        EXPECT_EQ (counter.count(), 0);
    }
    EXPECT_FLOAT_EQ (vo->blockModulationSum.load(), 0.25f);
    EXPECT_GT (target.getColour().getBrightness(), 0.1f) << "moved toward the modulators' colours";
    EXPECT_TRUE (target.getColour().isOpaque());

    // A state whose output is shorter than the block is extended with zeros.
    vo->blockModulationSum = 0.0f;
    // Only the first modulator and its state stay; its output is cut to 10 samples, and link
    // application must grow it back to the 64-sample block.
    states[0]->output.resize (10);
    states.remove (1);
    mods.remove (1);
    applyModLinks (mods, states, 64);
    EXPECT_EQ (states[0]->output.size(), 64);
    EXPECT_FLOAT_EQ (vo->blockModulationSum.load(), 0.0f);

    for (auto* m : mods)
        m->clearLinks();
}

// publishBlockModulation copies a target's blockModulationSum into modulationOffset only for links
// of enabled modulators that are neither blank nor audio.
TEST_F (ModulatorListsTest, PublishingSkipsDisabledBlankAndAudioModulators)
{
    auto module = makePreparedMaster();
    auto& target = mixOf (*module);
    target.takesBlockModulation = true;

    for (const auto& [kind, enabled, publishes] : { std::tuple { ModType::lfo, true, true }, { ModType::lfo, false, false }, { ModType::blank, true, false }, { ModType::audio, true, false } })
    {
        AutoMod::Ptr mod (new ConstantMod (kind, 1.0f));
        mod->enabled = enabled;
        mod->addLink (&target, 1.0f);
        // No block runs here to refresh the modulator's audio-side copy of its links, so the test
        // refreshes it directly.
        mod->refreshAudioLinks();
        InternalPlugin::ModCopyList list;
        list.add (mod);

        // The offset starts at 0 and the sum at 0.25, so a publish shows as 0.25 and a skip leaves
        // 0.
        target.getValueObject()->modulationOffset = 0.0f;
        target.getValueObject()->blockModulationSum = 0.25f;
        module->publishBlockModulation (list);
        EXPECT_EQ (target.getValueObject()->modulationOffset.load(), publishes ? 0.25f : 0.0f) << kind << enabled;
        mod->clearLinks();
    }
}

// The block takes a new copy of the modulator list only when it can get the list's lock; while
// another thread holds it, the copy it already has keeps running.
TEST_F (ModulatorListsTest, WhileAListIsLockedTheBlockRunsThePreviousCopy)
{
    auto module = makePreparedMaster();
    auto& target = mixOf (*module);
    auto* first = module->addMod (ModType::lfo);
    first->addLink (&target, 1.0f);
    runBlocks (*module, 2);

    // Index 1 is the LFO's state; index 0 belongs to the constructor's blank modulator.
    auto* firstState = module->getModStates().getObjectPointer (1);
    const auto before = firstState->sampleCounter;
    EXPECT_GT (before, 0u);

    std::atomic<bool> locked { false }, release { false };
    AutoMod* second = nullptr;
    // Holds the list lock until release is set, sleeping in 1 ms steps.
    std::thread holder ([&] {
        const juce::ScopedLock sl (module->getMods().getLock());
        locked = true;
        while (! release)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });
    // Blocks start only once the lock is really held.
    while (! locked)
        std::this_thread::yield();

    // The copy cannot be refreshed while the list is locked: the old one keeps running.
    runBlocks (*module, 2);
    EXPECT_GT (firstState->sampleCounter, before);

    release = true;
    holder.join();

    // With the lock free, a new modulator is added; its state has not run yet, and it begins
    // counting samples after the next block takes a new copy.
    second = module->addMod (ModType::lfo);
    auto* secondState = module->getModStates().getObjectPointer (2);
    EXPECT_EQ (secondState->sampleCounter, 0u);
    runBlocks (*module, 1);
    EXPECT_GT (secondState->sampleCounter, 0u) << "picked up at a later block";
    EXPECT_NE (second, nullptr);
}

// A removed modulator is kept alive by the module's release pool, so the audio thread's copy
// dropping its reference never frees it there; releaseUnused on the message thread frees it.
TEST_F (ModulatorListsTest, RemovedModulatorsAreNeverDestroyedOnTheAudioThread)
{
    auto module = makePreparedMaster();
    auto* lfo = module->addMod (ModType::lfo);
    juce::WeakReference<AutoMod> weak (lfo);
    runBlocks (*module, 1); // the audio copy now holds it

    // Index 1 is the LFO; the module's own list lets go of it here.
    module->removeMod (1);
    EXPECT_NE (weak.get(), nullptr) << "the pool and the audio copy hold it";

    // The blocks run on a separate thread so dropping the copy's reference happens off the test's
    // thread.
    std::thread audio ([&] { runBlocks (*module, 2); }); // refreshes the copy, dropping its reference
    audio.join();
    EXPECT_NE (weak.get(), nullptr) << "the audio thread did not release the last reference";

    // releaseUnused returns how many objects it let go of; at least the LFO must be among them.
    EXPECT_GT (module->getReleasePool().releaseUnused(), 0);
    EXPECT_EQ (weak.get(), nullptr) << "released on the message thread";
}

TEST_F (ModulatorListsTest, AModulatorWhoseControlsAreLinkedStaysUntilTheAudioCopiesLetGoOfThem)
{
    // One modulator links to another's own controls; the second one is removed (or retyped)
    // while the audio thread's copy of the first one's links still reaches them. Destroying it
    // then would leave the audio thread reading a parameter that is gone.
    for (const auto retype : { false, true })
    {
        // A fresh module for each pass; LFOs land at indices 1 and 2.
        auto module = makePreparedMaster();
        auto* lfo = dynamic_cast<WaveGenMod*> (module->addMod (ModType::lfo));
        auto* linked = dynamic_cast<WaveGenMod*> (module->addMod (ModType::lfo));
        ASSERT_NE (lfo, nullptr);
        ASSERT_NE (linked, nullptr);
        juce::WeakReference<AutoMod> weak (linked);
        // Two links go to the second LFO's own frequency and range parameters, one to the module's
        // Mix.
        lfo->addLink (&linked->freqParam, 0.5f);
        lfo->addLink (&linked->rangeParam, 0.5f);
        lfo->addLink (&mixOf (*module), 0.25f);
        runBlocks (*module, 2); // the audio copy of the links now reaches the second one's controls

        // Index 2 is the linked LFO; retyping replaces it just as removal takes it away.
        if (retype)
            module->setModType (2, ModType::env);
        else
            module->removeMod (2);
        runBlocks (*module, 2); // the list copy lets go of it; the links copy still reaches it

        // The release pool must still keep the replaced modulator, because the audio copy of the
        // first LFO's links reaches its parameters; the first LFO's own link list already holds
        // only the Mix link.
        module->getReleasePool().releaseUnused();
        ASSERT_NE (weak.get(), nullptr) << "kept while the audio copy of the links reaches its controls; retype " << retype;
        ASSERT_EQ (lfo->getNumLinks(), 1) << "the links to its controls went";
        EXPECT_EQ (lfo->getLinks()[0].target.get(), &mixOf (*module));

        // After this block the audio copy holds one link, nothing reaches the old modulator any
        // more, and releaseUnused frees it.
        runBlocks (*module, 1); // the audio copy takes the changed links
        EXPECT_EQ (lfo->getNumAudioLinks(), 1);
        EXPECT_GT (module->getReleasePool().releaseUnused(), 0);
        EXPECT_EQ (weak.get(), nullptr) << "released once nothing reaches it";
        // Blocks still run once it is gone.
        runBlocks (*module, 2);
        lfo->clearLinks();
    }
}

TEST_F (ModulatorListsTest, ALinkWhoseTargetIsGoneIsLetGoOffTheAudioThread)
{
    // A link to a parameter outside the module (another modulator's, say) whose parameter goes
    // and whose link is then removed: only the audio thread's copy of the links still refers to
    // the link's weak-reference holder when the next block runs.
    auto module = makePreparedMaster();
    auto* lfo = module->addMod (ModType::lfo);
    // A parameter owned by the test, not the module.
    auto stranger = std::make_unique<MidiParam> ("Stranger", juce::NormalisableRange<float> (0.0f, 1.0f));
    lfo->addLink (stranger.get(), 0.5f);
    lfo->addLink (&mixOf (*module), 0.25f);
    runBlocks (*module, 2); // the audio copy of the links now holds both

    // The parameter is destroyed first, then its link (index 0) is removed, so the audio copy of
    // the links is the last thing referring to that link's weak-reference holder.
    stranger.reset();
    lfo->removeLink (0);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize (256);
    // Preset to -1, so 0 can only come from the audio thread's counts.
    std::int64_t allocations = -1, deallocations = -1;
    std::thread audio ([&] {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, 256);
        const quenvar::test::AllocationCounter counter;
        // The counter spans this one processBlock, during which the copy of the links is replaced.
        module->processBlock (buffer, midi); // refreshes the copy of the links
        allocations = counter.count();
        deallocations = counter.deallocations();
    });
    audio.join();
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (deallocations, 0) << "the audio thread let go of the last reference to a link's holder";
    // The audio copy now holds only the Mix link.
    EXPECT_EQ (lfo->getNumAudioLinks(), 1) << "the block took the changed links";
    EXPECT_EQ (lfo->getAudioLinks()[0].target.get(), &mixOf (*module));
}

// getRecordingMod for a target first looks for a modulator already recording that target, then
// converts the first blank one, and only then appends a new sequence; it links the target at
// scalar 1. Lists here: blank at 0, LFO at 1, blank at 2.
TEST_F (ModulatorListsTest, RecordingReusesItsSequenceAndConvertsTheFirstBlankOne)
{
    auto module = makePreparedMaster();
    MidiParam a ("A", juce::NormalisableRange<float> (0.0f, 1.0f));
    MidiParam b ("B", juce::NormalisableRange<float> (0.0f, 1.0f));
    module->addMod (ModType::lfo);
    module->addMod (ModType::blank);

    auto* recorder = module->getRecordingMod (ModType::seq, &a);
    ASSERT_NE (recorder, nullptr);
    EXPECT_EQ (module->getMods()[0].get(), recorder) << "the first blank modulator is converted";
    EXPECT_EQ (recorder->getType(), ModType::seq);
    EXPECT_EQ (recorder->recordTarget.get(), &a);
    ASSERT_EQ (recorder->getNumLinks(), 1);
    EXPECT_EQ (recorder->getLinks()[0].scalar, 1.0f);

    // The same target returns the same recorder and adds no second link.
    EXPECT_EQ (module->getRecordingMod (ModType::seq, &a), recorder);
    EXPECT_EQ (recorder->getNumLinks(), 1);

    // A new target takes the remaining blank at index 2, and asking again for it returns that one.
    auto* other = module->getRecordingMod (ModType::seq, &b);
    EXPECT_EQ (other, module->getMods()[2].get());
    auto* third = module->getRecordingMod (ModType::seq, &b);
    EXPECT_EQ (third, other);

    MidiParam c ("C", juce::NormalisableRange<float> (0.0f, 1.0f));
    // No blank modulator is left, so a fourth modulator is appended.
    auto* added = module->getRecordingMod (ModType::seq, &c);
    EXPECT_EQ (module->getMods().size(), 4) << "no blank one left: a new sequence";
    EXPECT_EQ (added, module->getMods().getLast().get());

    for (auto* mod : module->getMods())
        mod->clearLinks();
}

// With arm-to-record on, a gesture start reported off the message thread is handed to the message
// thread; the modulator list changes only after the message loop runs.
TEST_F (ModulatorListsTest, ArmToRecordFromAnotherThreadIsHandedToTheMessageThread)
{
    auto module = makePreparedMaster();
    module->armToRec = true;
    auto* param = module->params[0];
    ASSERT_NE (param, nullptr);
    const auto index = param->getParameterIndex();

    std::thread other ([&] { module->parameterGestureChanged (index, true); });
    other.join();
    EXPECT_EQ (module->getMods()[0]->getType(), ModType::blank) << "nothing changed off the message thread";

    // Once pumped, index 0 (the blank one) becomes a sequence that is recording, with one link to
    // the touched parameter.
    EXPECT_TRUE (pumpUntil ([&] { return module->getMods()[0]->getType() == ModType::seq; }));
    auto* seq = dynamic_cast<SeqMod*> (module->getMods()[0].get());
    ASSERT_NE (seq, nullptr);
    EXPECT_TRUE (seq->recording.load());
    EXPECT_EQ (seq->getNumLinks(), 1);

    // Touching it again reuses the sequence and keeps one link at 1.0.
    module->parameterGestureChanged (index, false);
    module->parameterGestureChanged (index, true);
    EXPECT_EQ (module->getMods().size(), 1);
    ASSERT_EQ (seq->getNumLinks(), 1);
    EXPECT_EQ (seq->getLinks()[0].scalar, 1.0f);
    seq->clearLinks();
}

TEST_F (ModulatorListsTest, ARecordingRequestFromAnotherThreadMarksOnlyAGestureStillHeld)
{
    // The editor's own gesture flag stays set throughout, as it does on a thread that ends a
    // gesture: the host hears the end first, and the flag clears after it.
    struct Case
    {
        const char* what;
        bool endsBeforeTheRequestArrives;
        bool recorded;
    };
    // Whether the gesture ended on the other thread before the handed-over request runs decides if
    // a recording starts.
    const Case cases[] = {
        { "ended before its request arrived", true, false },
        { "still held when its request arrived", false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto module = makePreparedMaster();
        module->armToRec = true;
        auto* param = module->params[0];
        auto* valueObject = param->getValueObject();
        const auto index = param->getParameterIndex();
        // Sets the editor's gesture flag on the value object, left set through the whole case.
        valueObject->beginGesture();

        // Reports the start, and in the first case also the end, from a thread other than the
        // message thread.
        std::thread other ([&] {
            module->parameterGestureChanged (index, true);
            if (c.endsBeforeTheRequestArrives)
                module->parameterGestureChanged (index, false);
        });
        other.join();
        // 200 ms of pumping lets the handed-over request run.
        pumpFor (200);

        EXPECT_EQ (valueObject->isBeingRecorded.load(), c.recorded);
        EXPECT_EQ (module->getMods()[0]->getType() == ModType::seq, c.recorded) << "a recording starts only for a held gesture";

        // The end is reported on the message thread, then the flag is cleared; only then must the
        // mark be gone.
        module->parameterGestureChanged (index, false);
        valueObject->setGestureFlag (false);
        EXPECT_FALSE (valueObject->isBeingRecorded.load()) << "the end clears the mark";
        for (auto* mod : module->getMods())
            mod->clearLinks();
    }
}

// In live mode the module's power follows whether any control is held: on while one is, off when
// none is.
TEST_F (ModulatorListsTest, GesturesReportedOnSeveralThreadsAtOnceLeaveLiveModeAndMarksInLine)
{
    // A host's thread presses and releases one control while the editor does the same with
    // another, live mode and arm-to-record on. Off the message thread nothing allocates; once
    // both have let go the module is off again and nothing shows a recording.
    auto module = std::make_unique<TestModule>();
    for (auto* name : { "Alpha", "Beta" })
        module->params.add (new MidiParam (name, juce::NormalisableRange<float> (0.0f, 1.0f)));
    module->registerParameters(); // not the master: no settings load switches live mode off meanwhile
    module->prepareToPlay (48000.0, 256);
    auto& power = module->getEnableParam();
    // Live mode on and power off; arm-to-record is also on, so gestures may ask for recordings.
    module->setLiveMode (true);
    power.setPlainValue (0.0f);
    module->armToRec = true;
    auto* hostTouched = module->params[0];
    auto& editorTouched = *module->params[1];

    std::atomic<bool> done { false };
    std::atomic<std::int64_t> allocations { 0 };
    // The host thread presses and releases Alpha 2000 times, counting allocations across all of
    // it.
    std::thread host ([&] {
        const quenvar::test::AllocationCounter counter;
        for (int i = 0; i < 2000; ++i)
        {
            module->parameterGestureChanged (hostTouched->getParameterIndex(), true);
            module->parameterGestureChanged (hostTouched->getParameterIndex(), false);
        }
        allocations = counter.count();
        done = true;
    });

    // Meanwhile the message thread presses and releases Beta, pumping 1 ms each time, until the
    // host thread finishes.
    while (! done.load())
    {
        editorTouched.beginGesture();
        pumpFor (1);
        editorTouched.endGesture();
    }
    host.join();
    EXPECT_EQ (allocations.load(), 0) << "gestures off the message thread allocate nothing";

    // Pumps 200 ms so every handed-over gesture is handled before the checks.
    pumpFor (200);
    EXPECT_EQ (power.getPlainValue(), 0.0f) << "no control is held: the module is off";
    EXPECT_FALSE (hostTouched->getValueObject()->isBeingRecorded.load());
    EXPECT_FALSE (editorTouched.getValueObject()->isBeingRecorded.load());

    // A press on the message thread switches power on at once, with no pumping, and the release
    // switches it off again.
    editorTouched.beginGesture();
    EXPECT_EQ (power.getPlainValue(), 1.0f) << "a held control switches it on";
    editorTouched.endGesture();
    EXPECT_EQ (power.getPlainValue(), 0.0f);

    for (auto* mod : module->getMods())
        mod->clearLinks();
}

TEST_F (ModulatorListsTest, PublishingTheCollectedTargetsMatchesWalkingTheLinks)
{
    // Two modulators reach one target twice (once through a proxy sharing its value object)
    // and a second target once: the targets that link application collects publish exactly
    // what a second walk over the links publishes, and a target gone in between is skipped.
    // A module publishes each target once per block, so each way of publishing gets its own module.
    const auto publishWith = [&] (bool collected, bool dropSecond) {
        auto module = makePreparedMaster();
        auto& mix = mixOf (*module);
        auto* alpha = module->params[0];
        // The proxy shares Mix's value object, so its link adds to the same sum.
        MidiParam proxy (&mix);
        for (auto* p : { &mix, alpha, &proxy })
            p->takesBlockModulation = true;

        auto spare = std::make_unique<MidiParam> ("Spare", juce::NormalisableRange<float> (0.0f, 1.0f));
        spare->takesBlockModulation = true;

        // Sums per value object: Mix gets 0.25 times 0.5 plus -0.5 times 1, i.e. -0.375; Alpha
        // gets -0.5 times 0.2, i.e. -0.1; Spare gets 0.25.
        AutoMod::Ptr first (new ConstantMod (ModType::lfo, 0.25f)), second (new ConstantMod (ModType::env, -0.5f));
        first->addLink (&mix, 0.5f);
        first->addLink (spare.get(), 1.0f);
        second->addLink (&proxy, 1.0f);
        second->addLink (alpha, 0.2f);
        InternalPlugin::ModCopyList list;
        InternalPlugin::ModStateCopyList states;
        for (auto* mod : { first.get(), second.get() })
        {
            list.add (mod);
            states.add (new AutoMod::ModState());
            states.getLast()->numSamples = 64;
            mod->process (states.getLast().get());
        }

        // Both targets start at half range with no offset, so the two ways of publishing start
        // from the same point.
        for (auto* p : { &mix, alpha })
        {
            p->setModulationOffset (0.0f);
            p->setPlainValue (p->getNormalisableRange().convertFrom0to1 (0.5f));
        }

        // Filled during link application; three entries because the proxy counts as Mix.
        ModTargetList targets;
        applyModLinks (list, states, 64, &targets);
        EXPECT_TRUE (targets.complete);
        EXPECT_EQ (targets.size, 3) << "mix (with its proxy), spare and alpha";
        // Spare is destroyed after collection, so both ways of publishing must skip it.
        if (dropSecond)
            spare.reset();

        if (collected)
            module->publishBlockModulation (list, targets);
        else
            module->publishBlockModulation (list);

        std::vector<float> seen;
        for (auto* p : { &mix, alpha })
        {
            seen.push_back (p->getPlainValue());
            seen.push_back (p->getValueObject()->modulationOffset.load());
            seen.push_back (p->getValueObject()->blockModulationSum.load());
        }
        for (auto* mod : { first.get(), second.get() })
            mod->clearLinks();
        return seen;
    };

    for (const auto drop : { false, true })
    {
        // Two separate calls, each with its own module, since a module publishes each target only
        // once per block.
        constexpr bool walkingTheLinks = false, fromCollectedTargets = true;
        const auto walked = publishWith (walkingTheLinks, drop);
        const auto collected = publishWith (fromCollectedTargets, drop);
        EXPECT_EQ (walked, collected) << drop;
        EXPECT_FLOAT_EQ (walked[1], 0.125f - 0.5f) << "the two links to the mix's value object add up";
    }
}

TEST_F (ModulatorListsTest, ATargetReturnsToItsOwnValueWhenItsModulationStops)
{
    // A sequence held at 0.5 pulls "Mix" (0..100, at 100) down to 50; every way its modulation
    // can stop must give the parameter its own value back, and a later host write must not
    // bring back the modulation that was there.
    struct Case
    {
        const char* how;
        std::function<void (InternalPlugin&, SeqMod&, MetaMod&)> stop;
    };
    // Seven ways the sequence's effect on Mix can end; each runs on a fresh module.
    const Case cases[] = {
        { "modulator removed", [] (InternalPlugin& m, SeqMod&, MetaMod&) { m.removeMod (1); } },
        { "modulator cleared to blank", [] (InternalPlugin& m, SeqMod&, MetaMod&) { m.setModType (1, ModType::blank); } },
        { "link removed", [] (InternalPlugin&, SeqMod& s, MetaMod&) { s.removeLink (0); } },
        { "link scalar set to 0", [] (InternalPlugin&, SeqMod& s, MetaMod&) { s.setLinkScalar (0, 0.0f); } },
        { "modulator switched off", [] (InternalPlugin&, SeqMod& s, MetaMod&) { s.enabled = false; } },
        { "output falls to 0", [] (InternalPlugin&, SeqMod& s, MetaMod&) { s.fillSteps (0.0f); } },
        { "the only modulator removed", [] (InternalPlugin& m, SeqMod&, MetaMod&) { m.removeMod (1); m.removeMod (0); } },
    };

    for (const auto& c : cases)
    {
        auto module = makePreparedMaster();
        auto& mix = mixOf (*module);
        mix.takesBlockModulation = true;
        auto* seq = dynamic_cast<SeqMod*> (module->addMod (ModType::seq));
        ASSERT_NE (seq, nullptr);
        // Steps at 0.5 with scalar -1 give an offset of -0.5, taking Mix from 100 to 50.
        seq->fillSteps (0.5f);
        seq->addLink (&mix, -1.0f);
        auto* knob = dynamic_cast<MetaMod*> (module->addMetaMod());
        ASSERT_NE (knob, nullptr);

        runBlocks (*module, 4);
        ASSERT_NEAR (mix.getPlainValue(), 50.0f, 0.5f) << c.how;

        // Each stop is followed by three blocks before Mix must be back at 100 with a zero offset.
        c.stop (*module, *seq, *knob);
        runBlocks (*module, 3);
        EXPECT_NEAR (mix.getPlainValue(), 100.0f, 0.01f) << c.how;
        EXPECT_EQ (mix.getValueObject()->modulationOffset.load(), 0.0f) << c.how;

        // A host write of 0.8 normalised gives 80 on the 0..100 range, so no leftover offset may
        // remain.
        mix.setValue (0.8f);
        EXPECT_NEAR (mix.getPlainValue(), 80.0f, 0.01f) << c.how << ": the host's value, unmodulated";

        for (auto* mod : module->getMods())
            mod->clearLinks();
        seq->clearLinks();
    }

    // A meta knob turned back to 0 leaves its target where the target's own value puts it.
    auto module = makePreparedMaster();
    auto& mix = mixOf (*module);
    auto* knob = dynamic_cast<MetaMod*> (module->addMetaMod());
    // Knob at 50 with scalar -1 subtracts half the range: Mix reads 50; at 0 it adds nothing and
    // Mix returns to 100.
    knob->addLink (&mix, -1.0f);
    knob->metaParam.setPlainValue (50.0f);
    runBlocks (*module, 2);
    EXPECT_NEAR (mix.getPlainValue(), 50.0f, 0.01f);
    knob->metaParam.setPlainValue (0.0f);
    runBlocks (*module, 2);
    EXPECT_NEAR (mix.getPlainValue(), 100.0f, 0.01f) << "knob at 0";
    knob->clearLinks();
}

// Offsets from the modulator list and the meta list add up on one target and stay summed in
// modulationOffset.
TEST_F (ModulatorListsTest, ATargetOfAMetaKnobAndAModulatorKeepsTheirSummedOffset)
{
    auto module = makePreparedMaster();
    auto& mix = mixOf (*module);
    mix.takesBlockModulation = true;
    auto* seq = dynamic_cast<SeqMod*> (module->addMod (ModType::seq));
    // Steps at 0.25 with scalar -1 give -0.25, and the knob at 25 with scalar -1 gives another
    // -0.25, for -0.5 in total: Mix moves from 100 to 50.
    seq->fillSteps (0.25f);
    seq->addLink (&mix, -1.0f);
    auto* knob = dynamic_cast<MetaMod*> (module->addMetaMod());
    knob->metaParam.setPlainValue (25.0f);
    knob->addLink (&mix, -1.0f);

    runBlocks (*module, 3);
    EXPECT_NEAR (mix.getPlainValue(), 50.0f, 0.01f);
    EXPECT_NEAR (mix.getValueObject()->modulationOffset.load(), -0.5f, 1.0e-4f)
        << "the offset a host write and the display use holds both lists' contributions";

    // A host write of 0.9 keeps the -0.5 offset: 90 minus 50 gives 40.
    mix.setValue (0.9f);
    EXPECT_NEAR (mix.getPlainValue(), 40.0f, 0.01f);

    seq->clearLinks();
    knob->clearLinks();
}

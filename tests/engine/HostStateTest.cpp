// The module's host state: round trips through the host interface, older forms, the load
// thread's waits and interruptions, and damaged input.
#include "engine/MySharedData.h"
#include "engine/WaveGenMod.h"
#include "engine/PlugLoadSave.h"
#include "engine/SharedConstants.h"
#include "tests/common/QuenvarTest.h"
#include "tests/engine/TestModule.h"

#include <atomic>
#include <functional>
#include <thread>

using quenvar::test::TestModule;

namespace
{
/** A module with parameters of its own: "Alpha" 0..10, "Beta" -1..1, "Gamma" kept only in
    settings, and "AlphaProxy" at the end sharing Alpha's value object. Its extra state is one
    property "extra". */
class StateModule : public TestModule
{
public:
    StateModule()
    {
        params.add (new MidiParam ("Alpha", juce::NormalisableRange<float> (0.0f, 10.0f)));
        params.add (new MidiParam ("Beta", juce::NormalisableRange<float> (-1.0f, 1.0f)));
        auto* gamma = params.add (new MidiParam ("Gamma", juce::NormalisableRange<float> (0.0f, 1.0f)));
        gamma->persistenceMode = PersistenceMode::settingsOnly;
        params.add (new MidiParam ("AlphaProxy", params[alpha]));
    }

    ~StateModule() override { stopThreads(); }

    void saveExtraState (juce::ValueTree tree) override { tree.setProperty ("extra", extra.load(), nullptr); }
    void loadExtraState (juce::ValueTree tree) override { extra = (int) tree.getProperty ("extra", -1); }

    float plain (int index) const { return params[index]->getPlainValue(); }

    enum : int { alpha = 0, beta, gamma, alphaProxy };
    std::atomic<int> extra { 0 };
};

/** The module whose older versions stored their state under another name. */
class RenamedModule : public StateModule
{
public:
    const juce::String getName() const override { return "Drovalin"; }
};

juce::MemoryBlock saveState (InternalPlugin& module)
{
    juce::MemoryBlock block;
    module.getStateInformation (block);
    return block;
}

juce::ValueTree toTree (const juce::MemoryBlock& block)
{
    return juce::ValueTree::readFromData (block.getData(), block.getSize());
}

juce::MemoryBlock toBlock (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

/** The links of a modulator as (parameter index, scalar) pairs. */
std::vector<std::pair<int, float>> linksOf (InternalPlugin& module, int modIndex)
{
    std::vector<std::pair<int, float>> result;
    const juce::ScopedLock sl (module.getMods().getLock());
    for (const auto& link : module.getMods()[modIndex]->links)
        result.emplace_back (module.params.indexOf (link.target.get()), link.scalar);
    return result;
}
} // namespace

class HostStateTest : public QuenvarTest
{
protected:
    /** Hands a state to the module and waits until its load has been applied. */
    void load (InternalPlugin& module, const juce::MemoryBlock& block)
    {
        module.setStateInformation (block.getData(), (int) block.getSize());
        ASSERT_TRUE (pumpUntil ([&] { return ! module.isBusyLoading(); }, 5000));
    }

    /** Makes the module the master and runs it 40 blocks, so its output is faded in; no audio
        runs from here on, so each load waits about 500 ms for a fade that never comes. */
    static void runFadedInMaster (InternalPlugin& module)
    {
        module.setAsMasterProcessor (true);
        module.prepareToPlay (48000.0, 256);
        runBlocks (module, 40);
    }

    /** Processes silent blocks of 256 samples. */
    static void runBlocks (InternalPlugin& module, int count)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int i = 0; i < count; ++i)
        {
            buffer.clear();
            module.processBlock (buffer, midi);
        }
    }
};

TEST_F (HostStateTest, RoundTripRestoresParametersStripsLinksAndExtraState)
{
    StateModule source;
    source.params[StateModule::alpha]->setCurrentRange (2.0f, 8.0f);
    source.params[StateModule::alpha]->setPlainValue (6.5f);
    source.params[StateModule::beta]->setPlainValue (-0.25f);
    source.getInputStrip().volume.setPlainValue (-6.0f);
    source.getOutputStrip().pan.setPlainValue (30.0f);
    source.extra = 42;
    source.getPresetMeta().setProperty ("name", "My Sound", nullptr);
    {
        // A link to the proxy names the lowest parameter sharing its value object.
        const juce::ScopedLock sl (source.getMods().getLock());
        source.getMods()[0]->links.add ({ source.params[StateModule::alphaProxy], -0.75f });
    }

    const auto block = saveState (source);
    const auto node = toTree (block).getChildWithName ("TestModule");
    ASSERT_TRUE (node.isValid());
    EXPECT_EQ ((int) node.getProperty ("numOfMods"), 1);
    EXPECT_EQ (node.getProperty ("loaded_preset").toString(), "My Sound");
    EXPECT_EQ ((int) node.getChildWithName ("mod0").getChildWithName ("modLinks").getChild (0).getProperty ("paramIndex"), StateModule::alpha);
    EXPECT_FALSE (node.getChildWithName ("Gamma").isValid()) << "settings-only parameters stay out of the state";

    StateModule restored;
    load (restored, block);

    EXPECT_NEAR (restored.plain (StateModule::alpha), 6.5f, 1.0e-4f);
    EXPECT_EQ (restored.params[StateModule::alpha]->getCurrentRange().start, 2.0f);
    EXPECT_EQ (restored.params[StateModule::alpha]->getCurrentRange().end, 8.0f);
    EXPECT_NEAR (restored.plain (StateModule::beta), -0.25f, 1.0e-4f);
    EXPECT_NEAR (restored.getInputStrip().volume.getPlainValue(), -6.0f, 1.0e-3f);
    EXPECT_NEAR (restored.getOutputStrip().pan.getPlainValue(), 30.0f, 1.0e-3f);
    EXPECT_EQ (restored.extra.load(), 42);
    EXPECT_EQ (restored.getLoadedPresetName(), "My Sound");
    EXPECT_EQ (linksOf (restored, 0), (std::vector<std::pair<int, float>> { { StateModule::alpha, -0.75f } }));

    // What the restored module saves is what it was given.
    EXPECT_EQ (quenvar::test::treeDifference (toTree (block), toTree (saveState (restored))), "");
}

TEST_F (HostStateTest, LinksToParametersOutsideTheModuleAreWrittenEmptyAndSkipped)
{
    StateModule source;
    MidiParam stranger ("Stranger", juce::NormalisableRange<float> (0.0f, 1.0f));
    {
        const juce::ScopedLock sl (source.getMods().getLock());
        source.getMods()[0]->links.add ({ &stranger, 0.5f });
        source.getMods()[0]->links.add ({ source.params[StateModule::beta], 0.25f });
    }

    const auto block = saveState (source);
    const auto links = toTree (block).getChildWithName ("TestModule").getChildWithName ("mod0").getChildWithName ("modLinks");
    ASSERT_EQ (links.getNumChildren(), 2);
    EXPECT_EQ (links.getChild (0).getNumProperties(), 0);

    StateModule restored;
    load (restored, block);
    EXPECT_EQ (linksOf (restored, 0), (std::vector<std::pair<int, float>> { { StateModule::beta, 0.25f } }));
}

TEST_F (HostStateTest, OlderFormsLoadLikeTheCurrentOne)
{
    StateModule source;
    source.params[StateModule::alpha]->setPlainValue (3.0f);
    source.params[StateModule::beta]->setPlainValue (0.5f);
    const auto current = toTree (saveState (source));
    const auto node = current.getChildWithName ("TestModule");

    // The node as a hexadecimal "state" text, with separators that are skipped.
    juce::ValueTree hex ("state");
    {
        juce::MemoryOutputStream bytes;
        node.writeToStream (bytes);
        hex.setProperty ("state", juce::String::toHexString (bytes.getData(), (int) bytes.getDataSize(), 1), nullptr);
    }

    StateModule restored;
    load (restored, toBlock (hex));
    EXPECT_NEAR (restored.plain (StateModule::alpha), 3.0f, 1.0e-4f);
    EXPECT_NEAR (restored.plain (StateModule::beta), 0.5f, 1.0e-4f);

    // The node under the older name loads into the module of the newer name only; any other
    // module ignores it and keeps what it has.
    juce::ValueTree renamed ("state");
    auto renamedNode = juce::ValueTree ("Kestrimo");
    renamedNode.copyPropertiesAndChildrenFrom (node, nullptr);
    renamed.appendChild (renamedNode, nullptr);

    RenamedModule drovalin;
    load (drovalin, toBlock (renamed));
    EXPECT_NEAR (drovalin.plain (StateModule::alpha), 3.0f, 1.0e-4f);

    StateModule other;
    other.params[StateModule::alpha]->setPlainValue (9.0f);
    load (other, toBlock (renamed));
    EXPECT_NEAR (other.plain (StateModule::alpha), 9.0f, 1.0e-4f);
}

TEST_F (HostStateTest, LegacyModScalarsLinkOnceAndOnlyWhereNotZero)
{
    struct Case { const char* what; juce::var scalars; };
    juce::Array<juce::var> array { 0.0, 0.5, 0.0 };
    const Case cases[] = { { "text", "0 0.5 0" }, { "array", juce::var (array) } };

    for (const auto& c : cases)
    {
        StateModule module;
        {
            const juce::ScopedLock sl (module.getMods().getLock());
            module.getMods().add (new AutoMod());
            module.getMods().add (new AutoMod());
        }

        auto tree = toTree (saveState (module));
        auto node = tree.getChildWithName ("TestModule");
        node.getChildWithName ("Beta").setProperty ("mod_scalars", c.scalars, nullptr);
        node.setProperty ("numOfMods", 3, nullptr);
        for (int i = 0; i < 3; ++i)
            node.removeChild (node.getChildWithName ("mod" + juce::String (i)), nullptr);

        const auto block = toBlock (tree);
        load (module, block);
        load (module, block);

        for (int mod = 0; mod < 3; ++mod)
        {
            const auto expected = mod == 1 ? std::vector<std::pair<int, float>> { { StateModule::beta, 0.5f } }
                                           : std::vector<std::pair<int, float>> {};
            EXPECT_EQ (linksOf (module, mod), expected) << c.what << " mod " << mod;
        }
    }
}

TEST_F (HostStateTest, HostileCountsAndNumbersFallBackToDefaults)
{
    StateModule source;
    source.params[StateModule::beta]->setPlainValue (0.5f);
    auto tree = toTree (saveState (source));
    auto node = tree.getChildWithName ("TestModule");
    node.getChildWithName ("Alpha").setProperty ("value", std::numeric_limits<double>::quiet_NaN(), nullptr);
    node.getChildWithName ("Beta").setProperty ("UnQ_Prop_MaxRange_max", std::numeric_limits<double>::infinity(), nullptr);

    auto links = node.getChildWithName ("mod0").getOrCreateChildWithName ("modLinks", nullptr);
    juce::ValueTree nanLink ("link");
    nanLink.setProperty ("paramIndex", StateModule::beta, nullptr);
    nanLink.setProperty ("scalar", std::numeric_limits<double>::quiet_NaN(), nullptr);
    links.appendChild (nanLink, nullptr);
    juce::ValueTree outOfRange ("link");
    outOfRange.setProperty ("paramIndex", 1 << 30, nullptr);
    outOfRange.setProperty ("scalar", 0.5, nullptr);
    links.appendChild (outOfRange, nullptr);

    for (const juce::var count : { juce::var (-5), juce::var (2000000000), juce::var ("lots"), juce::var (std::numeric_limits<double>::infinity()) })
    {
        node.setProperty ("numOfMods", count, nullptr);
        StateModule restored;
        restored.params[StateModule::alpha]->setPlainValue (7.0f);
        load (restored, toBlock (tree));

        EXPECT_NEAR (restored.plain (StateModule::alpha), 0.0f, 1.0e-4f) << "a value that is not a number takes the default";
        EXPECT_EQ (restored.params[StateModule::beta]->getMaxRange().end, 1.0f);
        EXPECT_NEAR (restored.plain (StateModule::beta), 0.5f, 1.0e-4f);
        EXPECT_GE (restored.getMods().size(), 1) << count.toString();
        EXPECT_EQ (linksOf (restored, 0), (std::vector<std::pair<int, float>> { { StateModule::beta, 0.0f } })) << count.toString();
    }
}

TEST_F (HostStateTest, AMasterLoadWaitsForTheFadeToReachSilence)
{
    StateModule source;
    source.params[StateModule::alpha]->setPlainValue (5.0f);
    const auto block = saveState (source);

    StateModule module;
    module.setAsMasterProcessor (true);
    module.prepareToPlay (48000.0, 256);

    // Audio runs on its own thread; it records the fade level at which the new value first shows.
    std::atomic<bool> running { true };
    std::atomic<float> fadeWhenApplied { 1.0f };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (running)
        {
            buffer.clear();
            if (fadeWhenApplied.load() > 0.0f && module.plain (StateModule::alpha) == 5.0f)
                fadeWhenApplied = module.getFadeLevel();
            module.processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    ASSERT_TRUE (pumpUntil ([&] { return module.getFadeLevel() == 0.0f; }, 5000));
    module.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_TRUE (pumpUntil ([&] { return module.plain (StateModule::alpha) == 5.0f && ! module.isBusyLoading(); }, 5000));
    EXPECT_TRUE (pumpUntil ([&] { return module.getFadeLevel() == 0.0f; }, 5000)) << "the effect fades back in";
    running = false;
    audio.join();

    // The value shows in the first block after the load; that block may already fade in a little.
    EXPECT_LE (fadeWhenApplied.load(), -90.0f);
}

TEST_F (HostStateTest, WithoutAudioAMasterLoadStartsAfterAboutHalfASecond)
{
    StateModule source;
    source.params[StateModule::alpha]->setPlainValue (5.0f);
    const auto block = saveState (source);

    StateModule module;
    runFadedInMaster (module);
    ASSERT_EQ (module.getFadeLevel(), 0.0f);

    // The audio has stopped with the output faded in: the load gives up waiting after ~500 ms.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    module.setStateInformation (block.getData(), (int) block.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return ! module.isBusyLoading(); }, 5000));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 450.0);
    EXPECT_EQ (module.plain (StateModule::alpha), 5.0f);
}

TEST_F (HostStateTest, AnInterruptedLoadIsAppliedWholeAndTheOutputFadesBackIn)
{
    StateModule source;
    source.params[StateModule::alpha]->setPlainValue (5.0f);
    source.params[StateModule::beta]->setPlainValue (-0.5f);
    source.extra = 3;
    source.getPresetMeta().setProperty ("name", "Incoming", nullptr);
    const auto block = saveState (source);

    juce::ValueTree foreign ("PRESET");
    foreign.appendChild (juce::ValueTree ("SomeOtherModuleState"), nullptr);
    foreign.setProperty ("name", "Not Mine", nullptr);

    // Each interruption comes while the load waits for its fade on the load thread.
    struct Case { const char* what; std::function<void (StateModule&)> interrupt; };
    const Case cases[] = {
        { "a tree without this module's state applied at once", [&] (StateModule& m) { m.loadStateTree (foreign); } },
        { "the load thread asked to stop", [] (StateModule& m) { m.getLoadSaveThread()->stopThread (-1); } },
    };

    for (const auto& c : cases)
    {
        StateModule module;
        runFadedInMaster (module);
        ASSERT_EQ (module.getFadeLevel(), 0.0f);

        module.setStateInformation (block.getData(), (int) block.getSize());
        ASSERT_TRUE (pumpUntil ([&] { return module.getLoadSaveThread()->isThreadRunning(); }, 2000)) << c.what;
        c.interrupt (module);

        EXPECT_TRUE (pumpUntil ([&] { return ! module.isBusyLoading(); }, 5000)) << c.what << ": the load is left pending";
        EXPECT_EQ (module.plain (StateModule::alpha), 5.0f) << c.what;
        EXPECT_EQ (module.plain (StateModule::beta), -0.5f) << c.what;
        EXPECT_EQ (module.extra.load(), 3) << c.what;
        EXPECT_EQ (module.getLoadedPresetName(), "Incoming") << c.what;
        runBlocks (module, 200);
        EXPECT_EQ (module.getFadeLevel(), 0.0f) << c.what << ": the output fades back in";
    }
}

TEST_F (HostStateTest, ATreeWithoutThisModulesStateChangesNothingWhenApplied)
{
    StateModule module;
    runFadedInMaster (module);
    module.params[StateModule::alpha]->setPlainValue (7.0f);
    juce::ValueTree meta ("Preset");
    meta.setProperty ("name", "Mine", nullptr);
    module.setPresetMeta (meta);

    juce::ValueTree foreign ("PRESET");
    foreign.appendChild (juce::ValueTree ("SomeOtherModuleState"), nullptr);
    module.loadStateTree (foreign);
    EXPECT_FALSE (module.isBusyLoading());
    pumpFor (100);
    EXPECT_EQ (module.plain (StateModule::alpha), 7.0f);
    EXPECT_EQ (module.getLoadedPresetName(), "Mine");
}

TEST_F (HostStateTest, OfTwoQuickLoadsTheSecondIsAppliedFully)
{
    StateModule a, b;
    a.params[StateModule::alpha]->setPlainValue (2.0f);
    a.extra = 1;
    b.params[StateModule::beta]->setPlainValue (0.75f);
    b.extra = 2;
    const auto first = saveState (a), second = saveState (b);

    // Once both arrive before the message loop runs, and once with the first already waiting
    // for its fade on the load thread.
    for (const bool firstRunning : { false, true })
    {
        StateModule module;
        runFadedInMaster (module); // faded in, no audio from here on: each load waits

        module.setStateInformation (first.getData(), (int) first.getSize());
        if (firstRunning)
            ASSERT_TRUE (pumpUntil ([&] { return module.getLoadSaveThread()->isThreadRunning(); }, 2000));
        module.setStateInformation (second.getData(), (int) second.getSize());

        ASSERT_TRUE (pumpUntil ([&] { return ! module.isBusyLoading(); }, 5000));
        EXPECT_EQ (module.plain (StateModule::alpha), 0.0f) << firstRunning;
        EXPECT_EQ (module.plain (StateModule::beta), 0.75f) << firstRunning;
        EXPECT_EQ (module.extra.load(), 2) << firstRunning;
    }
}

TEST_F (HostStateTest, ASaveDuringALoadReturnsTheCompleteIncomingStateWithoutWaiting)
{
    StateModule source;
    source.params[StateModule::alpha]->setPlainValue (4.0f);
    source.params[StateModule::beta]->setPlainValue (-0.5f);
    source.extra = 7;
    const auto incoming = saveState (source);

    StateModule module;
    runFadedInMaster (module);

    module.setStateInformation (incoming.getData(), (int) incoming.getSize());
    // Before the load has begun, and while it waits for the fade holding the load lock.
    EXPECT_TRUE (toTree (saveState (module)).isEquivalentTo (toTree (incoming)));
    ASSERT_TRUE (pumpUntil ([&] { return module.getLoadSaveThread()->isThreadRunning(); }, 2000));
    EXPECT_TRUE (module.isBusyLoading());
    EXPECT_TRUE (toTree (saveState (module)).isEquivalentTo (toTree (incoming)));
    EXPECT_TRUE (module.isBusyLoading()) << "saving does not end the load";

    ASSERT_TRUE (pumpUntil ([&] { return ! module.isBusyLoading(); }, 5000));
    EXPECT_EQ (module.plain (StateModule::alpha), 4.0f);
    EXPECT_EQ (module.extra.load(), 7);
}

TEST_F (HostStateTest, PresetMetaArrivingDuringALoadIsAppliedAfterIt)
{
    StateModule module;
    runFadedInMaster (module);

    StateModule source;
    const auto block = saveState (source);
    module.setStateInformation (block.getData(), (int) block.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return module.getLoadSaveThread()->isThreadRunning(); }, 2000));

    juce::ValueTree meta ("Preset");
    meta.setProperty ("name", "Arrived Late", nullptr);
    module.setPresetMeta (meta);
    EXPECT_EQ (module.getLoadedPresetName(), "Arrived Late");

    ASSERT_TRUE (pumpUntil ([&] { return ! module.isBusyLoading(); }, 5000));
    EXPECT_EQ (module.getPresetMeta().getProperty ("name").toString(), "Arrived Late");
}

TEST_F (HostStateTest, DestroyingAModuleDuringALoadEndsTheThread)
{
    StateModule source;
    const auto block = saveState (source);

    auto module = std::make_unique<StateModule>();
    runFadedInMaster (*module);

    module->setStateInformation (block.getData(), (int) block.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return module->getLoadSaveThread()->isThreadRunning(); }, 2000));
    module.reset(); // the thread stops at its next check; the test would hang or crash otherwise
    pumpFor (50);
}

TEST_F (HostStateTest, LoadedPresetNamesAreLookedUpAsPlainNamesInsideThePresetFolders)
{
    // A preset file outside the preset folders, and one inside that does not parse.
    const auto outside = userRoot.getChildFile ("Escape.fx");
    ASSERT_TRUE (outside.replaceWithText ("<Preset name=\"Escaped\" author=\"x\"/>"));
    const auto broken = userPresetsFolder().getChildFile ("TestModule").getChildFile ("User").getChildFile ("Broken.fx");
    ASSERT_TRUE (broken.getParentDirectory().createDirectory());
    ASSERT_TRUE (broken.replaceWithText ("<Preset name="));

    for (const auto* name : { "../../../Escape", "..\\..\\Escape", "Broken" })
    {
        StateModule source;
        auto tree = toTree (saveState (source));
        tree.getChildWithName ("TestModule").setProperty ("loaded_preset", name, nullptr);

        StateModule module;
        load (module, toBlock (tree));
        EXPECT_NE (module.getPresetMeta().getProperty ("author").toString(), "x") << name;
    }
    EXPECT_TRUE (broken.existsAsFile()) << "a preset that does not parse is kept";
    EXPECT_EQ (broken.loadFileAsString(), "<Preset name=");
}

TEST_F (HostStateTest, AStateNamingAPresetTakesItsMetaAndReference)
{
    StateModule presetSource;
    presetSource.params[StateModule::alpha]->setPlainValue (1.0f);
    juce::ValueTree preset ("Preset");
    preset.setProperty ("name", "Warm", nullptr);
    preset.setProperty ("author", "Someone", nullptr);
    presetSource.SaveStateNode (preset);
    const auto file = userPresetsFolder().getChildFile ("TestModule").getChildFile ("User").getChildFile ("Warm.fx");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (preset.createXml()->writeTo (file));

    StateModule source;
    source.params[StateModule::alpha]->setPlainValue (8.0f);
    auto tree = toTree (saveState (source));
    tree.getChildWithName ("TestModule").setProperty ("loaded_preset", "Warm", nullptr);

    StateModule module;
    load (module, toBlock (tree));
    EXPECT_EQ (module.plain (StateModule::alpha), 8.0f) << "the host's state is loaded";
    EXPECT_EQ (module.getPresetMeta().getProperty ("author").toString(), "Someone");
    EXPECT_TRUE (module.getPresetMeta().getChildWithName ("asset").isValid());
    EXPECT_NEAR ((double) module.getReferenceState().getChildWithName ("Alpha").getProperty ("value"), 1.0, 1.0e-4);
}

TEST_F (HostStateTest, FuzzedChunksNeverCrashAndTheModuleKeepsWorking)
{
    StateModule source;
    source.params[StateModule::alpha]->setPlainValue (6.0f);
    {
        const juce::ScopedLock sl (source.getMods().getLock());
        source.getMods()[0]->links.add ({ source.params[StateModule::beta], 0.5f });
    }
    const auto valid = saveState (source);

    StateModule module;
    module.setAsMasterProcessor (true);
    module.prepareToPlay (48000.0, 256);

    juce::Random random (1234);
    for (int i = 0; i < 10000; ++i)
    {
        juce::MemoryBlock chunk;
        switch (i % 4)
        {
            case 0: // random bytes
                chunk.setSize ((size_t) random.nextInt (512));
                random.fillBitsRandomly (chunk.getData(), chunk.getSize());
                break;
            case 1: // truncated
                chunk = juce::MemoryBlock (valid.getData(), (size_t) random.nextInt ((int) valid.getSize()));
                break;
            case 2: // bit flips
                chunk = valid;
                for (int f = 0; f < 1 + random.nextInt (8); ++f)
                    static_cast<juce::uint8*> (chunk.getData())[random.nextInt ((int) chunk.getSize())] ^= (juce::uint8) (1 << random.nextInt (8));
                break;
            default: // a huge count or size written over a random place
            {
                chunk = valid;
                const auto at = (size_t) random.nextInt ((int) chunk.getSize() - 4);
                const juce::uint8 huge[] = { 4, 0xff, 0xff, 0xff, 0x7f };
                chunk.copyFrom (huge, (int) at, juce::jmin ((size_t) 5, chunk.getSize() - at));
                break;
            }
        }
        module.setStateInformation (chunk.getData(), (int) chunk.getSize());
        if (i % 50 == 0)
            ASSERT_TRUE (pumpUntil ([&] { return ! module.isBusyLoading(); }, 10000)) << i;
    }
    ASSERT_TRUE (pumpUntil ([&] { return ! module.isBusyLoading(); }, 10000));

    // Still processing, saving and loading.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    module.processBlock (buffer, midi);
    EXPECT_TRUE (quenvar::test::allFinite (buffer));
    EXPECT_GT (saveState (module).getSize(), 0u);
    load (module, valid);
    EXPECT_EQ (module.plain (StateModule::alpha), 6.0f);
    EXPECT_EQ (linksOf (module, 0), (std::vector<std::pair<int, float>> { { StateModule::beta, 0.5f } }));
}

TEST_F (HostStateTest, ConcurrentLoadsSavesAndAudio)
{
    StateModule a, b;
    a.params[StateModule::alpha]->setPlainValue (2.0f);
    b.params[StateModule::alpha]->setPlainValue (9.0f);
    const juce::MemoryBlock states[] = { saveState (a), saveState (b) };

    StateModule module;
    module.setAsMasterProcessor (true);
    module.prepareToPlay (48000.0, 64);

    std::atomic<bool> running { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        while (running)
        {
            buffer.clear();
            module.processBlock (buffer, midi);
        }
    });
    std::thread host ([&]
    {
        // A host thread that saves while loads come and go.
        for (int i = 0; i < 200; ++i)
            EXPECT_GT (saveState (module).getSize(), 0u);
    });

    for (int i = 0; i < 20; ++i)
    {
        const auto& state = states[i % 2];
        module.setStateInformation (state.getData(), (int) state.getSize());
        pumpFor (5 + (i % 3) * 20);
    }
    host.join();
    EXPECT_TRUE (pumpUntil ([&] { return ! module.isBusyLoading(); }, 10000));
    running = false;
    audio.join();
    EXPECT_EQ (module.plain (StateModule::alpha), 9.0f);
}

TEST_F (HostStateTest, RestoredLinksAreCountedAndModulateTheRunningModule)
{
    // A modulator already playing when a state arrives: the links read for it count on their
    // targets and reach the audio thread's copy of its links.
    StateModule source, restored;
    for (auto* module : { &source, &restored })
    {
        module->setAsMasterProcessor (true);
        module->effectGain = 1.0f;
        module->prepareToPlay (48000.0, 64);
        module->setModType (0, ModType::lfo);
        static_cast<WaveGenMod*> (module->getMods()[0].get())->ampParam.setPlainValue (100.0f);
    }
    source.getMods()[0]->addLink (source.params[StateModule::beta], 1.0f);
    const auto block = saveState (source);
    source.getMods()[0]->clearLinks();

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 64);
    const auto runBlocks = [&] (int blocks, float& low, float& high)
    {
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            restored.processBlock (buffer, midi);
            low = juce::jmin (low, restored.plain (StateModule::beta));
            high = juce::jmax (high, restored.plain (StateModule::beta));
        }
    };
    float low = 1.0f, high = -1.0f;
    runBlocks (4, low, high);

    load (restored, block);
    ASSERT_EQ (linksOf (restored, 0), (std::vector<std::pair<int, float>> { { StateModule::beta, 1.0f } }));
    auto* beta = restored.params[StateModule::beta]->getValueObject();
    EXPECT_EQ (beta->linkCount.load(), 1);

    // One second of blocks after the load's fade: the 1 Hz LFO sweeps the parameter.
    ASSERT_TRUE (pumpUntil ([&] { float l = 1.0f, h = -1.0f; runBlocks (1, l, h); return ! restored.isLoadingOrSaving(); }, 5000));
    low = 1.0f;
    high = -1.0f;
    runBlocks (750, low, high);
    EXPECT_GT (high - low, 0.5f) << "the restored link modulates";

    restored.getMods()[0]->clearLinks();
    EXPECT_EQ (beta->linkCount.load(), 0);
}

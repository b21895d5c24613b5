// The module's host state: round trips through the host interface, older forms, the load
// thread's waits and interruptions, and damaged input.
#include "engine/ADSRMod.h"
#include "engine/AudioMod.h"
#include "engine/CurveMod.h"
#include "engine/EnvFollMod.h"
#include "engine/MetaMod.h"
#include "engine/MySharedData.h"
#include "engine/SeqMod.h"
#include "engine/StoredValues.h"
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
    // The order of the adds fixes the indexes that the enum below names. AlphaProxy is added last
    // and is built from params[alpha], so the round-trip test expects a link saved to it to come
    // back naming index alpha.
    StateModule()
    {
        params.add (new MidiParam ("Alpha", juce::NormalisableRange<float> (0.0f, 10.0f)));
        params.add (new MidiParam ("Beta", juce::NormalisableRange<float> (-1.0f, 1.0f)));
        auto* gamma = params.add (new MidiParam ("Gamma", juce::NormalisableRange<float> (0.0f, 1.0f)));
        // The round-trip test expects no "Gamma" child in the saved node, so this parameter shows
        // how settings-only parameters are left out of the host state.
        gamma->persistenceMode = PersistenceMode::settingsOnly;
        params.add (new MidiParam ("AlphaProxy", params[alpha]));
    }

    // The derived destructor runs before TestModule's, so the module's threads are stopped while
    // members of this class, such as extra, still exist. A load thread may still call
    // loadExtraState and write to extra, and DestroyingAModuleDuringALoadEndsTheThread depends on
    // that thread ending here.
    ~StateModule() override { stopThreads(); }

    // Writes the counter as one property beside the module's own state. The round-trip and
    // interrupted-load tests read it back to check that the extra state travels with the rest of
    // the load.
    void saveExtraState (juce::ValueTree tree) override { tree.setProperty ("extra", extra.load(), nullptr); }
    // Called while a load is applied, which the tests expect to finish while the load thread is
    // running. A node without "extra" is handed to StoredValues::readInt with -1, -1 and 1 << 20
    // (1048576) as its further arguments.
    void loadExtraState (juce::ValueTree tree) override { extra = StoredValues::readInt (tree, "extra", -1, -1, 1 << 20); }

    // Used from the test thread and, in AMasterLoadWaitsForTheFadeToReachSilence, from the audio
    // thread, to see when a loaded value has reached the parameter.
    float plain (int index) const { return params[index]->getPlainValue(); }

    // These values must match the order of the params.add calls in the constructor. The tests
    // compare them against the indexes that params.indexOf returns and that the saved "paramIndex"
    // properties hold.
    enum : int
    {
        alpha = 0,
        beta,
        gamma,
        alphaProxy
    };
    // Atomic because loadExtraState can write it on the load thread while the tests read it with
    // load() on the message thread.
    std::atomic<int> extra { 0 };
};

/** The module whose older versions stored their state under another name. */
class RenamedModule : public StateModule
{
public:
    // The renamed-state test wraps the module's node under "Kestrimo" and expects only a module
    // with this name to load it. A plain StateModule keeps its own values.
    const juce::String getName() const override { return "Drovalin"; }
};

// This is the host-facing save. It is the same call that ASaveDuringALoad and
// ConcurrentLoadsSavesAndAudio make while a load is pending or running on another thread.
juce::MemoryBlock saveState (InternalPlugin& module)
{
    juce::MemoryBlock block;
    module.getStateInformation (block);
    return block;
}

// Parses the binary ValueTree form. On bytes that do not parse, JUCE returns an invalid tree, so
// getChildWithName on the result yields an invalid node and does not throw.
juce::ValueTree toTree (const juce::MemoryBlock& block)
{
    return juce::ValueTree::readFromData (block.getData(), block.getSize());
}

// The inverse of toTree. Edited trees go through here so that setStateInformation receives them in
// the same binary form that getStateInformation produced.
juce::MemoryBlock toBlock (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

/** The links of a modulator as (parameter index, scalar) pairs. */
std::vector<std::pair<int, float>> linksOf (InternalPlugin& module, int modIndex)
{
    // The list's lock is held while the links are copied, because a load can replace the
    // modulators and their links from another thread. The targets become indexes so that the
    // results can be compared with the enum values.
    std::vector<std::pair<int, float>> result;
    const juce::ScopedLock sl (module.getMods().getLock());
    for (const auto& link : module.getMods()[modIndex]->links)
        result.emplace_back (module.params.indexOf (link.target.get()), link.scalar);
    return result;
}

/** A module holding one modulator of every kind with keys of their own, links (one to the proxy),
    two macro knobs away from 0 and a MIDI modulator: what a user's song holds. */
void buildRichModulation (StateModule& module)
{
    // A fresh module holds one modulator, so this call and the five adds give six, in the order
    // lfo, adsr, seq, curve, env and audio. The casts below depend on that order. A failed
    // ASSERT_NE returns only from this helper, so the calling test then goes on with a partial
    // setup.
    module.setModType (0, ModType::lfo);
    for (const auto kind : { ModType::adsr, ModType::seq, ModType::curve, ModType::env, ModType::audio })
        ASSERT_NE (module.addMod (kind), nullptr);

    auto& mods = module.getMods();
    // Each cast must match the kind set above. The curve at index 3 keeps its defaults, so its
    // record is saved with default keys only.
    static_cast<WaveGenMod*> (mods[0].get())->ampParam.setPlainValue (80.0f);
    static_cast<WaveGenMod*> (mods[0].get())->freqParam.setPlainValue (3.0f);
    static_cast<ADSRMod*> (mods[1].get())->attackParam.setPlainValue (12.0f);
    static_cast<SeqMod*> (mods[2].get())->stepsParam.setPlainValue (5.0f);
    static_cast<EnvFollMod*> (mods[4].get())->holdParam.setPlainValue (40.0f);
    static_cast<AudioMod*> (mods[5].get())->depthParam.setPlainValue (25.0f);

    // The second link targets the proxy, and the recreation test expects it back as {alpha,
    // -0.25}. Beta gets this link and, below, one from the first knob, which makes the linkCount
    // of 2 that the tests check.
    mods[0]->addLink (module.params[StateModule::beta], 0.5f);
    mods[1]->addLink (module.params[StateModule::alphaProxy], -0.25f);
    mods[2]->addLink (module.params[StateModule::alpha], 0.75f);

    // Two knobs are added. Only the first is linked, to beta with 0.3, and the second is left at
    // -70 with no links, so both a linked and an unlinked macro record are saved.
    auto* knob = static_cast<MetaMod*> (module.addMetaMod());
    knob->metaParam.setPlainValue (40.0f);
    knob->addLink (module.params[StateModule::beta], 0.3f);
    static_cast<MetaMod*> (module.addMetaMod())->metaParam.setPlainValue (-70.0f);

    // The MIDI modulator is built by hand rather than through an add call, and it goes into the
    // list under the list's own lock. That lock is held until the function returns.
    AutoMod::Ptr midi (new AutoMod());
    midi->setType (ModType::midi);
    midi->addLink (module.params[StateModule::alpha], 0.2f);
    const juce::ScopedLock sl (module.getMidiMods().getLock());
    module.getMidiMods().add (midi);
}

/** A saved state node as a module that loaded it saves it again: an LFO's wave generator comes
    back hard-synced (its loader always sets the flag; the LFO's own output does not use it). */
juce::ValueTree asLoaded (const juce::ValueTree& node)
{
    // createCopy makes a deep copy, so the caller's saved tree is left unchanged. Only the direct
    // children are visited. A record without "modType" reads as -1 and is left as it is.
    auto copy = node.createCopy();
    for (auto record : copy)
        if ((int) record.getProperty ("modType", -1) == ModType::lfo)
            record.setProperty ("hardSync", true, nullptr);
    return copy;
}

// Records each modulator's type in list order while the list's lock is held, so a concurrent load
// cannot change the list during the walk.
std::vector<int> kindsOf (InternalPlugin::ModList& list)
{
    std::vector<int> kinds;
    const juce::ScopedLock sl (list.getLock());
    for (auto* mod : list)
        kinds.push_back (mod->getType());
    return kinds;
}

// Works like linksOf, but on any of the three lists and through getLinks(). This lets macro knobs
// and MIDI modulators be checked the same way as the main modulators.
std::vector<std::pair<int, float>> linksIn (InternalPlugin& module, InternalPlugin::ModList& list, int index)
{
    std::vector<std::pair<int, float>> result;
    const juce::ScopedLock sl (list.getLock());
    for (const auto& link : list[index]->getLinks())
        result.emplace_back (module.params.indexOf (link.target.get()), link.scalar);
    return result;
}
} // namespace

// Gives the tests three helpers: one that loads through the host interface and waits for the load
// to finish, and two that run a master module silently so that its output is faded in.
class HostStateTest : public QuenvarTest
{
protected:
    /** Hands a state to the module and waits until its load has been applied. */
    void load (InternalPlugin& module, const juce::MemoryBlock& block)
    {
        // setStateInformation only starts the load, and isBusyLoading is what tells when it has
        // been applied. A failed ASSERT_TRUE here ends only this helper, so the calling test goes
        // on and fails on its next check.
        module.setStateInformation (block.getData(), (int) block.getSize());
        ASSERT_TRUE (pumpUntil ([&] { return ! module.isBusyLoading(); }, 5000));
    }

    /** Makes the module the master and runs it 40 blocks, so its output is faded in; no audio
        runs from here on, so each load waits about 500 ms for a fade that never comes. */
    static void runFadedInMaster (InternalPlugin& module)
    {
        // At 48000 Hz, 40 blocks of 256 samples make 10240 samples, about 213 ms of audio. The
        // tests then assert a fade level of 0, which they read as fully faded in.
        module.setAsMasterProcessor (true);
        module.prepareToPlay (48000.0, 256);
        runBlocks (module, 40);
    }

    /** Processes silent blocks of 256 samples. */
    static void runBlocks (InternalPlugin& module, int count)
    {
        // The buffer is cleared before each block, so the module always processes silence and its
        // output never feeds back into the next block.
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
    // The narrowed current range of 2 to 8 is expected to survive the round trip as well as the
    // value, so both must be stored.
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
        // The link is added straight into the list under its lock, not through addLink. The saved
        // record is then checked to name index alpha, the lowest index sharing the proxy's value
        // object.
        source.getMods()[0]->links.add ({ source.params[StateModule::alphaProxy], -0.75f });
    }

    const auto block = saveState (source);
    const auto node = toTree (block).getChildWithName ("TestModule");
    ASSERT_TRUE (node.isValid());
    // Only the one modulator of a fresh module is saved, so the count is 1 and its record is
    // "mod0".
    EXPECT_EQ ((int) node.getProperty ("numOfMods"), 1);
    EXPECT_EQ (node.getProperty ("loaded_preset").toString(), "My Sound");
    // The first link child of mod0 must carry paramIndex 0 (alpha), not 3 (alphaProxy), even
    // though the link was made to the proxy.
    EXPECT_EQ ((int) node.getChildWithName ("mod0").getChildWithName ("modLinks").getChild (0).getProperty ("paramIndex"), StateModule::alpha);
    EXPECT_FALSE (node.getChildWithName ("Gamma").isValid()) << "settings-only parameters stay out of the state";

    // A second, fresh module receives the block through the host interface. Every value below
    // therefore comes from the state itself and not from shared objects.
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
    // A single link is expected, to alpha with -0.75: the proxy target was resolved to its lowest
    // sharing index when saved, and read back that way.
    EXPECT_EQ (linksOf (restored, 0), (std::vector<std::pair<int, float>> { { StateModule::alpha, -0.75f } }));

    // What the restored module saves is what it was given.
    EXPECT_EQ (quenvar::test::treeDifference (toTree (block), toTree (saveState (restored))), "");
}

TEST_F (HostStateTest, LinksToParametersOutsideTheModuleAreWrittenEmptyAndSkipped)
{
    // The stranger is a parameter that is not in source.params, so a save cannot give it an index.
    StateModule source;
    MidiParam stranger ("Stranger", juce::NormalisableRange<float> (0.0f, 1.0f));
    {
        const juce::ScopedLock sl (source.getMods().getLock());
        source.getMods()[0]->links.add ({ &stranger, 0.5f });
        source.getMods()[0]->links.add ({ source.params[StateModule::beta], 0.25f });
    }

    const auto block = saveState (source);
    const auto links = toTree (block).getChildWithName ("TestModule").getChildWithName ("mod0").getChildWithName ("modLinks");
    // Both links are written, so the record's count of children still matches the list. The
    // stranger's link is written with no properties at all.
    ASSERT_EQ (links.getNumChildren(), 2);
    EXPECT_EQ (links.getChild (0).getNumProperties(), 0);

    StateModule restored;
    load (restored, block);
    // The empty record is skipped on load. The beta link that followed it becomes the only link
    // and moves to position 0.
    EXPECT_EQ (linksOf (restored, 0), (std::vector<std::pair<int, float>> { { StateModule::beta, 0.25f } }));
}

TEST_F (HostStateTest, LinksToTheStripsComeBackToTheRestoredModulesStrips)
{
    // The strips' parameters are not in the module's list: an audio modulator's only targets
    // (their "Volume") and any other modulator's links to a strip are stored by strip and name.
    StateModule source;
    // Modulator 0 becomes an audio modulator with two strip links. A second modulator, an LFO,
    // mixes a strip target with an ordinary parameter, so both kinds of record are stored for one
    // modulator.
    source.setModType (0, ModType::audio);
    ASSERT_NE (source.addMod (ModType::lfo), nullptr);
    source.getMods()[0]->addLink (&source.getInputStrip().volume, 0.25f);
    source.getMods()[0]->addLink (&source.getOutputStrip().volume, -0.5f);
    source.getMods()[1]->addLink (&source.getOutputStrip().pan, 0.75f);
    source.getMods()[1]->addLink (source.params[StateModule::beta], 0.125f);

    const auto block = saveState (source);
    auto tree = toTree (block);
    const auto stored = tree.getChildWithName ("TestModule").getChildWithName ("mod0").getChildWithName ("modLinks");
    // Both strip links of mod0 are written as children, but without "paramIndex", because the
    // strips' parameters are not in params.
    ASSERT_EQ (stored.getNumChildren(), 2);
    EXPECT_FALSE (stored.getChild (0).hasProperty ("paramIndex")) << "readers that know only indexes skip it";

    // Compares raw pointers, so the restored links must point at the restored module's own strip
    // parameters and not at the source's.
    const auto stripTargets = [] (InternalPlugin& module, int modIndex) {
        std::vector<std::pair<MidiParam*, float>> result;
        const juce::ScopedLock sl (module.getMods().getLock());
        for (const auto& link : module.getMods()[modIndex]->links)
            result.emplace_back (link.target.get(), link.scalar);
        return result;
    };

    StateModule restored;
    load (restored, block);
    ASSERT_EQ (restored.getMods()[0]->getType(), ModType::audio);
    EXPECT_EQ (stripTargets (restored, 0), (std::vector<std::pair<MidiParam*, float>> { { &restored.getInputStrip().volume, 0.25f },
                                                                                         { &restored.getOutputStrip().volume, -0.5f } }));
    EXPECT_EQ (stripTargets (restored, 1), (std::vector<std::pair<MidiParam*, float>> { { &restored.getOutputStrip().pan, 0.75f },
                                                                                         { restored.params[StateModule::beta], 0.125f } }));
    // Only mod0 links to the output volume. A count of 1 shows that the restored link registered
    // on its target's value object.
    EXPECT_EQ (restored.getOutputStrip().volume.getValueObject()->linkCount.load(), 1);
    const auto again = toTree (saveState (restored)).getChildWithName ("TestModule");
    // Saving the restored module again must give the same link records as the original save, for
    // both modulators.
    for (const auto* record : { "mod0", "mod1" })
        EXPECT_EQ (quenvar::test::treeDifference (tree.getChildWithName ("TestModule").getChildWithName (record).getChildWithName ("modLinks"),
                                                  again.getChildWithName (record).getChildWithName ("modLinks")),
                   "")
            << record;

    // A strip or a parameter this module does not have, or a strip name beside an index, adds
    // nothing; an index keeps naming the module's own parameter.
    auto links = tree.getChildWithName ("TestModule").getChildWithName ("mod0").getChildWithName ("modLinks");
    // links refers into tree, because ValueTree handles share their data. These edits therefore
    // change the tree that is written out below: an unknown strip on the first record, and an
    // unknown parameter name on the second.
    links.getChild (0).setProperty ("strip", "sideNode", nullptr);
    links.getChild (1).setProperty ("stripParam", "Width", nullptr);
    // This record carries both an index and a strip name. The test expects the index to win,
    // giving {alpha, 0.5}, and expects the output volume to gain no link.
    auto indexed = juce::ValueTree ("link").setProperty ("paramIndex", StateModule::alpha, nullptr).setProperty ("strip", "outNode", nullptr);
    links.appendChild (indexed.setProperty ("stripParam", "Volume", nullptr).setProperty ("scalar", 0.5, nullptr), nullptr);
    juce::MemoryOutputStream damaged;
    tree.writeToStream (damaged);
    StateModule fromDamaged;
    load (fromDamaged, damaged.getMemoryBlock());
    // Of the three records, only the indexed one yields a link. The two damaged strip records add
    // nothing.
    EXPECT_EQ (linksOf (fromDamaged, 0), (std::vector<std::pair<int, float>> { { StateModule::alpha, 0.5f } }));
    // A count of 0 confirms that the strip name in the indexed record was not also resolved to the
    // output volume.
    EXPECT_EQ (fromDamaged.getOutputStrip().volume.getValueObject()->linkCount.load(), 0);
}

TEST_F (HostStateTest, OlderFormsLoadLikeTheCurrentOne)
{
    StateModule source;
    source.params[StateModule::alpha]->setPlainValue (3.0f);
    source.params[StateModule::beta]->setPlainValue (0.5f);
    // Only alpha and beta are changed, so these two values are enough to tell whether an older
    // form was read at all.
    const auto current = toTree (saveState (source));
    const auto node = current.getChildWithName ("TestModule");

    // The node as a hexadecimal "state" text, with separators that are skipped.
    juce::ValueTree hex ("state");
    {
        juce::MemoryOutputStream bytes;
        node.writeToStream (bytes);
        // With a group size of 1, toHexString puts a space between every byte. These are the
        // separators that the loader must skip when it decodes the text back into the node's
        // bytes.
        hex.setProperty ("state", juce::String::toHexString (bytes.getData(), (int) bytes.getDataSize(), 1), nullptr);
    }

    StateModule restored;
    // The hex text sits in a "state" property of a "state" root, not as a child node named after
    // the module.
    load (restored, toBlock (hex));
    EXPECT_NEAR (restored.plain (StateModule::alpha), 3.0f, 1.0e-4f);
    EXPECT_NEAR (restored.plain (StateModule::beta), 0.5f, 1.0e-4f);

    // The node under the older name loads into the module of the newer name only; any other
    // module ignores it and keeps what it has.
    juce::ValueTree renamed ("state");
    // The node under "Kestrimo" keeps every property and child of the current node, so only its
    // name differs from the current form.
    auto renamedNode = juce::ValueTree ("Kestrimo");
    renamedNode.copyPropertiesAndChildrenFrom (node, nullptr);
    renamed.appendChild (renamedNode, nullptr);

    // RenamedModule reports "Drovalin" as its name, and the node under "Kestrimo" is expected to
    // load into it.
    RenamedModule drovalin;
    load (drovalin, toBlock (renamed));
    EXPECT_NEAR (drovalin.plain (StateModule::alpha), 3.0f, 1.0e-4f);

    StateModule other;
    // Alpha is set to 9 first, so a skipped load can be told apart from one that applied the
    // default of 0 or the 3 from the state.
    other.params[StateModule::alpha]->setPlainValue (9.0f);
    load (other, toBlock (renamed));
    EXPECT_NEAR (other.plain (StateModule::alpha), 9.0f, 1.0e-4f);
}

TEST_F (HostStateTest, LegacyModScalarsLinkOnceAndOnlyWhereNotZero)
{
    struct Case
    {
        const char* what;
        juce::var scalars;
    };
    // Both cases hold three scalars, one per modulator: 0, 0.5 and 0. The first is a
    // space-separated text and the second a var array.
    juce::Array<juce::var> array { 0.0, 0.5, 0.0 };
    const Case cases[] = { { "text", "0 0.5 0" }, { "array", juce::var (array) } };

    for (const auto& c : cases)
    {
        StateModule module;
        {
            // Two modulators are added to the one a fresh module holds, giving three, the count
            // the scalars describe.
            const juce::ScopedLock sl (module.getMods().getLock());
            module.getMods().add (new AutoMod());
            module.getMods().add (new AutoMod());
        }

        auto tree = toTree (saveState (module));
        auto node = tree.getChildWithName ("TestModule");
        node.getChildWithName ("Beta").setProperty ("mod_scalars", c.scalars, nullptr);
        // The mod records are removed, so the only description of links left is the legacy
        // "mod_scalars" on Beta, with numOfMods 3.
        node.setProperty ("numOfMods", 3, nullptr);
        for (int i = 0; i < 3; ++i)
            node.removeChild (node.getChildWithName ("mod" + juce::String (i)), nullptr);

        const auto block = toBlock (tree);
        // The same block is loaded twice. Any link added by the first load without being replaced
        // by the second would show up as a duplicate.
        load (module, block);
        load (module, block);

        for (int mod = 0; mod < 3; ++mod)
        {
            // Only modulator 1 had a nonzero scalar, 0.5, so only it gets a link to beta. The
            // zeros create no links.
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
    // A NaN value for Alpha must give the default of 0, not NaN and not the 7 that the restored
    // module held before the load.
    node.getChildWithName ("Alpha").setProperty ("value", std::numeric_limits<double>::quiet_NaN(), nullptr);
    // Beta's saved max range end becomes infinite. The test expects the range end to stay 1 and
    // Beta's value of 0.5 to still load.
    node.getChildWithName ("Beta").setProperty ("UnQ_Prop_MaxRange_max", std::numeric_limits<double>::infinity(), nullptr);

    auto links = node.getChildWithName ("mod0").getOrCreateChildWithName ("modLinks", nullptr);
    // A link with a NaN scalar is expected to be kept, with the scalar taken as 0: {beta, 0}.
    juce::ValueTree nanLink ("link");
    nanLink.setProperty ("paramIndex", StateModule::beta, nullptr);
    nanLink.setProperty ("scalar", std::numeric_limits<double>::quiet_NaN(), nullptr);
    links.appendChild (nanLink, nullptr);
    juce::ValueTree outOfRange ("link");
    // 1 << 30 is 1073741824, far past the four parameters, so this link is expected to be dropped.
    outOfRange.setProperty ("paramIndex", 1 << 30, nullptr);
    outOfRange.setProperty ("scalar", 0.5, nullptr);
    links.appendChild (outOfRange, nullptr);

    // The counts are negative, 2000000000, a word and infinity. For each, the module must keep at
    // least one modulator, and mod0 must read the same links.
    for (const juce::var count : { juce::var (-5), juce::var (2000000000), juce::var ("lots"), juce::var (std::numeric_limits<double>::infinity()) })
    {
        node.setProperty ("numOfMods", count, nullptr);
        StateModule restored;
        // Alpha is set to 7 before each load, so the expected 0 can only come from the NaN in the
        // state being replaced by the default.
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
    // No blocks are run here; the audio thread below does all the processing, so the module first
    // fades in under real concurrent audio.
    module.setAsMasterProcessor (true);
    module.prepareToPlay (48000.0, 256);

    // Audio runs on its own thread; it records the fade level at which the new value first shows.
    std::atomic<bool> running { true };
    // Starts above 0 as a marker for "not yet recorded". Once a level of 0 or below is stored, the
    // check in the loop stops, so the level kept is the one at the first block that showed the
    // value.
    std::atomic<float> fadeWhenApplied { 1.0f };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (running)
        {
            buffer.clear();
            // The level is read before processBlock, so it is the level at the start of the block
            // in which the new value first appears.
            if (fadeWhenApplied.load() > 0.0f && module.plain (StateModule::alpha) == 5.0f)
                fadeWhenApplied = module.getFadeLevel();
            module.processBlock (buffer, midi);
            // A 256-sample block is about 5.3 ms of audio at 48 kHz. The 1 ms sleep keeps this
            // thread from spinning flat out while the test thread pumps messages.
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    // The test waits until the output has fully faded in, so the load that follows has a whole
    // fade-out to wait for.
    ASSERT_TRUE (pumpUntil ([&] { return module.getFadeLevel() == 0.0f; }, 5000));
    module.setStateInformation (block.getData(), (int) block.getSize());
    // The value must arrive and the load must also be finished. Either alone could be true while
    // the load still holds state back.
    EXPECT_TRUE (pumpUntil ([&] { return module.plain (StateModule::alpha) == 5.0f && ! module.isBusyLoading(); }, 5000));
    EXPECT_TRUE (pumpUntil ([&] { return module.getFadeLevel() == 0.0f; }, 5000)) << "the effect fades back in";
    // The thread is stopped and joined before fadeWhenApplied is read, so no block can overwrite
    // it during the check.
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
    // After this, no audio runs, so the fade-out that the load waits for never progresses.
    runFadedInMaster (module);
    ASSERT_EQ (module.getFadeLevel(), 0.0f);

    // The audio has stopped with the output faded in: the load gives up waiting after ~500 ms.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    module.setStateInformation (block.getData(), (int) block.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return ! module.isBusyLoading(); }, 5000));
    // The 450 ms bound leaves 50 ms of slack under the roughly 500 ms that the load waits before
    // it goes ahead without silence.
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

    // A tree with no child for this module, used to interrupt a pending load with a state the
    // module should ignore.
    juce::ValueTree foreign ("PRESET");
    foreign.appendChild (juce::ValueTree ("SomeOtherModuleState"), nullptr);
    foreign.setProperty ("name", "Not Mine", nullptr);

    // Each interruption comes while the load waits for its fade on the load thread.
    struct Case
    {
        const char* what;
        std::function<void (StateModule&)> interrupt;
    };
    // The first case applies the foreign tree on the message thread at once. The second asks the
    // load thread to stop and, with a timeout of -1, waits for it without a limit.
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
        // The interruption must land while the load thread is waiting for its fade. Starting it
        // earlier would only test a load that had not begun.
        ASSERT_TRUE (pumpUntil ([&] { return module.getLoadSaveThread()->isThreadRunning(); }, 2000)) << c.what;
        c.interrupt (module);

        // After either interruption, the incoming state must still be applied whole, with
        // parameters, extra state and preset name, not left pending.
        EXPECT_TRUE (pumpUntil ([&] { return ! module.isBusyLoading(); }, 5000)) << c.what << ": the load is left pending";
        EXPECT_EQ (module.plain (StateModule::alpha), 5.0f) << c.what;
        EXPECT_EQ (module.plain (StateModule::beta), -0.5f) << c.what;
        EXPECT_EQ (module.extra.load(), 3) << c.what;
        EXPECT_EQ (module.getLoadedPresetName(), "Incoming") << c.what;
        // 200 blocks of 256 samples are 51200 samples, about 1.07 s at 48 kHz, long enough for the
        // output to be expected faded back in.
        runBlocks (module, 200);
        EXPECT_EQ (module.getFadeLevel(), 0.0f) << c.what << ": the output fades back in";
    }
}

TEST_F (HostStateTest, ATreeWithoutThisModulesStateChangesNothingWhenApplied)
{
    StateModule module;
    runFadedInMaster (module);
    // Alpha at 7 and the preset named "Mine" are the state that the foreign tree must leave alone.
    module.params[StateModule::alpha]->setPlainValue (7.0f);
    juce::ValueTree meta ("Preset");
    meta.setProperty ("name", "Mine", nullptr);
    module.setPresetMeta (meta);

    juce::ValueTree foreign ("PRESET");
    foreign.appendChild (juce::ValueTree ("SomeOtherModuleState"), nullptr);
    module.loadStateTree (foreign);
    // The foreign tree must not start a load at all, so the module is not busy right after the
    // call.
    EXPECT_FALSE (module.isBusyLoading());
    // Pumping for 100 ms gives any deferred message work a chance to run before the values are
    // checked.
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
    // a changes only alpha (2) and b only beta (0.75), so a merge of the two states would show as
    // alpha 2 together with beta 0.75.
    const auto first = saveState (a), second = saveState (b);

    // Once both arrive before the message loop runs, and once with the first already waiting
    // for its fade on the load thread.
    for (const bool firstRunning : { false, true })
    {
        StateModule module;
        runFadedInMaster (module); // faded in, no audio from here on: each load waits

        module.setStateInformation (first.getData(), (int) first.getSize());
        // In the second round the first load is already waiting on the load thread when the second
        // arrives. In the first round both are queued before any message runs.
        if (firstRunning)
            ASSERT_TRUE (pumpUntil ([&] { return module.getLoadSaveThread()->isThreadRunning(); }, 2000));
        module.setStateInformation (second.getData(), (int) second.getSize());

        ASSERT_TRUE (pumpUntil ([&] { return ! module.isBusyLoading(); }, 5000));
        // b never set alpha, so it holds its default of 0. Reading 0 rather than a's 2 shows that
        // the second state replaced the first fully.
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
    // The test waits until the load thread is running, which here means it is waiting for the fade
    // while holding the load lock, then saves again.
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
    // The meta set during the load is visible at once through getLoadedPresetName.
    EXPECT_EQ (module.getLoadedPresetName(), "Arrived Late");

    ASSERT_TRUE (pumpUntil ([&] { return ! module.isBusyLoading(); }, 5000));
    // Once the load is done, the meta set while it was waiting must still be there. The load of a
    // state with no preset name must not overwrite it.
    EXPECT_EQ (module.getPresetMeta().getProperty ("name").toString(), "Arrived Late");
}

TEST_F (HostStateTest, DestroyingAModuleDuringALoadEndsTheThread)
{
    StateModule source;
    const auto block = saveState (source);

    // Held by unique_ptr so that the module can be destroyed in the middle of the test, while its
    // load thread waits.
    auto module = std::make_unique<StateModule>();
    runFadedInMaster (*module);

    module->setStateInformation (block.getData(), (int) block.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return module->getLoadSaveThread()->isThreadRunning(); }, 2000));
    module.reset(); // the thread stops at its next check; the test would hang or crash otherwise
    // Pumping after destruction lets any message posted by the ended load run while the module is
    // gone.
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

    // The first two names try to climb out of the folders with both kinds of separator. "Broken"
    // names a file inside that does not parse. None may yield author "x".
    for (const auto* name : { "../../../Escape", "..\\..\\Escape", "Broken" })
    {
        StateModule source;
        auto tree = toTree (saveState (source));
        tree.getChildWithName ("TestModule").setProperty ("loaded_preset", name, nullptr);

        StateModule module;
        load (module, toBlock (tree));
        EXPECT_NE (module.getPresetMeta().getProperty ("author").toString(), "x") << name;
    }
    // The unparseable preset must be left on disk with its contents unchanged.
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
    // Writes presetSource's state, with alpha at 1, into the preset tree. That tree is then saved
    // as XML in the user folder under the name the state will refer to.
    presetSource.SaveStateNode (preset);
    const auto file = userPresetsFolder().getChildFile ("TestModule").getChildFile ("User").getChildFile ("Warm.fx");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (preset.createXml()->writeTo (file));

    StateModule source;
    source.params[StateModule::alpha]->setPlainValue (8.0f);
    auto tree = toTree (saveState (source));
    // The host state carries alpha 8 and names the preset "Warm" by its plain name.
    tree.getChildWithName ("TestModule").setProperty ("loaded_preset", "Warm", nullptr);

    StateModule module;
    load (module, toBlock (tree));
    // The parameters come from the host's state. The meta, including its "asset" child, comes from
    // the preset file.
    EXPECT_EQ (module.plain (StateModule::alpha), 8.0f) << "the host's state is loaded";
    EXPECT_EQ (module.getPresetMeta().getProperty ("author").toString(), "Someone");
    EXPECT_TRUE (module.getPresetMeta().getChildWithName ("asset").isValid());
    // The reference state is expected to hold the preset file's alpha of 1, not the host's 8.
    EXPECT_NEAR ((double) module.getReferenceState().getChildWithName ("Alpha").getProperty ("value"), 1.0, 1.0e-4);
}

TEST_F (HostStateTest, TheHostHearsOfALoadedStateOnItsMessageThreadOnly)
{
    // A plug-in client updates its host's view of the parameters and programs when told that the
    // processor changed, and its host may be tearing the client down on the message thread at
    // that moment: the news of a finished load must come from the message thread, never from the
    // load thread.
    struct ThreadRecorder final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        // Only notifications with programChanged are counted. Each one is checked for the thread
        // it arrives on.
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (! details.programChanged)
                return;
            ++calls;
            if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                ++offTheMessageThread;
        }
        // Atomic because the callback may in principle come from any thread while the test thread
        // reads the counts.
        std::atomic<int> calls { 0 }, offTheMessageThread { 0 };
    } recorder;

    StateModule source;
    source.params[StateModule::alpha]->setPlainValue (3.0f);
    StateModule module;
    module.addListener (&recorder);
    load (module, saveState (source));
    // The notification may arrive after the load ends, so the test pumps until at least one has
    // come before counting.
    EXPECT_TRUE (pumpUntil ([&] { return recorder.calls.load() > 0; }, 5000));
    EXPECT_EQ (recorder.offTheMessageThread.load(), 0);
    module.removeListener (&recorder);
}

TEST_F (HostStateTest, FuzzedChunksNeverCrashAndTheModuleKeepsWorking)
{
    // A real state: every modulator kind with links, macro knobs and a MIDI modulator.
    StateModule source;
    source.params[StateModule::alpha]->setPlainValue (6.0f);
    buildRichModulation (source);
    const auto valid = saveState (source);

    StateModule module;
    module.setAsMasterProcessor (true);
    module.prepareToPlay (48000.0, 256);

    // The fixed seed makes the 10000 chunks the same on every run, so a failing index can be
    // reproduced.
    juce::Random random (1234);
    for (int i = 0; i < 10000; ++i)
    {
        juce::MemoryBlock chunk;
        switch (i % 4)
        {
            case 0: // random bytes
                // Sizes from 0 to 511 bytes. A size of 0 gives an empty chunk.
                chunk.setSize ((size_t) random.nextInt (512));
                random.fillBitsRandomly (chunk.getData(), chunk.getSize());
                break;
            case 1: // truncated
                // The length runs from 0 to one byte less than the valid state, so every chunk in
                // this case is short.
                chunk = juce::MemoryBlock (valid.getData(), (size_t) random.nextInt ((int) valid.getSize()));
                break;
            case 2: // bit flips
                chunk = valid;
                // Single bits are flipped at random positions of a copy of the valid state.
                for (int f = 0; f < 1 + random.nextInt (8); ++f)
                    static_cast<juce::uint8*> (chunk.getData())[random.nextInt ((int) chunk.getSize())] ^= (juce::uint8) (1 << random.nextInt (8));
                break;
            default: // a huge count or size written over a random place
            {
                chunk = valid;
                // nextInt (size - 4) gives a start of at most size - 5, so the five bytes always
                // fit. The jmin bounds the copy at the end of the chunk.
                const auto at = (size_t) random.nextInt ((int) chunk.getSize() - 4);
                const juce::uint8 huge[] = { 4, 0xff, 0xff, 0xff, 0x7f };
                chunk.copyFrom (huge, (int) at, juce::jmin ((size_t) 5, chunk.getSize() - at));
                break;
            }
        }
        // Most loads are queued without waiting, so they pile up. Every 50th chunk waits until the
        // module is idle, and the index is reported if it never gets there.
        module.setStateInformation (chunk.getData(), (int) chunk.getSize());
        if (i % 50 == 0)
            ASSERT_TRUE (pumpUntil ([&] { return ! module.isBusyLoading(); }, 10000)) << i;
    }
    ASSERT_TRUE (pumpUntil ([&] { return ! module.isBusyLoading(); }, 10000));

    // Still processing, saving and loading.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    module.processBlock (buffer, midi);
    // After all the damaged loads, the module must still produce finite output.
    EXPECT_TRUE (quenvar::test::allFinite (buffer));
    EXPECT_GT (saveState (module).getSize(), 0u);
    load (module, valid);
    EXPECT_EQ (module.plain (StateModule::alpha), 6.0f);
    // Loading the valid state again must restore the value and mod0's link from
    // buildRichModulation.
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
    // Blocks of 64 samples make the audio thread run many short blocks while loads and saves go
    // on.
    module.prepareToPlay (48000.0, 64);

    std::atomic<bool> running { true };
    // The audio thread runs without sleeping, so processBlock contends with the loads as often as
    // it can.
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        while (running)
        {
            buffer.clear();
            module.processBlock (buffer, midi);
        }
    });
    // Each of the 200 saves runs while loads may be queued, waiting or applying, and each must
    // return a non-empty block.
    std::thread host ([&] {
        // A host thread that saves while loads come and go.
        for (int i = 0; i < 200; ++i)
            EXPECT_GT (saveState (module).getSize(), 0u);
    });

    for (int i = 0; i < 20; ++i)
    {
        // The loads alternate a and b. The last, i = 19, is odd, so b, with alpha 9, is the state
        // that must end up applied.
        const auto& state = states[i % 2];
        module.setStateInformation (state.getData(), (int) state.getSize());
        // Pauses of 5, 25 and 45 ms in turn let loads arrive at different points of a pending one.
        pumpFor (5 + (i % 3) * 20);
    }
    host.join();
    EXPECT_TRUE (pumpUntil ([&] { return ! module.isBusyLoading(); }, 10000));
    running = false;
    audio.join();
    // The last state sent is b's, so alpha must be 9 once all loads are done.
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
    // The state is saved with the link, then the source's links are cleared. Only the saved block
    // carries the link.
    source.getMods()[0]->addLink (source.params[StateModule::beta], 1.0f);
    const auto block = saveState (source);
    source.getMods()[0]->clearLinks();

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 64);
    // Shadows the fixture's runBlocks. It also tracks the lowest and highest value of beta across
    // the blocks it runs.
    const auto runBlocks = [&] (int blocks, float& low, float& high) {
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            restored.processBlock (buffer, midi);
            low = juce::jmin (low, restored.plain (StateModule::beta));
            high = juce::jmax (high, restored.plain (StateModule::beta));
        }
    };
    float low = 1.0f, high = -1.0f;
    // Four blocks before the load, so the LFO is already playing when the state arrives.
    runBlocks (4, low, high);

    load (restored, block);
    ASSERT_EQ (linksOf (restored, 0), (std::vector<std::pair<int, float>> { { StateModule::beta, 1.0f } }));
    auto* beta = restored.params[StateModule::beta]->getValueObject();
    EXPECT_EQ (beta->linkCount.load(), 1);

    // One second of blocks after the load's fade: the 1 Hz LFO sweeps the parameter.
    ASSERT_TRUE (pumpUntil ([&] { float l = 1.0f, h = -1.0f; runBlocks (1, l, h); return ! restored.isLoadingOrSaving(); }, 5000));
    low = 1.0f;
    high = -1.0f;
    // 750 blocks of 64 samples are 48000 samples, one second at 48 kHz and one full cycle of a 1
    // Hz LFO.
    runBlocks (750, low, high);
    // Beta spans -1 to 1. A swing of more than 0.5 shows that the restored link reaches the audio
    // thread.
    EXPECT_GT (high - low, 0.5f) << "the restored link modulates";

    restored.getMods()[0]->clearLinks();
    // Clearing the links must take the target's count back to 0, so the load's count had been
    // added once.
    EXPECT_EQ (beta->linkCount.load(), 0);
}


TEST_F (HostStateTest, ModulatorsOfEveryKindMacroKnobsAndMidiModulatorsAreRecreated)
{
    StateModule source, restored;
    for (auto* module : { &source, &restored })
    {
        module->setAsMasterProcessor (true);
        module->effectGain = 1.0f;
        module->prepareToPlay (48000.0, 64);
    }
    buildRichModulation (source);
    const auto block = saveState (source);

    // The fresh instance has one blank modulator, no macro knob and no MIDI modulator.
    load (restored, block);

    // These are the six kinds in the order buildRichModulation created them. The order must
    // survive, because the records are indexed.
    const std::vector<int> kinds { ModType::lfo, ModType::adsr, ModType::seq, ModType::curve, ModType::env, ModType::audio };
    EXPECT_EQ (kindsOf (restored.getMods()), kinds);
    EXPECT_EQ (kindsOf (restored.getMetaMods()), (std::vector<int> { ModType::meta, ModType::meta }));
    EXPECT_EQ (kindsOf (restored.getMidiMods()), (std::vector<int> { ModType::midi }));

    EXPECT_EQ (linksOf (restored, 0), (std::vector<std::pair<int, float>> { { StateModule::beta, 0.5f } }));
    EXPECT_EQ (linksOf (restored, 1), (std::vector<std::pair<int, float>> { { StateModule::alpha, -0.25f } }));
    EXPECT_EQ (linksOf (restored, 2), (std::vector<std::pair<int, float>> { { StateModule::alpha, 0.75f } }));
    EXPECT_EQ (linksIn (restored, restored.getMetaMods(), 0), (std::vector<std::pair<int, float>> { { StateModule::beta, 0.3f } }));
    EXPECT_EQ (linksIn (restored, restored.getMidiMods(), 0), (std::vector<std::pair<int, float>> { { StateModule::alpha, 0.2f } }));

    EXPECT_NEAR (static_cast<WaveGenMod*> (restored.getMods()[0].get())->ampParam.getPlainValue(), 80.0f, 1.0e-3f);
    EXPECT_NEAR (static_cast<ADSRMod*> (restored.getMods()[1].get())->attackParam.getPlainValue(), 12.0f, 1.0e-3f);
    EXPECT_NEAR (static_cast<MetaMod*> (restored.getMetaMods()[0].get())->metaParam.getPlainValue(), 40.0f, 1.0e-3f);
    EXPECT_NEAR (static_cast<MetaMod*> (restored.getMetaMods()[1].get())->metaParam.getPlainValue(), -70.0f, 1.0e-3f);
    // Two links target beta: one from mod0 and one from the first knob.
    EXPECT_EQ (restored.params[StateModule::beta]->getValueObject()->linkCount.load(), 2);

    // Everything the source saved comes back: the restored instance saves the same tree.
    EXPECT_EQ (quenvar::test::treeDifference (asLoaded (toTree (block).getChildWithName ("TestModule")),
                                              toTree (saveState (restored)).getChildWithName ("TestModule")),
               "");

    // And it plays the same: the same input moves the modulated parameters alike, block by block.
    // A module runs no modulators while it loads, its settings included: the source, a master
    // too, loads its own on a thread that a busy machine may start late.
    ASSERT_TRUE (pumpUntil ([&] { return ! restored.isLoadingOrSaving() && ! source.isLoadingOrSaving(); }, 5000));
    // 64 * 400 = 25600 samples, exactly the 400 blocks compared below.
    auto input = quenvar::test::makeSine (2, 64 * 400, 220.0, 48000.0);
    juce::MidiBuffer midi;
    int compared = 0;
    for (int b = 0; b < 400; ++b)
    {
        // Both modules receive an identical slice of the sine for each block.
        juce::AudioBuffer<float> a (2, 64), r (2, 64);
        for (int c = 0; c < 2; ++c)
        {
            a.copyFrom (c, 0, input, c, b * 64, 64);
            r.copyFrom (c, 0, input, c, b * 64, 64);
        }
        source.processBlock (a, midi);
        restored.processBlock (r, midi);
        for (const auto index : { StateModule::alpha, StateModule::beta })
        {
            ASSERT_NEAR (restored.plain (index), source.plain (index), 1.0e-4f) << "block " << b << " parameter " << index;
            ++compared;
        }
    }
    // 400 blocks times two parameters make 800 checks. ASSERT_NEAR returns on its first failure,
    // so this is reached only when every block matched.
    EXPECT_EQ (compared, 800);

    // A state with fewer modulators takes the lists back down.
    StateModule plain;
    load (restored, saveState (plain));
    // The plain state holds one blank modulator and no knobs or MIDI modulators, so the lists must
    // shrink to match.
    EXPECT_EQ (kindsOf (restored.getMods()), (std::vector<int> { ModType::blank }));
    EXPECT_TRUE (kindsOf (restored.getMetaMods()).empty());
    EXPECT_TRUE (kindsOf (restored.getMidiMods()).empty());
    EXPECT_EQ (restored.params[StateModule::beta]->getValueObject()->linkCount.load(), 0);
}

TEST_F (HostStateTest, OlderRecordsWithoutAKindTakeItFromWhatTheyHold)
{
    StateModule source;
    // The five records are seq, lfo, adsr, curve and env. Each keeps its keys once its kind is
    // removed, so the loader must tell the kind from what the record holds.
    source.setModType (0, ModType::seq);
    ASSERT_NE (source.addMod (ModType::lfo), nullptr);
    ASSERT_NE (source.addMod (ModType::adsr), nullptr);
    ASSERT_NE (source.addMod (ModType::curve), nullptr);
    ASSERT_NE (source.addMod (ModType::env), nullptr);
    static_cast<SeqMod*> (source.getMods()[0].get())->stepsParam.setPlainValue (6.0f);
    source.getMods()[0]->addLink (source.params[StateModule::beta], 0.5f);
    auto tree = toTree (saveState (source));
    auto node = tree.getChildWithName ("TestModule");
    for (int i = 0; i < 5; ++i)
        node.getChildWithName ("mod" + juce::String (i)).removeProperty ("modType", nullptr);
    // The env record loses its children, so it holds nothing and is expected to load as blank.
    node.getChildWithName ("mod4").removeAllChildren (nullptr); // holds nothing: blank

    // The record of the curve shows no kind: the module's modulator stays as it is.
    StateModule restored;
    // The restored module starts with five modulators and an audio one at 3. The curve record
    // cannot show its kind, so that audio modulator is expected to stay.
    restored.setNumMods (5);
    restored.setModType (3, ModType::audio);
    load (restored, toBlock (tree));

    EXPECT_EQ (kindsOf (restored.getMods()), (std::vector<int> { ModType::seq, ModType::lfo, ModType::adsr, ModType::audio, ModType::blank }));
    EXPECT_NEAR (static_cast<SeqMod*> (restored.getMods()[0].get())->stepsParam.getPlainValue(), 6.0f, 1.0e-3f);
    // The seq record still holds its beta link, yet no link is expected after loading a record
    // without a kind.
    EXPECT_TRUE (linksOf (restored, 0).empty()) << "links of an older record are not read";
}

TEST_F (HostStateTest, ReadingAStateLeavesTheTreeItReadsAsItIs)
{
    StateModule source;
    buildRichModulation (source);
    auto node = toTree (saveState (source)).getChildWithName ("TestModule");
    // A sparse node: records, strips and a parameter's child missing.
    for (const auto* name : { "mod1", "mod3", "inNode", "Alpha", "metaMod1" })
        node.removeChild (node.getChildWithName (name), nullptr);
    // A deep copy taken before the read, so any change the read makes to node shows in the
    // comparison.
    const auto before = node.createCopy();

    StateModule module;
    {
        // readStateNode is always called with the load lock held in these tests.
        const juce::ScopedLock sl (module.getLoadLock());
        EXPECT_TRUE (module.readStateNode (node));
    }
    EXPECT_EQ (quenvar::test::treeDifference (before, node), "");

    MidiParam lone ("Lone", juce::NormalisableRange<float> (0.0f, 1.0f));
    juce::ValueTree empty ("TestModule");
    // The node has no "Lone" child. Reading must not create one.
    lone.readState (empty);
    EXPECT_EQ (empty.getNumChildren(), 0) << "a parameter reads a missing child as an empty one";
}

TEST_F (HostStateTest, DamagedValuesGiveAWorkingModule)
{
    StateModule source;
    buildRichModulation (source);
    const auto valid = toTree (saveState (source)).getChildWithName ("TestModule");

    // Every property of the node and of its records, in turn, takes each damaged value.
    juce::Array<juce::var> words;
    words.add ("x");
    // Twelve damaged values: NaN, infinity, ±1e30, 1e300, -1, about -8.59e9 (past the int range),
    // texts that overflow a double and a 64-bit integer, a word, an array, and a void that removes
    // the property.
    const juce::var damaged[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                  1.0e30, -1.0e30, 1.0e300, -1, -2147483647.0 * 4.0, juce::var ("1e999"),
                                  juce::var ("99999999999999999999"), juce::var ("word"), juce::var (words), juce::var() };

    StateModule module;
    module.setAsMasterProcessor (true);
    module.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;

    int loads = 0;
    // The damage goes into a copy that the module then reads.
    auto copy = valid.createCopy();
    const std::function<void (juce::ValueTree)> damageAndRead = [&] (juce::ValueTree tree) {
        // The keys are gathered first, because removing a property on the void value would shift
        // the property indexes during the walk.
        juce::Array<juce::Identifier> keys;
        for (int p = 0; p < tree.getNumProperties(); ++p)
            keys.add (tree.getPropertyName (p));

        for (const auto& key : keys)
        {
            const auto original = tree.getProperty (key);
            for (const auto& value : damaged)
            {
                if (value.isVoid())
                    tree.removeProperty (key, nullptr);
                else
                    tree.setProperty (key, value, nullptr);

                {
                    // The read happens with the load lock held, and one block is processed after
                    // each damaged read to check that the output stays finite.
                    const juce::ScopedLock sl (module.getLoadLock());
                    module.readStateNode (copy);
                }
                ++loads;

                buffer.clear();
                module.processBlock (buffer, midi);
                ASSERT_TRUE (quenvar::test::allFinite (buffer)) << tree.getType().toString() << "." << key.toString() << " = " << value.toString();
                ASSERT_GE (module.getMods().size(), 1);
                ASSERT_LE (module.getMods().size(), InternalPlugin::maxStoredMods);
                ASSERT_LE (module.getMetaMods().size(), InternalPlugin::maxStoredMods);

                // The original value is restored after each attempt, so only one property is
                // damaged at a time.
                tree.setProperty (key, original, nullptr);
            }
        }
        // After its own properties, the walk goes into every child, so the records of modulators,
        // knobs and strips are damaged too.
        for (int c = 0; c < tree.getNumChildren(); ++c)
            damageAndRead (tree.getChild (c));
    };
    damageAndRead (copy);
    // Twelve values for each property of every node. More than 500 reads shows that the walk
    // reached the records.
    EXPECT_GT (loads, 500);

    // Children missing and of the wrong type.
    for (const auto* name : { "mod0", "mod2", "metaMod0", "midiMod0", "inNode", "outNode", "Beta" })
    {
        auto damagedNode = valid.createCopy();
        const auto index = damagedNode.indexOf (damagedNode.getChildWithName (name));
        ASSERT_GE (index, 0) << name;
        damagedNode.removeChild (index, nullptr);
        // The child is replaced at the same index by a node of type "link", so the loader meets a
        // child of the wrong type where the record was.
        damagedNode.addChild (juce::ValueTree ("link"), index, nullptr);
        const juce::ScopedLock sl (module.getLoadLock());
        EXPECT_TRUE (module.readStateNode (damagedNode)) << name;
    }

    // Afterwards the valid state still loads completely.
    {
        const juce::ScopedLock sl (module.getLoadLock());
        module.readStateNode (valid.createCopy());
    }
    // After all the damage, reading the valid node must give the same tree a loading module
    // writes, which asLoaded stands for.
    EXPECT_EQ (quenvar::test::treeDifference (asLoaded (valid), module.createStateTree()), "");
}

TEST_F (HostStateTest, DamagedCountsAreBoundedOrCountAsMissing)
{
    struct Case
    {
        const char* key;
        juce::var value;
        int mods, metaMods;
    };
    // The valid node holds six mod records and two knob records. A missing or wordy modulator
    // count gives four, 0 gives one, a huge count is capped at maxStoredMods, and a missing knob
    // count keeps the module's own three knobs.
    const Case cases[] = {
        { "numOfMods", -3, 4, 2 }, // negative: missing, so four
        { "numOfMods", 0, 1, 2 },  // at least one modulator
        { "numOfMods", 1.0e30, InternalPlugin::maxStoredMods, 2 },
        { "numOfMods", "many", 4, 2 },
        { "numOfMetaMods", -1, 6, 3 }, // missing: the module keeps its knobs
        { "numOfMetaMods", std::numeric_limits<double>::quiet_NaN(), 6, 3 },
        { "numOfMetaMods", 1.0e30, 6, InternalPlugin::maxStoredMods },
        { "numOfMetaMods", 0, 6, 0 },
    };

    StateModule source;
    buildRichModulation (source);
    const auto valid = toTree (saveState (source)).getChildWithName ("TestModule");

    for (const auto& c : cases)
    {
        auto node = valid.createCopy();
        node.setProperty (c.key, c.value, nullptr);

        StateModule module;
        // Three knobs are added first, so a knob count treated as missing shows 3, not the
        // source's 2.
        for (int i = 0; i < 3; ++i)
            module.addMetaMod();
        const juce::ScopedLock sl (module.getLoadLock());
        module.readStateNode (node);
        EXPECT_EQ (module.getMods().size(), c.mods) << c.key << " = " << c.value.toString();
        EXPECT_EQ (module.getMetaMods().size(), c.metaMods) << c.key << " = " << c.value.toString();
    }
}

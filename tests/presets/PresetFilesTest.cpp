#include "engine/SharedConstants.h"
#include "presets/LibraryManager.h"
#include "presets/PresetFiles.h"
#include "tests/common/QuenvarTest.h"
#include "tests/engine/TestModule.h"
#include "tests/presets/PresetTestSupport.h"

#include <atomic>
#include <thread>

using namespace quenvar::test;

namespace
{
class PresetFilesTest : public QuenvarTest
{
protected:
    void TearDown() override
    {
        setPresetFileWriterForTesting ({});
        QuenvarTest::TearDown();
    }

    /** Sets the meta tree's name and saves. */
    static bool saveAs (TestModule& module, const juce::String& name)
    {
        module.getPresetMeta().setProperty ("name", name, nullptr);
        return module.savePreset();
    }

    static juce::File golden (const juce::String& name)
    {
        return juce::File (QUENVAR_SOURCE_DIR).getChildFile ("tests/presets/golden").getChildFile (name);
    }
};
} // namespace

TEST_F (PresetFilesTest, DisplayNames)
{
    const std::pair<const char*, const char*> cases[] = {
        { "my_preset", "My Preset" },
        { "deepBass", "Deep Bass" },
        { "Warm Pad", "Warm Pad" },
        { "fooBar_baz", "Foo Bar Baz" },
        { "", "" },
        { "_a", " A" },
        { "Lead #2", "Lead #2" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ (toDisplayName (in), juce::String (out)) << in;

    EXPECT_EQ (toNativePath ("/home/user/Presets/A.fx"), "/home/user/Presets/A.fx");
}

TEST_F (PresetFilesTest, SavedFileMatchesTheGoldenFileByteForByte)
{
    TestModule module;
    auto meta = module.getPresetMeta();
    meta.setProperty ("name", "Warm Pad", nullptr);
    meta.setProperty ("pack", "Core", nullptr); // not in developer mode: still "User"
    meta.setProperty ("tags", "pad,warm,slow", nullptr);
    meta.setProperty ("comments", "A slow pad that breathes with the carrier's drift", nullptr);
    meta.setProperty ("state", "0a1b2c", nullptr);                               // never written
    meta.setProperty ("object", juce::var (new juce::DynamicObject()), nullptr); // never written
    meta.setProperty ("id", 1234, nullptr);

    ASSERT_TRUE (module.savePreset());
    const auto file = testModulePresets ("User").getChildFile ("Warm Pad.fx");
    ASSERT_TRUE (file.existsAsFile());

    // The module's state node is the state writer's and is tested with it: here it is reduced to
    // its empty element, and everything around it is compared byte for byte.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    auto text = bytes.toString();
    const auto start = text.indexOf ("<TestModule");
    ASSERT_GE (start, 0);
    const auto selfClosing = text.indexOf (start, "/>");
    const auto closing = text.indexOf (start, "</TestModule>");
    const auto nextTag = text.indexOf (start + 1, "<");
    const auto end = (closing >= 0 && (selfClosing < 0 || nextTag < selfClosing)) ? closing + 13 : selfClosing + 2;
    text = text.substring (0, start) + "<TestModule/>" + text.substring (end);

    // QUENVAR_WRITE_GOLDEN=1 writes the golden file afresh (to be reviewed by eye before commit).
    if (std::getenv ("QUENVAR_WRITE_GOLDEN") != nullptr)
        golden ("Warm Pad.fx").replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8());

    juce::MemoryBlock expected;
    ASSERT_TRUE (golden ("Warm Pad.fx").loadFileAsData (expected));
    EXPECT_EQ (text, expected.toString());
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "every line ends in CR LF";
}

TEST_F (PresetFilesTest, SaveEdgeCases)
{
    TestModule module;
    const auto user = testModulePresets ("User");

    // An old copy in another pack and one loose in the module's folder go; another module's
    // preset of the same name stays.
    const auto core = writePresetFixture (testModulePresets ("Core").getChildFile ("Warm Pad.fx"), "Warm Pad");
    const auto loose = writePresetFixture (testModulePresets().getChildFile ("warm pad.fx"), "Warm Pad");
    const auto otherModule = writePresetFixture (userPresetsFolder().getChildFile ("Other/User/Warm Pad.fx"), "Warm Pad");

    ASSERT_TRUE (saveAs (module, "Warm Pad"));
    const auto saved = user.getChildFile ("Warm Pad.fx");
    EXPECT_TRUE (saved.existsAsFile());
    EXPECT_FALSE (core.existsAsFile());
    EXPECT_FALSE (loose.existsAsFile());
    EXPECT_TRUE (otherModule.existsAsFile());
    EXPECT_LE (std::abs ((saved.getLastModificationTime() - juce::Time::getCurrentTime()).inSeconds()), 5.0);

    // One "asset", first, even though the meta tree had none; no "state"; two decimals.
    const auto tree = module.readPresetFile (saved);
    ASSERT_TRUE (tree.isValid());
    ASSERT_EQ (tree.getNumChildren(), 2);
    EXPECT_EQ (tree.getChild (0).getType().toString(), "asset");
    EXPECT_EQ (tree.getChild (1).getType().toString(), "TestModule");
    EXPECT_FALSE (tree.hasProperty ("state"));
    EXPECT_EQ (tree.getProperty ("product_version").toString(), "9.37");
    EXPECT_EQ (tree.getProperty ("preset_name").toString(), "Warm Pad");

    // The desktop dump of the saved tree, replaced at each save.
    const auto dump = desktop.getChildFile ("vt_debug_recursive.txt");
    ASSERT_TRUE (dump.existsAsFile());
    auto dumpText = dump.loadFileAsString();
    EXPECT_TRUE (dumpText.startsWith ("<Preset>\r\n  name [isObject: 0] = Warm Pad\r\n"));
    EXPECT_TRUE (dumpText.contains ("\r\n  <asset>\r\n  </asset>\r\n"));
    EXPECT_TRUE (dumpText.endsWith ("</Preset>\r\n"));
    ASSERT_TRUE (saveAs (module, "Warm Pad"));
    EXPECT_EQ (dump.loadFileAsString(), dumpText);

    // The name may come from "preset_name" alone; without any name nothing is written.
    auto meta = module.getPresetMeta();
    meta.removeProperty ("name", nullptr);
    meta.setProperty ("preset_name", "Only Preset Name", nullptr);
    EXPECT_TRUE (module.savePreset());
    EXPECT_TRUE (user.getChildFile ("Only Preset Name.fx").existsAsFile());
    meta.removeProperty ("preset_name", nullptr);
    const auto before = listFilesBelow (userRoot);
    EXPECT_FALSE (module.savePreset());
    EXPECT_EQ (listFilesBelow (userRoot), before);

    // Nothing while a state is being loaded.
    module.busyLoading = true;
    EXPECT_FALSE (saveAs (module, "While Loading"));
    EXPECT_FALSE (user.getChildFile ("While Loading.fx").existsAsFile());
    module.busyLoading = false;

    // Developer mode: the meta tree's pack ("Core" without one), made safe.
    setDeveloperMode (module, true);
    struct PackCase
    {
        const char* pack;
        const char* folder;
    };
    const PackCase packs[] = { { "Bass", "Bass" }, { "", "Core" }, { "../..", "Core" }, { "a/b", "ab" } };
    for (const auto& c : packs)
    {
        module.getPresetMeta().setProperty ("pack", c.pack, nullptr);
        ASSERT_TRUE (saveAs (module, "Dev Preset")) << c.pack;
        EXPECT_TRUE (testModulePresets (c.folder).getChildFile ("Dev Preset.fx").existsAsFile()) << c.pack;
        EXPECT_EQ (findFilesNamed (testModulePresets(), "Dev Preset.fx").size(), 1) << c.pack;
    }
    setDeveloperMode (module, false);
}

TEST_F (PresetFilesTest, AFailedWriteKeepsTheOldFileAndOtherPacksCopies)
{
    TestModule module;
    const auto old = writePresetFixture (testModulePresets ("User").getChildFile ("Keep Me.fx"), "Keep Me",
                                         { { "comments", "the old one" } });
    const auto otherPack = writePresetFixture (testModulePresets ("Core").getChildFile ("Keep Me.fx"), "Keep Me");
    const auto oldText = old.loadFileAsString();

    int attempts = 0;
    setPresetFileWriterForTesting ([&] (const juce::File&, const juce::String&) { ++attempts; return false; });
    EXPECT_FALSE (saveAs (module, "Keep Me"));
    EXPECT_EQ (attempts, 1);
    EXPECT_EQ (old.loadFileAsString(), oldText);
    EXPECT_TRUE (otherPack.existsAsFile());

    setPresetFileWriterForTesting ({});
    EXPECT_TRUE (saveAs (module, "Keep Me"));
    EXPECT_NE (old.loadFileAsString(), oldText);
    EXPECT_FALSE (otherPack.existsAsFile());
}

TEST_F (PresetFilesTest, HostileNamesStayInsideTheRootTouchNothingElseAndAreFoundAgain)
{
    TestModule module;

    // Files that a name escaping its folder or read as a pattern would reach.
    const auto outside = userRoot.getChildFile ("x.fx");
    outside.replaceWithText ("outside");
    const auto presetsLevel = userPresetsFolder().getChildFile ("x.fx");
    ASSERT_TRUE (userPresetsFolder().createDirectory());
    presetsLevel.replaceWithText ("presets level");
    const auto bystander = writePresetFixture (testModulePresets ("User").getChildFile ("Bystander.fx"), "Bystander");
    const auto untouched = [&] { return std::make_tuple (outside.loadFileAsString(), presetsLevel.loadFileAsString(), bystander.loadFileAsString()); };
    const auto original = untouched();

    juce::String longName;
    for (int i = 0; i < 300; ++i)
        longName << juce::String::charToString ((juce::juce_wchar) 0x97f3); // a three-byte character

    const juce::String names[] = { "../x", "a/b", "a\\b", "*", "?", "a,b", juce::String ("tab\tand\x01"
                                                                                         "bell\x07"),
                                   "Lead #2", longName, "..", " \x01 " };
    for (const auto& name : names)
    {
        SCOPED_TRACE (name.toStdString());
        const auto files = listFilesBelow (userRoot);
        const auto written = saveAs (module, name);
        if (name == ".." || name == " \x01 ")
        {
            // Nothing usable is left of these: nothing is written.
            EXPECT_FALSE (written);
            EXPECT_EQ (listFilesBelow (userRoot), files);
            continue;
        }
        ASSERT_TRUE (written);

        const auto added = [&] {
            juce::StringArray now = listFilesBelow (userRoot);
            for (const auto& path : files)
                now.removeString (path);
            return now;
        }();
        ASSERT_EQ (added.size(), 1) << added.joinIntoString (", ");
        const auto file = userRoot.getChildFile (added[0]);
        EXPECT_TRUE (file.isAChildOf (testModulePresets ("User")));
        EXPECT_EQ (file.getParentDirectory(), testModulePresets ("User"));
        EXPECT_LE (file.getFileName().getNumBytesAsUTF8(), 255u);

        EXPECT_EQ (findPresetFile ("TestModule", name), file);
        EXPECT_EQ (module.findUserPresetFile (name), file);
        EXPECT_EQ (module.readPresetFile (file).getProperty ("name").toString(), name);
        EXPECT_EQ (untouched(), original);

        module.deletePreset (name);
        EXPECT_FALSE (file.exists());
        EXPECT_EQ (listFilesBelow (userRoot), files);
    }
    EXPECT_EQ (untouched(), original);
}

TEST_F (PresetFilesTest, FindEdgeCases)
{
    const auto now = juce::Time::getCurrentTime();
    const auto hours = [] (int h) { return juce::RelativeTime::hours (h); };

    writePresetFixture (testModulePresets ("Core").getChildFile ("Deep Bass.fx"), "Deep Bass", {}, FixtureState::included, now - hours (2));
    const auto newer = writePresetFixture (testModulePresets ("User").getChildFile ("Deep Bass.fx"), "Deep Bass", {}, FixtureState::included, now - hours (1));
    writePresetFixture (machinePresetsFolder().getChildFile ("TestModule/Factory/Deep Bass.fx"), "Deep Bass", {}, FixtureState::included, now);
    const auto machineOnly = writePresetFixture (machinePresetsFolder().getChildFile ("TestModule/Factory/Lead.fx"), "Lead");
    const auto underscored = writePresetFixture (testModulePresets ("User").getChildFile ("a_b.fx"), "a_b");
    const auto otherCase = writePresetFixture (testModulePresets ("User").getChildFile ("PAD ONE.fx"), "PAD ONE");
    writePresetFixture (testModulePresets ("User").getChildFile ("aXb.fx"), "aXb");
    writePresetFixture (userPresetsFolder().getChildFile ("Secret.fx"), "Secret");

    struct Case
    {
        const char* name;
        juce::File expected;
    };
    const Case cases[] = {
        { "deepBass", newer }, // display form; the newest copy of the user's folders
        { "Deep Bass", newer },
        { "Lead", machineOnly },  // the machine's folder when the user has none
        { "a_b", underscored },   // display form "A B" first, then the name as given
        { "pad one", otherCase }, // ignoring case
        { "a?b", {} },            // literal, never a pattern
        { "*", {} },
        { "../Secret", {} }, // never outside the module's folders
        { "Missing", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (findPresetFile ("TestModule", c.name), c.expected) << c.name;

    EXPECT_EQ (findPresetFile ("Other", "Lead"), juce::File());
    EXPECT_EQ (findPresetFile ("..", "Secret"), juce::File());
}

TEST_F (PresetFilesTest, ImportEdgeCases)
{
    TestModule module;
    const auto folder = testModulePresets();

    struct Case
    {
        const char* file;
        const char* pack;
        const char* lands;
    };
    const Case cases[] = {
        { "Core One.fx", "Core", "Core/Core One.fx" }, // loose: moves into its pack
        { "No Pack.fx", nullptr, "User/No Pack.fx" },  // no pack: "User"
        { "Evil.fx", "../../..", "User/Evil.fx" },     // a pack of dots alone is no pack
        { "Sly.fx", "a/../b", "a..b/Sly.fx" },         // the pack is one safe folder
        { "Kept.fx", "Core", "Core/Kept.fx" },
    };
    for (const auto& c : cases)
    {
        PresetProperties extra;
        if (c.pack != nullptr)
            extra.push_back ({ "pack", c.pack });
        const auto file = writePresetFixture (folder.getChildFile (c.file), juce::String (c.file).dropLastCharacters (3), extra);
        module.importPresetFile (file);
        EXPECT_TRUE (folder.getChildFile (c.lands).existsAsFile()) << c.file;
        EXPECT_TRUE (folder.getChildFile (c.lands).isAChildOf (folder)) << c.file;
    }

    // A file already in a pack stays where it is.
    const auto inPack = writePresetFixture (folder.getChildFile ("Bass/fat_bass.fx"), "fat_bass", { { "pack", "Core" } });
    module.importPresetFile (inPack);
    EXPECT_TRUE (inPack.existsAsFile());

    EXPECT_EQ (module.getPresetList(), juce::StringArray ({ "Core One", "Evil", "Fat Bass", "Kept", "No Pack", "Sly" }));
    EXPECT_EQ (module.getPresetEntry ("Core One").getProperty ("pack").toString(), "Core");
    EXPECT_EQ (module.getPresetsTree().getNumChildren(), 6);

    // Importing again adds nothing twice, whatever the case.
    module.importPresetFile (folder.getChildFile ("Core/Core One.fx"));
    writePresetFixture (folder.getChildFile ("User/core one.fx"), "core one");
    module.importPresetFile (folder.getChildFile ("User/core one.fx"));
    EXPECT_EQ (module.getPresetList().size(), 6);

    // A file that does not parse: its entry goes, the file stays.
    const auto broken = folder.getChildFile ("Core/Kept.fx");
    broken.replaceWithText ("not xml at all");
    module.importPresetFile (broken);
    EXPECT_TRUE (broken.existsAsFile());
    EXPECT_FALSE (module.getPresetsTree().getChildWithProperty ("name", "Kept").isValid());
}

TEST_F (PresetFilesTest, UnreadablePresetFilesAreKept)
{
    TestModule module;
    const auto bad = testModulePresets ("User").getChildFile ("Broken.fx");
    bad.getParentDirectory().createDirectory();

    for (const auto* text : { "this is not xml", "<Preset/>", "" })
    {
        bad.replaceWithText (text);
        EXPECT_FALSE (module.readPresetFile (bad).isValid()) << text;
        EXPECT_TRUE (bad.existsAsFile());
    }
}

TEST_F (PresetFilesTest, PackFoldersAndPresetsInAPack)
{
    writePresetFixture (machinePresetsFolder().getChildFile ("TestModule/Factory/Zed.fx"), "Zed");
    writePresetFixture (machinePresetsFolder().getChildFile ("TestModule/Core/Alpha.fx"), "Alpha");
    writePresetFixture (testModulePresets ("Core").getChildFile ("Alpha.fx"), "Alpha");
    writePresetFixture (testModulePresets ("Core").getChildFile ("beta.fx"), "beta");
    writePresetFixture (testModulePresets ("Core").getChildFile ("Deeper/Not Listed.fx"), "Not Listed");
    testModulePresets ("Core").getChildFile ("notes.txt").replaceWithText ("-");
    testModulePresets ("User").createDirectory();

    EXPECT_EQ (LibraryManager::listPackFolders ("TestModule"), juce::StringArray ({ "Core", "Factory", "User" }));
    EXPECT_EQ (LibraryManager::listPresetsInPack ("TestModule", "Core"), juce::StringArray ({ "Alpha", "beta" }));
    EXPECT_TRUE (LibraryManager::listPresetsInPack ("TestModule", "..").isEmpty());
    EXPECT_TRUE (LibraryManager::listPackFolders ("Nobody").isEmpty());

    TestModule module;
    EXPECT_EQ (module.getPackNames(), LibraryManager::listPackFolders ("TestModule"));
    EXPECT_EQ (module.getPresetNamesInPack ("Factory"), juce::StringArray ({ "Zed" }));
}

TEST_F (PresetFilesTest, TreeDumpFormat)
{
    juce::ValueTree tree ("Preset");
    tree.setProperty ("name", "A", nullptr);
    tree.setProperty ("thing", juce::var (new juce::DynamicObject()), nullptr);
    tree.appendChild (juce::ValueTree ("asset").setProperty ("id", 7, nullptr), nullptr);

    const auto file = desktop.getChildFile ("dump.txt");
    file.replaceWithText ("before\r\n");
    writeTreeDump (tree, file, 1);

    const auto lines = juce::StringArray::fromTokens (file.loadFileAsString(), "\n", {});
    const juce::StringArray expected { "before\r", "  <Preset>\r", "    name [isObject: 0] = A\r",
                                       "    thing [isObject: 1] = ", "    <asset>\r",
                                       "      id [isObject: 0] = 7\r", "    </asset>\r", "  </Preset>\r", "" };
    ASSERT_EQ (lines.size(), expected.size());
    for (int i = 0; i < lines.size(); ++i)
        if (i == 3)
            EXPECT_TRUE (lines[i].startsWith (expected[i]) && lines[i].endsWith ("\r")) << lines[i];
        else
            EXPECT_EQ (lines[i], expected[i]);
}

TEST_F (PresetFilesTest, ImportsOnAThreadWhileTheListIsSteppedAndSaved)
{
    TestModule module;
    for (int i = 0; i < 5; ++i)
        writePresetFixture (testModulePresets ("User").getChildFile ("Seed" + juce::String (i) + ".fx"), "Seed" + juce::String (i));
    module.setPresetList ({ "Seed0", "Seed1", "Seed2", "Seed3", "Seed4" });
    // Imports on a web thread change the list and the presets tree while the message thread
    // steps, looks up entries and saves (run under AddressSanitizer).
    std::atomic<bool> done { false };
    std::thread importer ([&] {
        for (int i = 0; i < 60; ++i)
        {
            const auto f = writePresetFixture (testModulePresets().getChildFile ("imp" + juce::String (i) + ".fx"), "imp" + juce::String (i), { { "pack", i % 2 ? "Core" : "" } });
            module.importPresetFile (f);
        }
        done = true;
    });
    while (! done)
    {
        module.nextPreset();
        module.previousPreset();
        (void) module.getPresetEntry ("Seed1");
        module.getPresetMeta().setProperty ("name", "Saved", nullptr);
        module.savePreset();
        pumpFor (1);
    }
    importer.join();
    pumpUntil ([&] { return ! module.isBusyLoading(); }, 5000);
    EXPECT_EQ (module.getPresetList().size(), 65);
    EXPECT_TRUE (testModulePresets ("Core").getChildFile ("imp1.fx").existsAsFile());
    EXPECT_TRUE (testModulePresets ("User").getChildFile ("imp2.fx").existsAsFile());
}

TEST_F (PresetFilesTest, SavingThroughFolderLinksKeepsTheSavedFile)
{
    // Folder links inside the module's folder: a second name for "User", and "User" itself a
    // link to a folder of another name. Either way the saved file is the one real copy left.
    struct Layout
    {
        const char* link;
        const char* target;
    };
    const Layout layouts[] = { { "My Sounds", "User" }, { "User", "My Sounds" } };
    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (layout.link);
        testModulePresets().deleteRecursively();
        ASSERT_TRUE (testModulePresets (layout.target).createDirectory());
        ASSERT_TRUE (testModulePresets (layout.target).createSymbolicLink (testModulePresets (layout.link), true));
        const auto oldCopy = writePresetFixture (testModulePresets ("Core").getChildFile ("Deep Bass.fx"), "Deep Bass");

        TestModule module;
        ASSERT_TRUE (saveAs (module, "Deep Bass"));
        const auto saved = testModulePresets ("User").getChildFile ("Deep Bass.fx");
        EXPECT_TRUE (saved.existsAsFile());
        EXPECT_EQ (module.readPresetFile (saved).getProperty ("name").toString(), "Deep Bass");
        EXPECT_FALSE (oldCopy.exists()); // a real copy elsewhere still goes
        EXPECT_EQ (findPresetFile ("TestModule", "Deep Bass").getFileName(), "Deep Bass.fx");
    }
}

TEST_F (PresetFilesTest, FolderLinksThatLoopEndTheSearch)
{
    // Two folders linking to each other and a folder linking to itself twice: a walk that followed
    // them would branch without end.
    const auto a = testModulePresets ("A");
    const auto b = testModulePresets ("B");
    ASSERT_TRUE (a.createDirectory() && b.createDirectory());
    ASSERT_TRUE (b.createSymbolicLink (a.getChildFile ("toB"), true));
    ASSERT_TRUE (a.createSymbolicLink (b.getChildFile ("toA"), true));
    ASSERT_TRUE (b.createSymbolicLink (b.getChildFile ("self1"), true));
    ASSERT_TRUE (b.createSymbolicLink (b.getChildFile ("self2"), true));
    const auto preset = writePresetFixture (b.getChildFile ("Loop.fx"), "Loop");

    auto done = std::make_shared<std::atomic<bool>>(false);
    auto found = std::make_shared<juce::Array<juce::File>>();
    std::thread search ([folder = testModulePresets(), done, found] {
        *found = findFilesNamed (folder, "Loop.fx");
        done->store (true);
    });
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (! done->load() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (5);

    if (! done->load())
    {
        search.detach();
        FAIL() << "the search did not end";
    }
    search.join();
    ASSERT_EQ (found->size(), 1);
    EXPECT_EQ (found->getFirst(), preset);
}

TEST_F (PresetFilesTest, PresetsInLinkedFoldersAreFoundAndLoaded)
{
    // A pack folder kept elsewhere (another disk, a synced folder) and linked into the module's
    // folder: the preset scan lists its presets, so finding, loading and stepping reach them too.
    // Links back up from deep inside and a dangling link end nothing early and nothing late.
    const auto elsewhere = userRoot.getParentDirectory().getChildFile ("Synced/Quenvar Packs");
    const auto far = writePresetFixture (elsewhere.getChildFile ("Far.fx"), "Far");
    ASSERT_TRUE (testModulePresets().createDirectory());
    ASSERT_TRUE (elsewhere.createSymbolicLink (testModulePresets ("Shared"), true));
    ASSERT_TRUE (testModulePresets ("User/One/Two").createDirectory());
    ASSERT_TRUE (testModulePresets().createSymbolicLink (testModulePresets ("User/One/Two/up"), true));
    ASSERT_TRUE (elsewhere.createSymbolicLink (testModulePresets ("User/One/again"), true));
    ASSERT_TRUE (userRoot.getChildFile ("gone").createSymbolicLink (testModulePresets ("User/dangling"), true));

    const auto found = findPresetFile ("TestModule", "Far");
    EXPECT_TRUE (isSameRealFile (found, far)) << found.getFullPathName();
    EXPECT_EQ (findFilesNamed (testModulePresets(), "Far.fx").size(), 1);

    TestModule module;
    module.loadPreset ("Far", InternalPlugin::IfAlreadyLoaded::reload);
    EXPECT_EQ (module.getLoadedPresetName(), "Far");
    EXPECT_TRUE (far.existsAsFile());
}

TEST_F (PresetFilesTest, HostilePresetFilesAreRefusedAndReachNothingElse)
{
    // A file outside the presets that a document type could read into a preset's comments.
    const auto secret = userRoot.getParentDirectory().getChildFile ("secret.txt");
    ASSERT_TRUE (secret.replaceWithText ("TOPSECRET second-word\nsecond line"));

    // Made in one piece: appended a tag at a time, the text is copied whole at every append.
    const auto deep = juce::String::repeatedString ("<a>", 50000) + juce::String::repeatedString ("</a>", 50000);

    struct Case
    {
        const char* file;
        juce::String text;
    };
    const Case cases[] = {
        { "Leak.fx", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE Preset [ <!ENTITY % p SYSTEM \""
                         + secret.getFullPathName() + "\"> <!ENTITY c %p; > ]>\n"
                         "<Preset name=\"Leak\" comments=\"&c;\"><asset/></Preset>\n" },
        { "Zero.fx", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE Preset SYSTEM \"/dev/zero\">\n"
                     "<Preset name=\"Zero\" comments=\"&c;\"><asset/></Preset>\n" },
        { "Deep.fx", "<Preset name=\"Deep\">" + deep + "</Preset>" },
    };

    TestModule module;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto file = testModulePresets ("User").getChildFile (c.file);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (c.text, false, false, nullptr));

        EXPECT_FALSE (module.readPresetFile (file).isValid());
        module.importPresetFile (file);
        EXPECT_FALSE (module.getPresetList().contains (juce::String (c.file).dropLastCharacters (3)));
        EXPECT_EQ (file.loadFileAsString(), c.text); // kept as it is
    }

    // A preset file that never ends (a link to a device) is read only up to the size cap.
    const auto endless = testModulePresets ("User").getChildFile ("Endless.fx");
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (endless, true));
    EXPECT_FALSE (module.readPresetFile (endless).isValid());
    EXPECT_TRUE (module.getPresetList().isEmpty());
}

TEST_F (PresetFilesTest, SavesWhileInstancesAreCreatedAndLoadTheirSettings)
{
    // A save reads developer mode (the settings lock) and the state (the load lock) while a
    // settings load holds the load lock and the settings lock and takes the preset lock for the
    // favourites: every thread takes them in one order (run under ThreadSanitizer, whose lock
    // order checker sees a save and a settings load of one module in opposite orders even when
    // they never meet).
    const auto settingsLoaded = [] (InternalPlugin& module) { return module.getSettingsNode().getNumProperties() > 0; };

    TestModule saver;
    setDeveloperMode (saver, true);
    saver.setAsMasterProcessor (true);
    ASSERT_TRUE (pumpUntil ([&] { return settingsLoaded (saver); }));

    std::atomic<bool> done { false };
    std::atomic<int> saved { 0 };
    std::thread saving ([&] {
        while (! done)
            if (saveAs (saver, "Saved" + juce::String (saved.load() % 3)))
                ++saved;
    });

    for (int i = 0; i < 6; ++i)
    {
        TestModule module;
        module.setAsMasterProcessor (true);
        EXPECT_TRUE (pumpUntil ([&] { return settingsLoaded (module); })) << "instance " << i;

        // The saver loads its settings again, as after a state load when its node is empty.
        {
            const juce::ScopedLock sl (saver.getSharedDataRef().getSettingsLock());
            saver.getSettingsNode().removeAllProperties (nullptr);
        }
        saver.startSettingsLoad();
        EXPECT_TRUE (pumpUntil ([&] { return settingsLoaded (saver) && ! saver.isBusyLoading(); })) << "instance " << i;
    }

    done = true;
    saving.join();
    EXPECT_GT (saved.load(), 0);
    EXPECT_TRUE (testModulePresets ("Core").getChildFile ("Saved0.fx").existsAsFile());
}

// The preset save panel, opened from the editor's save button.
#include "tests/common/MouseDriver.h"
#include "tests/common/NoticeFinder.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/StandInWebService.h"
#include "tests/common/UiTestSupport.h"
#include "tests/editor/EditorTestSupport.h"
#include "tests/presets/LibraryTestSupport.h"
#include "tests/presets/PresetTestSupport.h"

#include "editor/AP_Layout.h"
#include "editor/Screen.h"
#include "presets/PresetFiles.h"
#include "online/UserInfoBox.h"
#include "presets/PresetSavePanel.h"
#include "presets/PresetSearcher.h"
#include "ui/SettingsWindow.h"

using quenvar::uitest::MouseDriver;

namespace
{
// Walks the desktop's top-level components and returns the content of the first Screen whose
// content is a SettingsWindow, or null when none is open. The tests use a null result to check
// that a save closed the panel's window.
SettingsWindow* openWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    // Counting down visits the most recently added components first, so when several screens are
    // open the newest matching one is returned.
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* screen = dynamic_cast<Screen*> (desktop.getComponent (i)))
            if (auto* window = dynamic_cast<SettingsWindow*> (screen->getContent()))
                return window;
    return nullptr;
}

// The panel is the content of that settings window. The result is null both when no window is open
// and when the window holds something other than a PresetSavePanel.
PresetSavePanel* openPanel()
{
    auto* window = openWindow();
    return window != nullptr ? dynamic_cast<PresetSavePanel*> (window->getContent()) : nullptr;
}

// Deletes every Screen on the desktop, shutting the save panel the way a dismissal would. It runs
// before a test destroys the layout and module that the panel points at.
void closeOverlays()
{
    auto& desktop = juce::Desktop::getInstance();
    // Counting down keeps the indices still to be visited valid while each deleted screen leaves
    // the desktop's list.
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* screen = dynamic_cast<Screen*> (desktop.getComponent (i)))
            delete screen;
}

// Removes every notice carrying one of the three texts the tests wait for, so a notice left by one
// case cannot satisfy the next case's wait. The inner loop runs until findNotice finds none, so
// duplicates go too.
void deleteNotices()
{
    for (const auto* text : { "Preset Saved", "Save Failed", "You must name the preset" })
        while (auto* notice = quenvar::test::findNotice (text))
            delete notice;
}
} // namespace

// The fixture points the shared service settings at a local web service and puts a canned upload
// reply on it. It builds an edited test module with its layout in a window, and TearDown takes
// these apart in reverse order.
class PresetSavePanelTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        // The fixture keeps its own reference to the shared data, so the data lives until TearDown
        // releases it after the module and layout are gone.
        shared = getSharedData();
        // Marks the settings as ready, so the panel and the module use them without waiting for a
        // load from the files.
        shared->settingsReady = true;
        // Sends the module's web requests to the local service, whose log the tests read to check
        // what was uploaded.
        shared->getSettings (MySharedData::serviceSettingsName)
            .setProperty (MySharedData::webServiceBaseAddressKey, service.getBaseAddress(), nullptr);
        // With this reply, a successful save sees the service accept the upload as preset id 77.
        service.setReply ("/presets/upload_preset/", R"([{"id":77,"name":"My Preset","product_name":"TestModule"}])");
        module = quenvar::test::makeEditedModule();
        layout = std::make_unique<AP_Layout> (module->createEffectComponent(), module.get());
        // The window gives the layout a peer, so mouse and key events reach its buttons.
        window = std::make_unique<quenvar::uitest::TestWindow> (*layout);
    }

    // TearDown clears the writer hook first, then the screens and notices that refer to the
    // layout. Only after that do the window, layout and module go. A 50 ms pump lets queued
    // messages run before the shared data is released.
    void TearDown() override
    {
        // Clears any file writer a test installed, so later tests write real files again.
        setPresetFileWriterForTesting (nullptr);
        closeOverlays();
        deleteNotices();
        window.reset();
        layout.reset();
        module.reset();
        pumpFor (50);
        shared.reset();
        QuenvarTest::TearDown();
    }

    void signIn()
    {
        // Replaces the user data with a signed-in user of id 5. Signed in, the panel enables Save
        // and the profile box shows the user's name.
        shared->replaceUserData (juce::ValueTree::fromXml (R"(<userData id="5" userId="5" email="ada@example.com" name="Ada"/>)"));
    }

    /** Clicks the editor's save button and returns the panel it opened. */
    PresetSavePanel* clickSave()
    {
        auto& button = layout->getSaveButton();
        MouseDriver (button).click (button.getLocalBounds().getCentre());
        // The 50 ms pump lets the panel's screen appear before it is looked up. A click that
        // opened nothing gives null.
        pumpFor (50);
        return openPanel();
    }

    void clickSaveIn (PresetSavePanel& panel)
    {
        // A fresh module loads its first preset on its load thread; a save then is ignored.
        EXPECT_TRUE (pumpUntil ([&] { return ! module->isLoadingOrSaving(); }, 5000));
        // The extra pump lets messages posted as the load finished run before the click.
        pumpFor (50);
        auto& save = panel.getSaveButton();
        MouseDriver (save).click (save.getLocalBounds().getCentre());
        // The pump is short: callers that expect an upload, a notice or a closed window wait for
        // it themselves.
        pumpFor (20);
    }

    // Members are destroyed in reverse order of declaration, so the service, declared first,
    // outlives everything that might send it a request.
    quenvar::test::StandInWebService service;
    std::shared_ptr<MySharedData> shared;
    std::unique_ptr<quenvar::test::TestModule> module;
    std::unique_ptr<AP_Layout> layout;
    std::unique_ptr<quenvar::uitest::TestWindow> window;
};

// Signed in, the panel opens at its fixed width with Save enabled. Saving writes the preset into
// the User pack, adds it to the list, closes the window and uploads exactly the bytes written.
TEST_F (PresetSavePanelTest, SavingWritesUploadsImportsAndClosesTheWindow)
{
    signIn();
    auto* panel = clickSave();
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getBounds().getWidth(), PresetSavePanel::panelWidth);
    EXPECT_TRUE (panel->getSaveButton().isEnabled());
    EXPECT_EQ (panel->getProfileBox().getNameEditor().getText(), "Ada");

    // The expected file and meta name "My Preset" show that the typed "my_preset" is stored with
    // the underscore as a space and each word capitalised.
    panel->getNameEditor().setText ("my_preset");
    // The piece in quotes keeps its comma, and the one-letter piece x is dropped, which gives the
    // stored value checked below.
    panel->getTagsEditor().setText (R"( bass, "a, b" ,x , pad )");
    panel->getCommentsEditor().setText ("warm");
    pumpFor (50);
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (*openWindow(), "save-panel.png"));
    clickSaveIn (*panel);

    // The window and its screen have gone with the panel.
    EXPECT_EQ (openWindow(), nullptr);
    EXPECT_EQ (Screen::getNumOpen(), 0);

    const auto file = quenvar::test::testModulePresets ("User").getChildFile ("My Preset.fx");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_TRUE (module->getPresetList().contains ("My Preset"));
    const auto meta = module->getPresetMeta();
    EXPECT_EQ (meta.getProperty ("name").toString(), "My Preset");
    EXPECT_EQ (meta.getProperty ("tags").toString(), R"(bass,"a, b",pad)");
    EXPECT_EQ (meta.getProperty ("pack").toString(), "User");

    // The service must first receive a request at all. The wait that follows covers its log entry
    // appearing on the message thread.
    ASSERT_TRUE (service.waitForRequests (1, 5000));
    ASSERT_TRUE (pumpUntil ([&] { return ! service.getLog ("/presets/upload_preset/").empty(); }, 5000));
    const auto upload = service.getLog ("/presets/upload_preset/")[0];
    // The preset travels only as the file part, never as a form field named state in any letter
    // case.
    for (const auto& field : upload.form)
        EXPECT_FALSE (field.name.equalsIgnoreCase ("state"));
    ASSERT_EQ (upload.files.size(), 1u);
    EXPECT_EQ (upload.files[0].name, "preset_file");
    juce::MemoryBlock written;
    file.loadFileAsData (written);
    // The uploaded file part must match the file on disk byte for byte.
    EXPECT_TRUE (upload.files[0].data == written);
    EXPECT_TRUE (pumpUntil ([] { return quenvar::test::findNotice ("Preset Saved") != nullptr; }, 5000));
}

TEST_F (PresetSavePanelTest, KeysTypedAsThePanelOpensNameThePresetNotTheAccount)
{
    // Signed in, the profile box's name field is editable: it must not be where typing starts.
    signIn();
    service.setReply ("/registration/get_user_info/", R"({"id":5,"userId":5,"name":"Ada"})");
    auto* panel = clickSave();
    ASSERT_NE (panel, nullptr);
    pumpFor (50);
    // Opening the panel must put the focus on its own name editor.
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &panel->getNameEditor());

    auto* peer = panel->getPeer();
    ASSERT_NE (peer, nullptr);
    // The keys go through the peer, as typing would, so they land in whatever component has the
    // focus.
    for (auto c : juce::String ("Bass"))
        peer->handleKeyPress (juce::KeyPress ((int) c, {}, c));
    pumpFor (20);
    EXPECT_EQ (panel->getNameEditor().getText(), "Bass"); // the start text is replaced, not extended
    EXPECT_EQ (panel->getProfileBox().getNameEditor().getText(), "Ada");

    // Tab goes on through the panel's own fields, in the order they stand.
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
    pumpFor (20);
    EXPECT_NE (juce::Component::getCurrentlyFocusedComponent(), &panel->getProfileBox().getNameEditor());

    // Closing the panel after typing must not push the profile box's name anywhere. After 300 ms
    // there is no user_name in the user data and no set_user_info request.
    closeOverlays();
    pumpFor (300);
    EXPECT_FALSE (shared->getUserData().hasProperty ("user_name"));
    EXPECT_TRUE (service.getLog ("/registration/set_user_info/").empty());
}

TEST_F (PresetSavePanelTest, AFailedWriteUploadsAndImportsNothingAndKeepsThePanel)
{
    signIn();
    // An older file of the name in another pack is not what this save wrote.
    quenvar::test::writePresetFixture (quenvar::test::testModulePresets ("Old").getChildFile ("Lost.fx"), "Lost");
    // This writer reports failure for every file, so the save gets as far as the write and fails
    // there.
    setPresetFileWriterForTesting ([] (const juce::File&, const juce::String&) { return false; });

    // The loaded preset is a known one of the web service.
    auto meta = module->getPresetMeta();
    meta.setProperty ("name", "Warm Pad", nullptr);
    meta.setProperty ("id", 12, nullptr);
    meta.setProperty ("userId", 5, nullptr);

    auto* panel = clickSave();
    ASSERT_NE (panel, nullptr);
    panel->getNameEditor().setText ("Lost");
    // The list is captured before the save, so the test can show that the failed save added no
    // entry.
    const auto listBefore = module->getPresetList();
    clickSaveIn (*panel);

    // The sound is still the preset it was: a save that wrote nothing renames nothing.
    EXPECT_EQ (meta.getProperty ("name").toString(), "Warm Pad");
    EXPECT_EQ ((int) meta.getProperty ("id"), 12);
    EXPECT_EQ ((int) meta.getProperty ("userId"), 5);

    // The panel stays open, and it is the same object, so the user can retry without retyping.
    EXPECT_EQ (openPanel(), panel);
    EXPECT_TRUE (pumpUntil ([] { return quenvar::test::findNotice ("Save Failed") != nullptr; }, 2000));
    EXPECT_FALSE (quenvar::test::testModulePresets ("User").getChildFile ("Lost.fx").exists());
    EXPECT_EQ (module->getPresetList(), listBefore);
    // The older "Lost" in the Old pack is untouched by the failed save of the same name.
    EXPECT_TRUE (quenvar::test::testModulePresets ("Old").getChildFile ("Lost.fx").existsAsFile());
    // The 300 ms pump gives a wrongly sent upload time to show up in the log before the log is
    // checked.
    pumpFor (300);
    EXPECT_TRUE (service.getLog ("/presets/upload_preset/").empty());
}

TEST_F (PresetSavePanelTest, AnUnnamedPresetIsNotSaved)
{
    signIn();
    auto* panel = clickSave();
    ASSERT_NE (panel, nullptr);
    // The panel's start text is "name", and a save with it counts as unnamed. The User pack folder
    // is not even created.
    EXPECT_EQ (panel->getNameEditor().getText(), "name");
    clickSaveIn (*panel);
    EXPECT_TRUE (pumpUntil ([] { return quenvar::test::findNotice ("You must name the preset") != nullptr; }, 2000));
    EXPECT_EQ (openPanel(), panel);
    EXPECT_FALSE (quenvar::test::testModulePresets ("User").exists());
}

TEST_F (PresetSavePanelTest, ATitleWithQuotesUploadsUnderAWellFormedFileName)
{
    // The file name goes into the upload's part header between double quotes: one of its own
    // would end it early (and could add parameters of its own to the header).
    signIn();
    auto* panel = clickSave();
    ASSERT_NE (panel, nullptr);
    // The title holds double quotes and a tail shaped like a further header parameter.
    panel->getNameEditor().setText (R"(12" Lead"; name="state)");
    clickSaveIn (*panel);
    EXPECT_EQ (openWindow(), nullptr);

    ASSERT_TRUE (pumpUntil ([&] { return ! service.getLog ("/presets/upload_preset/").empty(); }, 5000));
    const auto upload = service.getLog ("/presets/upload_preset/")[0];
    ASSERT_EQ (upload.files.size(), 1u);
    EXPECT_EQ (upload.files[0].name, "preset_file");
    // In the file part's file name the double quotes are percent-escaped. The stored title
    // capitalises "name" to "Name", and the form field carries that title unescaped.
    EXPECT_EQ (upload.files[0].fileName, "12%22 Lead%22; Name=%22state.fx");
    EXPECT_EQ (upload.formValue ("name"), R"(12" Lead"; Name="state)");

    // On disk the file keeps the title's quotes as they are.
    const auto file = quenvar::test::testModulePresets ("User").getChildFile (R"(12" Lead"; Name="state.fx)");
    ASSERT_TRUE (file.existsAsFile());
    juce::MemoryBlock written;
    file.loadFileAsData (written);
    EXPECT_TRUE (upload.files[0].data == written);
}

TEST_F (PresetSavePanelTest, TitlesThatNameNoFileAreRefusedAndChangeNothing)
{
    signIn();
    auto meta = module->getPresetMeta();
    meta.setProperty ("name", "Warm Pad", nullptr);
    meta.setProperty ("id", 12, nullptr);

    auto* panel = clickSave();
    ASSERT_NE (panel, nullptr);
    // The titles are empty, blank, only slashes, only dots, and colons around a backslash. Each
    // must give the naming notice, not "Save Failed", and leave the meta unchanged.
    for (const auto* title : { "", "   ", "///", "..", ":\\:" })
    {
        SCOPED_TRACE (title);
        panel->getNameEditor().setText (title);
        clickSaveIn (*panel);
        EXPECT_TRUE (pumpUntil ([] { return quenvar::test::findNotice ("You must name the preset") != nullptr; }, 2000));
        EXPECT_EQ (quenvar::test::findNotice ("Save Failed"), nullptr);
        EXPECT_EQ (openPanel(), panel);
        EXPECT_EQ (meta.getProperty ("name").toString(), "Warm Pad");
        EXPECT_EQ ((int) meta.getProperty ("id"), 12);
        // Deleting the notices each round makes the next title's wait see only its own notice.
        deleteNotices();
    }
    EXPECT_FALSE (quenvar::test::testModulePresets ("User").exists());
    pumpFor (200);
    EXPECT_TRUE (service.getLog ("/presets/upload_preset/").empty());
}

TEST_F (PresetSavePanelTest, RenamingMakesANewPresetForTheService)
{
    signIn();
    auto meta = module->getPresetMeta();
    // The four service keys all get the value 12, so it is plain whether a save kept them or
    // dropped them.
    const auto setIds = [&] {
        for (const auto* key : { "id", "AssetId", "userId", "pack_id" })
            meta.setProperty (key, 12, nullptr);
    };
    meta.setProperty ("name", "Warm Pad", nullptr);
    setIds();

    auto* panel = clickSave();
    ASSERT_NE (panel, nullptr);
    // The panel starts with the loaded preset's name.
    EXPECT_EQ (panel->getNameEditor().getText(), "Warm Pad");
    panel->getNameEditor().setText ("warm pad");
    clickSaveIn (*panel);
    // A change of letter case alone keeps the preset's identity, so all four keys stay.
    for (const auto* key : { "id", "AssetId", "userId", "pack_id" })
        EXPECT_TRUE (meta.hasProperty (key)) << key;

    // The second save starts from "warm pad", now loaded. A new name drops every service key.
    panel = clickSave();
    ASSERT_NE (panel, nullptr);
    panel->getNameEditor().setText ("warm pad 2");
    clickSaveIn (*panel);
    for (const auto* key : { "id", "AssetId", "userId", "pack_id" })
        EXPECT_FALSE (meta.hasProperty (key)) << key;
}

TEST_F (PresetSavePanelTest, OutsideDeveloperModeThePackIsUserAndSignedOutNothingSaves)
{
    // A Core preset gives the pack box a pack besides User, so the test shows that signed out it
    // still offers only User, fixed and last.
    quenvar::test::writePresetFixture (quenvar::test::testModulePresets ("Core").getChildFile ("A.fx"), "A");
    auto* panel = clickSave();
    ASSERT_NE (panel, nullptr);
    auto& packs = panel->getPackBox();
    EXPECT_FALSE (packs.isEnabled());
    EXPECT_EQ (packs.getText(), "User");
    EXPECT_EQ (packs.getItemText (packs.getNumItems() - 1), "User");
    EXPECT_FALSE (panel->getSaveButton().isEnabled());
    pumpFor (50);
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (*openWindow(), "save-panel-signed-out.png"));
}

TEST_F (PresetSavePanelTest, TagsAreSplitTrimmedAndShortPiecesDropped)
{
    // In "a,b,cc" only "cc" survives, so one-letter pieces are dropped. Empty input stays empty.
    const std::pair<juce::String, juce::String> cases[] = {
        { R"( bass, "a, b" ,x , pad )", R"(bass,"a, b",pad)" },
        { "", "" },
        { "one", "one" },
        { "a,b,cc", "cc" },
    };
    for (const auto& [text, stored] : cases)
        EXPECT_EQ (PresetSavePanel::normaliseTags (text), stored) << text;
}

TEST_F (PresetSavePanelTest, TheModuleDestroyedWhileThePanelIsOpen)
{
    signIn();
    ASSERT_NE (clickSave(), nullptr);
    // Tearing down the window, layout and module without closeOverlays must also take the panel's
    // window and screen with them.
    window.reset();
    layout.reset();
    module.reset();
    pumpFor (50);
    EXPECT_EQ (openWindow(), nullptr);
    EXPECT_EQ (Screen::getNumOpen(), 0);
}

namespace
{
/** The ways another preset arrives while the panel is open. */
enum class LoadSource
{
    downloadArrives, ///< a fresh copy of the loaded preset comes from the web service and is loaded
    programChange,   ///< a MIDI program change steps to the next preset
    hostRestore      ///< the host restores a state that names another preset
};
} // namespace

TEST_F (PresetSavePanelTest, SaveWritesWhatThePanelShowsWhateverLoadedMeanwhile)
{
    using namespace quenvar::test;
    // A case names a way another preset arrives and the preset loaded before the panel opens.
    struct Case
    {
        const char* what;
        LoadSource source;
        const char* loadedAtOpen;
    };
    const Case cases[] = {
        { "download arrives", LoadSource::downloadArrives, "Warm Pad" },
        { "program change", LoadSource::programChange, "Old" },
        { "host restore", LoadSource::hostRestore, "Old" },
    };

    signIn();
    // Each case rebuilds from nothing. Screens and module go, the preset folders are deleted, the
    // service log is cleared, and the last requested download is reset so an earlier case's
    // download cannot come back.
    const auto check = [&] (const Case& c) {
        closeOverlays();
        window.reset();
        layout.reset();
        module.reset();
        pumpFor (50);
        testModulePresets().deleteRecursively();
        service.clearLog();
        InternalPlugin::setLastRequestedDownload ({});

        // "Warm Pad" of the pack "Core" is a preset of the web service; "Old" one of the user's.
        const auto warmPad = writePresetFixture (testModulePresets ("Core").getChildFile ("Warm Pad.fx"), "Warm Pad",
                                                 { { "pack", "Core" }, { "id", "31" }, { "tags", "keys" } });
        // "Old" is a user preset with id 17. Both files' bytes are kept to show afterwards that
        // the save left them alone.
        const auto old = writePresetFixture (testModulePresets ("User").getChildFile ("Old.fx"), "Old",
                                             { { "pack", "User" }, { "id", "17" } });
        const auto warmPadBytes = fileBytes (warmPad), oldBytes = fileBytes (old);

        module = makeEditedModule();
        // With no default preset load, only the preset the case asks for is loaded.
        module->loadDefaultPreset = false;
        layout = std::make_unique<AP_Layout> (module->createEffectComponent(), module.get());
        window = std::make_unique<quenvar::uitest::TestWindow> (*layout);
        // The settings load that a new master starts, and the searcher's first pass, which sets
        // the preset list: the one stepped through comes after it.
        ASSERT_TRUE (pumpUntilSettingsLoaded (*module));
        auto* searcher = module->getPresetSearcher();
        ASSERT_TRUE (pumpUntil ([searcher] { return searcher->done.load() && ! searcher->isThreadRunning(); }, 10000));
        module->loadPreset (c.loadedAtOpen, InternalPlugin::IfAlreadyLoaded::reload);
        ASSERT_TRUE (pumpUntil ([&] { return ! module->isLoadingOrSaving() && module->getLoadedPresetName() == c.loadedAtOpen; }, 5000));
        // The searcher must be idle again before the list is read.
        ASSERT_TRUE (pumpUntil ([searcher] { return searcher->done.load() && ! searcher->isThreadRunning(); }, 10000));
        const auto list = module->getPresetList();
        // "Warm Pad" must come right after "Old" in the list, so a program-change step from "Old"
        // lands on it.
        ASSERT_EQ (list.indexOf ("Warm Pad"), list.indexOf ("Old") + 1) << list.joinIntoString ("|");
        // Stepping starts from the index of the preset loaded at open.
        module->currentPresetIndex = list.indexOf (c.loadedAtOpen);

        auto* panel = clickSave();
        ASSERT_NE (panel, nullptr);
        EXPECT_EQ (panel->getNameEditor().getText(), c.loadedAtOpen);
        panel->getNameEditor().setText ("Second Name");
        panel->getTagsEditor().setText ("dark, wide");
        panel->getCommentsEditor().setText ("made tonight");

        switch (c.source)
        {
            case LoadSource::downloadArrives:
            {
                // The fresh copy carries the comments "fresh copy". The wait below uses them to
                // tell that this copy, not the file already on disk, is the one loaded.
                const auto fresh = writePresetFixture (userRoot.getChildFile ("fresh.fx"), "Warm Pad",
                                                       { { "pack", "Core" }, { "id", "31" }, { "comments", "fresh copy" } });
                service.setReply ("/presets/download_preset/", fresh.loadFileAsString());
                module->requestPresetDownload ("Warm Pad");
                break;
            }
            case LoadSource::programChange:
            {
                // The first program change sets where stepping starts; the one above it steps on.
                for (const auto program : { 1, 2 })
                {
                    juce::MidiBuffer midi;
                    midi.addEvent (juce::MidiMessage::programChange (1, program), 0);
                    juce::AudioBuffer<float> block (2, 256);
                    block.clear();
                    module->processBlock (block, midi);
                }
                break;
            }
            case LoadSource::hostRestore:
            {
                juce::ValueTree state ("state");
                // The restored state names "Warm Pad" of Core with id 31, and its module child
                // records "Warm Pad" as the loaded preset.
                state.setProperty ("name", "Warm Pad", nullptr).setProperty ("pack", "Core", nullptr).setProperty ("id", 31, nullptr);
                state.appendChild (juce::ValueTree ("TestModule").setProperty ("loaded_preset", "Warm Pad", nullptr), nullptr);
                juce::MemoryOutputStream chunk;
                state.writeToStream (chunk);
                module->setStateInformation (chunk.getData(), (int) chunk.getDataSize());
                break;
            }
        }
        // Every source must end with "Warm Pad" loaded and no load or save in progress, within 8
        // s.
        ASSERT_TRUE (pumpUntil ([&] {
            return ! module->isLoadingOrSaving() && module->getLoadedPresetName() == "Warm Pad"
                   && (c.source != LoadSource::downloadArrives || module->getPresetMeta().getProperty ("comments") == "fresh copy");
        }, 8000));
        // The panel is still the one that was open, with the texts typed before the other preset
        // arrived.
        ASSERT_EQ (openPanel(), panel);

        clickSaveIn (*panel);
        EXPECT_EQ (openWindow(), nullptr);

        // Exactly the name and the fields the panel showed, in the user's pack.
        const auto saved = module->readPresetFile (testModulePresets ("User").getChildFile ("Second Name.fx"));
        ASSERT_TRUE (saved.isValid());
        EXPECT_EQ (saved.getProperty ("name").toString(), "Second Name");
        EXPECT_EQ (saved.getProperty ("preset_name").toString(), "Second Name");
        EXPECT_EQ (saved.getProperty ("pack").toString(), "User");
        EXPECT_EQ (saved.getProperty ("tags").toString(), "dark,wide");
        EXPECT_EQ (saved.getProperty ("comments").toString(), "made tonight");
        EXPECT_FALSE (saved.hasProperty ("id")) << "a new name is a new preset for the web service";
        EXPECT_EQ (module->getLoadedPresetName(), "Second Name");

        // The presets of the names shown before and loaded meanwhile are as they were.
        EXPECT_FALSE (testModulePresets ("User").getChildFile ("Warm Pad.fx").exists());
        EXPECT_TRUE (warmPad.existsAsFile());
        EXPECT_TRUE (old.existsAsFile());
        EXPECT_EQ (fileBytes (old), oldBytes);
        // The byte check on the Core file is skipped for the download case, where a fresh copy of
        // that preset arrived. The file must still exist.
        if (c.source != LoadSource::downloadArrives)
        {
            EXPECT_EQ (fileBytes (warmPad), warmPadBytes);
        }

        ASSERT_TRUE (pumpUntil ([&] { return ! service.getLog ("/presets/upload_preset/").empty(); }, 5000));
        const auto uploads = service.getLog ("/presets/upload_preset/");
        // Exactly one upload goes out, under the new name and with an empty id.
        ASSERT_EQ (uploads.size(), 1u);
        EXPECT_EQ (uploads[0].formValue ("name"), "Second Name");
        EXPECT_EQ (uploads[0].formValue ("id"), "");
    };
    for (const auto& c : cases)
    {
        // Each failure is labelled with its case's name.
        SCOPED_TRACE (c.what);
        check (c);
    }
}

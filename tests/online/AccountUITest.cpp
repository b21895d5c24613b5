/*
 * Tests the account window against the fixture's local web service, which serves news, pictures,
 * packs and version lists and logs every request it receives. The helpers build PNG pictures and
 * JSON news entries for that service to return. SetUp marks the settings ready and gives them a
 * web site address before any test builds a window. Window puts an AccountUI on a stage inside a
 * test window; tests click it with MouseDriver and pump the message loop until pages, news items
 * or update rows are ready. They then check layout numbers, the service log, the files on disk and
 * the launched addresses, and save snapshots.
 */
#include "editor/AP_Layout.h"
#include "editor/Screen.h"
#include "engine/SharedConstants.h"
#include "tests/engine/TestModule.h"
#include "ui/RegisteredObjects.h"
#include "ui/SettingsWindow.h"
#include "online/AccountUI.h"
#include "online/NewsList.h"
#include "online/UpdatePanel.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/NoticeFinder.h"
#include "tests/common/UiTestSupport.h"
#include "tests/common/ZipFixtures.h"
#include "tests/online/SignInTestSupport.h"
#include "tests/online/WebServiceTest.h"

using quenvar::signin::RecordingLauncher;
using quenvar::uitest::MouseDriver;

namespace
{
// Service path the news list posts to: tests set its reply and read its log.
constexpr auto newsPath = "/marketing/get_news/";

/** A PNG picture of one colour with a white band across its middle. */
juce::MemoryBlock picture (juce::Colour colour)
{
    // The picture is 120 by 120 with a white band over rows 50 to 69, so a width of 120 shows the
    // picture arrived and pixel (10, 10) still carries the colour.
    juce::Image image (juce::Image::RGB, 120, 120, true);
    juce::Graphics g (image);
    g.fillAll (colour);
    g.setColour (juce::Colours::white);
    g.fillRect (0, 50, 120, 20);
    juce::MemoryOutputStream out;
    // The encoded PNG bytes are what the service returns for a picture path.
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

// Builds one news object as JSON; callers join several with commas inside brackets to form the
// array the service returns.
juce::String newsEntry (const juce::String& headline, const juce::String& body, const juce::String& action,
                        const juce::String& actionUrl, const juce::String& image)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("headline", headline);
    object->setProperty ("body", body);
    // An empty action or picture leaves its key out entirely, while action_url is always present,
    // even when empty.
    if (action.isNotEmpty())
        object->setProperty ("action", action);
    object->setProperty ("action_url", actionUrl);
    if (image.isNotEmpty())
        object->setProperty ("news_image", image);
    // The second argument writes the object on one line, so entries join into one array string.
    return juce::JSON::toString (juce::var (object), true);
}
} // namespace

class AccountUITest : public WebServiceTest
{
protected:
    void SetUp() override
    {
        WebServiceTest::SetUp();
        shared->settingsReady = true;
        shared->getSettings (MySharedData::serviceSettingsName).setProperty (MySharedData::webSiteAddressKey, "https://www.example.com", nullptr);
    }

    /** An account window on a stage in a window, ready to draw. */
    struct Window
    {
        // The stage leaves a 10 px margin around the 640 by 422 account window placed at (10, 10).
        quenvar::uitest::Stage stage { 660, 442 };
        AccountUI* account = nullptr;
        // Declared after the stage, so the window is destroyed before the stage whose content it
        // shows.
        std::unique_ptr<quenvar::uitest::TestWindow> window;

        Window()
        {
            // The returned reference is kept as a pointer into the stage, usable as long as the
            // stage lives.
            account = &stage.add (new AccountUI(), { 10, 10, 640, 422 });
            window = std::make_unique<quenvar::uitest::TestWindow> (stage);
        }

        /** Clicks the selector's row like a user. */
        void select (int row)
        {
            auto& selector = account->getSelector();
            // The y is row times a third of the selector's height plus 20: with the selector 352
            // high, row 2 is clicked at 2 * 117 + 20 = 254.
            MouseDriver (selector).click ({ 60, row * (selector.getHeight() / 3) + 20 });
        }
    };

    bool waitUntilReady (juce::Component& c)
    {
        // The cast result is used without a null check, so only ColorShiftingComponents may be
        // passed.
        auto* shifting = dynamic_cast<ColorShiftingComponent*> (&c);
        return pumpUntil ([&] { return shifting->isReadyToDraw(); }, 3000);
    }
};

TEST_F (AccountUITest, TheSelectorChoosesThePageAndAClickBelowItsRowsKeepsTheLast)
{
    Window w;
    auto& account = *w.account;
    ASSERT_TRUE (waitUntilReady (account));

    // At 640 by 422 the selector is 200 by 352 with rows of 117; the viewport 380 by 372.
    EXPECT_EQ (account.getSelector().getBounds(), juce::Rectangle<int> (20, 50, 200, 352));
    EXPECT_EQ (account.getViewport().getBounds(), juce::Rectangle<int> (250, 40, 380, 372));

    // True only when the given page alone is visible and is also the viewport's viewed component.
    const auto shows = [&] (AccountUI::Page page) {
        for (auto p : { AccountUI::profilePage, AccountUI::newsPage, AccountUI::updatesPage })
            if (account.getPage (p)->isVisible() != (p == page))
                return false;
        return account.getViewport().getViewedComponent() == account.getPage (page);
    };
    EXPECT_TRUE (shows (AccountUI::profilePage));
    pumpFor (200);
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (w.stage, "account-profile.png"));

    MouseDriver mouse (account.getSelector());
    // Rows are 117 high: 116 is the last pixel of the profile row, 117 the first of news, 234 the
    // first of updates; 351 lies past the three rows (3 * 117) yet still selects the last row.
    const std::pair<int, AccountUI::Page> clicks[] = {
        { 117, AccountUI::newsPage }, { 234, AccountUI::updatesPage }, { 116, AccountUI::profilePage },
        // The two pixel rows below the third row.
        { 351, AccountUI::updatesPage }, { 0, AccountUI::profilePage }, { 350, AccountUI::updatesPage },
    };
    for (const auto& [y, page] : clicks)
    {
        mouse.click ({ 50, y });
        EXPECT_EQ (account.getSelector().getSelectedIndex(), (int) page) << y;
        EXPECT_TRUE (pumpUntil ([&] { return shows (page); }, 1000)) << y;
    }

    // A page wider than the viewport (the update panel, 500 px) is narrowed to what the
    // viewport shows beside its scroll bar, so its buttons can be reached.
    auto* updates = account.getPage (AccountUI::updatesPage);
    EXPECT_EQ (updates->getX(), 0);
    // Width 380 minus the scroll bar leaves the page's right edge beside the bar, not under it.
    EXPECT_EQ (updates->getWidth(), 380 - account.getViewport().getScrollBarThickness());
}

TEST_F (AccountUITest, NewsComesFromTheServiceWithPictures)
{
    const auto base = service->getBaseAddress();
    service->setFile ("/img/red.png", picture (juce::Colour (0xffc02020)));
    service->setFile ("/img/green.png", picture (juce::Colour (0xff20a040)));
    // Three entries: two with an action and a served picture, the third with neither, so its
    // button must stay hidden.
    service->setReply (newsPath, "[" + newsEntry ("New pack: Glass Bells", "Forty presets of bell-like rings, free for a week.", "Get it",
                                                  base + "packs/Glass.zip", base + "img/red.png")
                                     + "," + newsEntry ("Quenvar 1.6 is out", "Faster flanger, a new wavetable and many fixes.", "Read more",
                                                        "https://www.example.com/news/1.6", base + "img/green.png")
                                     + "," + newsEntry ("Tip of the week", "Hold Shift while dragging for fine control.", "", "", "")
                                     + "]");

    Window w;
    ASSERT_TRUE (waitUntilReady (*w.account));
    w.select (AccountUI::newsPage);
    auto* news = dynamic_cast<NewsList*> (w.account->getPage (AccountUI::newsPage));
    ASSERT_NE (news, nullptr);
    // Items appear before their pictures, so the test waits separately for both pictures to reach
    // full width.
    ASSERT_TRUE (pumpUntil ([&] { return news->getNumItems() == 3; }, 8000));
    ASSERT_TRUE (pumpUntil ([&] {
        return news->getItem (0)->getImageBox().getSource().getWidth() == 120 && news->getItem (1)->getImageBox().getSource().getWidth() == 120;
    }, 8000));

    // Only one news request is expected, however many pictures the entries load.
    const auto log = service->getLog (newsPath);
    ASSERT_EQ (log.size(), 1u);
    EXPECT_EQ (log[0].formValue ("OS"), "Windows");

    // The list fills the viewport's width; each item is 2/5 of it high.
    const auto width = news->getWidth();
    // Item i sits at 2 + i * step, truncated to int, and is step - 2 high and 14 px narrower than
    // the list.
    const auto step = width / 2.5;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (news->getItem (i)->getBounds(), juce::Rectangle<int> (2, (int) (2 + i * step), width - 14, (int) (step - 2))) << i;
    EXPECT_GE (news->getHeight(), news->getItem (2)->getBottom() + 4);

    // Pixel (10, 10) is above the white band, so it must read strongly red and weakly green.
    const auto red = news->getItem (0)->getImageBox().getSource().getPixelAt (10, 10);
    EXPECT_GT (red.getRed(), 150);
    EXPECT_LT (red.getGreen(), 80);
    pumpFor (200);
    EXPECT_TRUE (news->getItem (0)->getActionButton().isVisible());
    EXPECT_EQ (news->getItem (0)->getActionButton().getButtonText(), "Get it");
    // The third entry has no action, so its button stays hidden.
    EXPECT_FALSE (news->getItem (2)->getActionButton().isVisible());
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (w.stage, "account-news.png"));
}

TEST_F (AccountUITest, NewsActionsOpenHttpsPagesAndFetchPacksAndNothingElse)
{
    // The launcher reports what a news action launched, so nothing is opened for real.
    RecordingLauncher launcher (userRoot);
    const auto base = service->getBaseAddress();
    service->setFile ("/packs/Core.zip", quenvar::test::buildArchive ({ quenvar::test::textEntry ("Presets/Quenvar/News/Hello.fx", "<Preset/>") }));

    const auto executable = userRoot.getChildFile ("run-me.sh");
    // A script that would create "ran" if it were ever executed; the end of the test checks that
    // it was not.
    ASSERT_TRUE (executable.replaceWithText ("#!/bin/sh\ntouch '" + userRoot.getChildFile ("ran").getFullPathName() + "'\n"));
    ASSERT_TRUE (executable.setExecutePermission (true));
    ASSERT_TRUE (userPresetsFolder().createDirectory());
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    // If passed through a shell, this address would create a file "p"; it is expected among the
    // opened addresses, and the checks on "p" show it reached the launcher unexpanded.
    const juce::String injection = "https://x/$(touch${IFS}p)";
    // The upper-case .ZIP address on another host is expected to be opened as a page, not fetched
    // as a pack.
    const juce::StringArray opened { "https://www.example.com/news/1.6", injection, "https://www.example.com/pack.ZIP" };
    // Plain http, javascript, file addresses, bare paths, the executable and an empty address must
    // neither launch nor fetch anything.
    const juce::StringArray refused { "http://www.example.com/news", "javascript:alert(1)", juce::URL (userPresetsFolder()).toString (false),
                                      userPresetsFolder().getFullPathName(), executable.getFullPathName(),
                                      "file://" + executable.getFullPathName(), "http://www.example.com/pack.zip",
                                      "file://" + userRoot.getFullPathName() + "/x.zip", "" };

    // Each click builds a fresh item from an entry tree, triggers its button and pumps 50 ms; the
    // item is gone when the lambda returns.
    const auto click = [&] (const juce::String& address) {
        juce::ValueTree entry ("object");
        entry.setProperty ("headline", "News", nullptr);
        entry.setProperty ("action", "Go", nullptr);
        entry.setProperty ("action_url", address, nullptr);
        NewsItem item (entry);
        item.getActionButton().triggerClick();
        pumpFor (50);
    };

    for (const auto& address : refused)
        click (address);
    // A zip on the service is fetched rather than launched, so it shows up in the service log and
    // not among the launches.
    click (base + "packs/Core.zip");
    for (const auto& address : opened)
        click (address);

    // Each launch runs on its own, without being waited for: they record in any order.
    const auto sorted = [] (juce::StringArray addresses) {
        addresses.sort (false);
        return addresses;
    };
    EXPECT_EQ (sorted (launcher.launched (opened.size())), sorted (opened));
    ASSERT_TRUE (service->waitForRequests (1, 5000));
    pumpFor (500);
    // Checked again after the pack request and 500 ms more, so a late extra launch would show.
    EXPECT_EQ (sorted (launcher.launched (opened.size())), sorted (opened)) << "no more launches";
    // Each of the three launches received exactly one argument.
    EXPECT_EQ (launcher.argumentCounts(), juce::StringArray ({ "1", "1", "1" }));
    const auto log = service->getLog();
    ASSERT_EQ (log.size(), 1u);
    EXPECT_EQ (log[0].path, "/packs/Core.zip");
    EXPECT_FALSE (cwd.getChildFile ("p").exists());
    EXPECT_FALSE (userRoot.getChildFile ("p").exists());
    EXPECT_FALSE (userRoot.getChildFile ("ran").exists());
}

TEST_F (AccountUITest, ANewsPackKeepsEveryFileOfTheUsersAndSaysWhatItSkipped)
{
    // The user's files of every kind that a pack's entries of the same names would replace.
    const std::pair<juce::File, const char*> usersFiles[] = {
        { userPresetsFolder().getChildFile ("Quenvar/User/My Own Sound.fx"), "Presets/Quenvar/User/My Own Sound.fx" },
        { userPresetsFolder().getChildFile ("Quenvar/Core/Warm Pad.fx"), "Presets/Quenvar/Core/Warm Pad.fx" },
        { userDownloadsFolder().getChildFile ("media/Loop.wav"), "Downloads/media/Loop.wav" },
        { midiMapsFolder().getChildFile ("Controller.xml"), "Midi Maps/Controller.xml" },
        { layoutsFolder().getChildFile ("Wide.xml"), "Layouts/Wide.xml" },
        { pluginListFile(), "plugins_nonNative.xml" },
        { settingsFolder().getChildFile ("Profile Image.jpeg"), "Settings/Profile Image.jpeg" },
        { settingsFolder().getChildFile ("Quenvar.settings"), "Settings/Quenvar.settings" },
        { libraryFolder().getChildFile ("Packs"), "Library/Packs" },
        { crashLogFile(), "crashLog" },
    };
    service->setFault ("/crashlogs/report_crash/", Fault::serverError); // the crash log stays where it is
    std::vector<quenvar::test::FixtureEntry> entries;
    // Every user file holds "the user's" and the pack carries an entry of the same name holding
    // "the pack's", so a replaced file would show.
    for (const auto& [file, name] : usersFiles)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText ("the user's"));
        entries.push_back (quenvar::test::textEntry (name, "the pack's"));
    }
    // A preset only the pack has; once it exists the install has run, and it must hold the pack's
    // text.
    const auto packPreset = userPresetsFolder().getChildFile ("Quenvar/Core/Glass Bells.fx");
    entries.push_back (quenvar::test::textEntry ("Presets/Quenvar/Core/Glass Bells.fx", "the pack's"));
    service->setFile ("/packs/Core.zip", quenvar::test::buildArchive (entries));
    shared->installStyleSheet();

    juce::ValueTree entry ("object");
    entry.setProperty ("headline", "New pack", nullptr);
    entry.setProperty ("action", "Get it", nullptr);
    entry.setProperty ("action_url", service->getBaseAddress() + "packs/Core.zip", nullptr);
    NewsItem item (entry);
    item.getActionButton().triggerClick();

    ASSERT_TRUE (pumpUntil ([&] { return packPreset.existsAsFile(); }, 10000));
    // All ten user files are skipped: the notice names the first two and counts the other 10 - 2 =
    // 8.
    const juce::String notice ("New Presets Installed - skipped 10: My Own Sound.fx, Warm Pad.fx and 8 more");
    EXPECT_TRUE (pumpUntil ([&] { return quenvar::test::findNotice (notice) != nullptr; }, 5000));
    if (auto* window = quenvar::test::findNotice (notice))
    {
        // Drawn over a plain grey desktop, as the user sees it when it appears.
        juce::Image image (juce::Image::RGB, window->getWidth(), window->getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff8a9099));
        g.drawImageAt (window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f), 0, 0);
        EXPECT_TRUE (quenvar::uitest::saveImage (image, "pack-install-notice-skipped.png"));
    }

    EXPECT_EQ (packPreset.loadFileAsString(), "the pack's");
    for (const auto& [file, name] : usersFiles)
        EXPECT_EQ (file.loadFileAsString(), "the user's") << name;
}

TEST_F (AccountUITest, UpdatesPageScreenshots)
{
    {
        // No versions yet: the animated text over the headings.
        Window w;
        ASSERT_TRUE (waitUntilReady (*w.account));
        w.select (AccountUI::updatesPage);
        pumpFor (300);
        EXPECT_TRUE (quenvar::uitest::saveSnapshot (w.stage, "account-updates-checking.png"));
    }

    // The service lists four products; user data records Quenvar 1.5 and RingMod 2.0, and a
    // FlangerX installer already sits in the updates folder.
    const auto base = service->getBaseAddress() + "dl/";
    service->setReply ("/updates/get_all_current_versions/",
                       "[{\"product\":\"Quenvar\",\"version\":\"1.52\",\"download\":\"" + base + "Quenvar.exe\"},"
                       "{\"product\":\"Ring Mod\",\"version\":\"2.00\",\"download\":\"" + base + "RingMod.exe\"},"
                       "{\"product\":\"Flanger X\",\"version\":\"1.00\",\"download\":\"" + base + "FlangerX.exe\"},"
                       "{\"product\":\"Chorus\",\"version\":\"3.10\",\"download\":\"" + base + "Chorus.exe\"}]");
    for (const auto& [type, version] : { std::pair<const char*, const char*> { "Quenvar", "1.5" }, { "RingMod", "2.0" } })
    {
        juce::ValueTree child (type);
        child.setProperty ("version", version, nullptr);
        shared->getUserData().appendChild (child, nullptr);
    }
    ASSERT_TRUE (updatesFolder().createDirectory());
    ASSERT_TRUE (updatesFolder().getChildFile ("FlangerX.exe").replaceWithText ("installer"));

    Window w;
    ASSERT_TRUE (waitUntilReady (*w.account));
    w.select (AccountUI::updatesPage);
    auto* panel = dynamic_cast<UpdatePanel*> (w.account->getPage (AccountUI::updatesPage));
    ASSERT_TRUE (pumpUntil ([&] { return panel->getNumRows() == 4; }, 8000));
    pumpFor (200);
    juce::StringArray texts;
    for (int i = 0; i < 4; ++i)
    {
        texts.add (panel->getRowButton (i)->getButtonText());
        EXPECT_TRUE (w.account->getViewport().getViewArea().contains (panel->getRowButton (i)->getBoundsInParent())) << i;
    }
    // Quenvar 1.52 is newer than 1.5, Ring Mod 2.00 equals 2.0, Flanger X's installer is present
    // and Chorus is unknown, which gives these four button texts.
    EXPECT_EQ (texts, juce::StringArray ({ "Get Update", "Up To Date", "Install", "Download" }));
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (w.stage, "account-updates.png"));
}

TEST_F (AccountUITest, TheMainMenuShowsTheAccountWindow)
{
    quenvar::test::TestModule module;
    {
        // The layout is destroyed at the end of this block, so the account window found below
        // outlives it.
        AP_Layout layout (module.createEffectComponent(), &module);
        layout.handleMainMenuResult (AP_Layout::accountItem);
    }

    SettingsWindow* window = nullptr;
    auto& desktop = juce::Desktop::getInstance();
    // Searches every desktop component for a Screen whose content is a SettingsWindow; a later
    // match replaces an earlier one.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* screen = dynamic_cast<Screen*> (desktop.getComponent (i)))
            window = dynamic_cast<SettingsWindow*> (screen->getContent());
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getTitle(), "My Account");
    auto* account = dynamic_cast<AccountUI*> (window->getContent());
    ASSERT_NE (account, nullptr);
    EXPECT_EQ (account->getBounds().getWidth(), 640);
    EXPECT_EQ (account->getBounds().getHeight(), 422);

    // The window goes with the module's instance.
    deleteRegisteredObjects (&module);
    pumpFor (50);
}

TEST_F (AccountUITest, ThreeNewsEntriesInA366PixelListAreStacked146Apart)
{
    service->setReply (newsPath, "[" + newsEntry ("One", "", "", "", "") + "," + newsEntry ("Two", "", "", "", "") + ","
                                     + newsEntry ("Three", "", "", "", "") + "]");
    NewsList news;
    news.setSize (366, 100);
    ASSERT_TRUE (pumpUntil ([&] { return news.getNumItems() == 3; }, 8000));

    // 366 / 2.5 = 146.4 apart, each 144 high and 352 wide; the list grows to the last + 4.
    EXPECT_EQ (news.getItem (0)->getBounds(), juce::Rectangle<int> (2, 2, 352, 144));
    EXPECT_EQ (news.getItem (1)->getBounds(), juce::Rectangle<int> (2, 148, 352, 144));
    EXPECT_EQ (news.getItem (2)->getBounds(), juce::Rectangle<int> (2, 294, 352, 144));
    EXPECT_EQ (news.getHeight(), 294 + 144 + 4);
    EXPECT_EQ (news.getItem (1)->getEntry().getProperty ("headline").toString(), "Two");
}

TEST_F (AccountUITest, NewsTextsOfMillionsOfCharactersAreCutToWhatAnItemShows)
{
    // Laid out whole, each would hold the message thread for seconds on every paint.
    const auto huge = juce::String::repeatedString ("word ", 200000);
    // Each text is about a million characters: 200000 repeats of a five-character word plus a
    // prefix.
    service->setReply (newsPath, "[" + newsEntry ("Head " + huge, "Body " + huge, "Act " + huge, "https://www.example.com/n", "") + "]");
    NewsList news;
    news.setSize (366, 100);
    ASSERT_TRUE (pumpUntil ([&] { return news.getNumItems() == 1; }, 8000));
    auto* item = news.getItem (0);
    (void) news.createComponentSnapshot (news.getLocalBounds());

    // The snapshot above forces a paint; each kept text must be cut to exactly its maximum length
    // and keep its beginning.
    const std::tuple<const char*, const char*, int> texts[] = {
        { "headline", "Head word", NewsItem::maxHeadlineLength },
        { "body", "Body word", NewsItem::maxBodyLength },
        { "action", "Act word", NewsItem::maxActionLength },
    };
    for (const auto& [key, start, length] : texts)
    {
        const auto kept = item->getEntry().getProperty (key).toString();
        EXPECT_EQ (kept.length(), length) << key;
        EXPECT_TRUE (kept.startsWith (start)) << key;
    }
    EXPECT_TRUE (item->getActionButton().isVisible());
    // The button shows the cut action text, while the action address is kept whole.
    EXPECT_EQ (item->getActionButton().getButtonText(), item->getEntry().getProperty ("action").toString());
    EXPECT_EQ (item->getEntry().getProperty ("action_url").toString(), "https://www.example.com/n");
}

TEST_F (AccountUITest, ClosingTheWindowBreaksOffEveryPictureDownloadBeforeWaitingForAny)
{
    // A broken-off connection takes up to a second to notice: one picture after another, closing
    // over stalled pictures held the program for as many seconds as there were news.
    const auto base = service->getBaseAddress();
    juce::StringArray entries;
    for (int i = 0; i < 3; ++i)
    {
        // Every picture stalls after its headers, so all three downloads stay running until broken
        // off.
        service->setFault ("/img/" + juce::String (i) + ".png", Fault::stallAfterHeaders);
        entries.add (newsEntry ("News " + juce::String (i), "", "", "", base + "img/" + juce::String (i) + ".png"));
    }
    service->setReply (newsPath, "[" + entries.joinIntoString (",") + "]");
    // The version list stalls too, so the updates page also holds a connection open while the
    // window closes.
    service->setFault ("/updates/get_all_current_versions/", Fault::stallAfterHeaders);

    auto account = std::make_unique<AccountUI>();
    auto* news = dynamic_cast<NewsList*> (account->getPage (AccountUI::newsPage));
    ASSERT_TRUE (pumpUntil ([&] { return news->getNumItems() == 3; }, 8000));
    // Waits until every item's picture client has a download in flight, so abandoning has
    // something to break off.
    ASSERT_TRUE (pumpUntil ([&] {
        for (int i = 0; i < 3; ++i)
            if (news->getItem (i)->getImageBox().getWebClient().getNumRunningDownloads() == 0)
                return false;
        return true;
    }, 8000));

    // What the window's destruction does first: every transfer ends while the pages still exist.
    news->abandonTransfers();
    EXPECT_TRUE (pumpUntil ([&] {
        for (int i = 0; i < 3; ++i)
            if (news->getItem (i)->getImageBox().getWebClient().getNumRunningDownloads() != 0)
                return false;
        // The news list's own client thread must also have stopped before the window is destroyed.
        return ! news->getWebClient().isThreadRunning();
    }, 8000));
    account.reset();
    // No interrupted download may leave temporary files behind under the user's folder.
    EXPECT_TRUE (quenvar::test::temporaryFilesBelow (userRoot).isEmpty());
}

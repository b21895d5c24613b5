/*
 * Checks UpdatePanel against the test web service: each test sets the JSON reply at the versions
 * path, records products in the account's user data, and places files in the "Updates" folder
 * before making a panel. The fixture marks settings ready and sets the web site address, which
 * every row link and launched page is built from. makePanel waits until the panel's version tree
 * holds the expected number of children, then paints it once, because rows are only made on paint.
 * The tests then check row texts, states and bounds, which installer files remain, what the
 * launcher is given, and that nothing outside "Updates" or behind a symbolic link is touched.
 */
#include "engine/SharedConstants.h"
#include "online/AccountUI.h"
#include "online/UpdatePanel.h"
#include "ui/StyleColourIds.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/UiTestSupport.h"
#include "tests/online/SignInTestSupport.h"
#include "tests/online/WebServiceTest.h"

#include <unistd.h>

using quenvar::signin::RecordingLauncher;
using quenvar::uitest::MouseDriver;

namespace
{
// The service path the panel asks for current versions; tests set its reply and count its log.
constexpr auto versionsPath = "/updates/get_all_current_versions/";

// Creates missing parent folders, writes the text and backdates the modification time by
// ageInDays. The ages 2 and 4 used below fall on either side of what the panel keeps. Failures are
// EXPECTs, so a test goes on to report its own checks.
juce::File placeFile (const juce::File& file, double ageInDays, const juce::String& text = "installer")
{
    EXPECT_TRUE (file.getParentDirectory().createDirectory());
    EXPECT_TRUE (file.replaceWithText (text));
    EXPECT_TRUE (file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (ageInDays)));
    return file;
}

/** Every path below a folder (links listed, not entered) with its size, one per line. */
juce::String listing (const juce::File& folder)
{
    juce::StringArray lines;
    // Recursive, and links are listed but not followed. Entries starting with "Settings" are
    // skipped so that settings written during a test leave the before and after listings equal.
    // The sort makes the joined text comparable.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        if (const auto path = entry.getFile().getRelativePathFrom (folder); ! path.startsWith ("Settings"))
            lines.add (path + " " + juce::String (entry.getFileSize()));
    lines.sort (false);
    return lines.joinIntoString ("\n");
}

// Builds one version entry by plain concatenation with no escaping, so callers pass names and
// addresses without quotes or backslashes.
juce::String product (const juce::String& name, const juce::String& version, const juce::String& download)
{
    return "{\"product\":\"" + name + "\",\"version\":\"" + version + "\",\"download\":\"" + download + "\"}";
}
} // namespace

class UpdatePanelTest : public WebServiceTest
{
protected:
    void SetUp() override
    {
        WebServiceTest::SetUp();
        // Without the web site address, rows would have no product page to link or launch.
        shared->settingsReady = true;
        shared->getSettings (MySharedData::serviceSettingsName).setProperty (MySharedData::webSiteAddressKey, "https://www.example.com", nullptr);
    }

    /** Records a product in the account at a version. */
    void recordInstalled (const juce::String& type, const juce::String& version)
    {
        // The type is the reply's product name with spaces dropped ("Ring Mod" is recorded as
        // "RingMod"); the tests expect rows to match the account this way.
        juce::ValueTree child (type);
        child.setProperty ("version", version, nullptr);
        shared->getUserData().appendChild (child, nullptr);
    }

    /** Makes a panel, waits for its versions and paints it once, which makes its rows. */
    std::unique_ptr<UpdatePanel> makePanel (int expectedRows)
    {
        auto panel = std::make_unique<UpdatePanel> (shared->getUserData());
        EXPECT_TRUE (pumpUntil ([&] { return panel->getVersions().getNumChildren() == expectedRows; }, 8000));
        (void) panel->createComponentSnapshot (panel->getLocalBounds());
        return panel;
    }
};

TEST_F (UpdatePanelTest, OldInstallersGoByModificationTimeAndNothingElse)
{
    // The shared data's start has emptied "Updates"; these arrive afterwards.
    const auto updates = updatesFolder();
    // Four-day-old installers go at any depth and in either letter case; two-day-old ones stay.
    const auto oldExe = placeFile (updates.getChildFile ("old.exe"), 4);
    const auto oldPkg = placeFile (updates.getChildFile ("Sub/deeper/old.pkg"), 4);
    const auto upperCase = placeFile (updates.getChildFile ("Sub/OLD.EXE"), 4);
    const auto young = placeFile (updates.getChildFile ("young.exe"), 2);
    const auto youngDeep = placeFile (updates.getChildFile ("Sub/young.pkg"), 2);
    // Old, but not an installer extension, so it stays.
    const auto notAnInstaller = placeFile (updates.getChildFile ("old.txt"), 4);
    const auto folderNamedLikeOne = updates.getChildFile ("folder.exe");
    placeFile (folderNamedLikeOne.getChildFile ("inside.txt"), 4);
    // A folder whose name ends in ".exe" is older than any file here and must still survive with
    // its contents.
    ASSERT_TRUE (folderNamedLikeOne.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (5)));

    // A folder outside "Updates" holding an old installer, linked from inside; and a link to an
    // old installer outside.
    const auto outside = userRoot.getChildFile ("Outside");
    const auto outsideExe = placeFile (outside.getChildFile ("keep.exe"), 10);
    // One link points to a folder outside holding an old installer, the other straight at that
    // installer; neither the links nor their targets may go.
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), updates.getChildFile ("linked").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (outsideExe.getFullPathName().toRawUTF8(), updates.getChildFile ("link.exe").getFullPathName().toRawUTF8()), 0);
    const auto outsideBefore = listing (outside);

    // Construction alone cleans up; the checks follow without pumping the message loop.
    UpdatePanel panel (shared->getUserData());

    EXPECT_FALSE (oldExe.exists());
    EXPECT_FALSE (oldPkg.exists());
    EXPECT_FALSE (upperCase.exists());
    EXPECT_TRUE (young.existsAsFile());
    EXPECT_TRUE (youngDeep.existsAsFile());
    EXPECT_TRUE (notAnInstaller.existsAsFile());
    EXPECT_TRUE (folderNamedLikeOne.getChildFile ("inside.txt").existsAsFile());
    EXPECT_TRUE (updates.getChildFile ("linked").isSymbolicLink());
    EXPECT_TRUE (updates.getChildFile ("link.exe").isSymbolicLink());
    EXPECT_EQ (listing (outside), outsideBefore);
    EXPECT_TRUE (outsideExe.existsAsFile());
}

TEST_F (UpdatePanelTest, RowsShowTheFourStatesAndAnUpToDateInstallerGoes)
{
    const auto base = service->getBaseAddress() + "dl/";
    service->setReply (versionsPath, "[" + product ("Quenvar", "1.52", base + "Quenvar-1.52.exe") + ","
                                         + product ("Ring Mod", "2.00", base + "RingMod.exe") + ","
                                         + product ("Flanger X", "1.00", base + "Flanger%20X.exe") + ","
                                         + product ("Chorus", "3.10", base + "Chorus.exe") + "]");
    // Quenvar 1.5 against 1.52 gives "Get Update". RingMod 2.0 against 2.00 is "Up To Date" and
    // disabled. Flanger X is not installed but has an installer, so it shows "Install". Chorus has
    // neither, so it shows "Download".
    recordInstalled ("Quenvar", "1.5");
    recordInstalled ("RingMod", "2.0");
    const auto upToDateInstaller = placeFile (updatesFolder().getChildFile ("RingMod.exe"), 0);
    // The reply's "Flanger%20X.exe" is unescaped to this file name.
    const auto waitingInstaller = placeFile (updatesFolder().getChildFile ("Flanger X.exe"), 0);
    const auto getUpdateInstaller = placeFile (updatesFolder().getChildFile ("Quenvar-1.52.exe"), 0);

    const auto panel = makePanel (4);
    ASSERT_EQ (panel->getNumRows(), 4);

    const std::tuple<const char*, bool, const char*> expected[] = {
        { "Get Update", true, "1.50" }, { "Up To Date", false, "2.00" }, { "Install", true, "0.00" }, { "Download", true, "0.00" }
    };
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        auto* button = panel->getRowButton (i);
        EXPECT_EQ (button->getButtonText(), std::get<0> (expected[i]));
        EXPECT_EQ (button->isEnabled(), std::get<1> (expected[i]));
        EXPECT_EQ (juce::String (panel->getInstalledVersion (panel->getVersions().getChild (i).getProperty ("product")), 2),
                   std::get<2> (expected[i]));
        // At a width of 500 the columns are 115 px apart and 113 px wide.
        EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (365, 34 + 22 * i, 113, 20));
        // Links sit in the first column at x 20; for row 2 both controls are at y 34 + 44 = 78.
        EXPECT_EQ (panel->getRowLink (i)->getBounds(), juce::Rectangle<int> (20, 34 + 22 * i, 113, 20));
    }
    EXPECT_EQ (panel->getRowLink (1)->getURL().toString (false), "https://www.example.com/products/RingMod");
    // Only the up-to-date product's installer is deleted; the others are still needed.
    EXPECT_FALSE (upToDateInstaller.exists());
    EXPECT_TRUE (waitingInstaller.existsAsFile());
    EXPECT_TRUE (getUpdateInstaller.existsAsFile());

    // A later reply reuses the rows made: their links keep their name and page.
    service->setReply (versionsPath, "[" + product ("Other", "1.00", "") + "]");
    panel->getWebClient().requestCurrentVersions();
    ASSERT_TRUE (pumpUntil ([&] { return panel->getVersions().getNumChildren() == 1; }, 8000));
    (void) panel->createComponentSnapshot (panel->getLocalBounds());
    // A one-product reply keeps all four rows. Row 0 shows "Download" because "Other" is not in
    // the account, while its link keeps the first reply's name.
    EXPECT_EQ (panel->getNumRows(), 4);
    EXPECT_EQ (panel->getRowLink (0)->getButtonText(), "Quenvar");
    EXPECT_EQ (panel->getRowButton (0)->getButtonText(), "Download");
}

TEST_F (UpdatePanelTest, HostileDownloadNamesDeleteNoFolderAndNothingButInstallers)
{
    // Every product is up to date, so the panel deletes each row's installer file if it can.
    const auto base = service->getBaseAddress() + "dl/";
    // Dot segments (plain and escaped), an escaped slash, a trailing slash, a folder name, an
    // escaped dot, a link's name and a non-installer file.
    const juce::StringArray downloads { base + "..", base + "%2E%2E", base + "a%2Fb", base + "x/", base + "Folder",
                                        base + "%2E", base + "linked", base + "thesis.odt" };
    juce::String reply;
    for (int i = 0; i < downloads.size(); ++i)
    {
        reply << (i > 0 ? "," : "") << product ("P" + juce::String (i), "1.00", downloads[i]);
        recordInstalled ("P" + juce::String (i), "1.0");
    }
    service->setReply (versionsPath, "[" + reply + "]");

    const auto updates = updatesFolder();
    placeFile (updates.getChildFile ("Folder/setup.exe"), 0);
    placeFile (updates.getChildFile ("a/b"), 0);
    // A file one level above "Updates" that an escaping path could reach.
    placeFile (userRoot.getChildFile ("b"), 0);
    placeFile (updates.getChildFile ("thesis.odt"), 0); // no installer: a reply naming it deletes nothing
    const auto outside = userRoot.getChildFile ("Outside");
    placeFile (outside.getChildFile ("old.exe"), 10);
    ASSERT_EQ (::symlink (outside.getChildFile ("old.exe").getFullPathName().toRawUTF8(),
                          updates.getChildFile ("linked").getFullPathName().toRawUTF8()), 0);
    const auto rootBefore = listing (userRoot);

    // Every name resolves either to no file or to a file directly inside "Updates", never deeper
    // or outside.
    for (const auto& address : downloads)
        EXPECT_TRUE (UpdatePanel::getInstallerFile (address) == juce::File()
                     || UpdatePanel::getInstallerFile (address).getParentDirectory() == updates) << address;
    // The escaped slash is dropped rather than making a subfolder, so "a/b" is not reached either.
    EXPECT_EQ (UpdatePanel::getInstallerFile (base + "a%2Fb"), updates.getChildFile ("ab"));

    const auto panel = makePanel (downloads.size());
    for (int i = 0; i < panel->getNumRows(); ++i)
        EXPECT_EQ (panel->getRowButton (i)->getButtonText(), "Up To Date") << i;

    // Comparing the whole root's listing proves nothing was deleted anywhere under it.
    EXPECT_EQ (listing (userRoot), rootBefore);
    EXPECT_TRUE (updates.getChildFile ("Folder/setup.exe").existsAsFile());
}

TEST_F (UpdatePanelTest, ButtonAndLinkOpenTheProductPageThroughTheLauncher)
{
    RecordingLauncher launcher (userRoot);
    service->setReply (versionsPath, "[" + product ("Quenvar FX!", "1.52", "") + "]");

    quenvar::uitest::Stage stage (520, 300);
    // The stage owns the panel once it is added, so the pointer is released from the unique_ptr.
    auto* panel = makePanel (1).release(); // the stage owns it from here on
    stage.addAndMakeVisible (panel);
    panel->setTopLeftPosition (0, 0);
    quenvar::uitest::TestWindow window (stage);
    pumpFor (100);

    auto* button = panel->getRowButton (0);
    // The product name loses its space and "!" in the page address, and the button click hides the
    // panel.
    MouseDriver (*button).click (button->getLocalBounds().getCentre());
    auto launched = launcher.launched (1);
    ASSERT_EQ (launched.size(), 1);
    EXPECT_EQ (launched[0], "https://www.example.com/products/QuenvarFX");
    EXPECT_FALSE (panel->isVisible());

    // The panel must be visible again so the link click reaches it.
    panel->setVisible (true);
    auto* link = panel->getRowLink (0);
    MouseDriver (*link).click (link->getLocalBounds().getCentre());
    launched = launcher.launched (2);
    ASSERT_EQ (launched.size(), 2);
    EXPECT_EQ (launched[1], "https://www.example.com/products/QuenvarFX");
    // Each launch passes the address as exactly one argument.
    EXPECT_EQ (launcher.argumentCounts(), juce::StringArray ({ "1", "1" }));
}

TEST_F (UpdatePanelTest, WithoutVersionsItKeepsCheckingWhileItsClientIsIdle)
{
    // The service's default reply "{}" holds no products.
    UpdatePanel panel (shared->getUserData());
    // At least three requests within 1.5 s show the panel asking again while it has no versions.
    pumpFor (1500);
    EXPECT_EQ (panel.getVersions().getNumChildren(), 0);
    EXPECT_EQ (panel.getNumRows(), 0);
    EXPECT_GE (service->getLog (versionsPath).size(), 3u);
}

TEST_F (UpdatePanelTest, ManyProductsMakeThePanelTallerThanItsStartingHeightUpToAHundredRows)
{
    // 34 + 22 rows + 45: twenty fit in 550, thirty make it 739 high. A reply of thousands lists
    // its first hundred: a row per product would be thousands of components updated on every
    // paint, 15 times a second.
    for (const auto& [count, rows, height] : { std::tuple<int, int, int> { 20, 20, 550 }, { 30, 30, 739 }, { 4000, 100, 2279 } })
    {
        // A count of 20 needs 34 + 440 + 45 = 519, so the height stays 550; 30 rows give 739; the
        // cap of 100 gives 2279.
        SCOPED_TRACE (count);
        juce::StringArray products;
        for (int i = 0; i < count; ++i)
            products.add (product ("Product" + juce::String (i), "1.00", ""));
        service->setReply (versionsPath, "[" + products.joinIntoString (",") + "]");
        // The panel keeps all 4000 versions; only its rows are capped.
        const auto panel = makePanel (count);
        EXPECT_EQ (panel->getNumRows(), rows);
        EXPECT_EQ (panel->getHeight(), height);
        EXPECT_EQ (panel->getWidth(), 500);
        // The rows shown are the first in the reply's order.
        EXPECT_EQ (panel->getRowLink (rows - 1)->getButtonText(), "Product" + juce::String (rows - 1));
    }
}

TEST_F (UpdatePanelTest, ARowNoLongerInTheAccountIsOfferedAgain)
{
    // Signing out (or in as someone else) in the same window takes the product out of the
    // account: its button, disabled while up to date, can be clicked again.
    service->setReply (versionsPath, "[" + product ("Ring Mod", "2.00", "") + "," + product ("Quenvar", "1.52", "") + "]");
    recordInstalled ("RingMod", "2.0");
    recordInstalled ("Quenvar", "1.5");
    const auto panel = makePanel (2);
    ASSERT_EQ (panel->getRowButton (0)->getButtonText(), "Up To Date");
    ASSERT_FALSE (panel->getRowButton (0)->isEnabled());
    ASSERT_EQ (panel->getRowButton (1)->getButtonText(), "Get Update");

    // Emptying the user data removes every product from the account.
    shared->getUserData().removeAllChildren (nullptr);
    (void) panel->createComponentSnapshot (panel->getLocalBounds());
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        auto* button = panel->getRowButton (i);
        EXPECT_EQ (button->getButtonText(), "Download");
        EXPECT_TRUE (button->isEnabled());
        // Each button takes the colour the test expects of an offered row, and has no outline
        // colour left over from its up-to-date state.
        EXPECT_EQ (button->findColour (juce::TextButton::buttonColourId), juce::Colour (0xffffa500));
        EXPECT_FALSE (button->isColourSpecified (StyleColourIds::outlineColourId));
    }
}

TEST_F (UpdatePanelTest, AnUpToDateRowDeletesNothingThroughALinkedUpdatesFolder)
{
    // "Updates" made a link to another folder: an up-to-date row's installer name would name a
    // file there.
    const auto outside = userRoot.getChildFile ("Elsewhere");
    const auto kept = placeFile (outside.getChildFile ("RingMod.exe"), 10);
    // "Updates" is replaced by a link to the outside folder.
    ASSERT_TRUE (updatesFolder().deleteRecursively());
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), updatesFolder().getFullPathName().toRawUTF8()), 0);

    service->setReply (versionsPath, "[" + product ("Ring Mod", "2.00", service->getBaseAddress() + "dl/RingMod.exe") + "]");
    recordInstalled ("RingMod", "2.0");
    const auto panel = makePanel (1);
    EXPECT_EQ (panel->getRowButton (0)->getButtonText(), "Up To Date");
    // Although RingMod is up to date, the installer behind the linked folder stays, and so does
    // the link.
    EXPECT_TRUE (kept.existsAsFile());
    EXPECT_TRUE (updatesFolder().isSymbolicLink());
}

/*
 * Tests the profile picture box, the profile page and the info box against the web service that
 * the fixture sets up. Each test signs in by replacing the shared user data and sets the service's
 * replies before it builds the box or page. It then waits with settle or pumpUntil, because
 * decoding, saving, uploading and notices all finish later on the message loop. TearDown removes
 * the write-failure hook and any leftover notices, so that one test cannot change what the next
 * one sees.
 */
#include "engine/SharedConstants.h"
#include "engine/TreeFileWriter.h"
#include "online/UserInfoBox.h"
#include "online/UserProfileLayout.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/NoticeFinder.h"
#include "tests/common/UiTestSupport.h"
#include "tests/online/SignInTestSupport.h"
#include "tests/online/WebServiceTest.h"
#include "ui/StyleColourIds.h"

using quenvar::uitest::MouseDriver;
using quenvar::signin::ChangeCounter;

namespace
{
constexpr auto outerColour = 0xffd03020u;
constexpr auto middleColour = 0xff20a060u;

/** A 300 x 200 picture whose outer 50-pixel bands differ from its middle 200 pixels. */
juce::File writeBandedPicture (const juce::File& folder)
{
    // The image is filled with the outer colour, then columns 50 to 249 are painted with the
    // middle colour. A centred 200 x 200 square of this 300 x 200 picture therefore holds only the
    // middle colour, and the test at 104–107 checks exactly that.
    juce::Image image (juce::Image::RGB, 300, 200, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (outerColour));
    g.setColour (juce::Colour (middleColour));
    g.fillRect (50, 0, 200, 200);

    // Every call writes to the same name, so a later call replaces the picture an earlier call
    // wrote in that folder.
    const auto file = folder.getChildFile ("chosen.png");
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}

// Compares only red, green and blue, each within the tolerance, and ignores alpha. This lets a
// re-encoded picture still match the colour it was painted with.
bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

class Stage : public juce::Component
{
public:
    // Gives snapshots a background from the style colours behind the laid-out components.
    void paint (juce::Graphics& g) override { g.fillAll (findColour (StyleColourIds::backgroundColourId)); }
};
} // namespace

class UserProfileTest : public WebServiceTest
{
protected:
    void SetUp() override
    {
        WebServiceTest::SetUp();
        // Set after the base SetUp, so that every component built in these tests sees the settings
        // as ready.
        shared->settingsReady = true;
    }

    void TearDown() override
    {
        // Cleared first, because ABadPictureOrAFailedWriteKeepsTheOldOneAndSendsNothing installs a
        // hook that would otherwise make profile writes fail in later tests.
        TreeFileWriter::setFailureHookForTesting (nullptr);
        // findNotice returns one match at a time, so each text is looked up again until none is
        // left.
        for (const auto* text : { "Profile Updated", "connection error" })
            while (auto* notice = quenvar::test::findNotice (text))
                delete notice;
        WebServiceTest::TearDown();
    }

    // Sets both id and userId to the same number, so the signed-in account matches whichever of
    // the two keys the code under test reads.
    void signIn (int id)
    {
        auto account = juce::ValueTree ("userData");
        account.setProperty ("id", id, nullptr);
        account.setProperty ("userId", id, nullptr);
        account.setProperty ("email", "ada@example.com", nullptr);
        account.setProperty ("name", "Ada", nullptr);
        shared->replaceUserData (account);
    }

    /** Waits until the box has read the picture file it was given last. */
    void settle (const UserImageBox& box)
    {
        // A fatal assertion inside a helper only returns from the helper, so the calling test
        // keeps running after a timeout and reports further failures.
        ASSERT_TRUE (pumpUntil ([&] { return ! box.isDecoding(); }, 5000));
    }

    /** Waits until the box has been ready to draw (half a second after the system started). */
    void waitUntilReady (ColorShiftingComponent& c)
    {
        // Times out after 3000 ms; like settle, a failure here does not stop the calling test.
        ASSERT_TRUE (pumpUntil ([&] { return c.isReadyToDraw(); }, 3000));
    }
};

TEST_F (UserProfileTest, AChosenPictureIsCroppedScaledSavedAndUploaded)
{
    signIn (5);
    // The reply is set before the box exists, so the upload made after saving gets a successful
    // answer.
    service->setReply ("/registration/upload_profile_image/", R"({"ok":true})");
    UserImageBox box;
    const auto chosen = writeBandedPicture (userRoot);

    box.setProfileImageFromFile (chosen);
    settle (box);

    const auto file = box.getProfileFile();
    EXPECT_EQ (file, settingsFolder().getChildFile ("Profile Image.jpeg"));
    const auto saved = juce::ImageFileFormat::loadFrom (file);
    ASSERT_TRUE (saved.isValid());
    // The saved file is 80 x 80, whatever the size of the chosen picture.
    EXPECT_EQ (saved.getWidth(), 80);
    EXPECT_EQ (saved.getHeight(), 80);
    // The four corners and the centre must all be the middle colour. That only holds if the crop
    // took the centred square and none of the outer bands.
    for (auto p : { juce::Point<int> (1, 1), { 78, 1 }, { 40, 40 }, { 1, 78 }, { 78, 78 } })
        EXPECT_TRUE (near (saved.getPixelAt (p.x, p.y), juce::Colour (middleColour), 24)) << p.toString();

    // Exactly one upload is expected, carrying one file part. Its bytes must equal the file saved
    // on disk, so the upload sends what was written there.
    const auto log = service->getLog ("/registration/upload_profile_image/");
    ASSERT_EQ (log.size(), 1u);
    ASSERT_EQ (log[0].files.size(), 1u);
    EXPECT_EQ (log[0].files[0].name, "profile_image");
    juce::MemoryBlock written;
    file.loadFileAsData (written);
    EXPECT_TRUE (log[0].files[0].data == written);
    // The notice appears after the upload reply has been handled, so the test polls for up to 2000
    // ms.
    EXPECT_TRUE (pumpUntil ([] { return quenvar::test::findNotice ("Profile Updated") != nullptr; }, 2000));
}

TEST_F (UserProfileTest, AChosenPictureIsTakenWhileThePictureWorkerIsBusy)
{
    // A page of other pictures fills the shared worker's queue: the chosen one waits its turn
    // instead of being dropped.
    signIn (5);
    service->setReply ("/registration/upload_profile_image/", R"({"ok":true})");
    // A large picture keeps each queued decode busy for a while, so the queue is still full when
    // the box asks.
    juce::Image large (juce::Image::RGB, 1600, 1200, true);
    large.clear (large.getBounds(), juce::Colours::teal);
    const auto largeFile = userRoot.getChildFile ("large.png");
    {
        juce::FileOutputStream out (largeFile);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (large, out));
    }
    // This shares the one PictureDecoder instance the box also uses, and keeps it alive for the
    // whole test.
    juce::SharedResourcePointer<PictureDecoder> decoder;
    std::vector<std::unique_ptr<juce::Component>> others;
    // Fills the queue to exactly maxWaiting requests. The components stay in others until the test
    // ends, so each request keeps its owner.
    for (int i = 0; i < PictureDecoder::maxWaiting; ++i)
    {
        others.push_back (std::make_unique<juce::Component>());
        decoder->decodeFile (*others.back(), largeFile, [] (const SafePictureReader::Result&) {});
    }

    UserImageBox box;
    box.setProfileImageFromFile (writeBandedPicture (userRoot));
    // The long timeout covers the wait behind every queued decode of the large picture.
    ASSERT_TRUE (pumpUntil ([&] { return ! box.isDecoding(); }, 60000));

    const auto saved = juce::ImageFileFormat::loadFrom (box.getProfileFile());
    ASSERT_TRUE (saved.isValid());
    EXPECT_TRUE (near (saved.getPixelAt (40, 40), juce::Colour (middleColour), 24));
    // The upload follows the save, so the test polls for it instead of checking the log at once.
    EXPECT_TRUE (pumpUntil ([&] { return service->getLog ("/registration/upload_profile_image/").size() == 1; }, 5000));
}

TEST_F (UserProfileTest, ABadPictureOrAFailedWriteKeepsTheOldOneAndSendsNothing)
{
    signIn (5);
    UserImageBox box;
    // Seeds the profile file with 11 known bytes, so the test can check afterwards that no failed
    // attempt changed it.
    ASSERT_TRUE (TreeFileWriter::writeBytes (box.getProfileFile(), "old picture", 11));
    juce::MemoryBlock before;
    box.getProfileFile().loadFileAsData (before);

    // Not a picture at all, and a file no format reads.
    const auto bad = userRoot.getChildFile ("bad.png");
    bad.replaceWithText ("not a picture");
    // Three inputs that should each be rejected: bytes that are no picture, an extension no format
    // reads, and an empty File.
    box.setProfileImageFromFile (bad);
    settle (box);
    const auto odd = userRoot.getChildFile ("picture.tiff");
    odd.replaceWithText ("tiff?");
    box.setProfileImageFromFile (odd);
    settle (box);
    box.setProfileImageFromFile ({});
    settle (box);

    // A write that fails after its temporary file was written.
    TreeFileWriter::setFailureHookForTesting ([] (const juce::File& target) { return target.getFileName() == "Profile Image.jpeg"; });
    // Captured after the bad inputs, so the check at 179 covers only the failed write.
    const auto pictureBefore = box.getPicture();
    box.setProfileImageFromFile (writeBandedPicture (userRoot));
    settle (box);

    juce::MemoryBlock after;
    box.getProfileFile().loadFileAsData (after);
    // The file bytes, the shown picture and the upload log must all be unchanged.
    EXPECT_TRUE (after == before);
    EXPECT_TRUE (box.getPicture() == pictureBefore);
    EXPECT_TRUE (service->getLog ("/registration/upload_profile_image/").empty());
}

TEST_F (UserProfileTest, DamagedPicturesChosenDownloadedOrStoredShowNothing)
{
    // A PNG cut short after its header: the system's PNG library reports an error, which the
    // framework's decoder does not survive.
    juce::MemoryBlock cut;
    writeBandedPicture (userRoot).loadFileAsData (cut);
    // Keeps only the first 60 bytes of a valid PNG, which yields the cut-short file the comment
    // above describes.
    cut.setSize (60);

    signIn (5);
    UserImageBox box;
    const auto pictureBefore = box.getPicture();

    const auto chosen = userRoot.getChildFile ("cut.png");
    ASSERT_TRUE (chosen.replaceWithData (cut.getData(), cut.getSize()));
    box.setProfileImageFromFile (chosen);
    settle (box);
    EXPECT_TRUE (box.getPicture() == pictureBefore);
    EXPECT_TRUE (service->getLog ("/registration/upload_profile_image/").empty());

    // A finished download of the same.
    const auto downloaded = userDownloadsFolder().getChildFile ("media/cut.png");
    ASSERT_TRUE (downloaded.getParentDirectory().createDirectory());
    ASSERT_TRUE (downloaded.replaceWithData (cut.getData(), cut.getSize()));
    // Acts out a finished download: the client records the reply, then the box gets the change
    // callback the client would send.
    box.getWebClient().handleReply (juce::URL (downloaded), downloaded.getFullPathName());
    box.changeListenerCallback (&box.getWebClient());
    settle (box);
    EXPECT_TRUE (box.getPicture() == pictureBefore);

    // A stored profile picture, read when the account page opens.
    ASSERT_TRUE (box.getProfileFile().replaceWithData (cut.getData(), cut.getSize()));
    UserProfileLayout page;
    settle (page.getImageBox());
    EXPECT_FALSE (page.getImageBox().getPicture().isValid());
}

TEST_F (UserProfileTest, ALateUserInfoReplyAfterLogoutIsIgnored)
{
    signIn (5);
    service->setReply ("/registration/get_user_info/", R"({"id":5,"email":"ada@example.com","name":"Ada","headline":"h","url":"u"})");
    // The 600 ms delay lets the logout at 226 happen while the request is still waiting for its
    // reply.
    service->setFault ("/registration/get_user_info/", Fault::delay, 600);

    UserProfileLayout profile;
    // Waits until the request has reached the service, so the logout really comes after it was
    // sent.
    ASSERT_TRUE (service->waitForRequests (1, 3000));
    shared->logout();
    ASSERT_TRUE (pumpUntil ([&] { return ! profile.getWebClient().getResponses().isEmpty(); }, 5000));
    // Gives the reply's handling time to run after it has been recorded, before the checks below.
    pumpFor (100);
    EXPECT_FALSE (shared->isLoggedIn());
    EXPECT_FALSE (shared->getUserData().hasProperty ("id"));
}

TEST_F (UserProfileTest, AReplyAboutTheSignedInUserIsCopiedWhole)
{
    signIn (5);
    // Uses keys the signed-in account lacks, so the checks show that the reply's properties are
    // copied and not only the known ones.
    service->setReply ("/registration/get_user_info/", R"({"id":5,"user_name":"ada_l","userHeadline":"Counts","url":"https://ada.example","extra":"x"})");

    UserProfileLayout profile;
    // Polls on extra because only the reply carries it.
    ASSERT_TRUE (pumpUntil ([&] { return shared->getUserData().hasProperty ("extra"); }, 5000));
    for (const auto* key : { "id", "user_name", "userHeadline", "url", "extra" })
        EXPECT_TRUE (shared->getUserData().hasProperty (key)) << key;
    // The name editor shows user_name and the headline editor shows userHeadline from the reply.
    EXPECT_EQ (profile.getNameEditor().getText(), "ada_l");
    EXPECT_EQ (profile.getHeadlineEditor().getText(), "Counts");
}

TEST_F (UserProfileTest, SignedOutOnlyTheSignInLayoutShowsAndTheHeightGrows)
{
    Stage stage;
    UserProfileLayout profile;
    stage.setSize (640, 400);
    stage.addAndMakeVisible (profile);
    // Asked for 150 pixels, the signed-out page is expected to take 200.
    profile.setBounds (0, 0, 640, 150);
    EXPECT_EQ (profile.getHeight(), 200);

    profile.setBounds (0, 0, 640, 400);
    EXPECT_TRUE (profile.getLoginLayout().isVisible());
    // Centred in 640 x 400: x = (640 - 400) / 2 = 120 and y = (400 - 200) / 2 = 100.
    EXPECT_EQ (profile.getLoginLayout().getBounds(), juce::Rectangle<int> (120, 100, 400, 200));
    EXPECT_FALSE (profile.getImageBox().isVisible());
    EXPECT_FALSE (profile.getButton().isVisible());
}

TEST_F (UserProfileTest, SignedInThePageShowsThePictureNameAndLogout)
{
    signIn (5);
    // The page asks the service about the user when it is made; its reply may land before or
    // after the view is brought up to date, so it tells the same name.
    service->setReply ("/registration/get_user_info/", R"({"id":5,"user_name":"Ada"})");
    const auto picture = writeBandedPicture (userRoot);
    juce::MemoryBlock jpeg;
    {
        juce::MemoryOutputStream out (jpeg, false);
        // Builds the expected saved form: the centred 200 x 200 crop scaled to 80 x 80 and written
        // as JPEG.
        juce::JPEGImageFormat().writeImageToStream (juce::ImageFileFormat::loadFrom (picture).getClippedImage ({ 50, 0, 200, 200 }).rescaled (80, 80), out);
    }
    // Written before the page exists, so the page's image box finds and reads it when it is made.
    ASSERT_TRUE (TreeFileWriter::writeBytes (settingsFolder().getChildFile ("Profile Image.jpeg"), jpeg.getData(), jpeg.getSize()));

    Stage stage;
    stage.setSize (640, 300);
    UserProfileLayout profile;
    stage.addAndMakeVisible (profile);
    profile.setBounds (stage.getLocalBounds());
    // Puts the stage on screen; the page is then made ready, brought up to date and given time to
    // finish reading the picture.
    quenvar::uitest::TestWindow window (stage);
    waitUntilReady (profile);
    profile.updateView();
    settle (profile.getImageBox());
    pumpFor (50);
    EXPECT_EQ (profile.getImageBox().getPicture().getWidth(), 80);

    EXPECT_FALSE (profile.getLoginLayout().isVisible());
    EXPECT_EQ (profile.getButton().getButtonText(), "Logout");
    EXPECT_EQ (profile.getNameEditor().getText(), "Ada");
    EXPECT_EQ (profile.getImageBox().getBounds(), juce::Rectangle<int> (10, 20, 160, 160));
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (stage, "profile-signed-in.png"));

    // Logging out with the button: the sign-in layout comes back.
    ChangeCounter counter;
    profile.addChangeListener (&counter);
    MouseDriver (profile.getButton()).click (profile.getButton().getLocalBounds().getCentre());
    // Logging out happens at the click itself; the change message and the layout switch arrive
    // later, hence the poll.
    EXPECT_FALSE (shared->isLoggedIn());
    EXPECT_TRUE (pumpUntil ([&] { return counter.count == 1 && profile.getLoginLayout().isVisible(); }, 2000));
    profile.removeChangeListener (&counter);
}

TEST_F (UserProfileTest, AnInfoBoxOfAnotherUserIsReadOnly)
{
    signIn (5);
    Stage stage;
    stage.setSize (300, 120);
    // An info box for user 8, while user 5 is signed in.
    UserInfoBox box (8);
    stage.addAndMakeVisible (box);
    box.setBounds (10, 10, 280, 100);
    quenvar::uitest::TestWindow window (stage);
    waitUntilReady (box);

    auto other = juce::ValueTree ("userData");
    other.setProperty ("id", 8, nullptr);
    other.setProperty ("userId", 8, nullptr);
    other.setProperty ("name", "Grace", nullptr);
    other.setProperty ("headline", "", nullptr);
    // Data for user 8: the name is shown in an editor that cannot be edited, and the headline
    // editor is hidden.
    box.setUserInfo (other);
    EXPECT_FALSE (box.getNameEditor().isEnabled());
    EXPECT_FALSE (box.getHeadlineEditor().isVisible());
    EXPECT_EQ (box.getNameEditor().getText(), "Grace");

    // Its picture opens no chooser for this user.
    MouseDriver (box.getImageBox()).click ({ 10, 10 });
    EXPECT_FALSE (box.getImageBox().isChoosingFile());

    // The signed-in user's own information is editable.
    box.setUserInfo (shared->getUserData());
    EXPECT_TRUE (box.getNameEditor().isEnabled());
    EXPECT_TRUE (box.getHeadlineEditor().isVisible());
}

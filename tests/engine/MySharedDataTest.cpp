/*
 * Exercises the process-wide shared data object that getSharedData hands out. All holders share
 * one instance, which lives while any shared_ptr holds it, loads settings, account data and the
 * plug-in list from files, and writes them back on save and when it is destroyed. The tests check
 * that saves merge with what another process wrote, that damaged files and failed writes leave the
 * stored bytes alone, and that start-up happens once, even when threads race or start-up calls
 * back into itself. Further tests cover sign-in and logout, developer mode, bar length from the
 * play head, the instance list, commands and lazily made images. They also check that the object
 * forgets a selected modulator or a touched parameter once it is destroyed.
 */
#include "engine/AutoMod.h"
#include "engine/MidiParam.h"
#include "engine/MySharedData.h"
#include "engine/SafeValueTreeReader.h"
#include "engine/SharedConstants.h"
#include "engine/TreeFileWriter.h"
#include "engine/UrlLauncher.h"
#include "presets/LibraryManager.h"
#include "tests/common/QuenvarTest.h"
#include "ui/EdgeFadeFilter.h"
#include "ui/StyleSheet.h"

#include <csignal>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{
// Builds an account reply with three properties, one licences child and two product children, so
// merging it once gives three children; the id lets tests tell successive replies apart.
juce::ValueTree accountReply (int id)
{
    juce::ValueTree reply ("response");
    reply.setProperty ("id", id, nullptr);
    reply.setProperty ("email", "ada@example.com", nullptr);
    reply.setProperty ("user_name", "ada", nullptr);
    juce::ValueTree licences ("licences");
    licences.setProperty ("Quenvar", true, nullptr);
    reply.appendChild (licences, nullptr);
    for (auto product : { "Quenvar", "Vesperine" })
        reply.appendChild (juce::ValueTree ("product", { { "name", product } }), nullptr);
    return reply;
}

/** Makes every file write of this process fail past a few bytes while alive, as a full disk
    would (root ignores permissions, but not this limit). */
struct FileSizeLimit
{
    // Ignores SIGXFSZ before lowering the soft limit, so a write past the limit fails with an
    // error instead of ending the test process; the hard limit is kept so the destructor can raise
    // the soft limit again.
    explicit FileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &previous);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit limit { bytes, previous.rlim_max };
        setrlimit (RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // Lifts the limit before the old handler comes back, so no write can hit a still-active
        // limit while the fatal default signal action is in place.
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};
} // namespace

class MySharedDataTest : public QuenvarTest
{
};

TEST_F (MySharedDataTest, HoldersShareOneObjectAndAFreshOneRereadsWhatTheLastOneWrote)
{
    // A weak_ptr watches without keeping the object alive, so expired() below proves that dropping
    // the last holder destroyed it.
    std::weak_ptr<MySharedData> first;
    {
        auto a = getSharedData();
        auto b = getSharedData();
        ASSERT_NE (a, nullptr);
        EXPECT_EQ (a, b);
        first = a;

        // Without settingsReady the object writes nothing to disk, as the account test shows, so
        // the files checked after this scope would not appear.
        a->settingsReady = true;
        a->getSettings ("Quenvar").setProperty ("favorite0", "Deep", nullptr);
        // A change made through b is seen through a, because both hold one object and getSettings
        // hands out one shared node per name.
        b->getSettings ("Quenvar").appendChild (juce::ValueTree ("Mix"), nullptr);
        a->mergeUserData (accountReply (17));
        EXPECT_NE (a->getLibraryManager(), nullptr);
    }
    // The files are checked only after the scope, because they are written when the last holder
    // goes.
    EXPECT_TRUE (first.expired());

    EXPECT_TRUE (settingsFolder().getChildFile ("Quenvar.settings").existsAsFile());
    EXPECT_TRUE (accountFile().existsAsFile());

    // A call after destruction builds a new object, which must reread both files rather than start
    // empty.
    auto fresh = getSharedData();
    EXPECT_EQ (fresh->getSettings ("Quenvar").getProperty ("favorite0").toString(), "Deep");
    EXPECT_TRUE (fresh->getSettings ("Quenvar").getChildWithName ("Mix").isValid());
    EXPECT_EQ (fresh->getUserId(), 17);
    EXPECT_TRUE (fresh->isLoggedIn());
}

TEST_F (MySharedDataTest, GetSettingsReturnsTheSameSharedNode)
{
    auto data = getSharedData();
    auto one = data->getSettings ("Quenvar");
    auto two = data->getSettings ("Quenvar");
    one.setProperty ("armToRec", true, nullptr);
    EXPECT_EQ (one, two);
    EXPECT_TRUE ((bool) two.getProperty ("armToRec"));
    // Nodes are made on demand: only one name has been asked for so far, so there is one child,
    // and asking for "Other" then gives a second, distinct node.
    EXPECT_EQ (data->getAllSettings().getNumChildren(), 1);
    EXPECT_NE (data->getSettings ("Other"), one);
}

TEST_F (MySharedDataTest, DamagedSettingsFileGivesAnEmptyNodeAndIsKept)
{
    const auto file = settingsFolder().getChildFile ("Quenvar.settings");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    // A tree type followed by an absurd property count.
    const char damaged[] = { 'Q', 0, 4, (char) 0xff, (char) 0xff, (char) 0xff, 0x7f };
    // The bytes are written directly rather than through the writer, so the reader meets a
    // malformed stream.
    ASSERT_TRUE (file.replaceWithData (damaged, sizeof (damaged)));

    {
        auto data = getSharedData();
        auto node = data->getSettings ("Quenvar");
        // The reader yields a valid but empty node instead of an invalid one, and the damaged file
        // stays in place rather than being removed or replaced.
        EXPECT_TRUE (node.isValid());
        EXPECT_EQ (node.getNumProperties(), 0);
        EXPECT_TRUE (file.existsAsFile());
    }
}

TEST_F (MySharedDataTest, SettingsAndAccountFilesSurviveAFailedWrite)
{
    auto data = getSharedData();
    data->settingsReady = true;
    data->getSettings ("Quenvar").setProperty ("favorite0", "Kept", nullptr);
    // Saving first gives known-good files whose bytes can be compared after the failed writes.
    ASSERT_TRUE (data->saveSettingsFile ("Quenvar", data->getSettings ("Quenvar")));
    data->mergeUserData (accountReply (5));
    ASSERT_TRUE (data->saveUserData());

    const auto settingsFile = settingsFolder().getChildFile ("Quenvar.settings");
    juce::MemoryBlock settingsBefore, accountBefore;
    ASSERT_TRUE (settingsFile.loadFileAsData (settingsBefore));
    ASSERT_TRUE (accountFile().loadFileAsData (accountBefore));

    juce::ValueTree big ("Quenvar");
    big.setProperty ("favorite0", juce::String::repeatedString ("x", 100000), nullptr);
    {
        // A 64-byte cap cannot hold the 100000-character values, so both saves must report
        // failure; the old bytes can only survive if new data goes elsewhere first and replaces
        // the file only on success.
        FileSizeLimit limit (64);
        EXPECT_FALSE (data->saveSettingsFile ("Quenvar", big));
        data->getUserData().setProperty ("name", juce::String::repeatedString ("y", 100000), nullptr);
        EXPECT_FALSE (data->saveUserData());
    }

    juce::MemoryBlock settingsAfter, accountAfter;
    ASSERT_TRUE (settingsFile.loadFileAsData (settingsAfter));
    ASSERT_TRUE (accountFile().loadFileAsData (accountAfter));
    EXPECT_EQ (settingsAfter, settingsBefore);
    EXPECT_EQ (accountAfter, accountBefore);

    // No temporary files are left behind (the writers' lock file stays).
    EXPECT_EQ (settingsFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*")
                   + settingsFolder().getNumberOfChildFiles (juce::File::findFiles, ".*"),
               3);
    // The first count skips hidden entries and the second adds hidden files, so the lock file is
    // counted once among the three.
    EXPECT_TRUE (settingsFolder().getChildFile (".write.lock").existsAsFile());
}

TEST_F (MySharedDataTest, AccountSignInByMergeLogoutAndPlaceholder)
{
    auto data = getSharedData();
    // A new object starts signed out: id -1, the placeholder email and an empty display name.
    EXPECT_FALSE (data->isLoggedIn());
    EXPECT_EQ (data->getUserId(), -1);
    EXPECT_EQ (data->getUserEmail(), MySharedData::loggedOutEmail);
    EXPECT_EQ (data->getUserDisplayName(), "");

    // Before the settings are ready nothing is written.
    data->mergeUserData (accountReply (17));
    // The merge takes effect in memory at once even though settingsReady is still false.
    EXPECT_TRUE (data->isLoggedIn());
    EXPECT_FALSE (accountFile().exists());

    data->settingsReady = true;
    data->mergeUserData (accountReply (18));
    // The same reply is merged twice, so any duplication would show in the child count below.
    data->mergeUserData (accountReply (18));
    EXPECT_EQ (data->getUserId(), 18);
    EXPECT_EQ (data->getUserDisplayName(), "ada");
    EXPECT_EQ (data->getUserEmail(), "ada@example.com");
    ASSERT_TRUE (accountFile().existsAsFile());

    // Merging the same reply again leaves one copy of each property and each child.
    EXPECT_EQ (data->getUserData().getNumChildren(), 3);
    // Index 2 is the second product, so the reply's order is kept: licences, then the two
    // products.
    EXPECT_EQ (data->getUserData().getChild (2).getProperty ("name").toString(), "Vesperine");

    // A reply with other children of a type replaces that type's children only.
    juce::ValueTree update ("response");
    update.appendChild (juce::ValueTree ("product", { { "name", "Quenvar" } }), nullptr);
    // Trace: licences plus two products; the update holds only products, so both old products go
    // and one comes in, leaving two children.
    data->mergeUserData (update);
    EXPECT_EQ (data->getUserData().getNumChildren(), 2);
    EXPECT_TRUE (data->getUserData().getChildWithName ("licences").isValid());
    // The file matches memory right after the merge, so each merge made after settingsReady writes
    // the account file.
    EXPECT_TRUE (SafeValueTreeReader::readFromFile (accountFile()).isEquivalentTo (data->getUserData()));
    EXPECT_EQ (data->getUserData().getNumProperties(), 4); // id, email, user_name, directory

    // The file shows the new name with no call to saveUserData, so edits made directly on the
    // returned node are written too; the display name then comes from "name" rather than
    // "user_name".
    data->getUserData().setProperty ("name", "Ada L.", nullptr);
    EXPECT_EQ (data->getUserDisplayName(), "Ada L.");
    EXPECT_EQ (SafeValueTreeReader::readFromFile (accountFile()).getProperty ("name").toString(), "Ada L.");

    // The account file is readable by its owner only.
    struct stat info
    {
    };
    ASSERT_EQ (::stat (accountFile().getFullPathName().toRawUTF8(), &info), 0);
    // Masking with 0777 keeps only the permission bits; 0600 means the owner may read and write
    // and no one else may do anything.
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    // Logout strips the account down to the directory property, in the file as well as in memory.
    data->logout();
    EXPECT_FALSE (data->isLoggedIn());
    EXPECT_EQ (data->getUserEmail(), MySharedData::loggedOutEmail);
    const auto stored = SafeValueTreeReader::readFromFile (accountFile());
    ASSERT_TRUE (stored.isValid());
    EXPECT_EQ (stored.getNumProperties(), 1);
    EXPECT_TRUE (stored.hasProperty ("directory"));
    EXPECT_EQ (stored.getNumChildren(), 0);
}

TEST_F (MySharedDataTest, AnotherProcessesSignInAndSettingsSurviveThisProcessesWrites)
{
    // This process starts signed out with favourites of its own; "another process" (the program
    // beside a host) then signs in and adds a favourite, writing the files as it does.
    const auto settingsFile = settingsFolder().getChildFile ("Quenvar.settings");
    // This tree is seeded as this process's own state before getSharedData loads it.
    juce::ValueTree stored ("Quenvar");
    stored.setProperty ("favorite0", "Mine", nullptr);
    stored.setProperty ("favorite1", "Gone", nullptr);
    stored.appendChild (juce::ValueTree ("Gain", { { "inverted", false } }), nullptr);
    ASSERT_TRUE (TreeFileWriter::writeTree (settingsFile, stored));

    auto data = getSharedData();
    data->settingsReady = true;
    auto node = data->getSettings ("Quenvar");

    // From here the files change behind the object's back, as a second writer would change them.
    auto theirs = SafeValueTreeReader::readFromFile (settingsFile);
    theirs.setProperty ("favorite2", "Theirs", nullptr);
    theirs.appendChild (juce::ValueTree ("Mix", { { "inverted", true } }), nullptr);
    ASSERT_TRUE (TreeFileWriter::writeTree (settingsFile, theirs));
    juce::ValueTree signedIn ("userData");
    signedIn.setProperty ("id", 17, nullptr);
    signedIn.setProperty ("email", "ada@example.com", nullptr);
    signedIn.appendChild (juce::ValueTree ("product", { { "name", "Quenvar" } }), nullptr);
    ASSERT_TRUE (TreeFileWriter::writeTree (accountFile(), signedIn, TreeFileWriter::Access::ownerOnly));

    // This process changes and removes favourites of its own and a parameter's settings, and
    // moves its working directory.
    node.setProperty ("favorite3", "Later", nullptr);
    node.removeProperty ("favorite1", nullptr);
    node.getChildWithName ("Gain").setProperty ("inverted", true, nullptr);
    // copySettings gives a separate tree to save, and saving must merge it with the newer file.
    // Trace: favorite0 stays, favorite1 is removed, favorite2 and Mix from the other writer stay,
    // and favorite3 and the Gain change come from here.
    ASSERT_TRUE (data->saveSettingsFile ("Quenvar", data->copySettings ("Quenvar")));
    // The working directory is stored as "directory" in the account file, and saving must add it
    // to the other writer's sign-in without dropping id, email or product.
    data->setWorkingDirectory (userRoot);
    ASSERT_TRUE (data->saveUserData());

    const auto check = [&] {
        const auto settings = SafeValueTreeReader::readFromFile (settingsFile);
        EXPECT_EQ (settings.getProperty ("favorite0").toString(), "Mine");
        EXPECT_FALSE (settings.hasProperty ("favorite1"));
        EXPECT_EQ (settings.getProperty ("favorite2").toString(), "Theirs");
        EXPECT_EQ (settings.getProperty ("favorite3").toString(), "Later");
        EXPECT_TRUE ((bool) settings.getChildWithName ("Gain").getProperty ("inverted"));
        EXPECT_TRUE ((bool) settings.getChildWithName ("Mix").getProperty ("inverted"));

        const auto account = SafeValueTreeReader::readFromFile (accountFile());
        EXPECT_EQ ((int) account.getProperty ("id"), 17);
        EXPECT_EQ (account.getProperty ("email").toString(), "ada@example.com");
        EXPECT_TRUE (account.getChildWithName ("product").isValid());
        EXPECT_EQ (account.getProperty ("directory").toString(), userRoot.getFullPathName());
    };
    check();

    // The shared data writes everything once more when it goes: still nothing of theirs is lost.
    node = {};
    data.reset();
    check();
}

TEST_F (MySharedDataTest, StoredDirectoryBecomesTheWorkingDirectoryOnlyWhileItExists)
{
    const auto existing = userRoot.getChildFile ("Work");
    ASSERT_TRUE (existing.createDirectory());

    // An existing stored directory is used as it is, while one that was never created falls back
    // to the desktop.
    for (const auto& [stored, expected] : { std::pair { existing, existing },
                                            std::pair { userRoot.getChildFile ("Gone"),
                                                        juce::File::getSpecialLocation (juce::File::userDesktopDirectory) } })
    {
        juce::ValueTree account ("userData");
        account.setProperty ("directory", stored.getFullPathName(), nullptr);
        ASSERT_TRUE (accountFile().getParentDirectory().createDirectory());
        // FileOutputStream opens an existing file at its end, so setPosition and truncate let the
        // second pass replace the first tree instead of appending after it.
        juce::FileOutputStream out (accountFile());
        out.setPosition (0);
        out.truncate();
        account.writeToStream (out);
        out.flush();

        // data is local to the loop body, so each pass gets a fresh object that reads the file
        // just written.
        auto data = getSharedData();
        EXPECT_EQ (data->getWorkingDirectory(), expected);
    }
}

TEST_F (MySharedDataTest, DeveloperModeMatchesWholeAdministratorEntriesOnly)
{
    auto data = getSharedData();
    // The reply supplies the signed-in email that the administrator list is matched against.
    data->mergeUserData (accountReply (3));
    auto service = data->getSettings (MySharedData::serviceSettingsName);

    struct Case
    {
        const char* administrators;
        bool expected;
    };
    // An empty list, a bare prefix of the email and another address all fail; the email as a later
    // entry after ", " or on its own succeeds.
    const Case cases[] = {
        { "", false },
        { "ada@example", false },
        { "someone@example.com", false },
        { "someone@example.com, ada@example.com", true },
        { "ada@example.com", true },
    };
    for (const auto& c : cases)
    {
        service.setProperty (MySharedData::administratorAccountsKey, c.administrators, nullptr);
        EXPECT_EQ (data->isDeveloperMode(), c.expected) << c.administrators;
    }

    // After logout the email is the placeholder, so a list naming it turns developer mode on.
    data->logout();
    service.setProperty (MySharedData::administratorAccountsKey, MySharedData::loggedOutEmail, nullptr);
    EXPECT_TRUE (data->isDeveloperMode()); // the setting decides; an administrator list should not name the placeholder
}

TEST_F (MySharedDataTest, SamplesPerBarAndSampleRate)
{
    auto data = getSharedData();
    // Before any prepare, the rate is 44100 and a bar is 4/4 at 120 bpm: 4 beats × 0.5 s × 44100 =
    // 88200 samples.
    EXPECT_FLOAT_EQ (data->getSampleRate(), 44100.0f);
    EXPECT_EQ (data->getSamplesPerBar(), 88200);

    data->setPreparedRate (48000.0f, 1024);
    EXPECT_FLOAT_EQ (data->getSampleRate(), 48000.0f);

    struct HostPlayHead : juce::AudioPlayHead
    {
        int numerator = 4;
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, 4 });
            info.setBpm (120.0);
            return info;
        }
    } host;

    // At 48000 and 120 bpm a beat is 24000 samples, so 4 beats give 96000 and 3 give 72000. One
    // beat expects 48000 rather than 24000, and 32 beats expect 480000 rather than 768000, so the
    // bar is held between those lengths.
    const std::pair<int, int> cases[] = { { 4, 96000 }, { 1, 48000 }, { 32, 480000 }, { 3, 72000 } };
    for (const auto& [numerator, expected] : cases)
    {
        host.numerator = numerator;
        data->playHead.syncFrom (&host);
        EXPECT_EQ (data->getSamplesPerBar(), expected) << numerator;
    }

    // A tempo control turned down to nothing counts as 120 bpm rather than an endless bar.
    data->playHead.setBpm (0.0f);
    // The numerator is still 3 from the last case, so 3 × 24000 = 72000.
    EXPECT_EQ (data->getSamplesPerBar(), 72000);
}

TEST_F (MySharedDataTest, InstanceListIgnoresDuplicatesAndRemovesEveryOccurrence)
{
    auto data = getSharedData();
    // These addresses are never dereferenced; the list only compares pointer values.
    auto* fakeA = reinterpret_cast<InternalPlugin*> (0x1000);
    auto* fakeB = reinterpret_cast<InternalPlugin*> (0x2000);
    data->addInstance (fakeA);
    // The second add of the same pointer is ignored, so the list holds two entries.
    data->addInstance (fakeA);
    data->addInstance (fakeB);
    EXPECT_EQ (data->getInstances().size(), 2);
    data->removeInstance (fakeA);
    EXPECT_EQ (data->getInstances(), juce::Array<InternalPlugin*> { fakeB });
    // Removing the last pointer leaves the list empty before the object is released.
    data->removeInstance (fakeB);
}

TEST_F (MySharedDataTest, StartUpInstallsOneStyleSheetRegistersCommandsAndImagesComeWhenAskedFor)
{
    auto data = getSharedData();
    // The style sheet is already the default before installStyleSheet, and installing must keep
    // that same object rather than make another.
    auto* styleSheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (styleSheet, nullptr);
    data->installStyleSheet();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), styleSheet);

    juce::Array<juce::CommandID> commands;
    data->getAllCommands (commands);
    // Exactly two commands are offered; 208 is the one the products-page test performs.
    EXPECT_EQ (commands, (juce::Array<juce::CommandID> { 204, 208 }));
    juce::ApplicationCommandInfo info (204);
    data->getCommandInfo (204, info);
    EXPECT_EQ (info.shortName, "Manage Plugins");
    EXPECT_EQ (info.description, "Manage the plugin list");
    EXPECT_EQ (info.categoryName, "General");
    // An unknown command id is reported as not handled.
    EXPECT_FALSE (data->perform (juce::ApplicationCommandTarget::InvocationInfo (999)));

    // The editor's images are made when first asked for, once.
    EXPECT_FALSE (data->edgeFadeTemplate.isValid());
    // The template stays invalid until this call fills it.
    ensureEdgeFadeTemplate (*data);
    EXPECT_EQ (data->edgeFadeTemplate.getWidth(), 128);
    EXPECT_EQ (data->edgeFadeTemplate.getFormat(), juce::Image::SingleChannel);
    // The centre is more opaque than the left edge, so the template fades toward its sides.
    EXPECT_GT (data->edgeFadeTemplate.getPixelAt (64, 64).getAlpha(), data->edgeFadeTemplate.getPixelAt (0, 64).getAlpha());
    const auto texture = data->getTextureImage();
    EXPECT_EQ (texture.getBounds(), juce::Rectangle<int> (128, 128));
    EXPECT_EQ (texture.getFormat(), juce::Image::ARGB);
    // A second call returns the same image, so the texture is made once and kept.
    EXPECT_EQ (data->getTextureImage(), texture);
    std::set<juce::uint32> textureColours;
    for (int i = 0; i < 128; ++i)
        textureColours.insert (texture.getPixelAt (i, (i * 37) % 128).getARGB());
    EXPECT_GT (textureColours.size(), 100u) << "noise, not a flat image";
    EXPECT_EQ (data->getGreyNoiseImage().getBounds(), juce::Rectangle<int> (256, 256));
    EXPECT_EQ (data->getGreyNoiseImage().getFormat(), juce::Image::SingleChannel);

    // The recent-MIDI ring starts with 20 placeholder note-ons.
    const auto snapshot = data->getRecentMidi().getSnapshot();
    EXPECT_EQ (snapshot.writeIndex, 0);
    for (const auto& m : snapshot.messages)
        EXPECT_TRUE (m.isNoteOn() && m.getChannel() == 1 && m.getNoteNumber() == 1 && m.getVelocity() == 127);
}

TEST_F (MySharedDataTest, ProductsPageOpensOnlyAnHttpsAddressFromTheSettings)
{
    auto data = getSharedData();
    const auto record = userRoot.getChildFile ("launched.txt");
    const auto script = userRoot.getChildFile ("launcher.sh");
    // The script writes its first argument to the record file, so a launch can be seen without
    // opening a browser.
    ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\nprintf '%s' \"$1\" > '" + record.getFullPathName() + "'\n", false, false, "\n"));
    ASSERT_TRUE (script.setExecutePermission (true));
    UrlLauncher::setLauncherProgram (script.getFullPathName());

    auto service = data->getSettings (MySharedData::serviceSettingsName);
    service.setProperty (MySharedData::productsPageAddressKey, "javascript:alert(1)", nullptr);
    // perform reports the command as handled even when the address is refused.
    EXPECT_TRUE (data->perform (juce::ApplicationCommandTarget::InvocationInfo (208)));
    // The pause gives a wrongly started launch time to write the record, so its absence shows the
    // address was refused.
    juce::Thread::sleep (200);
    EXPECT_FALSE (record.exists());

    service.setProperty (MySharedData::productsPageAddressKey, "https://example.com/products", nullptr);
    EXPECT_TRUE (data->perform (juce::ApplicationCommandTarget::InvocationInfo (208)));
    EXPECT_TRUE (pumpUntil ([&] { return record.existsAsFile() && record.getSize() > 0; }, 5000));
    EXPECT_EQ (record.loadFileAsString(), "https://example.com/products");

    // Restores the default launcher so later tests do not run this script.
    UrlLauncher::setLauncherProgram ({});
}

TEST_F (MySharedDataTest, ReentrantAccessDuringStartUpGetsTheObjectBeingStarted)
{
    // With a crash log waiting, the content library's web client (built during the shared data's
    // start-up) asks for the shared data to queue the report: that call must return at once, on
    // the object being started, instead of waiting for its own start-up forever.
    ASSERT_TRUE (crashLogFile().replaceWithText ("backtrace"));
    // With the crash log present, start-up calls getSharedData from inside itself, and the test
    // would hang if that call waited.
    auto data = getSharedData();
    ASSERT_NE (data->getLibraryManager(), nullptr);
    EXPECT_EQ (getSharedData(), data);
}

TEST_F (MySharedDataTest, OnlyTheProgramInstallsACrashHandler)
{
    // The test executable is not the program: like a plug-in in a host, it keeps the signal
    // handlers it had.
    struct sigaction before
    {
    }, after {};
    // Only the SIGSEGV handler is compared, before and after the object starts.
    ASSERT_EQ (::sigaction (SIGSEGV, nullptr, &before), 0);
    auto data = getSharedData();
    ASSERT_EQ (::sigaction (SIGSEGV, nullptr, &after), 0);
    EXPECT_EQ (after.sa_handler, before.sa_handler);
}

TEST_F (MySharedDataTest, ConcurrentFirstCallersGetOneObject)
{
    // Eight threads each make a first call to getSharedData at the same moment.
    std::vector<std::shared_ptr<MySharedData>> results (8);
    {
        // The scope makes all threads finish and be deleted before the results are compared.
        juce::OwnedArray<juce::Thread> threads;
        struct Caller : juce::Thread
        {
            explicit Caller (std::shared_ptr<MySharedData>& r) : juce::Thread ("caller"), result (r) {}
            void run() override { result = getSharedData(); }
            std::shared_ptr<MySharedData>& result;
        };
        for (auto& r : results)
            threads.add (new Caller (r))->startThread();
        for (auto* t : threads)
            ASSERT_TRUE (t->waitForThreadToExit (10000));
    }
    for (auto& r : results)
        EXPECT_EQ (r, results.front());
}

TEST_F (MySharedDataTest, PluginListIsReadAtStartAndRewrittenOnEveryChange)
{
    juce::PluginDescription description;
    description.name = "Echo";
    description.pluginFormatName = "VST3";
    description.fileOrIdentifier = "/usr/lib/vst3/Echo.vst3";
    description.uniqueId = 42;
    description.manufacturerName = "Someone";
    {
        juce::KnownPluginList list;
        list.addType (description);
        // The list is written in KnownPluginList's own XML, the form the object reads at start.
        ASSERT_TRUE (list.createXml()->writeTo (pluginListFile()));
    }

    auto data = getSharedData();
    ASSERT_EQ (data->getPluginList().getNumTypes(), 1);
    EXPECT_EQ (data->getPluginList().getTypes()[0].name, "Echo");

    auto second = description;
    second.name = "Delay";
    second.fileOrIdentifier = "/usr/lib/vst3/Delay.vst3";
    second.uniqueId = 43;
    // The rewrite may come later from the message loop, so the file is polled until it lists both
    // plug-ins.
    data->getPluginList().addType (second);

    EXPECT_TRUE (pumpUntil ([&] {
        auto xml = juce::parseXML (pluginListFile());
        return xml != nullptr && xml->getNumChildElements() == 2;
    }));
}

TEST_F (MySharedDataTest, AHostilePluginListIsIgnoredAtStartAndKept)
{
    // The list lies in the data root, where an archive or another program may have put anything.
    const auto secret = userRoot.getParentDirectory().getChildFile ("secret.txt");
    ASSERT_TRUE (secret.replaceWithText ("TOPSECRET"));
    // Made in one piece: appended a tag at a time, the text is copied whole at every append.
    const auto deep = juce::String::repeatedString ("<a>", 200000);

    // Two inputs: tags nested 200000 deep and never closed, and a document type whose entity would
    // read the text file beside the data root.
    const std::pair<const char*, juce::String> cases[] = {
        { "nested without end", "<KNOWNPLUGINS>" + deep },
        { "document type reading a file",
          "<?xml version=\"1.0\"?>\n<!DOCTYPE KNOWNPLUGINS [ <!ENTITY % p SYSTEM \"" + secret.getFullPathName()
              + "\"> <!ENTITY c %p; > ]>\n<KNOWNPLUGINS><PLUGIN name=\"&c;\" format=\"VST3\" category=\"Effect\" "
                "manufacturer=\"x\" version=\"1\" file=\"/usr/lib/vst3/Echo.vst3\" uniqueId=\"2a\" isInstrument=\"0\" "
                "numInputs=\"2\" numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\" uid=\"2a\"/></KNOWNPLUGINS>" },
    };
    for (const auto& [what, text] : cases)
    {
        SCOPED_TRACE (what);
        // No line-ending conversion is done, so the file bytes equal text for the final
        // comparison.
        ASSERT_TRUE (pluginListFile().replaceWithText (text, false, false, nullptr));
        {
            auto data = getSharedData();
            for (const auto& type : data->getPluginList().getTypes())
                EXPECT_FALSE (type.name.contains ("TOPSECRET"));
            // Neither input may yield a plug-in, so nothing read from the list reaches the object.
            EXPECT_EQ (data->getPluginList().getNumTypes(), 0);
        }
        // The file is left exactly as it was found, neither rewritten nor deleted.
        EXPECT_EQ (pluginListFile().loadFileAsString(), text);
    }
}

TEST_F (MySharedDataTest, SelectedModulatorBroadcastsOnlyOnChangeAndForgetsAGoneOne)
{
    auto data = getSharedData();

    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } counter;
    data->addChangeListener (&counter);

    // The Ptr holds the only counted reference; the selection does not keep the modulator alive.
    AutoMod::Ptr mod (new AutoMod());
    data->setSelectedMod (mod.get());
    // Change messages arrive through the message loop, so the loop is pumped before counting.
    pumpFor (50);
    EXPECT_EQ (counter.count, 1);
    EXPECT_EQ (data->getSelectedMod(), mod.get());

    // Selecting the same modulator again must not broadcast.
    data->setSelectedMod (mod.get());
    pumpFor (50);
    EXPECT_EQ (counter.count, 1);

    mod = nullptr;
    // Releasing the only Ptr destroys the modulator, and the selection then reads as null with no
    // call to the shared data.
    EXPECT_EQ (data->getSelectedMod(), nullptr);

    data->setSelectedMod (nullptr);
    pumpFor (50);
    EXPECT_EQ (counter.count, 1); // the selection already resolved to none
    data->removeChangeListener (&counter);
}

TEST_F (MySharedDataTest, LastTouchedParameterIsForgottenWhenItGoes)
{
    auto data = getSharedData();
    EXPECT_EQ (data->getLastTouchedParam(), nullptr);
    {
        MidiParam param ("Gain", juce::NormalisableRange<float> (0.0f, 1.0f));
        data->setLastTouchedParam (&param);
        EXPECT_EQ (data->getLastTouchedParam(), &param);
    }
    // param was destroyed at the end of its block, and the stored pointer was cleared with it.
    EXPECT_EQ (data->getLastTouchedParam(), nullptr);
}

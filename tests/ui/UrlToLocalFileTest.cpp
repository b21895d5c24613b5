/*
 * Checks urlToLocalFile, which maps a download address to a file under the user or machine
 * download root. The fixture stores a base address in the service settings before each test, and
 * addresses on that host with the preset download path map into a preset folder while every other
 * address maps to a downloads folder. mapped turns each result into a root-relative string so
 * cases can be written as plain text, and make creates files so the tests can check which existing
 * file wins.
 */
#include "engine/MySharedData.h"
#include "engine/SharedConstants.h"
#include "tests/common/QuenvarTest.h"
#include "ui/UrlToLocalFile.h"

class UrlToLocalFileTest : public QuenvarTest
{
protected:
    // The base address is written to the settings before any test runs, because preset mapping
    // depends on the host matching it.
    void SetUp() override
    {
        QuenvarTest::SetUp();
        shared = getSharedData();
        shared->getSettings (MySharedData::serviceSettingsName)
            .setProperty (MySharedData::webServiceBaseAddressKey, base, nullptr);
    }

    void TearDown() override
    {
        // The shared data is released before the base teardown runs.
        shared.reset();
        QuenvarTest::TearDown();
    }

    /** The mapped file relative to a root ("user:" or "machine:" plus the path). */
    juce::String mapped (const juce::String& address, DownloadRoots roots = DownloadRoots::userOnly) const
    {
        // An empty default File means the address gave no usable file.
        const auto file = urlToLocalFile (juce::URL (address), roots);
        if (file == juce::File())
            return "none";
        if (file.isAChildOf (userRoot))
            return "user:" + file.getRelativePathFrom (userRoot);
        if (file.isAChildOf (machineRoot))
            return "machine:" + file.getRelativePathFrom (machineRoot);
        // Results outside both roots are reported with their full path, so any escape from the
        // roots shows in a failure.
        return "outside:" + file.getFullPathName();
    }

    static void make (const juce::File& file)
    {
        // An ASSERT in a helper stops only the helper, not the calling test.
        ASSERT_TRUE (file.create().wasOk());
    }

    const juce::String base { "https://api.example.com/" };
    std::shared_ptr<MySharedData> shared;
};

TEST_F (UrlToLocalFileTest, AddressesMapInsideTheirRootAndStayStable)
{
    struct Case
    {
        const char* address;
        const char* expected;
    };
    const Case cases[] = {
        { "https://cdn.example.com/media/my_clip.wav", "user:Downloads/media/my clip.wav" },
        { "https://cdn.example.com/media/a+b%20c.png?size=2", "user:Downloads/media/a b c.png" },
        { "https://cdn.example.com/packs/%2F5462%2F/x.png", "user:Downloads/packs/1/x.png" },
        { "https://cdn.example.com/packs/a%2F5462%2Fb.png", "user:Downloads/packs/a/1/b.png" },
        { "https://cdn.example.com/packs/5462/x.png", "user:Downloads/packs/5462/x.png" },
        { "https://cdn.example.com/a/%2e%2e%2f%2e%2e%2fetc/passwd", "user:Downloads/a/etc/passwd" },
        { "https://cdn.example.com/a/..%5c..%5cx.png", "user:Downloads/a/x.png" },
        { "https://cdn.example.com/../../x.png", "user:Downloads/x.png" },
        { "https://cdn.example.com/%2Fetc%2Fpasswd", "user:Downloads/etc/passwd" },
        { "https://cdn.example.com/a%5Cb/c:d.png", "user:Downloads/a/b/cd.png" },
        { "https://cdn.example.com/~/x.png", "user:Downloads/~/x.png" },
        { "https://cdn.example.com/a/%00b.png", "user:Downloads/a" },
        { "https://api.example.com/presets/download_preset/?preset_name=Lead&product_name=Quenvar",
          "user:Presets/Quenvar/Lead.fx" },
        { "https://api.example.com/presets/download_preset/?preset_name=..%2F..%2Fx&product_name=a%2Fb",
          "user:Presets/ab/....x.fx" },
        // A name with nothing safe left maps to no file, never to ".fx" or to the "Presets" folder.
        { "https://api.example.com/presets/download_preset/?preset_name=../../x&product_name=..", "none" },
        { "https://api.example.com/presets/download_preset/?preset_name=...&product_name=Quenvar", "none" },
        { "https://api.example.com/presets/download_preset/?preset_name=%2E%2F.&product_name=Quenvar", "none" },
        { "https://api.example.com/presets/download_preset/?preset_name=Lead&product_name=.", "none" },
        { "https://api.example.com/presets/download_preset/?preset_name=Lead", "none" },
        // The same path under another host is an ordinary download.
        { "https://cdn.example.com/presets/download_preset/?preset_name=Lead",
          "user:Downloads/presets/download preset" },
    };

    for (const auto& c : cases)
    {
        // Underscores, plus signs and encoded spaces all become spaces, the query is dropped,
        // dot-dot segments and colons are removed, and an encoded zero byte ends the name there,
        // leaving only the folder.
        EXPECT_EQ (mapped (c.address), c.expected) << c.address;
        // Mapping the same address twice must give the same answer.
        EXPECT_EQ (mapped (c.address), mapped (c.address)) << c.address;
    }
}

TEST_F (UrlToLocalFileTest, TheMachineRootIsTriedOnlyWhenAskedAndTheUserFileIsMissing)
{
    const juce::String address ("https://cdn.example.com/packs/pad.wav");
    // Only the machine copy exists at first.
    make (machineDownloadsFolder().getChildFile ("packs/pad.wav"));

    // userOnly never looks at the machine root; it names the user path even though no file is
    // there.
    EXPECT_EQ (mapped (address, DownloadRoots::userOnly), "user:Downloads/packs/pad.wav");
    EXPECT_EQ (mapped (address, DownloadRoots::userThenMachine), "machine:Downloads/packs/pad.wav");

    make (userDownloadsFolder().getChildFile ("packs/pad.wav"));
    // Once the user copy exists it wins, even with the machine root allowed.
    EXPECT_EQ (mapped (address, DownloadRoots::userThenMachine), "user:Downloads/packs/pad.wav");
}

TEST_F (UrlToLocalFileTest, APreviewMapsToItsFullSiblingInTheAudioListOrder)
{
    const juce::String address ("https://cdn.example.com/clips/kick_1_p.mp3");
    const auto folder = userDownloadsFolder().getChildFile ("clips");

    // With no full file beside it, the preview address maps to itself.
    EXPECT_EQ (mapped (address), "user:Downloads/clips/kick 1 p.mp3");

    const char* siblings[] = { "kick 1.mp3", "kick 1.flac", "kick 1.aiff", "kick 1.aif", "kick 1.wav" };
    for (const auto* name : siblings)
    {
        make (folder.getChildFile (name));
        // Each newly made sibling becomes the answer while earlier ones still exist, so the
        // preference runs wav, aif, aiff, flac, then mp3.
        EXPECT_EQ (mapped (address), juce::String ("user:Downloads/clips/") + name);
    }

    // Not a preview: the file itself.
    EXPECT_EQ (mapped ("https://cdn.example.com/clips/kick_1.mp3"), "user:Downloads/clips/kick 1.mp3");
}

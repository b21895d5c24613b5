// The content rescanner, driven as a preset maintainer does: from the editor's "Admin" menu, with
// the stand-in web service, exporting to the test's desktop.
#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"
#include "tests/editor/MenuClicks.h"
#include "tests/online/WebServiceTest.h"
#include "tests/presets/LibraryTestSupport.h"
#include "tests/presets/PresetTestSupport.h"

#include "dsp/QuenvarProcessor.h"
#include "editor/AP_Editor.h"
#include "engine/SharedConstants.h"
#include "presets/PresetSearcher.h"
#include "presets/Preset_Scanner.h"
#include "ui/DisplayWindow.h"
#include "ui/UrlToLocalFile.h"

using namespace quenvar::test;

namespace
{
/** Notes the text of every notice in the order the notices came on screen. */
struct OrderedNotices : private juce::Timer
{
    OrderedNotices() { startTimer (5); }
    ~OrderedNotices() override { stopTimer(); }

    juce::StringArray texts()
    {
        timerCallback();
        return seen;
    }

private:
    void timerCallback() override
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* notice = dynamic_cast<DisplayWindow*> (desktop.getComponent (i)))
                if (std::none_of (known.begin(), known.end(), [notice] (const auto& k) { return k == notice; }))
                {
                    known.emplace_back (notice);
                    seen.add (notice->getText());
                }
    }

    std::vector<juce::Component::SafePointer<DisplayWindow>> known;
    juce::StringArray seen;
};

/** A preset file of the product as the web service hands them out. */
juce::File writeProductPreset (InternalPlugin& product, const juce::File& file, const juce::String& name, const juce::String& pack,
                               const juce::String& assetLink = {}, int assetId = -1)
{
    juce::ValueTree preset ("Preset");
    preset.setProperty ("name", name, nullptr);
    preset.setProperty ("preset_name", name, nullptr);
    preset.setProperty ("product_name", "Quenvar", nullptr);
    preset.setProperty ("pack", pack, nullptr);
    juce::ValueTree asset ("asset");
    if (assetLink.isNotEmpty())
        asset.setProperty ("download_link", assetLink, nullptr).setProperty ("id", assetId, nullptr);
    preset.appendChild (asset, nullptr);
    preset.appendChild (product.createStateTree().createCopy(), nullptr);
    file.getParentDirectory().createDirectory();
    preset.createXml()->writeTo (file);
    return file;
}

/** Every file below a folder with its bytes and modification time, as text lines. */
juce::StringArray snapshotOf (const juce::File& folder)
{
    juce::StringArray lines;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();
        auto line = file.getRelativePathFrom (folder);
        if (file.existsAsFile())
            line << " " << juce::String (file.getLastModificationTime().toMilliseconds()) << " "
                 << juce::String::toHexString (fileBytes (file).getData(), (int) fileBytes (file).getSize(), 0).hashCode64();
        lines.add (line);
    }
    lines.sort (false);
    return lines;
}

class ContentRescannerTest : public WebServiceTest
{
protected:
    void SetUp() override
    {
        WebServiceTest::SetUp();
        InternalPlugin::setLastRequestedDownload ({});
    }

    void TearDown() override
    {
        quenvar::uitest::closeProductEditor (window, editor, product);
        WebServiceTest::TearDown();
    }

    /** The product as the program holds it, in developer mode, its editor on screen; returns once
        its preset searcher has listed the preset folders. */
    void openProductEditor()
    {
        product = std::make_unique<QuenvarProcessor>();
        product->setAsMasterProcessor (true);
        product->registerParameters();
        setDeveloperMode (*product, true);
        auto* searcher = product->getPresetSearcher();
        ASSERT_TRUE (pumpUntil ([searcher] { return searcher->done.load() && ! searcher->isThreadRunning(); }, 10000));

        editor.reset (dynamic_cast<AP_Editor*> (product->createEditor()));
        ASSERT_NE (editor, nullptr);
        window = std::make_unique<quenvar::uitest::TestWindow> (*editor);
        pumpFor (100);
    }

    /** Waits for the rescanner to have run and ended. */
    bool waitForRescanner (int timeoutMs = 60000)
    {
        return pumpUntil ([this] {
            auto* scanner = product->getContentRescanner();
            return scanner != nullptr && ! scanner->isThreadRunning();
        }, timeoutMs);
    }

    std::unique_ptr<QuenvarProcessor> product;
    std::unique_ptr<AP_Editor> editor;
    std::unique_ptr<quenvar::uitest::TestWindow> window;
};
} // namespace

TEST_F (ContentRescannerTest, ExportAllPacksWritesInstallersThatAFreshUserRootInstallsAsTheSameFiles)
{
    // The pack "Core": a user preset with an audio asset and a machine-wide preset, each of
    // whose "pack" is its folder.
    const auto link = juce::String ("https://media.example/API/Media/7/Alpha_Loop.wav");
    const auto audio = urlToLocalFile (juce::URL (link), DownloadRoots::userOnly);
    ASSERT_TRUE (audio.isAChildOf (userRoot));
    ASSERT_TRUE (audio.getParentDirectory().createDirectory());
    ASSERT_TRUE (audio.replaceWithText ("RIFF audio of the asset"));

    openProductEditor();
    ASSERT_NE (editor, nullptr);
    const auto alpha = writeProductPreset (*product, userPresetsFolder().getChildFile ("Quenvar/Core/Alpha.fx"), "Alpha", "Core", link, 7);
    const auto beta = writeProductPreset (*product, machinePresetsFolder().getChildFile ("Quenvar/Core/Beta.fx"), "Beta", "Core");

    // The web service reports the pack.
    product->getWebClient().handleReply (at ("presets/get_pack/"), R"({"name": "Core", "id": 3})");
    ASSERT_TRUE (pumpUntil ([this] { return product->getPacksTree().getChildWithName ("Core").isValid(); }));
    pumpFor (300);

    const auto userBefore = snapshotOf (userRoot), machineBefore = snapshotOf (machineRoot);

    OrderedNotices notices;
    ASSERT_TRUE (chooseAdminItem (editor->getLayout(), 5, [this] (auto c) { return pumpUntil (c, 3000); }));
    ASSERT_TRUE (waitForRescanner());
    pumpFor (200);

    EXPECT_EQ (notices.texts(), juce::StringArray ({ "EXPORT - Core : Alpha 0.0%", "EXPORT - Core : Beta 50.0%" }));

    const auto installers = desktop.getChildFile ("pack_installers/Quenvar");
    const auto core = installers.getChildFile ("Core");
    EXPECT_EQ (listFilesBelow (installers),
               juce::StringArray ("Core.zip", "Core/" + audio.getRelativePathFrom (userRoot), "Core/Presets/Quenvar/Core/Alpha.fx",
                                  "Core/Presets/Quenvar/Core/Beta.fx"));
    EXPECT_EQ (fileBytes (core.getChildFile ("Presets/Quenvar/Core/Alpha.fx")), fileBytes (alpha));
    EXPECT_EQ (fileBytes (core.getChildFile ("Presets/Quenvar/Core/Beta.fx")), fileBytes (beta));
    EXPECT_EQ (fileBytes (core.getChildFile (audio.getRelativePathFrom (userRoot))), fileBytes (audio));

    // Nothing else changed: no preset was loaded, saved or moved, no file of either root touched.
    const auto brokenClips = desktop.getChildFile ("broken clip list.txt");
    EXPECT_TRUE (brokenClips.existsAsFile());
    EXPECT_EQ (brokenClips.getSize(), 0);
    EXPECT_EQ (snapshotOf (userRoot), userBefore);
    EXPECT_EQ (snapshotOf (machineRoot), machineBefore);

    // A fresh user root with the installer in it installs it at start as the same files.
    const auto zip = installers.getChildFile ("Core.zip");
    window.reset();
    editor.reset();
    product.reset();
    shared.reset();
    ASSERT_TRUE (pumpUntil ([] { return DisplayWindow::getNumLiveWindows() == 0; }, 10000));

    const auto fresh = userRoot.getSiblingFile ("fresh user root");
    ASSERT_TRUE (fresh.createDirectory());
    ASSERT_TRUE (zip.copyFileTo (fresh.getChildFile ("Core.zip")));
    ::setenv ("QUENVAR_USER_DATA_ROOT", fresh.getFullPathName().toRawUTF8(), 1);
    shared = getSharedData();
    EXPECT_FALSE (fresh.getChildFile ("Core.zip").exists()) << "installed completely, the archive goes";
    EXPECT_EQ (fileBytes (fresh.getChildFile ("Presets/Quenvar/Core/Alpha.fx")), fileBytes (alpha));
    EXPECT_EQ (fileBytes (fresh.getChildFile ("Presets/Quenvar/Core/Beta.fx")), fileBytes (beta));
    EXPECT_EQ (fileBytes (fresh.getChildFile (audio.getRelativePathFrom (userRoot))), fileBytes (audio));
}

TEST_F (ContentRescannerTest, RefreshAllPresetsHandlesEachNameOnceAndSaysHowFarItIs)
{
    openProductEditor();
    ASSERT_NE (editor, nullptr);
    ASSERT_TRUE (pumpUntil ([this] { return ! product->isLoadingOrSaving(); }));

    // Two presets of the pack "Core", saved by the product itself.
    for (const auto* name : { "A", "B" })
    {
        auto meta = product->getPresetMeta();
        meta.setProperty ("name", name, nullptr);
        meta.setProperty ("pack", "Core", nullptr);
        ASSERT_TRUE (product->savePreset()) << name;
    }
    product->setPresetList ({ "A", "A", "B" });
    service->clearLog();

    OrderedNotices notices;
    ASSERT_TRUE (chooseAdminItem (editor->getLayout(), 2, [this] (auto c) { return pumpUntil (c, 3000); }));
    ASSERT_TRUE (waitForRescanner());
    pumpFor (200);

    EXPECT_EQ (notices.texts(), juce::StringArray ({ "REFRESH - A 33.3", "REFRESH - A 66.7", "REFRESH - B 100.0" }));

    // Each preset was loaded, asked about, saved and uploaded once, in the list's order.
    juce::StringArray uploaded;
    for (const auto& entry : service->getLog ("/presets/upload_preset/"))
        uploaded.add (entry.formValue ("name"));
    EXPECT_EQ (uploaded, juce::StringArray ({ "A", "B" }));
    EXPECT_EQ (service->getLog ("/presets/get_preset/").size(), 2u);
    EXPECT_EQ (product->getLoadedPresetName(), "B");
    EXPECT_TRUE (userPresetsFolder().getChildFile ("Quenvar/Core/A.fx").existsAsFile());
}

TEST_F (ContentRescannerTest, RefreshAllSavesAndUploadsOnlyThePresetsItLoaded)
{
    openProductEditor();
    ASSERT_NE (editor, nullptr);
    ASSERT_TRUE (pumpUntil ([this] { return ! product->isLoadingOrSaving(); }));

    for (const auto* name : { "A", "B", "Other" })
    {
        // "Other" sounds different.
        if (juce::String (name) == "Other")
            product->getParameters()[1]->setValueNotifyingHost (0.25f);
        auto meta = product->getPresetMeta();
        meta.setProperty ("name", name, nullptr);
        meta.setProperty ("pack", "Core", nullptr);
        ASSERT_TRUE (product->savePreset()) << name;
    }
    const auto core = userPresetsFolder().getChildFile ("Quenvar/Core");
    const auto aBytes = fileBytes (core.getChildFile ("A.fx"));
    auto* searcher = product->getPresetSearcher();
    ASSERT_TRUE (pumpUntil ([searcher] { return searcher->done.load() && ! searcher->isThreadRunning(); }, 10000));
    product->setPresetList ({ "A", "B" });
    service->clearLog();

    // While the rescanner waits for the record of "A", the user loads "Other".
    OrderedNotices notices;
    service->setFault ("/presets/get_preset/", Fault::pauseMidBody);
    ASSERT_TRUE (chooseAdminItem (editor->getLayout(), 2, [this] (auto c) { return pumpUntil (c, 3000); }));
    ASSERT_TRUE (pumpUntil ([this] { return ! service->getLog ("/presets/get_preset/").empty(); }, 10000));
    EXPECT_EQ (product->getLoadedPresetName(), "A");
    product->loadPreset ("Other", InternalPlugin::IfAlreadyLoaded::skip);
    ASSERT_TRUE (pumpUntil ([this] { return ! product->isLoadingOrSaving() && product->getLoadedPresetName() == "Other"; }));
    service->setFault ("/presets/get_preset/", Fault::none);
    service->releaseStalls();
    ASSERT_TRUE (waitForRescanner());
    pumpFor (200);

    // "A" no longer sounds, so it is not saved with the sound that does, nor is "Other" in its
    // place: each preset the rescanner went on to is saved and uploaded as itself.
    juce::StringArray refreshed;
    for (const auto& text : notices.texts())
        if (text.startsWith ("REFRESH - ") && ! text.startsWith ("REFRESH - A "))
            if (const auto name = text.fromFirstOccurrenceOf ("REFRESH - ", false, false).upToLastOccurrenceOf (" ", false, false);
                name != refreshed[refreshed.size() - 1])
                refreshed.add (name); // the same name twice in a row is refreshed once
    ASSERT_TRUE (refreshed.contains ("B"));
    juce::StringArray uploaded;
    for (const auto& entry : service->getLog ("/presets/upload_preset/"))
    {
        const auto name = entry.formValue ("name");
        uploaded.add (name);
        ASSERT_EQ (entry.files.size(), 1u);
        EXPECT_TRUE (entry.files[0].data == fileBytes (core.getChildFile (name + ".fx"))) << name;
        EXPECT_EQ (entry.formValue ("pack"), "Core") << name;
    }
    EXPECT_EQ (uploaded.joinIntoString (","), refreshed.joinIntoString (","));
    EXPECT_EQ (fileBytes (core.getChildFile ("A.fx")), aBytes);
}

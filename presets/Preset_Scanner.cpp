#include "presets/Preset_Scanner.h"

#include "engine/LocalFiles.h"
#include "engine/SharedConstants.h"
#include "engine/StopThreadWithoutKilling.h"
#include "engine/TreeFileWriter.h"
#include "presets/LibraryManager.h"
#include "presets/PresetFiles.h"
#include "ui/ShowMessage.h"
#include "ui/UrlToLocalFile.h"

namespace
{
constexpr int stepMs = 100;
constexpr int stepsForALoadToBegin = 30;
constexpr int stepsForDownloads = 25;
constexpr int busyPollMs = 30;

/** "<done × 100 / count>" with one decimal ("33.3", "100.0"). */
juce::String percentText (int done, int count)
{
    return juce::String (count > 0 ? done * 100.0 / count : 0.0, 1);
}

/** The data root (user or machine) a file lies in, the deeper one when both hold it; an empty
    file when neither does. */
juce::File dataRootHolding (const juce::File& file)
{
    juce::File found;
    for (const auto& root : { userDataRoot(), machineDataRoot() })
        if (file.isAChildOf (root) && root.getFullPathName().length() > found.getFullPathName().length())
            found = root;
    return found;
}

/** Copies a regular file to a target inside `folder` that does not exist yet, creating its
    folders. Anything else (a target outside the folder, an existing one) is left alone. The copy
    takes the target's name only once it is whole: the folder is packed into an installer. */
void copyInto (const juce::File& source, const juce::File& target, const juce::File& folder)
{
    if (! target.isAChildOf (folder) || target.exists() || ! isRegularFile (source))
        return;
    juce::FileInputStream in (source);
    if (in.openedOk())
        TreeFileWriter::writeStream (target, [&in] (juce::OutputStream& out) {
            return out.writeFromInputStream (in, -1) == in.getTotalLength() && ! in.getStatus().failed();
        });
}
} // namespace

InternalPlugin::Preset_Scanner::Preset_Scanner (InternalPlugin& module)
    : juce::Thread ("MV Content RESCANNER"), owner (module)
{
}

InternalPlugin::Preset_Scanner::~Preset_Scanner()
{
    abandonWebCalls();
    stopThreadWithoutKilling (*this, 10000);
    waitForThreadToExit (-1);
}

juce::File InternalPlugin::Preset_Scanner::brokenClipListFile()
{
    return userDesktopFolder().getChildFile ("broken clip list.txt");
}

juce::File InternalPlugin::Preset_Scanner::exportRoot()
{
    return userDesktopFolder().getChildFile ("pack_installers");
}

juce::File InternalPlugin::Preset_Scanner::moduleExportFolder() const
{
    const auto folder = toSafeFileName (owner.getName().replaceCharacter (' ', '_'));
    return folder.isEmpty() ? juce::File() : exportRoot().getChildFile (folder);
}

void InternalPlugin::Preset_Scanner::run()
{
    if (threadShouldExit())
        return;

    switch ((Mode) mode.load())
    {
        case Mode::refreshCurrent:
            owner.requestPresetInfo (API_Adaptor::Call::waitForReply);
            owner.requestAssetInfo (API_Adaptor::Call::waitForReply);
            break;
        case Mode::refreshAll:
            refreshAll();
            break;
        case Mode::packFromServer:
            refreshPackFromServer();
            break;
        case Mode::exportCurrent:
            exportPreset (owner.getLoadedPresetName());
            break;
        case Mode::exportAll:
            exportPacks();
            break;
        default:
            break;
    }
}

//==================================================================================================
// Loading and saving

void InternalPlugin::Preset_Scanner::loadAndWait (const juce::String& name)
{
    busy = true;
    owner.loadPreset (name, IfAlreadyLoaded::skip);

    // A load hands its state over before loadPreset returns (the module counts as loading until
    // the state is applied); a preset that is loaded already, or that arrives by download, shows
    // no such step, so its name being the loaded one counts as the load having happened.
    bool began = false;
    int idleSteps = 0, downloadSteps = 0;
    while (! threadShouldExit())
    {
        if (owner.isLoadingOrSaving())
        {
            began = true;
        }
        else if (began || isLoaded (name))
        {
            if (owner.getWebClient().getNumRunningDownloads() == 0 || ++downloadSteps > stepsForDownloads)
                break;
        }
        else if (++idleSteps >= stepsForALoadToBegin)
        {
            break;
        }
        wait (stepMs);
    }
    busy = false;
}

bool InternalPlugin::Preset_Scanner::isLoaded (const juce::String& name) const
{
    return owner.getLoadedPresetName().equalsIgnoreCase (toDisplayName (name));
}

juce::ValueTree InternalPlugin::Preset_Scanner::descriptionOfLoaded (const juce::String& name) const
{
    const auto meta = owner.getPresetMeta();
    return meta.getProperty ("name").toString().equalsIgnoreCase (toDisplayName (name)) ? meta : juce::ValueTree();
}

void InternalPlugin::Preset_Scanner::waitWhileModuleIsBusy()
{
    while (! threadShouldExit() && owner.isLoadingOrSaving())
        wait (busyPollMs);
}

bool InternalPlugin::Preset_Scanner::saveAndUpload (const juce::ValueTree& loadedPreset, bool upload)
{
    // The save takes its locks in the module's lock order itself (the settings lock and the state
    // before the preset lock), so it is not wrapped in the preset lock here; neither is the
    // upload, which would keep the message thread's preset operations waiting for the service.
    juce::File written;
    if (! owner.savePreset (loadedPreset, IfPresetReplaced::skip, &written))
        return false;

    if (upload)
        owner.getWebClient().uploadPreset (loadedPreset.createCopy(), written, API_Adaptor::Call::waitForReply);
    return true;
}

//==================================================================================================
// Refreshing from the web service

void InternalPlugin::Preset_Scanner::refreshAll()
{
    const auto list = owner.getPresetList();
    for (int i = 0; i < list.size() && ! threadShouldExit(); ++i)
    {
        const auto& name = list[i];
        showMessage ("REFRESH - " + name + " " + percentText (i + 1, list.size()));

        if (name.isEmpty() || (i > 0 && name == list[i - 1]))
            continue;

        loadAndWait (name);
        if (threadShouldExit())
            break;
        // One that does not load leaves another loaded, which is not refreshed in its place.
        const auto loadedPreset = descriptionOfLoaded (name);
        if (! loadedPreset.isValid())
            continue;
        owner.requestPresetInfo (API_Adaptor::Call::waitForReply);
        owner.requestAssetInfo (API_Adaptor::Call::waitForReply);
        saveAndUpload (loadedPreset, true);
    }
}

void InternalPlugin::Preset_Scanner::refreshPackFromServer()
{
    const auto pack = owner.getPresetMeta().getProperty ("pack").toString();
    const auto base = API_Adaptor::getBaseAddress();
    if (base.isEmpty())
        return;

    const auto reply = webClient.sendRequest (juce::URL (base + "presets/get_pack/")
                                                  .withParameter ("product_name", owner.getName())
                                                  .withParameter ("pack_name", pack),
                                              API_Adaptor::Call::waitForReply);

    const auto presets = reply.tree.getChildWithName ("presets");
    for (int i = 0; i < presets.getNumProperties() && ! threadShouldExit(); ++i)
    {
        const auto name = presets.getProperty (presets.getPropertyName (i)).toString();
        if (name.isEmpty())
            continue;

        waitWhileModuleIsBusy();
        loadAndWait (name);
        waitWhileModuleIsBusy();
        if (threadShouldExit())
            break;
        if (! isLoaded (name))
            continue;
        owner.requestPresetInfo (API_Adaptor::Call::waitForReply);
        owner.requestAssetInfo (API_Adaptor::Call::waitForReply);
        waitWhileModuleIsBusy();
    }
}

//==================================================================================================
// Export

void InternalPlugin::Preset_Scanner::exportPreset (const juce::String& name)
{
    const auto moduleFolder = moduleExportFolder();
    if (name.isEmpty() || moduleFolder == juce::File())
        return;

    auto entry = owner.getPresetEntry (name);
    juce::ValueTree asset;
    juce::String pack;
    {
        const juce::ScopedLock sl (owner.getLibraryLock());
        asset = entry.getOrCreateChildWithName ("asset", nullptr).createCopy();
        pack = entry.getProperty ("pack", "User").toString();
    }

    // The file's path below its own data root (user or machine) is where an installer puts it.
    const auto file = findPresetFile (owner.getName(), name);
    const auto root = dataRootHolding (file);
    if (root == juce::File())
        return;
    const auto folder = file.getParentDirectory().getFileName();
    if (folder.isEmpty() || folder == owner.getName() || folder == "User")
        return;

    const auto packFolder = moduleFolder.getChildFile (folder);
    const auto target = packFolder.getChildFile (file.getRelativePathFrom (root));
    if (! target.isAChildOf (packFolder) || target.exists())
        return;

    // An index entry that does not know the pack (the library has not seen the file yet, or the
    // file names another pack): the preset itself says, once loaded, and is saved into its
    // folder's pack when it names another. Its asset is then the loaded preset's.
    if (pack.isEmpty() || pack != folder)
    {
        loadAndWait (name);
        // A preset that did not load (a damaged file, a load that never began) leaves another
        // one loaded: its record is not this preset's, and must not be moved into this folder.
        auto meta = descriptionOfLoaded (name);
        if (! meta.isValid())
            return;
        pack = meta.getProperty ("pack", "User").toString();
        if (const auto loadedAsset = meta.getChildWithName ("asset"); loadedAsset.isValid())
            asset = loadedAsset.createCopy();
        if (pack.isEmpty() || pack != folder)
        {
            meta.setProperty ("pack", folder, nullptr);
            if (saveAndUpload (meta, false))
                pack = folder;
        }
    }

    if (threadShouldExit() || pack != folder || ! target.getParentDirectory().createDirectory())
        return;
    copyInto (file, target, packFolder);

    // The preset's audio, at its path below the user root.
    const auto link = asset.getProperty ("download_link").toString();
    const auto local = link.isNotEmpty() ? urlToLocalFile (juce::URL (link), DownloadRoots::userOnly) : juce::File();
    if (! isRegularFile (local))
    {
        if (const int id = asset.getProperty ("id", -1); id != -1)
            webClient.downloadAudioClip (id, {});
        return;
    }
    if (local.isAChildOf (userDataRoot()))
        copyInto (local, packFolder.getChildFile (local.getRelativePathFrom (userDataRoot())), packFolder);
}

void InternalPlugin::Preset_Scanner::exportPacks()
{
    const auto packs = owner.getPacksTree().createCopy();
    for (const auto& packEntry : packs)
    {
        if (threadShouldExit())
            return;
        const auto pack = packEntry.getProperty ("name").toString();
        if (pack == "User")
            continue;

        const auto presets = LibraryManager::listPresetsInPack (owner.getName(), pack);
        for (int x = 0; x < presets.size() && ! threadShouldExit(); ++x)
        {
            showMessage ("EXPORT - " + pack + " : " + presets[x] + " " + percentText (x, presets.size()) + "%");
            exportPreset (presets[x]);
        }
    }

    if (! threadShouldExit())
        zipPackInstallers();
}

void InternalPlugin::Preset_Scanner::zipPackInstallers()
{
    const auto dir = moduleExportFolder();
    if (dir == juce::File() || ! dir.createDirectory())
        return;

    for (const auto& sub : listFolder (dir, juce::File::findDirectories))
    {
        if (threadShouldExit())
            return;

        // Links are followed, but each real folder is entered once, so a link round back to a
        // folder above ends. Sorted, so that one set of files always gives the same archive.
        juce::Array<juce::File> files;
        forEachFileBelow (sub, "*", [&] (const juce::File& file) {
            files.add (file);
            return ! threadShouldExit();
        });
        if (threadShouldExit())
            return;
        files.sort();

        juce::ZipFile::Builder builder;
        for (const auto& file : files)
            builder.addFile (file, 9, file.getRelativePathFrom (sub));

        // Written beside the older installer, which it replaces only once it is whole on the
        // disk: a full disk or an unreadable file leaves the older one, never a cut archive.
        TreeFileWriter::writeStream (dir.getChildFile (sub.getFileName() + ".zip"),
                                     [&builder] (juce::OutputStream& out) { return builder.writeToStream (out, nullptr); });
    }
}

// The preset side of the module's web client: what it asks the web service (preset files,
// preset and asset records, the user's record) and what it does with the replies.

#include "engine/InternalPlugin.h"

#include "engine/MySharedData.h"
#include "engine/SharedConstants.h"
#include "presets/LibraryManager.h"
#include "presets/PresetFiles.h"
#include "ui/ShowMessage.h"
#include "ui/UrlToLocalFile.h"

#include <mutex>

namespace
{
// File-scope state shared by every InternalPlugin in the process: one mutex and one remembered
// download name. It is not kept per instance.
std::mutex lastRequestedMutex;
juce::String lastRequestedDownload;
} // namespace

// Returns a copy taken under the mutex, so a reader never sees the string while another thread
// assigns it.
juce::String InternalPlugin::getLastRequestedDownload()
{
    const std::lock_guard<std::mutex> lock (lastRequestedMutex);
    return lastRequestedDownload;
}

void InternalPlugin::setLastRequestedDownload (const juce::String& name)
{
    const std::lock_guard<std::mutex> lock (lastRequestedMutex);
    lastRequestedDownload = name;
}

//==================================================================================================
// Requests

void InternalPlugin::requestPresetDownload (const juce::String& name)
{
    {
        // A request repeated right after the last one is dropped once.
        const std::lock_guard<std::mutex> lock (lastRequestedMutex);
        // This works as a toggle. For the names "A", "A", "A", the first call downloads, the
        // second clears the memory and returns, and the third downloads again, since the memory is
        // empty by then.
        if (lastRequestedDownload == name)
        {
            lastRequestedDownload = {};
            return;
        }
        lastRequestedDownload = name;
    }

    // The web call is made after the mutex is released. It carries the module's name and the pack
    // that the library entry gives for this preset.
    webClient.downloadPreset (name, getName(), presetEntryPack (name));
}

void InternalPlugin::requestPresetInfo (API_Adaptor::Call call)
{
    // Only the master instance talks to the service about presets. Other instances return at once.
    if (! isMaster)
        return;

    juce::ValueTree meta;
    {
        // A try-lock means a save or load on another thread skips this request rather than
        // blocking it. The tree lock is taken inside the preset lock, and only a copy leaves the
        // block, so the web calls run with no lock held.
        const juce::ScopedTryLock sl (presetLock);
        if (! sl.isLocked())
            return;
        const juce::ScopedLock treeSl (treeLock);
        meta = metaTree.createCopy();
    }

    // A stored id takes precedence. Otherwise "name" is used, then "preset_name". With neither,
    // nothing is asked.
    if (meta.hasProperty ("id"))
    {
        webClient.requestPresetById ((int) meta.getProperty ("id"), call);
        return;
    }

    auto name = meta.getProperty ("name").toString();
    if (name.isEmpty())
        name = meta.getProperty ("preset_name").toString();
    if (name.isNotEmpty())
        webClient.requestPresetByName (getName(), name, call);
}

void InternalPlugin::requestAssetInfo (API_Adaptor::Call call)
{
    // getAssetId takes the tree lock itself. The id comes from the asset child, then "asset_id",
    // then "asset_clip", with -1 when none is set.
    const auto id = getAssetId();
    juce::String sampleBank;
    {
        const juce::ScopedLock sl (treeLock);
        sampleBank = metaTree.getProperty ("SampleBankName").toString();
    }

    // With no id, the asset is looked up by a file name built from the sample bank. "Strings"
    // becomes "Strings_sample.flac". The call waits for the reply, and the reply is merged
    // straight away.
    if (id == -1)
    {
        if (sampleBank.isNotEmpty())
        {
            const auto reply = webClient.requestAudioInfoByFilename (sampleBank + "_sample.flac", API_Adaptor::Call::waitForReply, {});
            mergeAssetInfo (reply, AssetReplacement::sameOrUnknown);
        }
        return;
    }

    {
        const juce::ScopedLock sl (treeLock);
        // The old asset properties are wiped first. mergeAssetInfo only sets properties, so fields
        // from a previous asset would otherwise survive. The known id also drops to -1, so
        // sameOrUnknown will accept the reply.
        metaTree.getOrCreateChildWithName ("asset", nullptr).removeAllProperties (nullptr);
    }

    webClient.requestAudioInfo (id, call);
    // A queued call is answered later through handleWebResponse. A waiting call is merged here,
    // but only when the latest response carries the same id.
    if (call == API_Adaptor::Call::waitForReply)
    {
        const auto latest = webClient.getLatestResponse();
        if ((int) latest.tree.getProperty ("id", -1) == id)
            mergeAssetInfo (latest.tree, AssetReplacement::sameOrUnknown);
    }
}

void InternalPlugin::updateUserInfo (UserInfoRequest request)
{
    const auto email = sharedData->getUserEmail();
    // Nothing is asked with an empty or logged-out email. ifUnknown also skips the call once the
    // user data already holds a "userId".
    if (email.isEmpty() || email == MySharedData::loggedOutEmail)
        return;
    if (request == UserInfoRequest::ifUnknown && sharedData->getUserData().hasProperty ("userId"))
        return;

    webClient.fetchUserInfo (email, API_Adaptor::Call::queued);
}

//==================================================================================================
// Merges

void InternalPlugin::applyPresetInfo (juce::ValueTree record, PresetRecordSource source)
{
    // Never waits: a save or load on another thread holding the lock wins, and the next reply
    // repeats the merge.
    const juce::ScopedTryLock sl (presetLock);
    // An invalid record is dropped in the same way as a record that arrives while a save or load
    // holds the lock.
    if (! sl.isLocked() || ! record.isValid())
        return;

    const auto name = record.getProperty ("name").toString();
    // A record counts only if it has a name and belongs to this module's product.
    if (name.isEmpty() || record.getProperty ("product_name").toString() != getName())
        return;
    // A server record without an id cannot be matched to anything, so it is ignored. Local records
    // may lack an id.
    if (source == PresetRecordSource::server && ! record.hasProperty ("id"))
        return;

    auto entry = getPresetEntry (name);
    // ValueTree equality compares identity. When the record is the library entry itself, there is
    // nothing to merge.
    if (entry == record)
        return;

    {
        const juce::ScopedLock librarySl (getLibraryLock());

        // This branch handles conflicting ids, such as entry 12 and record 40. The entry is
        // replaced wholesale only when the names match ignoring case, and the record is from the
        // server or has an id. An entry without an id (-1) falls through to the property merge
        // below.
        const auto entryId = (int) entry.getProperty ("id", -1);
        const auto recordId = (int) record.getProperty ("id", -1);
        if (entryId != -1 && entryId != recordId)
        {
            if (! entry.getProperty ("name").toString().equalsIgnoreCase (name))
                return;
            if (source == PresetRecordSource::server || recordId != -1)
            {
                entry.removeAllChildren (nullptr);
                entry.removeAllProperties (nullptr);
                entry.copyPropertiesAndChildrenFrom (record, nullptr);
            }
            return;
        }

        // Asset records reaching this point are never merged into a preset entry.
        if (record.getType().toString() == "asset")
            return;

        for (int i = 0; i < record.getNumProperties(); ++i)
        {
            const auto property = record.getPropertyName (i);
            const auto key = property.toString();
            const auto& value = record.getProperty (property);

            // The entry's own "state" and "dirty" are always kept, whatever the record says.
            if (key == "state" || key == "dirty")
                continue;
            if ((key == "name" || key == "preset_name") && value.toString().isEmpty())
                continue;
            // A valid id is taken from the server in every case. From another source it is taken
            // only when the entry has none yet.
            if (key == "id")
            {
                if ((int) value != -1 && (source == PresetRecordSource::server || (int) entry.getProperty ("id", -1) == -1))
                    entry.setProperty (property, value, nullptr);
                continue;
            }
            // A record link ending in "fx" is not copied over the entry's link.
            if (key == "download_link" && value.toString().endsWith ("fx"))
                continue;
            // Values are compared as text, so 5 and "5" count as equal and cause no change.
            if (value.toString() != entry.getProperty (property).toString())
                entry.setProperty (property, value, nullptr);
        }

        // These keys are stripped on every merge, whether or not the record carried them.
        for (const auto* gone : { "presetGroup", "preset_group", "group", "userEmail", "pluginVersion",
                                  "tunequarry_asset_id", "tunequarry_producer_name" })
            entry.removeProperty (gone, nullptr);
    }

    sendChangeMessage();
}

void InternalPlugin::mergeAssetInfo (juce::ValueTree asset, AssetReplacement replacement)
{
    {
        const juce::ScopedTryLock sl (presetLock);
        if (! sl.isLocked() || ! asset.isValid())
            return;

        // The library gets the asset before the id checks below. It ignores records without a
        // valid id itself.
        if (auto* library = sharedData->getLibraryManager())
            library->addAssetToSamples (asset);

        if (! asset.hasProperty ("id"))
            return;

        const auto incoming = (int) asset.getProperty ("id", -1);
        const juce::ScopedLock treeSl (treeLock);
        auto target = metaTree.getOrCreateChildWithName ("asset", nullptr);
        const auto known = (int) target.getProperty ("id", -1);
        // The asset is merged only if the incoming id is valid. It must also match the known one,
        // or the known one is -1, or the replacement is always. For example, with known 7 and
        // incoming 9, sameOrUnknown drops the asset, while always merges it.
        if (incoming == -1 || ! (replacement == AssetReplacement::always || known == -1 || incoming == known))
            return;

        // Incoming properties overwrite the target's. Properties the reply lacks stay as they
        // were.
        for (int i = 0; i < asset.getNumProperties(); ++i)
        {
            const auto property = asset.getPropertyName (i);
            target.setProperty (property, asset.getProperty (property), nullptr);
        }
    }

    // The link and the download read the service settings, whose lock comes before the preset
    // lock: both follow once it is let go.
    const auto url = getAssetUrl();
    // A download starts only for a non-empty link whose local file, under the user's roots, is
    // missing.
    if (url.toString (true).isNotEmpty() && ! urlToLocalFile (url, DownloadRoots::userOnly).existsAsFile())
        webClient.download (url);

    sendChangeMessage();
}

int InternalPlugin::getAssetId() const
{
    const juce::ScopedLock sl (treeLock);
    // The lookup order is the asset child's "id", then "asset_id", then "asset_clip". The first
    // one that is not -1 wins.
    auto id = (int) metaTree.getChildWithName ("asset").getProperty ("id", -1);
    if (id == -1)
        id = (int) metaTree.getProperty ("asset_id", -1);
    if (id == -1)
        id = (int) metaTree.getProperty ("asset_clip", -1);
    return id;
}

juce::URL InternalPlugin::getAssetUrl()
{
    juce::String link;
    {
        const juce::ScopedLock sl (treeLock);
        const auto asset = metaTree.getOrCreateChildWithName ("asset", nullptr);
        // The first non-empty link among the three keys is used.
        for (const auto* key : { "download_link", "audio_link", "preview_link" })
        {
            link = asset.getProperty (key).toString();
            if (link.isNotEmpty())
                break;
        }
    }
    link = link.replace ("/API/Media/5462/", "/API/Media/1/");

    // A marketplace link asks for the asset's record, whose merge asks for the link again: it
    // asks once per asset of a loaded preset.
    const auto marker = sharedData->getServiceSetting (MySharedData::marketplaceLinkMarkerKey);
    if (marker.isNotEmpty() && link.contains (marker))
    {
        // The key joins the loaded preset name and the asset id, for example "Pad\n7". It is
        // swapped under the tree lock, so two threads cannot both see the change.
        const auto key = getLoadedPresetName() + "\n" + juce::String (getAssetId());
        bool ask = false;
        {
            const juce::ScopedLock sl (treeLock);
            ask = assetInfoAskedFor != key;
            assetInfoAskedFor = key;
        }
        if (ask)
            requestAssetInfo (API_Adaptor::Call::queued);
    }

    return juce::URL (link);
}

//==================================================================================================
// Replies

void InternalPlugin::handleWebResponse()
{
    // The responses are a snapshot. Removing entries from the client during the loop does not
    // disturb it.
    const auto base = API_Adaptor::getBaseAddress();
    const auto responses = webClient.getResponses();

    // The newest first; each is taken out of the client's store once handled.
    for (int i = responses.size(); --i >= 0;)
    {
        const auto& response = responses.getReference (i);
        // Removal happens before any check, so error replies and unmatched addresses are discarded
        // too.
        webClient.removeResponse (response);

        const auto& reply = response.tree;
        if (reply.hasProperty ("error_message"))
            continue;

        const auto address = response.url.toString (false);
        // With no base address, no path matches. Only file responses are handled then.
        const auto isPath = [&] (const char* path) { return base.isNotEmpty() && address == base + path; };

        if (isPath ("registration/get_user_info/"))
        {
            // A user-info reply without an email is dropped.
            if (reply.hasProperty ("email"))
                sharedData->mergeUserData (reply);
        }
        else if (isPath ("presets/get_pack/"))
        {
            // The pack's name becomes a tree type, which may not be empty.
            const auto packName = reply.getProperty ("name").toString();
            if (packName.isEmpty())
                continue;
            {
                const juce::ScopedLock sl (presetLock);
                // Pack writes take the full preset lock. A reply whose id is missing or -1 only
                // marks the pack as unknown. Otherwise the reply is copied into the pack.
                auto pack = packsTree.getOrCreateChildWithName (packName, nullptr);
                if ((int) reply.getProperty ("id", -1) == -1)
                    pack.setProperty ("id", -1, nullptr);
                else
                    pack.copyPropertiesAndChildrenFrom (reply, nullptr);
            }
            webResponseReceived (response);
        }
        else if (isPath ("presets/get_preset/"))
        {
            // A preset reply wraps its record as the first child. The record needs a name and an
            // id.
            const auto record = reply.getChild (0);
            if (record.isValid() && record.getProperty ("name").toString().isNotEmpty() && record.hasProperty ("id"))
            {
                applyPresetInfo (record, PresetRecordSource::server);
                webResponseReceived (response);
            }
        }
        else if (isPath ("clip/get_audio_info/"))
        {
            // An empty reply is dropped without telling webResponseReceived.
            if (reply.getNumProperties() == 0 && reply.getNumChildren() == 0)
                continue;
            // The asset is merged only when it matches the current asset id. The callback still
            // runs for any non-empty reply.
            if ((int) reply.getProperty ("id", -1) == getAssetId())
                mergeAssetInfo (reply, AssetReplacement::sameOrUnknown);
            webResponseReceived (response);
        }
        else if (isPath ("presets/update/") || isPath ("presets/upload_preset/"))
        {
            const auto record = reply.getChild (0);
            if (record.isValid() && record.hasProperty ("id"))
            {
                applyPresetInfo (record, PresetRecordSource::server);
                // The notice appears only when the saved record came back with an id.
                showMessage ("Preset Saved");
            }
        }
        else if (address.startsWith ("file"))
        {
            // For a file response the text holds the local path. downloadReceived is called even
            // when the path is not absolute.
            if (juce::File::isAbsolutePath (response.text))
                handleFinishedDownload (juce::File (response.text));
            downloadReceived (response);
        }
    }
}

void InternalPlugin::handleFinishedDownload (const juce::File& downloaded)
{
    auto file = downloaded;
    const auto extension = file.getFileExtension();
    // Only preset files (.fx) or temporary downloads (.tmp) are handled. Anything else is left
    // alone.
    if (! extension.equalsIgnoreCase (".fx") && ! extension.equalsIgnoreCase (".tmp"))
        return;

    // The preset's own "pack" names its folder, as one safe name inside the module's folder.
    const auto pack = readPresetFile (file).getProperty ("pack").toString();
    if (pack.isNotEmpty())
    {
        // An empty File means no valid target could be formed. The file moves only if the folder
        // can be made and the move succeeds. Otherwise it stays where it was downloaded.
        const auto target = presetFileIn (userPresetsFolder(), getName(), pack, file.getFileNameWithoutExtension());
        if (target != juce::File() && target != file && target.getParentDirectory().createDirectory()
            && file.moveFileTo (target))
            file = target;
    }

    const auto name = file.getFileNameWithoutExtension();
    // A download for a preset that is not loaded is imported when the preset can be found under
    // this module's name, and the load is skipped.
    if (name != getLoadedPresetName())
    {
        const auto found = findPresetFile (getName(), name);
        if (found.existsAsFile())
        {
            importPresetFile (found);
            sendChangeMessage();
        }
        return;
    }

    // For the loaded preset, any pending marker for it is cleared. The preset is reloaded if the
    // file exists.
    if (pendingDownloadName == name)
        pendingDownloadName = {};
    if (file.existsAsFile())
        loadPreset (name, IfAlreadyLoaded::reload);
}

// Downloads: a kind 3 request starts a download task into a temporary file of its own beside the
// target ("<target>.<random>.tmp"); the finished file takes its final name in one rename, so a
// file is never replaced by a partial file or an error page, and two clients fetching the same
// file never write into each other's.

#include "online/API_Adaptor.h"

#include "engine/SharedConstants.h"
#include "online/FileDownloadTask.h"
#include "presets/PresetFiles.h"
#include "ui/ShowMessage.h"
#include "ui/UrlToLocalFile.h"

#include <algorithm>

namespace
{
constexpr const char* temporarySuffix = ".tmp";

bool isPresetExtension (const juce::String& extension)
{
    return extension.equalsIgnoreCase (".fx") || extension.equalsIgnoreCase ("fx");
}

bool isOneOf (const juce::String& extension, std::initializer_list<const char*> extensions)
{
    const auto bare = extension.trimCharactersAtStart (".");
    return std::any_of (extensions.begin(), extensions.end(), [&] (const char* e) { return bare.equalsIgnoreCase (e); });
}

/** A download's file takes spaces for underscores (as the web-file mapping does). */
juce::File withSpacesForUnderscores (const juce::File& file)
{
    const auto name = file.getFileName();
    return name.containsChar ('_') ? juce::File (file.getParentDirectory().getFullPathName()
                                                 + juce::File::getSeparatorString() + name.replaceCharacter ('_', ' '))
                                   : file;
}
} // namespace

void API_Adaptor::download (const juce::URL& url)
{
    if (url.toString (true).isEmpty())
        return;
    queueDownload (url, urlToLocalFile (url, DownloadRoots::userOnly));
}

void API_Adaptor::downloadNow (const juce::String& url)
{
    abandonRequest();
    download (juce::URL (url));
}

void API_Adaptor::queueDownload (const juce::URL& url, const juce::File& target)
{
    if (target == juce::File() || isDownloading (target))
        return;

    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
        folder.createDirectory();

    addRequest (url, downloadRequest, target.getFullPathName());
}

bool API_Adaptor::isDownloading (const juce::File& file) const
{
    const bool any = file == juce::File();
    juce::StringArray names;
    if (! any)
        names.addArray ({ file.getFullPathName(), withSpacesForUnderscores (file).getFullPathName() });

    const juce::ScopedLock sl (downloadLock);
    for (const auto& task : downloadTasks)
    {
        if (task == nullptr || task->hasEnded())
            continue;
        if (any)
            return true;

        // The final name, the task's own temporary file, or the final name plus ".tmp".
        const auto finalName = task->getFinalTarget().getFullPathName();
        for (const auto& name : names)
            if (name.equalsIgnoreCase (finalName) || name.equalsIgnoreCase (finalName + temporarySuffix)
                || name.equalsIgnoreCase (task->getTargetLocation().getFullPathName()))
                return true;
    }
    return false;
}

juce::int64 API_Adaptor::maxDownloadBytesFor (const juce::File& target)
{
    constexpr juce::int64 mebibyte = 1024 * 1024;
    const auto extension = target.getFileExtension();
    if (isPresetExtension (extension))
        return 16 * mebibyte;
    if (isOneOf (extension, { "png", "jpg", "jpeg" }))
        return 32 * mebibyte;
    if (isOneOf (extension, { "wav", "aif", "aiff", "flac", "mp3", "zip" }))
        return 1024 * mebibyte;
    return 64 * mebibyte;
}

int API_Adaptor::getNumDownloadTasks() const
{
    const juce::ScopedLock sl (downloadLock);
    return (int) downloadTasks.size();
}

int API_Adaptor::getNumRunningDownloads() const
{
    const juce::ScopedLock sl (downloadLock);
    return (int) std::count_if (downloadTasks.begin(), downloadTasks.end(),
                                [] (const auto& t) { return t != nullptr && ! t->hasEnded(); });
}

void API_Adaptor::downloadPreset (const juce::String& presetName, const juce::String& productName, const juce::String& packName)
{
    const auto displayName = toDisplayName (presetName);
    const auto product = productName.startsWith ("MV ") ? productName.substring (3) : productName;

    // Every name comes from a reply, so each becomes exactly one file-name component. A name
    // that has none left (dots alone, separators, control characters) is refused rather than
    // dropped: dropping it would move the preset up into another product's or pack's folder.
    const auto fileName = safePathComponent (displayName);
    const auto productFolder = safePathComponent (product);
    const auto packFolder = safePathComponent (packName);
    if (fileName.isEmpty() || productFolder.isEmpty() || (packName.isNotEmpty() && packFolder.isEmpty()))
        return;

    auto target = userPresetsFolder();
    for (const auto& name : { productFolder, packFolder, fileName + ".fx" })
        if (name.isNotEmpty())
            target = juce::File (target.getFullPathName() + juce::File::getSeparatorString() + name);

    const auto url = endpoint ("presets/download_preset/")
                         .withParameter ("preset_name", displayName)
                         .withParameter ("product_name", product);
    queueDownload (url, target);
}

void API_Adaptor::startDownload (const juce::URL& url, juce::File target)
{
    target = withSpacesForUnderscores (target);

    // A file already there stays, except a preset, which a complete new copy replaces.
    if (target.exists() && ! isPresetExtension (target.getFileExtension()))
        return;

    if (isDownloading (target) || ! isAllowedAddress (url))
        return;

    // Only this thread adds tasks, so room seen here is still there after the task is made.
    {
        const juce::ScopedLock sl (downloadLock);
        const bool hasRoom = (int) downloadTasks.size() < maxDownloadTasks
                             || std::any_of (downloadTasks.begin(), downloadTasks.end(),
                                             [] (const auto& t) { return t == nullptr || t->hasEnded(); });
        if (! hasRoom)
            return; // more than the cap of unfinished downloads: this one is abandoned unreported
    }

    const FileDownloadTask::Limits limits { maxDownloadBytesFor (target) };
    auto task = std::make_unique<FileDownloadTask> (url, target, this, downloadTimeoutMs, limits);

    std::unique_ptr<FileDownloadTask> retired;
    {
        const juce::ScopedLock sl (downloadLock);
        auto slot = std::find_if (downloadTasks.begin(), downloadTasks.end(),
                                  [] (const auto& t) { return t == nullptr || t->hasEnded(); });
        if (slot != downloadTasks.end())
        {
            retired = std::move (*slot);
            *slot = std::move (task);
        }
        else
        {
            downloadTasks.push_back (std::move (task));
        }
    }
    // An ended task's thread may still be storing its result: it is waited for without a lock.
    retired.reset();
}

void API_Adaptor::finished (juce::URL::DownloadTask* task, bool success)
{
    const auto* ownTask = dynamic_cast<FileDownloadTask*> (task);

    // The task has put a complete file in place by one rename, or removed its temporary file.
    if (success && ownTask != nullptr)
    {
        const auto finalFile = ownTask->getFinalTarget();
        handleReply (juce::URL (finalFile), finalFile.getFullPathName());
    }
    else
    {
        // A download the disk has no room for is a failure the user can act on: it says so.
        if (ownTask != nullptr && ownTask->getOutcome() == FileDownloadTask::Outcome::notEnoughRoom)
        {
            const auto name = ownTask->getFinalTarget().getFileName();
            juce::Logger::writeToLog ("Not downloaded for lack of free disk space: " + ownTask->getFinalTarget().getFullPathName());
            showMessage (notEnoughRoomNotice + name);
        }
    }

    downloadProgress = 0;
    sendChangeMessage();
}

void API_Adaptor::progress (juce::URL::DownloadTask*, juce::int64 done, juce::int64 total)
{
    downloadProgress = total > 0 ? (int) ((double) done * 100.0 / (double) total) : 100;
}

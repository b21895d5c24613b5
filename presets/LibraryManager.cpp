/*
 * Keeps the library as ValueTrees under one lock: samples, tracks, presets, packs and audio packs.
 * A reader thread fills these trees from files, web replies add to them, and the destructor writes
 * them back to the library folder. Lookups return entries at once and ask the service in the
 * background when an entry lacks an id, marking it "checkedServer" so it is asked only once.
 * Replies come back through changeListenerCallback and are merged under the same lock. Audio files
 * become entries through fileEntry, which reads metadata outside the lock. A scanner thread is
 * rebuilt whenever a scan folder is added. Zip downloads are installed and deleted.
 */
#include "presets/LibraryManager.h"

#include "engine/LocalFiles.h"
#include "engine/MySharedData.h"
#include "engine/PackInstaller.h"
#include "engine/SafeAudioFileReader.h"
#include "engine/SafeValueTreeReader.h"
#include "engine/SharedConstants.h"
#include "engine/StopThreadWithoutKilling.h"
#include "engine/TreeFileWriter.h"
#include "online/API_Adaptor.h"
#include "presets/AudioScanner.h"
#include "presets/LibraryReader.h"
#include "presets/PackDownloader.h"
#include "presets/PresetFiles.h"
#include "ui/ShowMessage.h"

// Each name is both a child of the library tree and the file it is written to in writeFiles.
const juce::StringArray LibraryManager::treeNames { "Samples", "Tracks", "Presets", "Packs", "AudioPacks" };

namespace
{
/** Ids arrive as numbers or as text: compared as text. */
bool sameId (const juce::var& a, const juce::var& b)
{
    // The id 12 and the text "12" match.
    return a.toString() == b.toString();
}

// Returns the first child whose value for the key matches as text, or an invalid tree when none
// does.
juce::ValueTree childWithProperty (const juce::ValueTree& parent, const juce::Identifier& key, const juce::var& value)
{
    for (const auto& child : parent)
        if (child.hasProperty (key) && sameId (child.getProperty (key), value))
            return child;
    return {};
}

/** Sets every property of `from` on `to`, leaving the others. */
void setPropertiesFrom (juce::ValueTree to, const juce::ValueTree& from)
{
    for (int i = 0; i < from.getNumProperties(); ++i)
    {
        const auto name = from.getPropertyName (i);
        to.setProperty (name, from.getProperty (name), nullptr);
    }
}

/** The tag of a reader's metadata, the first of the names that is not empty. */
juce::String firstTag (const juce::StringPairArray& tags, std::initializer_list<const char*> names)
{
    // Values are trimmed before the empty test, so a tag of only spaces is skipped.
    for (const auto* name : names)
        if (const auto value = tags.getValue (name, {}).trim(); value.isNotEmpty())
            return value;
    return {};
}

// The thread is never killed. If it does not stop within the time-out, the wait continues without
// a limit.
void stopAndWait (juce::Thread& thread, int timeoutMs)
{
    if (! stopThreadWithoutKilling (thread, timeoutMs))
        thread.waitForThreadToExit (-1);
}
} // namespace

//==================================================================================================
// Life cycle

LibraryManager::LibraryManager()
{
    packDownloader = std::make_unique<PackDownloader> (*this);
    webClient = std::make_unique<API_Adaptor>();

    userSamplesFolder().getChildFile ("Downloads").createDirectory();

    // Each tree is inserted at index 0, so the library ends up in reverse order: audio packs,
    // packs, presets, samples, tracks. The children are attached before the reader thread starts.
    for (auto tree : { tracks, samples, presets, packs, audioPacks })
        library.addChild (tree, 0, nullptr);

    reader = std::make_unique<LibraryReader> (*this);
    reader->startThread();

    // The formats must be registered before any import opens a file.
    formatManager.registerBasicFormats();

    readSettingsFile();

    // Adding listeners needs the message thread. When constructed elsewhere, listenToWebClients
    // must be called from it later. The "listening" flag turns a repeated call into a no-op.
    if (juce::MessageManager::existsAndIsCurrentThread())
        listenToWebClients();
    // This starts the first audio scanner, over the Downloads folder and any stored directories.
    addScanFolder (userSamplesFolder().getChildFile ("Downloads"));
}

void LibraryManager::listenToWebClients()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (listening)
        return;
    listening = true;
    webClient->addChangeListener (this);
    packDownloader->getWebClient().addChangeListener (packDownloader.get());
}

LibraryManager::~LibraryManager()
{
    // Nothing reaches the trees any more once the replies and the threads have stopped. Off the
    // message thread (a host may let the shared data go anywhere, perhaps after the plug-in's
    // message thread has ended) the listeners are not removed, which would need that thread: a
    // reply handled right now is waited for, and later ones find the library closed.
    {
        // changeListenerCallback holds replyLock for its whole run. Taking the lock here therefore
        // waits for a handler in progress, and every later one returns on "closed".
        const juce::ScopedLock sl (replyLock);
        closed = true;
    }
    packDownloader->close();
    if (listening && juce::MessageManager::existsAndIsCurrentThread())
    {
        webClient->removeChangeListener (this);
        packDownloader->getWebClient().removeChangeListener (packDownloader.get());
    }
    // The reader stops before the scanner, and the pack downloader stops last. The reader is given
    // up to 10 s and the other two 1 s. Each is then waited for without a limit.
    stopAndWait (*reader, 10000);
    if (audioScanner != nullptr)
        stopAndWait (*audioScanner, 1000);
    if (! packDownloader->stop (1000))
        packDownloader->waitForThreadToExit (-1);

    // The files are written only after every thread has ended, so the trees no longer change while
    // being saved.
    writeFiles();

    // The objects are freed only after all threads have stopped and the files are written.
    audioScanner.reset();
    webClient.reset();
    reader.reset();
    packDownloader.reset();
}

void LibraryManager::readSettingsFile()
{
    // A missing file is written at shut-down (nothing is created before).
    const auto file = libraryFolder().getChildFile ("Settings");
    // A missing or empty file leaves libraryFolders empty. This is not treated as damage.
    if (! file.existsAsFile() || file.getSize() == 0)
        return;

    const auto stored = SafeValueTreeReader::readFromFile (file);
    if (! stored.isValid())
    {
        // Kept aside for the user; the shut-down writes the folders this run knows.
        keepDamagedFile (file);
        return;
    }

    // Only absolute paths that still exist are kept, and duplicates are dropped.
    for (const auto& entry : stored.getChildWithName ("PathList"))
    {
        const auto path = entry.getProperty ("path").toString();
        if (path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).exists())
            libraryFolders.addIfNotAlreadyThere (path);
    }
}

void LibraryManager::writeFiles()
{
    // Any plain file sitting where the folder should be is deleted first.
    const auto folder = libraryFolder();
    if (folder.existsAsFile())
        folder.deleteFile();
    folder.createDirectory();

    {
        const juce::ScopedLock sl (lock);
        for (const auto& name : treeNames)
        {
            if (! takenIn.contains (name))
                continue; // the reader never got to its file: it stays as it is
            // A failed write is logged, and the previous file stays on disk.
            if (! TreeFileWriter::writeTree (folder.getChildFile (name), library.getChildWithName (name)))
                juce::Logger::writeToLog ("Library file could not be written, the old one is kept: " + name);
        }
    }

    // The settings hold an empty "Library" child and a "PathList" with one "pathType" child for
    // each library folder.
    juce::ValueTree settings ("settings");
    settings.appendChild (juce::ValueTree ("Library"), nullptr);
    juce::ValueTree pathList ("PathList");
    for (const auto& path : libraryFolders)
        pathList.appendChild (juce::ValueTree ("pathType").setProperty ("path", path, nullptr), nullptr);
    settings.appendChild (pathList, nullptr);

    // Written only when it changes, so a file the library has nothing new for stays as it is.
    const auto file = folder.getChildFile ("Settings");
    juce::MemoryOutputStream bytes;
    settings.writeToStream (bytes);
    juce::MemoryBlock current;
    // The new bytes are compared with the file's current contents, and the write is skipped when
    // they are identical.
    if (file.existsAsFile() && file.loadFileAsData (current) && current == bytes.getMemoryBlock())
        return;
    if (! TreeFileWriter::writeBytes (file, bytes.getData(), bytes.getDataSize()))
        juce::Logger::writeToLog ("Library settings could not be written, the old file is kept");
}

bool LibraryManager::keepDamagedFile (const juce::File& file)
{
    // The damaged file is kept beside the original as "<name>.damaged", or under a fresh sibling
    // name if that is taken.
    auto target = file.getSiblingFile (file.getFileName() + ".damaged");
    if (target.exists())
        target = target.getNonexistentSibling (false);

    const auto moved = file.moveFileTo (target);
    // The report is logged and shown whether or not the move worked. Only moved files are recorded
    // in damagedFiles.
    const auto report = moved ? "The library file \"" + file.getFileName() + "\" was damaged and is kept as \"" + target.getFileName() + "\""
                              : "The library file \"" + file.getFileName() + "\" is damaged and was left as it is";
    juce::Logger::writeToLog (report);
    showMessage (report);

    if (moved)
    {
        const juce::ScopedLock sl (lock);
        damagedFiles.add (target.getFullPathName());
    }
    return moved;
}

juce::StringArray LibraryManager::getDamagedFiles() const
{
    const juce::ScopedLock sl (lock);
    return damagedFiles;
}

juce::StringArray LibraryManager::getLibraryFolders() const
{
    const juce::ScopedLock sl (lock);
    return libraryFolders;
}

//==================================================================================================
// Lookups

juce::ValueTree LibraryManager::moduleChild (juce::ValueTree parent, const juce::String& moduleName)
{
    // The module name becomes a tree type, which may not be empty.
    if (moduleName.isEmpty())
        return {};
    // getOrCreateChildWithName adds a module child the first time a name is asked for. This runs
    // under the lock, so two threads cannot add it twice.
    const juce::ScopedLock sl (lock);
    return parent.getOrCreateChildWithName (moduleName, nullptr);
}

juce::ValueTree LibraryManager::getPresetsTreeFor (const juce::String& moduleName)
{
    // The audio product's "presets" are the samples tree itself.
    if (moduleName == audioProductName)
        return samples;
    return moduleChild (presets, moduleName);
}

juce::ValueTree LibraryManager::findPresetEntry (const juce::String& moduleName, const juce::String& presetName)
{
    if (presetName.isEmpty())
        return {};

    const juce::ScopedLock sl (lock);
    // The first entry whose name matches ignoring case is returned.
    for (const auto& entry : getPresetsTreeFor (moduleName))
        if (entry.getProperty ("name").toString().equalsIgnoreCase (presetName))
            return entry;
    return {};
}

juce::ValueTree LibraryManager::packByName (juce::ValueTree packList, const juce::String& packName, bool& askServer)
{
    const juce::ScopedLock sl (lock);
    const auto display = toDisplayName (packName);

    // Lookup tries the name as given, then its display form. A hit on the raw name is renamed to
    // the display form.
    auto entry = childWithProperty (packList, "name", packName);
    if (! entry.isValid())
        entry = childWithProperty (packList, "name", display);
    if (! entry.isValid())
    {
        entry = juce::ValueTree ("pack");
        entry.setProperty ("name", display, nullptr);
        // Before the files are in, an entry added here would stand beside the stored one.
        if (loaded)
            packList.appendChild (entry, nullptr);
    }

    if (packName != display)
        entry.setProperty ("name", display, nullptr);

    // The server is asked at most once per stored entry. The first call without an id sets
    // "checkedServer", and later calls see it and skip the request.
    askServer = ! entry.hasProperty ("id") && ! entry.hasProperty ("checkedServer");
    if (askServer)
        entry.setProperty ("checkedServer", true, nullptr);
    return entry;
}

juce::ValueTree LibraryManager::getPackEntry (const juce::String& moduleName, const juce::String& packName)
{
    if (moduleName == audioProductName)
        return getAudioPackByName (packName);
    if (packName.isEmpty())
        return {};

    const auto packList = moduleChild (packs, moduleName);
    if (! packList.isValid())
        return {};

    bool askServer = false;
    auto entry = packByName (packList, packName, askServer);
    // The request is made after packByName has released the lock.
    if (askServer)
        webClient->requestPackByName (moduleName, packName);
    return entry;
}

juce::ValueTree LibraryManager::getAudioPackByName (const juce::String& name)
{
    if (name.isEmpty())
        return {};

    bool askServer = false;
    auto entry = packByName (audioPacks, name, askServer);
    if (askServer)
        webClient->requestClipPackByName (name);
    return entry;
}

juce::ValueTree LibraryManager::getPackById (const juce::String& moduleName, int id)
{
    if (moduleName == audioProductName)
        return getAudioPackById (id);

    auto packList = moduleChild (packs, moduleName);
    if (! packList.isValid())
        return {};

    juce::ValueTree entry;
    bool askServer = false;
    {
        const juce::ScopedLock sl (lock);
        entry = childWithProperty (packList, "id", id);
        // The server is asked for a valid id that has no entry, or whose entry has not been
        // checked yet. When a placeholder is appended, this call still returns the invalid tree
        // found before it. An id of -1 never triggers a request.
        if (id != -1 && ! (entry.isValid() && entry.hasProperty ("checkedServer")))
        {
            askServer = true;
            if (entry.isValid())
                entry.setProperty ("checkedServer", true, nullptr);
            else
                packList.appendChild (juce::ValueTree ("pack").setProperty ("id", id, nullptr).setProperty ("checkedServer", true, nullptr), nullptr);
        }
    }

    if (askServer)
        webClient->requestPackById (id);
    return entry;
}

juce::ValueTree LibraryManager::getAudioPackById (int id)
{
    juce::ValueTree entry;
    bool askServer = false;
    {
        const juce::ScopedLock sl (lock);
        entry = childWithProperty (audioPacks, "id", id);
        // A missing id always produces a marked entry and a request. The entry is stored only once
        // loading has finished.
        if (! entry.isValid())
        {
            entry = juce::ValueTree ("pack");
            entry.setProperty ("id", id, nullptr).setProperty ("checkedServer", true, nullptr);
            if (loaded)
                audioPacks.appendChild (entry, nullptr);
            askServer = true;
        }
    }

    if (askServer)
        webClient->requestClipPackById (id);
    return entry;
}

juce::ValueTree LibraryManager::getSampleById (int id)
{
    // A cached sample is returned at once. Otherwise an info request is queued, and the caller
    // gets an invalid tree for now.
    if (id == -1)
        return {};

    {
        const juce::ScopedLock sl (lock);
        if (auto entry = childWithProperty (samples, "id", id); entry.isValid())
            return entry;
    }

    webClient->requestAudioInfo (id, API_Adaptor::Call::queued);
    return {};
}

void LibraryManager::addAssetToSamples (const juce::ValueTree& asset)
{
    if (! asset.isValid() || (int) asset.getProperty ("id", -1) == -1)
        return;

    // The copy keeps the sample entry from sharing data with the caller's tree.
    const auto copy = asset.createCopy();
    const juce::ScopedLock sl (lock);
    auto entry = childWithProperty (samples, "id", copy.getProperty ("id"));
    if (! entry.isValid())
    {
        entry = juce::ValueTree ("sample");
        entry.setProperty ("id", copy.getProperty ("id"), nullptr);
        samples.appendChild (entry, nullptr);
    }

    setPropertiesFrom (entry, copy);
    // Children are replaced only when the asset brings some. An asset without children keeps the
    // entry's old ones.
    if (copy.getNumChildren() > 0)
    {
        entry.removeAllChildren (nullptr);
        for (const auto& child : copy)
            entry.appendChild (child.createCopy(), nullptr);
    }
}

juce::StringArray LibraryManager::listPackFolders (const juce::String& moduleName)
{
    juce::StringArray names;
    // Module and pack names become safe file names. An empty result yields an empty list.
    const auto module = toSafeFileName (moduleName);
    if (module.isEmpty())
        return names;

    // The machine folder is scanned first, then the user's. A folder found in both appears once.
    // sort(false) sorts case-sensitively.
    for (const auto& root : { machinePresetsFolder(), userPresetsFolder() })
        for (const auto& folder : listFolder (root.getChildFile (module), juce::File::findDirectories))
            names.addIfNotAlreadyThere (folder.getFileName());

    names.sort (false);
    return names;
}

juce::StringArray LibraryManager::listPresetsInPack (const juce::String& moduleName, const juce::String& pack)
{
    juce::StringArray names;
    const auto module = toSafeFileName (moduleName);
    const auto packFolder = toSafeFileName (pack);
    if (module.isEmpty() || packFolder.isEmpty())
        return names;

    for (const auto& root : { machinePresetsFolder(), userPresetsFolder() })
        for (const auto& file : listFolder (root.getChildFile (module).getChildFile (packFolder), juce::File::findFiles))
            if (file.hasFileExtension (".fx"))
                names.addIfNotAlreadyThere (file.getFileNameWithoutExtension());

    names.sort (false);
    return names;
}

//==================================================================================================
// Samples and tracks

juce::ValueTree LibraryManager::fileEntry (juce::ValueTree list, const juce::Identifier& type, const juce::File& file,
                                           const std::function<void (juce::ValueTree&)>& fill)
{
    const auto path = file.getFullPathName();
    juce::ValueTree existing;
    {
        const juce::ScopedLock sl (lock);
        // The list is searched by full path under the lock. The lock is then released while fill
        // reads the file.
        existing = childWithProperty (list, "path", path);
    }

    // Filled as a copy outside the lock (the file is read meanwhile); the library's entry changes
    // under it.
    auto entry = existing.isValid() ? existing.createCopy() : juce::ValueTree (type);
    fill (entry);

    const juce::ScopedLock sl (lock);
    // Another thread may have filed the same file meanwhile.
    auto result = childWithProperty (list, "path", path);
    // The existing entry keeps any property that fill did not set. Properties that fill did set
    // overwrite it.
    if (result.isValid())
    {
        setPropertiesFrom (result, entry);
    }
    else
    {
        result = entry;
        list.appendChild (result, nullptr);
    }
    // The result is always the child stored in the list, never the detached copy.
    return result;
}

juce::ValueTree LibraryManager::importSample (const juce::File& file, bool readTags)
{
    if (! file.existsAsFile())
        return {};

    // These values are set before readAudioMetadata runs. readAudioMetadata only fills missing
    // keys, so these survive unless tags are read.
    auto result = fileEntry (samples, "Sample", file, [&] (juce::ValueTree& entry) {
        const auto path = file.getFullPathName();
        const auto label = juce::File::createLegalFileName (file.getFileNameWithoutExtension());
        entry.setProperty ("title", label, nullptr)
            .setProperty ("filename", label, nullptr)
            .setProperty ("path", path, nullptr)
            .setProperty ("source", path, nullptr)
            .setProperty ("originalFile", path, nullptr)
            .setProperty ("artist", file.getParentDirectory().getFileName(), nullptr);
        readAudioMetadata (entry, readTags);
    });
    // Only sample imports notify listeners. importTrack does not.
    sendChangeMessage();
    return result;
}

juce::ValueTree LibraryManager::importTrack (const juce::File& file, bool readTags)
{
    // Opening the file once rejects anything that is not audio, before an entry is made.
    if (SafeAudioFileReader::open (formatManager, file) == nullptr)
        return {};

    return fileEntry (tracks, "Track", file, [&] (juce::ValueTree& entry) {
        entry.setProperty ("path", file.getFullPathName(), nullptr).setProperty ("originalFile", file.getFullPathName(), nullptr);
        readAudioMetadata (entry, readTags);
        // This is set after readAudioMetadata, so the folder name replaces any artist read from
        // tags.
        entry.setProperty ("artist", file.getParentDirectory().getFileName(), nullptr);
    });
}

void LibraryManager::readAudioMetadata (juce::ValueTree entry, bool readTags)
{
    juce::String path;
    {
        const juce::ScopedLock sl (lock);
        // The path is read under the lock, since the entry may belong to the shared library.
        path = toNativePath (entry.getProperty ("path").toString());
    }
    // A path from a library file may be anything; only an absolute path to a regular file is
    // opened (a FIFO would block the thread for good).
    if (! juce::File::isAbsolutePath (path))
        return;
    const juce::File file (path);
    auto audio = SafeAudioFileReader::open (formatManager, file);
    if (audio == nullptr)
        return;

    const auto stem = file.getFileNameWithoutExtension();
    // 441000 samples at 44100 Hz give 10.0 seconds. A sample rate of 0 gives 0.
    const auto seconds = audio->sampleRate > 0.0 ? (double) audio->lengthInSamples / audio->sampleRate : 0.0;
    const auto folderName = file.getParentDirectory().getFileName();
    const auto tags = audio->metadataValues;
    // The reader is closed before the lock is taken, so the file is never held open while the
    // library is locked.
    audio.reset();

    const juce::ScopedLock sl (lock);
    // setMissing never overwrites a value that the entry already has.
    const auto setMissing = [&entry] (const char* key, const juce::var& value) {
        if (! entry.hasProperty (key))
            entry.setProperty (key, value, nullptr);
    };
    setMissing ("filename", stem);
    setMissing ("name", stem);
    setMissing ("title", stem);
    setMissing ("source", file.getFullPathName());
    setMissing ("length", seconds);
    setMissing ("duration", seconds);
    setMissing ("artist", folderName);

    if (readTags && tags.size() > 0)
    {
        // ID3 frames where a format gives them, the WAV "INFO" and Ogg comment names otherwise.
        auto title = firstTag (tags, { "TIT2", "INAM", "id3title" });
        auto artist = firstTag (tags, { "TPE1", "IART", "id3artist" });
        auto album = firstTag (tags, { "TALB", "IPRD", "id3album" });
        const auto genre = firstTag (tags, { "genre", "GENR", "id3genre" });
        // An empty title falls back to the file stem. An empty artist or album falls back to
        // "unknown".
        if (title.isEmpty())
            title = stem;
        if (artist.isEmpty())
            artist = "unknown";
        if (album.isEmpty())
            album = "unknown";

        entry.setProperty ("title", title, nullptr);
        entry.setProperty ("artist", artist, nullptr);
        entry.setProperty ("album", album, nullptr);
        if (genre.isNotEmpty())
            entry.setProperty ("genre", genre, nullptr);
    }

    // When tags are requested, an empty artist becomes "unknown" even if the file had no tags at
    // all.
    if (readTags && entry.getProperty ("artist").toString().isEmpty())
        entry.setProperty ("artist", "unknown", nullptr);
}

void LibraryManager::addScanFolder (const juce::File& folder)
{
    juce::Array<juce::File> folders;
    {
        const juce::ScopedLock sl (lock);
        // The folder is recorded once in the library's "directories". Then every recorded path
        // that is still an absolute, existing directory is collected.
        auto directories = library.getOrCreateChildWithName ("directories", nullptr);
        if (! childWithProperty (directories, "path", folder.getFullPathName()).isValid())
            directories.appendChild (juce::ValueTree ("dir").setProperty ("path", folder.getFullPathName(), nullptr), nullptr);

        for (const auto& dir : directories)
        {
            const auto path = dir.getProperty ("path").toString();
            if (juce::File::isAbsolutePath (path) && juce::File (path).isDirectory())
                folders.addIfNotAlreadyThere (juce::File (path));
        }
    }
    if (userDownloadsFolder().isDirectory())
        folders.addIfNotAlreadyThere (userDownloadsFolder());

    // The old scanner stops (and is waited for) before the new one starts.
    audioScanner.reset();
    audioScanner = std::make_unique<AudioScanner> (*this, folders);
    // The scan runs at low priority.
    audioScanner->startThread (juce::Thread::Priority::low);
}

juce::Array<juce::File> LibraryManager::getClipFolders() const
{
    juce::Array<juce::File> folders;
    {
        const juce::ScopedLock sl (lock);
        // The recorded directories, the library folders and both data roots are gathered here. The
        // roots are added without checking that they exist.
        for (const auto& dir : library.getChildWithName ("directories"))
            if (const auto path = dir.getProperty ("path").toString(); juce::File::isAbsolutePath (path))
                folders.addIfNotAlreadyThere (juce::File (path));
        for (const auto& path : libraryFolders)
            if (juce::File::isAbsolutePath (path))
                folders.addIfNotAlreadyThere (juce::File (path));
    }
    folders.addIfNotAlreadyThere (userDataRoot());
    folders.addIfNotAlreadyThere (machineDataRoot());
    return folders;
}

bool LibraryManager::isClipPath (const juce::String& path) const
{
    // A relative path would be taken against whatever the working folder is (and the framework
    // refuses to make a file of one).
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return false;
    const juce::File file (path);
    // isAChildOf accepts a file at any depth inside one of the folders.
    for (const auto& folder : getClipFolders())
        if (file.isAChildOf (folder))
            return true;
    return false;
}

bool LibraryManager::isScanningAudio() const
{
    // A scanner that has finished still exists but is no longer running, so it does not count as
    // scanning.
    return audioScanner != nullptr && audioScanner->isThreadRunning();
}

//==================================================================================================
// Packs

void LibraryManager::downloadPack (const juce::URL& url)
{
    // Links that are malformed or empty are ignored.
    if (url.isWellFormed() && url.toString (false).isNotEmpty())
        webClient->download (url);
}

bool LibraryManager::downloadPackPresets (const juce::String& moduleName, int packId)
{
    // Any running pack download is stopped first, even if the request is then refused.
    stopPackDownloader();
    if (moduleName.isEmpty())
        return false;

    // getPackById may itself ask the server. The name is read under the lock. When known, the pack
    // is also requested by name to refresh its preset list.
    const auto entry = getPackById (moduleName, packId);
    juce::String name;
    {
        const juce::ScopedLock sl (lock);
        name = entry.getProperty ("name").toString();
    }
    if (name.isNotEmpty())
        webClient->requestPackByName (moduleName, name);

    // A run can sit in a request for its whole time-out: a pack is handed only to an ended
    // downloader, which reads it only while it runs.
    if (! entry.isValid() || ! packDownloader->setPack (entry, moduleName))
        return false;
    packDownloader->startThread();
    return true;
}

void LibraryManager::stopPackDownloader()
{
    // The result of stop is ignored here. The destructor handles a downloader that is still
    // running.
    packDownloader->stop (1000);
}

bool LibraryManager::isDownloadingPack (int id) const
{
    // The id is checked only while the thread runs, so a finished download reports false.
    return packDownloader->isThreadRunning() && packDownloader->getPackId() == id;
}

float LibraryManager::getDownloadProgress() const
{
    return packDownloader->getProgress();
}

void LibraryManager::mergePackInto (juce::ValueTree packList, const juce::ValueTree& reply)
{
    // The caller holds the lock. If the id has no match, an entry with the same name, such as a
    // placeholder from packByName, is removed. A fresh entry takes its place.
    auto entry = childWithProperty (packList, "id", reply.getProperty ("id"));
    if (! entry.isValid())
    {
        if (auto named = childWithProperty (packList, "name", reply.getProperty ("name")); named.isValid())
            packList.removeChild (named, nullptr);
        entry = juce::ValueTree ("pack");
        packList.appendChild (entry, nullptr);
    }

    setPropertiesFrom (entry, reply);

    // The reply's "presets" array arrives as the properties "0", "1", ... of its child.
    auto list = entry.getOrCreateChildWithName ("presets", nullptr);
    const auto names = reply.getChildWithName ("presets");
    // Each non-empty name not yet listed is appended. For example, properties "0"="Bass" and
    // "1"="Lead" add two presets. Names already listed are kept as they are.
    for (int i = 0; i < names.getNumProperties(); ++i)
    {
        const auto name = names.getProperty (names.getPropertyName (i)).toString();
        if (name.isNotEmpty() && ! childWithProperty (list, "name", name).isValid())
            list.appendChild (juce::ValueTree ("preset").setProperty ("name", name, nullptr), nullptr);
    }
}

void LibraryManager::mergePackReply (const juce::String& moduleName, const juce::ValueTree& reply)
{
    if (moduleName == audioProductName)
    {
        mergeAudioPackReply (reply);
        return;
    }
    // A reply needs both an id and a name. Without the id, no entry could be matched later.
    if (moduleName.isEmpty() || ! reply.hasProperty ("id") || ! reply.hasProperty ("name"))
        return;

    const juce::ScopedLock sl (lock);
    mergePackInto (moduleChild (packs, moduleName), reply);
}

void LibraryManager::mergeAudioPackReply (const juce::ValueTree& reply)
{
    if (! reply.hasProperty ("id") || ! reply.hasProperty ("name"))
        return;

    const juce::ScopedLock sl (lock);
    mergePackInto (audioPacks, reply);
}

void LibraryManager::installPack (const juce::File& archive)
{
    // The notice tells whether the pack went in and which of its entries were skipped (outside
    // the places a pack may fill, unsafe, or in the way of the user's own files).
    showMessage (PackInstaller::describeInstall (PackInstaller::install (archive)));
    archive.deleteFile();
}

void LibraryManager::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Holding replyLock for the whole callback lets the destructor wait for it to finish.
    const juce::ScopedLock replySl (replyLock);
    if (closed)
        return;

    if (source == webClient.get())
    {
        const auto base = API_Adaptor::getBaseAddress();
        const auto responses = webClient->getResponses();

        // Newest first. Only installed zip responses are removed from the client here. Other
        // replies stay in its store.
        for (int i = responses.size(); --i >= 0;)
        {
            const auto& response = responses.getReference (i);
            const auto address = response.url.toString (false);

            if (address.startsWith ("file"))
            {
                const auto path = response.text;
                if (juce::File::isAbsolutePath (path))
                {
                    const juce::File file (path);
                    if (file.hasFileExtension (".zip") && file.existsAsFile())
                    {
                        installPack (file);
                        webClient->removeResponse (response);
                    }
                }
                // Old responses are cleared after every file response, whether or not it was a
                // zip.
                webClient->removeOldResponses();
            }
            else if (base.isEmpty())
            {
                continue;
            }
            else if (address == base + "clip/get_pack_info/")
            {
                mergeAudioPackReply (response.tree);
            }
            else if (address == base + "presets/get_pack/")
            {
                // The product becomes a tree type: a reply without one is skipped.
                const auto product = response.tree.getProperty ("plugin").toString();
                if (product.isNotEmpty())
                    mergePackReply (product, response.tree);
            }
            else if (address == base + "presets/list_packs/")
            {
                // A pack list's reply does not name its product. The product is taken from the
                // request URL's "product" parameter, and each child of "packs" is merged under it.
                const auto& keys = response.url.getParameterNames();
                const auto index = keys.indexOf ("product");
                const auto product = index >= 0 ? response.url.getParameterValues()[index] : juce::String();
                if (product.isNotEmpty())
                    for (const auto& child : response.tree.getChildWithName ("packs"))
                        mergePackReply (product, child);
            }
        }
    }

    // Listeners are notified after every callback, whichever broadcaster sent it.
    sendChangeMessage();
}

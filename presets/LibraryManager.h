#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <functional>
#include <memory>

class API_Adaptor;
class AudioScanner;
class LibraryReader;
class PackDownloader;

/** The content library of the module: samples, tracks, the preset index of every module and
    the packs the web service offers, held as five trees under one library tree "Library"
    (children "AudioPacks", "Packs", "Presets", "Samples", "Tracks" and the audio scanner's
    "directories"), kept in binary tree files under "<user data root>/Library".

    It loads its files on its "Library Reader" thread, files audio found in its scan folders on
    its "Audio Scanner" thread, fetches whole packs on its "Pack Downloader" thread, answers
    lookups (asking its own web client about packs and samples it does not know), merges the web
    service's pack replies and installs downloaded ".zip" packs into the user data root.
    Created once by the shared data, which deletes it (writing the files) when its last holder
    goes.

    Locks: the library lock (getLock) guards every tree; the threads take it per step, the
    reader for its whole load. Lock order, where several are held: a module's load lock, the
    browser's lock, a module's preset lock, the library lock, then a module's tree lock and the
    web clients' locks. Nothing here takes a preset lock, and no web request is made while the
    library lock is held.

    The module name "Vesperine" selects the audio side: its presets are the "Samples" tree and its
    packs the "AudioPacks" tree. A module or pack name becomes a tree type, so an empty one is
    never used (the lookup gives an invalid tree, the reply is skipped). */
class LibraryManager : public juce::ChangeBroadcaster,
                       public juce::ChangeListener
{
public:
    /** Creates the pack downloader, the web client and the trees, makes "<user root>/Samples"
        and its "Downloads" folder, starts the reader, reads the library folders from
        "Library/Settings" and starts the audio scanner on "Samples/Downloads". On the message
        thread it also listens to its web clients at once; built on another thread (the shared
        data may be), it does so when listenToWebClients is called. Any thread. */
    LibraryManager();

    /** Stops handling its web clients' replies (waiting for one being handled), stops its
        threads (reader 10000 ms, scanner 1000 ms,
        pack downloader 1000 ms; never killed, waited for to the end), then, under the library
        lock, writes each tree the reader has taken in (read, absent, or damaged and moved aside)
        through a temporary file, so a failed write keeps the old file and a tree the reader never
        reached leaves its file as it was; then "Settings" when it changed. Any thread. */
    ~LibraryManager() override;

    /** Starts handling the replies of its own and its pack downloader's web clients (change
        messages). Calling it again does nothing. Message thread. */
    void listenToWebClients();

    /** The name that selects the audio side of the library. */
    static constexpr const char* audioProductName = "Vesperine";

    /** Names of the five library trees, in the order the reader loads them. */
    static const juce::StringArray treeNames;

    //==============================================================================================
    // Trees and services

    /** The library tree "Library". Read and change it under getLock(). */
    [[nodiscard]] juce::ValueTree getLibraryTree() const { return library; }

    /** The recursive lock that guards the library trees. */
    [[nodiscard]] juce::CriticalSection& getLock() const noexcept { return lock; }

    /** True once the reader has loaded the library files. Any thread. */
    [[nodiscard]] bool isLoaded() const noexcept { return loaded.load(); }

    /** The library files that could not be read and were moved aside (their new paths). Any
        thread. */
    [[nodiscard]] juce::StringArray getDamagedFiles() const;

    /** The library's own web client (pack and sample questions, pack downloads). */
    [[nodiscard]] API_Adaptor& getWebClient() noexcept { return *webClient; }

    /** The audio formats the scanner and the imports open (the basic formats). Register further
        formats only while no audio scanner runs (isScanningAudio). */
    [[nodiscard]] juce::AudioFormatManager& getFormatManager() noexcept { return formatManager; }

    /** The thumbnail cache (40 entries) the browser draws waveforms from. Message thread. */
    [[nodiscard]] juce::AudioThumbnailCache& getThumbnailCache() noexcept { return thumbnailCache; }

    /** The browser's search results tree "searchResults". Message thread. */
    [[nodiscard]] juce::ValueTree getSearchResults() const { return searchResults; }

    /** The library folders read from "Library/Settings" ("PathList"), written back at shut-down. */
    [[nodiscard]] juce::StringArray getLibraryFolders() const;

    //==============================================================================================
    // Lookups (any thread; each takes the library lock)

    /** The "Samples" tree for "Vesperine", otherwise the "Presets" child typed by the module name
        (created when missing): the module's preset index, a live handle that stays the
        library's (the reader merges into it). Invalid for an empty name. */
    [[nodiscard]] juce::ValueTree getPresetsTreeFor (const juce::String& moduleName);

    /** The module's preset entry whose "name" equals the preset name, ignoring case; invalid
        when none. */
    [[nodiscard]] juce::ValueTree findPresetEntry (const juce::String& moduleName, const juce::String& presetName);

    /** A module's pack entry by name (or by the name's display form, which it takes); a new
        entry when none (added to the library only once it is loaded). The web service is asked
        about it ("presets/get_pack/") once per run unless it is known ("id"). Invalid for an
        empty module or pack name. */
    juce::ValueTree getPackEntry (const juce::String& moduleName, const juce::String& packName);

    /** A module's pack entry by id; asks the web service about the id once per run (adding an
        entry for it). Invalid when the library had no entry of that id before. */
    juce::ValueTree getPackById (const juce::String& moduleName, int id);

    /** The same two lookups on the audio packs ("clip/get_pack_info/"). */
    juce::ValueTree getAudioPackByName (const juce::String& name);
    juce::ValueTree getAudioPackById (int id);

    /** The "Samples" entry of a web asset id; when none, asks the web service about it
        ("clip/get_audio_info/") and returns an invalid tree. Invalid for -1. */
    juce::ValueTree getSampleById (int id);

    /** Adds or updates the "Samples" entry of a web asset (by its "id"; nothing for -1): every
        property is set, and its children replace the entry's when it has any. */
    void addAssetToSamples (const juce::ValueTree& asset);

    /** The names of the pack folders of a module: the sub-folders of "<machine presets
        root>/<module>" and then "<user presets root>/<module>", without duplicates, sorted
        (plain, case-sensitive order). */
    [[nodiscard]] static juce::StringArray listPackFolders (const juce::String& moduleName);

    /** The preset names (file names without ".fx") directly in "<root>/<module>/<pack>" of the
        machine and then the user presets root, without duplicates, sorted (plain,
        case-sensitive order). */
    [[nodiscard]] static juce::StringArray listPresetsInPack (const juce::String& moduleName, const juce::String& pack);

    //==============================================================================================
    // Samples and tracks

    /** Files one audio file as a sample ("Samples", matched by "path"): "title", "filename",
        "path", "source", "originalFile", "artist" (its folder's name) and what its audio tells
        (readAudioMetadata). Returns the library's entry; invalid when the file does not exist.
        Any thread. */
    juce::ValueTree importSample (const juce::File& file, bool readTags);

    /** Files one audio file as a track ("Tracks", matched by "path"); invalid when the file does
        not exist or no audio reader opens. Any thread. */
    juce::ValueTree importTrack (const juce::File& file, bool readTags);

    /** Fills the keys an entry lacks from the audio file its "path" names ("filename", "name",
        "title", "source", "length", "duration" in seconds, "artist"); with readTags, "title",
        "artist", "album" and "genre" from the file's tags (ID3 "TIT2", "TPE1", "TALB", "genre";
        WAV "INAM", "IART", "IPRD", "GENR"; Ogg "id3title", "id3artist", "id3album",
        "id3genre"), "unknown" for a missing artist or album. Reads the file without the lock and
        changes the entry under it. Any thread. */
    void readAudioMetadata (juce::ValueTree entry, bool readTags);

    /** Adds a folder to the scanned folders ("directories") and starts a new audio scanner over
        them and "<user root>/Downloads" (the running one is stopped first). Message thread. */
    void addScanFolder (const juce::File& folder);

    /** The folders the library reads clips from: the scanned folders ("directories", absolute
        paths only), the library folders, and the user's and the machine's data roots. Any thread. */
    [[nodiscard]] juce::Array<juce::File> getClipFolders() const;

    /** True when `path` is an absolute path of a file inside one of the clip folders: a path
        that outside text (a web reply, an index entry) names is loaded only then. Any thread. */
    [[nodiscard]] bool isClipPath (const juce::String& path) const;

    /** True while an audio scanner runs. */
    [[nodiscard]] bool isScanningAudio() const;

    //==============================================================================================
    // Packs from the web service

    /** Queues the download of a pack installer (".zip") on the library's web client; it is
        installed into the user data root when it arrives. Nothing for an address that is not
        well formed. Used by news items. */
    void downloadPack (const juce::URL& url);

    /** Fetches every preset of a module's pack (and its audio): stops the pack downloader (up to
        1000 ms), asks the web service about the pack ("presets/get_pack/") and, when the library
        knows the pack by that id, hands it to the downloader and starts it. A downloader still
        busy in a request after the wait keeps its pack: nothing new is started and false is
        returned. Message thread. */
    bool downloadPackPresets (const juce::String& moduleName, int packId);

    /** Stops the pack downloader if it runs (up to 1000 ms; it ends after its current request). */
    void stopPackDownloader();

    /** True while the pack downloader runs on the pack of that id. */
    [[nodiscard]] bool isDownloadingPack (int id) const;

    /** The pack downloader's progress, 0 to 1. */
    [[nodiscard]] float getDownloadProgress() const;

    /** The pack downloader (its web client's counts show its work in flight). */
    [[nodiscard]] PackDownloader& getPackDownloader() noexcept { return *packDownloader; }

    /** Merges a web reply about a module's pack ("id" and "name" needed) into "Packs": the entry
        of that id (else a new one, replacing an entry of that name) takes the reply's properties,
        and each name of the reply's "presets" array joins its "presets" once. "Vesperine" merges
        into the audio packs. Any thread. */
    void mergePackReply (const juce::String& moduleName, const juce::ValueTree& reply);

    /** The same on "AudioPacks". */
    void mergeAudioPackReply (const juce::ValueTree& reply);

    /** Replies of the library's web client (pack merges, installs of finished ".zip" downloads
        through PackInstaller, whose notice says "New Presets Installed" or "Install Failed" and
        what was skipped, and then delete the ".zip"); then broadcasts a change. Message
        thread. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    friend class LibraryReader;

    [[nodiscard]] juce::ValueTree moduleChild (juce::ValueTree parent, const juce::String& moduleName);
    juce::ValueTree packByName (juce::ValueTree packs, const juce::String& packName, bool& askServer);
    void mergePackInto (juce::ValueTree packs, const juce::ValueTree& reply);
    void installPack (const juce::File& archive);

    /** The entry of a file in a list of samples or tracks (matched by "path", else a new one of
        the type, appended), filled by `fill` on a copy outside the lock. */
    juce::ValueTree fileEntry (juce::ValueTree list, const juce::Identifier& type, const juce::File& file,
                               const std::function<void (juce::ValueTree&)>& fill);
    void readSettingsFile();
    void writeFiles();

    /** Moves a damaged library file aside ("<name>.damaged", numbered when taken) and reports it
        (log and notice). False when it could not be moved (it then stays where it is). */
    bool keepDamagedFile (const juce::File& file);

    // The pack downloader is created first and goes last: it is stopped before anything goes.
    std::unique_ptr<PackDownloader> packDownloader;

    juce::StringArray libraryFolders;

    mutable juce::CriticalSection lock;
    juce::ValueTree library { "Library" };
    juce::ValueTree samples { "Samples" }, tracks { "Tracks" }, presets { "Presets" },
        packs { "Packs" }, audioPacks { "AudioPacks" };
    juce::ValueTree searchResults { "searchResults" };

    /** The trees the reader has taken in (guarded by the lock): only these are written back. */
    juce::StringArray takenIn;
    juce::StringArray damagedFiles;
    std::atomic<bool> loaded { false };
    bool listening = false;

    /** Held while a reply is handled; once closed, none is. */
    juce::CriticalSection replyLock;
    bool closed = false;

    std::unique_ptr<LibraryReader> reader;
    std::unique_ptr<API_Adaptor> webClient;
    juce::AudioThumbnailCache thumbnailCache { 40 };
    juce::AudioFormatManager formatManager;
    std::unique_ptr<AudioScanner> audioScanner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryManager)
};

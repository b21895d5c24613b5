#pragma once

#include <JuceHeader.h>

#include "engine/BackgroundWorker.h"
#include "engine/CustomPlayHead.h"
#include "engine/RecentMidiRing.h"
#include "engine/SafeArchiveExtractor.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

class AutoMod;
class InternalPlugin;
class LibraryManager;
class MidiParam;
class StyleSheet;
class MySharedData;

/** The module's shared data, created when none exists. Any thread. Code that the shared data's
    own start-up runs may call it again on the same thread and gets the object being started;
    other threads wait until start-up has finished. */
[[nodiscard]] std::shared_ptr<MySharedData> getSharedData();

/** The module's shared data when it exists (null otherwise); never creates it. Any thread. */
[[nodiscard]] std::shared_ptr<MySharedData> findSharedData();

/** The state that every effect, editor and widget of one loaded module (the program, or one
    plug-in library) shares: the settings store, the account data, the plug-in list, the content
    library, the internal transport, the selected modulator, the list of live effect instances,
    a few generated images and the recent-MIDI ring.

    Reached only through getSharedData(), which creates it on first use; it lives as long as any
    shared pointer to it, writes the settings and account files when the last holder lets it go,
    and is created afresh (re-reading those files) on the next getSharedData() call.

    Threads: unless a member says otherwise, message thread. The settings and account trees are
    changed on the message thread (and by the load thread during a settings load); web results
    reach them only through posted messages. */
class MySharedData : public juce::ChangeListener,
                     public juce::ApplicationCommandTarget,
                     public juce::ValueTree::Listener,
                     public juce::ChangeBroadcaster,
                     public juce::AsyncUpdater
{
public:
    /** Writes the account file and every settings node to its file (through temporary files),
        then releases the content library, commands and device manager. */
    ~MySharedData() override;

    /** Commands this object answers. */
    enum CommandIds
    {
        managePluginsCommand = 204,  ///< "Manage Plugins": opens a plug-in list window
        downloadPluginsCommand = 208 ///< "Download Plugins": opens the products web page
    };

    //==============================================================================================
    // Settings store

    /** The settings node of a product or program name: the child of "ALLSettings" of that type
        (the shared node, not a copy), created and filled from "<name>.settings" in the
        "Settings" folder on first use. The name must not be empty. Message thread or load
        thread; read or change the node's content only while holding getSettingsLock. */
    [[nodiscard]] juce::ValueTree getSettings (const juce::String& name);

    /** Held by whoever reads or changes the content of a settings node: every instance of a
        product shares its node, and each instance loads it on its own load thread while others
        may be loading or saving it. Never taken by an audio thread; never held across a wait
        for another thread. Second in the lock order written at InternalPlugin's load lock: taken
        after a module's load lock and before its preset lock. */
    [[nodiscard]] juce::CriticalSection& getSettingsLock() noexcept { return settingsLock; }

    /** A deep copy of the settings node of a name, taken under the settings lock (for writing
        it to its file without holding the lock). */
    [[nodiscard]] juce::ValueTree copySettings (const juce::String& name);

    /** The whole settings store "ALLSettings" (shared, not a copy). */
    [[nodiscard]] juce::ValueTree getAllSettings() const { return allSettings; }

    /** Writes a tree to "<name>.settings" in the "Settings" folder through a temporary file that
        replaces the target only when it was written completely. When this process read or wrote
        that file before, the file is reread first (under a lock file shared by every process)
        and only what changed in this process since is written over what is there, so another
        process's changes stay. Does nothing for an empty name. Returns true when the file was
        replaced. Any thread. */
    bool saveSettingsFile (const juce::String& name, const juce::ValueTree& tree);

    /** Saves the running application's settings node (the program's; plug-ins have no
        application name, so nothing happens there). Triggered through triggerAsyncUpdate(). */
    void handleAsyncUpdate() override;

    /** Name of the settings node that holds the service settings (web service address,
        administrator accounts, products page). */
    static constexpr const char* serviceSettingsName = "Service";

    /** A value of the service settings node (empty when unset). */
    [[nodiscard]] juce::String getServiceSetting (const juce::Identifier& key);

    //==============================================================================================
    // Account data (file "user" in the "Settings" folder)

    /** The account tree "userData" (shared, not a copy). */
    [[nodiscard]] juce::ValueTree getUserData() const { return userData; }

    /** "id", or -1 when missing. */
    [[nodiscard]] int getUserId() const;

    /** True when getUserId() is not -1. */
    [[nodiscard]] bool isLoggedIn() const;

    /** "email", or loggedOutEmail when missing. */
    [[nodiscard]] juce::String getUserEmail() const;

    /** "name", else "user_name", else empty. */
    [[nodiscard]] juce::String getUserDisplayName() const;

    /** True when getUserEmail() equals one of the administrator accounts of the service
        settings. It only shows the administrator menus and debug entries; privileged requests
        are authorised by the web service, never by this flag. */
    [[nodiscard]] bool isDeveloperMode();

    /** Merges a web reply into the account: every property is set (a change saves the file);
        the reply's children of each type replace the account's children of that type, so
        merging the same reply twice changes nothing. Message thread; other threads post the
        call. */
    void mergeUserData (const juce::ValueTree& reply);

    /** Writes the account file (mode 0600, through a temporary file) with "directory" set to the
        working directory; like the settings files, it is reread first and only what this process
        changed since it read or wrote it is written over what is there. Does nothing before the
        settings are ready. Returns true when written. */
    bool saveUserData();

    /** Removes every property and child of the account, then saves once. Message thread. */
    void logout();

    /** Makes a web reply the whole account: every property and child of the account is replaced
        by the reply's (except the properties named in `leaveOut`) in one step with saving muted,
        then the account file is saved once. Used when a sign-in has succeeded, so that nothing
        of an earlier account or of an error reply stays behind. Message thread. */
    void replaceUserData (const juce::ValueTree& reply, const juce::StringArray& leaveOut = {});

    /** The placeholder e-mail address that stands for nobody being signed in. */
    static constexpr const char* loggedOutEmail = "signed-out@quenvar.invalid";

    /** Key of the service setting listing administrator accounts (e-mail addresses separated by
        commas, semicolons or line breaks). */
    static constexpr const char* administratorAccountsKey = "administratorAccounts";

    /** Key of the service setting holding the https address of the makers' products page. */
    static constexpr const char* productsPageAddressKey = "productsPageAddress";

    /** Key of the service setting holding the web service's https base address, ending in "/". */
    static constexpr const char* webServiceBaseAddressKey = "webServiceBaseAddress";

    /** Key of the service setting holding the OAuth client identifier of the desktop sign-in
        with a Google account. */
    static constexpr const char* desktopSignInClientIdKey = "desktopSignInClientId";

    /** Key of the service setting holding the https address (scheme and host) of the makers'
        account web site, to which the browser goes once a Google sign-in is done. */
    static constexpr const char* webAccountAddressKey = "webAccountAddress";

    /** Key of the service setting holding the https address (scheme and host) of the makers'
        public web site. */
    static constexpr const char* webSiteAddressKey = "webSiteAddress";

    /** Key of the service setting holding the marketplace marker: the path fragment the web
        service puts into the links of marketplace audio (empty: no link is one). */
    static constexpr const char* marketplaceLinkMarkerKey = "marketplaceLinkMarker";

    /** Folder offered by file choosers; stored in the account as "directory". */
    [[nodiscard]] juce::File getWorkingDirectory() const { return workingDirectory; }
    void setWorkingDirectory (const juce::File& folder) { workingDirectory = folder; }

    //==============================================================================================
    // Effect instances

    /** Adds a live effect unless already listed (nothing in a validation host). Any thread. */
    void addInstance (InternalPlugin* effect);

    /** Removes every occurrence of an effect; when none is left, closes the plug-in list
        windows (taking the message manager's lock off the message thread). Any thread. */
    void removeInstance (InternalPlugin* effect);

    /** The lock that guards the instance list; hold it while scanning getInstancesUnlocked(). */
    [[nodiscard]] juce::CriticalSection& getInstanceLock() noexcept { return instanceLock; }

    /** The live effects; only valid while getInstanceLock() is held. */
    [[nodiscard]] const juce::Array<InternalPlugin*>& getInstancesUnlocked() const noexcept { return instances; }

    /** A copy of the live effects taken under the instance lock. Any thread. */
    [[nodiscard]] juce::Array<InternalPlugin*> getInstances() const;

    //==============================================================================================
    // Look-and-feel, content library, transport, MIDI

    /** Makes the process's style sheet (getStyleSheet) the default look-and-feel unless a
        StyleSheet already is, and returns the default one; null in a validation host. Message
        thread. */
    StyleSheet* installStyleSheet();

    /** Installs the style sheet and, the first time, registers the commands of the shared data
        with the command manager, making it the first command target; returns the default style
        sheet (nothing, and null, in a validation host). Every editor calls it before it is built.
        Message thread. */
    StyleSheet* initialiseInterface();

    /** The process's style sheet, the one installStyleSheet installs, made at the first call;
        null in a validation host. Any thread:
        a module built on a host's thread reads its icons and colours here without bringing up
        the framework's desktop (which asks the system's settings programs for its dark mode and
        connects to the display), work that belongs to the message thread. */
    StyleSheet* getStyleSheet();

    /** True when the executable running this module is an "auval"/"auvaltool" validator. */
    [[nodiscard]] static bool isValidationHost();

    /** The content library; never null after start-up. */
    [[nodiscard]] LibraryManager* getLibraryManager() const noexcept { return libraryManager.get(); }

    /** The effective sample rate: the prepared rate when one was set, else the device set-up's
        rate (44100 before any device or preparation). Any thread. */
    [[nodiscard]] float getSampleRate() const noexcept;

    /** Stores the rate and block size the master was prepared with (the effective ones, after
        oversampling). Called from prepareToPlay. */
    void setPreparedRate (float effectiveRate, int effectiveBlockSize) noexcept;

    /** Samples in one bar at the effective rate and the transport's tempo and time signature
        (numerator clamped to 2..20); 44100 when the rate is 0 or no time signature is known.
        Any thread. */
    [[nodiscard]] int getSamplesPerBar() const noexcept;

    /** The internal transport; the program's processor uses it as its play head. */
    CustomPlayHead playHead;

    /** The last short MIDI messages of the masters' MIDI handling (audio threads write,
        editors read). */
    [[nodiscard]] RecentMidiRing& getRecentMidi() noexcept { return recentMidi; }

    /** The shared on-screen keyboard state. */
    juce::MidiKeyboardState keyboardState;

    /** The thread on which the wave choosers draw their pictures while their generators play.
        The destructor stops it before anything else goes, so no picture job runs on in this
        module's code once the last holder has let the shared data go. */
    [[nodiscard]] BackgroundWorker& getIconWorker() noexcept { return iconWorker; }

    //==============================================================================================
    // Selection shared by every editor of the module

    /** Selects a modulator (or none); broadcasts a change when the selection changes. */
    void setSelectedMod (AutoMod* mod);

    /** The selected modulator; null when none or gone. */
    [[nodiscard]] AutoMod* getSelectedMod() const;

    /** Clears the selection without a change broadcast (unpinning an open modulator closes it
        at once; its row lays itself out). */
    void clearSelectedModQuietly();

    /** Remembers the parameter last pressed in any widget. */
    void setLastTouchedParam (MidiParam* param);

    /** The parameter last pressed; null when none or gone. */
    [[nodiscard]] MidiParam* getLastTouchedParam() const;

    //==============================================================================================
    // Link mode: one per process. The selected modulator, of one effect, waits for presses on
    // that effect's sliders to link them; the sliders of every other effect are out of reach.

    /** Turns link mode on for a modulator of an effect: the modulator becomes the selection (a
        change is broadcast when it differs), the effect is kept weakly and sliders draw with the
        colour. */
    void startLinkMode (AutoMod* mod, InternalPlugin* effect, juce::Colour colour);

    /** Turns link mode off; the selection stays. */
    void endLinkMode();

    /** True while link mode is on. Link mode ends here first when the selection is empty or
        none of its effect's lists holds it any more (the modulator was cleared, unpinned,
        replaced by a load, or its effect has gone). Message thread. */
    [[nodiscard]] bool isLinkModeOn();

    /** The effect whose modulator is in link mode (checked as isLinkModeOn), or null. */
    [[nodiscard]] InternalPlugin* getLinkModeEffect();

    /** True while link mode is on and the parameter is a control of the link-mode effect or of
        an effect nested in it (InternalPlugin::ownsControl); presses on any other control must
        not link, since that control is another instance's and another audio thread's. Message
        thread. */
    [[nodiscard]] bool isLinkTarget (const MidiParam* param);

    //==============================================================================================
    // Switches and images read by the interface and the block road

    std::atomic<bool> editorPainted { false };     ///< set by the editor's paint, read by drawing components
    std::atomic<bool> showDebug { false };         ///< administrator menu: frame-rate overlays
    std::atomic<bool> showPresetVersion { false }; ///< administrator menu: preset versions in the presets box
    std::atomic<bool> noGraphPainting { false };   ///< administrator menu: graphs skip painting
    std::atomic<bool> noAudioProcessing { false }; ///< administrator menu: every block is silenced
    std::atomic<bool> linkMode { false };          ///< a modulator waits for slider presses to link them (see isLinkModeOn)
    juce::Colour linkColour { 0xff0000ff };        ///< colour of the modulator or panel holding link mode
    /** Message thread: the vertical blank (seconds, high-resolution clock) on which an animated
        component last made a frame; the others make theirs on the same blank when they can, so
        that one paint draws them all. */
    double lastFrameBlank = 0.0;
    /** Message thread: the step (seconds, high-resolution clock) on which a slider last asked to
        show a host's silent writes; others that step on the same blank show theirs with it. */
    double lastHostMoveStep = -1.0e9;

    /** Set by the first settings load of a master or by the program's audio device start; gates
        the account and device saves. */
    std::atomic<bool> settingsReady { false };

    /** 128 x 128 single-channel rounded-shadow mask, drawn by the first component that needs it
        (ensureEdgeFadeTemplate). */
    juce::Image edgeFadeTemplate;

    /** 128 x 128 colour noise, made on the first call: images only an editor shows are not made
        for instances whose editor never opens. Message thread. */
    const juce::Image& getTextureImage();

    /** 256 x 256 single-channel noise, made on the first call. Message thread. */
    const juce::Image& getGreyNoiseImage();

    //==============================================================================================
    // Audio device and plug-in list (the program's device manager is created on first use)

    /** The shared device manager, created on first use with this object listening to it; never
        null. The plug-ins never open it. */
    [[nodiscard]] juce::AudioDeviceManager* getAudioDeviceManager();

    /** Opens the audio device: the set-up stored as "audioDevice" in the running application's
        settings node when there is one and it opens, else the default device. A negative count
        means "as many as the open device has active" (1 input, 2 outputs without one). True when
        the stored set-up left a device open, false when the default device had to be tried.
        Copies the resulting set-up into deviceSetup and marks the settings ready. */
    bool initAudioDevice (int numInputChannels, int numOutputChannels);

    /** The MIDI inputs and outputs found at the last device change. */
    [[nodiscard]] const juce::Array<juce::MidiDeviceInfo>& getMidiInputDevices() const noexcept { return midiInputDevices; }
    [[nodiscard]] const juce::Array<juce::MidiDeviceInfo>& getMidiOutputDevices() const noexcept { return midiOutputDevices; }

    /** One message list per listed MIDI input and output, rebuilt empty at every device change,
        for the interface's MIDI views. */
    juce::OwnedArray<juce::Array<juce::MidiMessage>> midiInputSlots, midiOutputSlots;

    /** The device manager's state as its "DEVICESETUP" element. The framework describes only a
        set-up that was chosen explicitly; a default device that merely opened is described here
        in the same form, so it can be stored and reopened too. Null when no device is open and
        nothing was chosen. */
    [[nodiscard]] static std::unique_ptr<juce::XmlElement> createDeviceStateXml (juce::AudioDeviceManager& manager);

    /** The name whose settings node holds the device state: the running application's name
        ("Quenvar" in the program); empty in the plug-ins, which keep no device state. */
    [[nodiscard]] static juce::String deviceStateOwnerName();

    /** The last known device set-up (44100 Hz, 512 samples until a device opens). */
    juce::AudioDeviceManager::AudioDeviceSetup deviceSetup;

    /** Replaces deviceSetup (and the rate getSampleRate falls back on); a set-up without a rate
        (no device) keeps the last known rate and block size. Message thread. */
    void setDeviceSetup (const juce::AudioDeviceManager::AudioDeviceSetup& setup);

    /** Formats the plug-in scanner may use (VST3, and VST where it is built). */
    [[nodiscard]] juce::AudioPluginFormatManager& getFormatManager() noexcept { return formatManager; }

    /** The list of external plug-ins ("plugins_nonNative.xml"). */
    [[nodiscard]] juce::KnownPluginList& getPluginList() noexcept { return pluginList; }

    /** Hands the plug-in list its custom scanner (the out-of-process scanner in the program). */
    void setPluginScanner (std::unique_ptr<juce::KnownPluginList::CustomScanner> scanner);

    /** Device and plug-in list changes. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    //==============================================================================================
    // Commands

    /** The command manager holding commands 204 and 208; null in a validation host and until the
        message thread has finished the start-up. */
    [[nodiscard]] juce::ApplicationCommandManager* getCommandManager() noexcept { return commandManager.get(); }
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const InvocationInfo& info) override;

    //==============================================================================================
    // Start-up housekeeping

    /** Start-up housekeeping of the user data root: installs every "*.zip" archive directly in it
        once as a pack (PackInstaller: unsafe entries and entries outside the places a pack may
        fill are refused, and no file of the user's is replaced); an archive installed completely
        is then removed (with a notice naming the user's files it kept, if any), any other one is
        set aside (renamed with setAsideSuffix, so no later start retries it) with a notice.
        Deletes the installers directly in "Updates" (UpdateInstallers). */
    static void tidyUserDataRoot();

    /** Added to the file name of an archive that was not installed completely. */
    static constexpr const char* setAsideSuffix = ".not-installed";

    /** True for the paths no archive may write: the account file, the ".settings" files in the
        "Settings" folder, the lock file their writers share, and anything below those paths.
        Every archive installed into the user data root is extracted with this protection. Any
        thread. */
    [[nodiscard]] static bool isProtectedFromArchives (const juce::File& target);

    /** Account tree listener: a property change inside the account saves it. */
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

private:
    friend std::shared_ptr<MySharedData> getSharedData();
    friend std::shared_ptr<MySharedData> findSharedData();

    /** Builds the members only. Start-up work (look-and-feel, content library, plug-in list,
        crash-log writer, account load, housekeeping, images) runs in initialise(), which
        getSharedData() calls once the object is reachable, so code that start-up runs may call
        getSharedData() itself. */
    MySharedData();

    /** Runs the start-up work once; later calls do nothing. */
    void initialise();

    /** The start-up work that belongs to the message thread: listens to the plug-in list and,
        in the program (not in a plug-in, whose editors do it when they open), sets up the
        interface (initialiseInterface). Runs once. Message thread. */
    void initialiseOnMessageThread();

    /** Renames an archive that was not installed completely, logs why and shows a notice.
        Returns where it now is (the archive itself when it could not be renamed). */
    static juce::File setArchiveAside (const juce::File& archive, const SafeArchiveExtractor::Result& result);

    void loadUserData();
    void writeAllSettings();

    juce::Image textureImage, greyNoiseImage; // see getTextureImage, getGreyNoiseImage

    juce::ValueTree userData { "userData" };
    juce::ValueTree allSettings { "ALLSettings" };
    juce::CriticalSection settingsLock;

    // What this process last read from or wrote to each settings file and the account file: the
    // base against which its own changes are told from another process's.
    std::mutex storedBasesMutex;
    std::map<juce::String, juce::ValueTree> storedBases;
    juce::ValueTree storedUserData { "userData" };

    juce::WeakReference<AutoMod> selectedMod;
    juce::WeakReference<InternalPlugin> linkEffect;
    juce::WeakReference<MidiParam> lastTouchedParam;

    juce::CriticalSection instanceLock;
    juce::Array<InternalPlugin*> instances;

    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList pluginList;

    RecentMidiRing recentMidi;

    std::atomic<float> sampleRateOverride { 0.0f };
    std::atomic<float> setupSampleRate { 44100.0f };

    juce::File workingDirectory;

    void deviceManagerChanged();
    /** Closes a current device that stopped by itself and tells the manager's listeners; true
        when there was one. Message thread. */
    bool closeLostAudioDevice();

    juce::Array<juce::MidiDeviceInfo> midiInputDevices, midiOutputDevices;

    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    std::unique_ptr<juce::ApplicationCommandManager> commandManager;
    std::unique_ptr<LibraryManager> libraryManager;

    BackgroundWorker iconWorker { "Waveform Icons" };

    bool userDataMuted = false;
    bool initialised = false;
    bool messageThreadPartDone = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MySharedData)
};

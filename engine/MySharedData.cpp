#include "engine/MySharedData.h"

#include "engine/CrashLogWriter.h"
#include "engine/InterProcessFileLock.h"
#include "engine/LocalFiles.h"
#include "engine/PackInstaller.h"
#include "engine/SafeArchiveExtractor.h"
#include "engine/SafeValueTreeReader.h"
#include "engine/SafeXmlReader.h"
#include "engine/SharedConstants.h"
#include "engine/StoredTreeMerge.h"
#include "engine/TreeFileWriter.h"
#include "engine/UpdateInstallers.h"
#include "engine/UrlLauncher.h"
#include "online/API_Adaptor.h"
#include "presets/LibraryManager.h"
#include "standalone/CustomPluginScanner.h"
#include "standalone/PluginListWindow.h"
#include "ui/ShowMessage.h"
#include "ui/StyleSheet.h"

#include <mutex>

//==================================================================================================
// Accessor

namespace
{
struct SharedDataHolder
{
    // Recursive, so that start-up work that asks for the shared data on the same thread gets the
    // object being started; other threads wait until start-up has finished.
    std::recursive_mutex lock;
    std::weak_ptr<MySharedData> instance;

    /** The style sheet of the process, installed or not (see MySharedData::getStyleSheet): it
        outlives the shared data, which goes with the last module, and goes when the framework
        shuts down. */
    std::mutex styleSheetLock;
    StyleSheet* styleSheet = nullptr;
};

SharedDataHolder& sharedDataHolder()
{
    static SharedDataHolder holder;
    return holder;
}

thread_local bool destroyingSharedData = false;

juce::File settingsFileFor (const juce::String& name)
{
    return settingsFolder().getChildFile (name + ".settings");
}

/** Taken by every process while it rereads and writes a settings or account file. */
juce::File settingsWriteLockFile()
{
    return settingsFolder().getChildFile (".write.lock");
}

/** A writer that holds the lock longer than this is presumed stuck; the file is then written
    without it (still merged with what is on disk). */
constexpr int lockTimeoutMs = 2000;
} // namespace

std::shared_ptr<MySharedData> findSharedData()
{
    auto& holder = sharedDataHolder();
    std::lock_guard<std::recursive_mutex> guard (holder.lock);
    return holder.instance.lock();
}

std::shared_ptr<MySharedData> getSharedData()
{
    // Asking for the shared data from its own destruction would build a new one.
    jassert (! destroyingSharedData);

    auto& holder = sharedDataHolder();
    std::lock_guard<std::recursive_mutex> guard (holder.lock);

    if (auto existing = holder.instance.lock())
        return existing;

    std::shared_ptr<MySharedData> created (new MySharedData(), [] (MySharedData* data) {
        destroyingSharedData = true;
        delete data;
        destroyingSharedData = false;
    });

    holder.instance = created;
    created->initialise();

    // The look-and-feel and the commands belong to the message thread: a first call from another
    // thread leaves them to a message.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        created->initialiseOnMessageThread();
    }
    else if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        juce::MessageManager::callAsync ([weak = std::weak_ptr<MySharedData> (created)] {
            if (auto data = weak.lock())
                data->initialiseOnMessageThread();
        });
    }
    return created;
}

//==================================================================================================
// Construction and destruction

MySharedData::MySharedData()
{
    deviceSetup.sampleRate = 44100.0;
    deviceSetup.bufferSize = 512;
}

bool MySharedData::isValidationHost()
{
    // The host's executable never changes within a process: asked for by every module and strip
    // an instance builds, its name is looked up once.
    static const bool validating = [] {
        const auto name = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileNameWithoutExtension();
        return name.contains ("auval") || name.contains ("auvaltool");
    }();
    return validating;
}

namespace
{
/** Runs as the module loads, on the thread that loads it, which is the thread a host creates its
    instances on. Two things the first instance needs ask the system's loader for its lock the
    first time a thread does them: the module's thread-local storage, made for a thread on its
    first use, and the executable's location (isValidationHost). Right after the module loads,
    the framework's message thread holds that lock for tens of milliseconds while it opens the
    display's libraries, and the first instance's construction waited for it. Done here, inside
    the load, both are ready before that thread starts. */
[[gnu::constructor]] void prepareLoaderLookupsAtLoad()
{
    destroyingSharedData = false;
    (void) MySharedData::isValidationHost();
}
} // namespace

void MySharedData::initialise()
{
    if (initialised)
        return;
    initialised = true;

    if (! isValidationHost())
        workingDirectory = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);

    libraryManager = std::make_unique<LibraryManager>();

#if JUCE_PLUGINHOST_VST3
    formatManager.addFormat (new juce::VST3PluginFormat());
#endif
#if JUCE_PLUGINHOST_VST
    formatManager.addFormat (new juce::VSTPluginFormat());
#endif
    pluginList.setCustomScanner (std::make_unique<CustomPluginScanner>());

    // Plug-in list: rebuilt from its file when that parses. The file lies in the data root, where
    // anything may have put it: it is read as outside text, so a document type, an endless file or
    // deep nesting can neither read other files nor overflow the stack at every start.
    {
        const auto file = pluginListFile();
        file.getParentDirectory().createDirectory();
        if (const auto xml = SafeXmlReader::readFile (file))
            pluginList.recreateFromXml (*xml);
    }

    // Only the program owns its process's signal handlers; a plug-in never replaces its host's.
    if (juce::JUCEApplicationBase::isStandaloneApp())
        CrashLogWriter::install (crashLogFile());

    userData.addListener (this);
    loadUserData();

    tidyUserDataRoot();
}

void MySharedData::initialiseOnMessageThread()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (messageThreadPartDone)
        return;
    messageThreadPartDone = true;

    pluginList.addChangeListener (this);
    if (libraryManager != nullptr)
        libraryManager->listenToWebClients();

    // A plug-in shows nothing until its first editor opens, and the look-and-feel and the
    // commands bring up the framework's desktop (on Linux it runs the system's settings program
    // for its dark mode and connects to the display): work that a host creating instances would
    // wait for, through the message manager's lock. Its editors set them up when they open.
    const auto wrapper = juce::PluginHostType::getPluginLoadedAs();
    if (wrapper == juce::AudioProcessor::wrapperType_Undefined || wrapper == juce::AudioProcessor::wrapperType_Standalone)
        initialiseInterface();
}

StyleSheet* MySharedData::initialiseInterface()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    if (isValidationHost())
        return nullptr;

    auto* sheet = installStyleSheet();
    if (commandManager == nullptr)
    {
        commandManager = std::make_unique<juce::ApplicationCommandManager>();
        commandManager->registerAllCommandsForTarget (this);
        commandManager->setFirstCommandTarget (this);
    }
    return sheet;
}

MySharedData::~MySharedData()
{
    iconWorker.stop();
    cancelPendingUpdate();

    if (messageThreadPartDone)
        pluginList.removeChangeListener (this);
    if (deviceManager != nullptr)
        deviceManager->removeChangeListener (this);
    userData.removeListener (this);

    saveUserData();
    writeAllSettings();

    edgeFadeTemplate = {};
    textureImage = {};
    greyNoiseImage = {};
    libraryManager.reset();
    commandManager.reset();
    deviceManager.reset();
}

void MySharedData::writeAllSettings()
{
    juce::Array<juce::ValueTree> nodes;
    {
        // Copies: another thread may be loading or saving a node while the files are written.
        const juce::ScopedLock sl (settingsLock);
        for (const auto& child : allSettings)
            nodes.add (child.createCopy());
    }

    for (const auto& node : nodes)
    {
        const auto name = node.getType().toString();
        if (name.isNotEmpty())
            saveSettingsFile (name, node);
    }
}

const juce::Image& MySharedData::getTextureImage()
{
    if (! textureImage.isValid())
    {
        juce::Random colourRandom;
        textureImage = juce::Image (juce::Image::ARGB, 128, 128, false);
        const juce::Image::BitmapData pixels (textureImage, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x)
            {
                const auto red = (juce::uint8) colourRandom.nextInt (256);
                const auto green = (juce::uint8) colourRandom.nextInt (256);
                const auto blue = (juce::uint8) colourRandom.nextInt (256);
                pixels.setPixelColour (x, y, juce::Colour (red, green, blue));
            }
    }
    return textureImage;
}

const juce::Image& MySharedData::getGreyNoiseImage()
{
    if (! greyNoiseImage.isValid())
    {
        juce::Random greyRandom;
        greyNoiseImage = juce::Image (juce::Image::SingleChannel, 256, 256, false);
        const juce::Image::BitmapData pixels (greyNoiseImage, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                *pixels.getPixelPointer (x, y) = (juce::uint8) greyRandom.nextInt (256);
    }
    return greyNoiseImage;
}

//==================================================================================================
// Settings store

juce::ValueTree MySharedData::getSettings (const juce::String& name)
{
    jassert (name.isNotEmpty());
    if (name.isEmpty())
        return {};

    const juce::ScopedLock sl (settingsLock);
    const juce::Identifier type (name);

    if (auto existing = allSettings.getChildWithName (type); existing.isValid())
        return existing;

    juce::ValueTree node (type);
    if (auto stored = SafeValueTreeReader::readFromFile (settingsFileFor (name)); stored.isValid())
        node.copyPropertiesAndChildrenFrom (stored, nullptr);

    {
        const std::lock_guard<std::mutex> lock (storedBasesMutex);
        storedBases[name] = node.createCopy();
    }

    allSettings.appendChild (node, nullptr);
    return node;
}

juce::ValueTree MySharedData::copySettings (const juce::String& name)
{
    const juce::ScopedLock sl (settingsLock);
    return getSettings (name).createCopy();
}

bool MySharedData::saveSettingsFile (const juce::String& name, const juce::ValueTree& tree)
{
    if (name.isEmpty() || ! tree.isValid())
        return false;

    // Another process (the program beside a host, or a second host) may have rewritten the file
    // since this one read it: what goes to disk is the file as it is now with this process's
    // own changes, under the lock that every writer of these files takes.
    const InterProcessFileLock lock (settingsWriteLockFile(), lockTimeoutMs);
    juce::ValueTree base;
    {
        const std::lock_guard<std::mutex> guard (storedBasesMutex);
        if (const auto found = storedBases.find (name); found != storedBases.end())
            base = found->second;
    }

    const auto file = settingsFileFor (name);
    auto toWrite = tree;
    if (base.isValid())
        if (const auto theirs = SafeValueTreeReader::readFromFile (file); theirs.isValid())
            toWrite = mergeStoredTree (base, tree, theirs);

    if (! TreeFileWriter::writeTree (file, toWrite))
        return false;

    const std::lock_guard<std::mutex> guard (storedBasesMutex);
    storedBases[name] = tree.createCopy();
    return true;
}

void MySharedData::handleAsyncUpdate()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
    {
        const auto name = app->getApplicationName();
        if (name.isNotEmpty())
            saveSettingsFile (name, copySettings (name));
    }
}

juce::String MySharedData::getServiceSetting (const juce::Identifier& key)
{
    const juce::ScopedLock sl (settingsLock);
    return getSettings (serviceSettingsName).getProperty (key).toString();
}

//==================================================================================================
// Instances, look-and-feel, rates

void MySharedData::addInstance (InternalPlugin* effect)
{
    if (effect == nullptr || isValidationHost())
        return;
    const juce::ScopedLock sl (instanceLock);
    instances.addIfNotAlreadyThere (effect);
}

void MySharedData::removeInstance (InternalPlugin* effect)
{
    {
        const juce::ScopedLock sl (instanceLock);
        instances.removeAllInstancesOf (effect);
        if (! instances.isEmpty())
            return;
    }

    // The last effect is going (a plug-in about to be unloaded): the plug-in list windows it
    // opened, which own themselves, go now rather than outlive it.
    if (PluginListWindow::getNumOpen() == 0)
        return;
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr)
        return;
    if (messageManager->isThisTheMessageThread())
    {
        PluginListWindow::closeAll();
    }
    else
    {
        const juce::MessageManagerLock lock;
        PluginListWindow::closeAll();
    }
}

juce::Array<InternalPlugin*> MySharedData::getInstances() const
{
    const juce::ScopedLock sl (instanceLock);
    return instances;
}

StyleSheet* MySharedData::installStyleSheet()
{
    if (isValidationHost())
        return nullptr;
    if (auto* installed = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        return installed;

    auto* sheet = getStyleSheet();
    juce::LookAndFeel::setDefaultLookAndFeel (sheet);
    return sheet;
}

StyleSheet* MySharedData::getStyleSheet()
{
    if (isValidationHost())
        return nullptr;

    auto& holder = sharedDataHolder();
    const std::lock_guard<std::mutex> guard (holder.styleSheetLock);
    if (holder.styleSheet != nullptr)
        return holder.styleSheet;

    /** Made after the sheet, so the framework's shutdown (which deletes in reverse order) runs it
        first: the sheet is forgotten before it goes. */
    struct ForgetAtShutdown final : public juce::DeletedAtShutdown
    {
        ~ForgetAtShutdown() override
        {
            auto& h = sharedDataHolder();
            const std::lock_guard<std::mutex> g (h.styleSheetLock);
            h.styleSheet = nullptr;
        }
    };

    // DeletedAtShutdown: the framework owns it from here on, installed or not.
    holder.styleSheet = new StyleSheet();
    new ForgetAtShutdown();
    return holder.styleSheet;
}

float MySharedData::getSampleRate() const noexcept
{
    const auto prepared = sampleRateOverride.load (std::memory_order_relaxed);
    return prepared > 0.0f ? prepared : setupSampleRate.load (std::memory_order_relaxed);
}

void MySharedData::setPreparedRate (float effectiveRate, int effectiveBlockSize) noexcept
{
    sampleRateOverride.store (effectiveRate, std::memory_order_relaxed);
    if (effectiveBlockSize > 0)
        deviceSetup.bufferSize = effectiveBlockSize;
}

int MySharedData::getSamplesPerBar() const noexcept
{
    const auto rate = getSampleRate();
    if (rate == 0.0f)
        return 44100;

    const auto position = playHead.getPosition();
    if (! position.hasValue())
        return 44100;

    const auto timeSig = position->getTimeSignature();
    if (! timeSig.hasValue())
        return 44100;

    auto tempo = position->getBpm().orFallback (120.0);
    if (! (tempo > 0.0 && std::isfinite (tempo)))
        tempo = 120.0; // a tempo control at 0 must not divide by zero

    const auto numerator = juce::jlimit (2, 20, timeSig->numerator);
    return (int) ((60.0 / tempo) * numerator * rate);
}

//==================================================================================================
// Devices and plug-in list

juce::AudioDeviceManager* MySharedData::getAudioDeviceManager()
{
    if (deviceManager == nullptr)
    {
        deviceManager = std::make_unique<juce::AudioDeviceManager>();
        deviceManager->addChangeListener (this);
    }
    return deviceManager.get();
}

juce::String MySharedData::deviceStateOwnerName()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        return app->getApplicationName();
    return {};
}

std::unique_ptr<juce::XmlElement> MySharedData::createDeviceStateXml (juce::AudioDeviceManager& manager)
{
    if (auto explicitState = manager.createStateXml())
        return explicitState;

    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr)
        return nullptr;

    const auto setup = manager.getAudioDeviceSetup();
    auto state = std::make_unique<juce::XmlElement> ("DEVICESETUP");
    state->setAttribute ("deviceType", manager.getCurrentAudioDeviceType());
    state->setAttribute ("audioOutputDeviceName", setup.outputDeviceName);
    state->setAttribute ("audioInputDeviceName", setup.inputDeviceName);
    state->setAttribute ("audioDeviceRate", device->getCurrentSampleRate());
    if (device->getDefaultBufferSize() != device->getCurrentBufferSizeSamples())
        state->setAttribute ("audioDeviceBufferSize", device->getCurrentBufferSizeSamples());
    if (! setup.useDefaultInputChannels)
        state->setAttribute ("audioDeviceInChans", setup.inputChannels.toString (2));
    if (! setup.useDefaultOutputChannels)
        state->setAttribute ("audioDeviceOutChans", setup.outputChannels.toString (2));

    for (const auto& input : juce::MidiInput::getAvailableDevices())
    {
        if (manager.isMidiInputDeviceEnabled (input.identifier))
        {
            auto* child = state->createNewChildElement ("MIDIINPUT");
            child->setAttribute ("name", input.name);
            child->setAttribute ("identifier", input.identifier);
        }
    }
    return state;
}

void MySharedData::setDeviceSetup (const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    // Without a device the set-up has no rate or block size; the last known ones stay, so
    // nothing divides by a rate of zero.
    const auto previous = deviceSetup;
    deviceSetup = setup;
    if (setup.sampleRate <= 0.0)
    {
        deviceSetup.sampleRate = previous.sampleRate;
        deviceSetup.bufferSize = previous.bufferSize;
    }
    setupSampleRate.store ((float) deviceSetup.sampleRate, std::memory_order_relaxed);
}

bool MySharedData::initAudioDevice (int numInputChannels, int numOutputChannels)
{
    auto* manager = getAudioDeviceManager();

    if (numInputChannels < 0 || numOutputChannels < 0)
    {
        auto* open = manager->getCurrentAudioDevice();
        if (numInputChannels < 0)
            numInputChannels = open != nullptr ? open->getActiveInputChannels().countNumberOfSetBits() : 1;
        if (numOutputChannels < 0)
            numOutputChannels = open != nullptr ? open->getActiveOutputChannels().countNumberOfSetBits() : 2;
    }

    // The stored set-up counts only when it opens a device itself; the default device is tried
    // separately, so the result tells the caller whether the stored set-up was applied.
    auto appliedStoredState = false;
    const auto owner = deviceStateOwnerName();
    if (owner.isNotEmpty())
    {
        const auto stored = [this, &owner] {
            const juce::ScopedLock sl (settingsLock);
            return getSettings (owner).getProperty ("audioDevice").toString();
        }();
        // Read as outside text: a damaged settings file must not stop every start of the program.
        if (stored.isNotEmpty())
            if (const auto state = SafeXmlReader::parse (stored))
                appliedStoredState = manager->initialise (numInputChannels, numOutputChannels, state.get(), false).isEmpty()
                                     && manager->getCurrentAudioDevice() != nullptr;
    }

    if (! appliedStoredState)
        manager->initialise (numInputChannels, numOutputChannels, nullptr, true);

    // Where no type has a device, the manager settles on none, and a device screen would show
    // neither a type nor its lists: the first type stands chosen until the user picks another.
    if (manager->getCurrentAudioDeviceType().isEmpty())
        if (auto* firstType = manager->getAvailableDeviceTypes().getFirst())
            manager->setCurrentAudioDeviceType (firstType->getTypeName(), false);

    setDeviceSetup (manager->getAudioDeviceSetup());
    settingsReady = true;
    return appliedStoredState;
}

bool MySharedData::closeLostAudioDevice()
{
    // A device whose back-end went away (a JACK server that ended) stays the manager's current
    // device, closed, with a rate of zero, and the manager never learns of it. Such a device is
    // let go, so that the device screens show that none runs and a later choice opens a new one.
    auto* device = deviceManager->getCurrentAudioDevice();
    if (device == nullptr || (device->isOpen() && device->getCurrentSampleRate() > 0.0))
        return false;
    const auto setup = deviceManager->getAudioDeviceSetup();
    if (setup.inputChannels.isZero() && setup.outputChannels.isZero())
        return false; // a device with no channel chosen is never opened: nothing was lost

    deviceManager->closeAudioDevice();
    deviceManager->sendChangeMessage();
    return true;
}

void MySharedData::deviceManagerChanged()
{
    if (closeLostAudioDevice())
        return;

    const auto setup = deviceManager->getAudioDeviceSetup();
    if (setup.sampleRate <= 0.0)
        return; // no device runs

    setDeviceSetup (setup);

    midiInputDevices = juce::MidiInput::getAvailableDevices();
    midiOutputDevices = juce::MidiOutput::getAvailableDevices();
    midiInputSlots.clear();
    midiOutputSlots.clear();
    for (int i = 0; i < midiInputDevices.size(); ++i)
        midiInputSlots.add (new juce::Array<juce::MidiMessage>());
    for (int i = 0; i < midiOutputDevices.size(); ++i)
        midiOutputSlots.add (new juce::Array<juce::MidiMessage>());

    const auto owner = deviceStateOwnerName();
    if (owner.isEmpty())
        return;

    if (const auto state = createDeviceStateXml (*deviceManager))
    {
        juce::ValueTree copy;
        {
            const juce::ScopedLock sl (settingsLock);
            auto settings = getSettings (owner);
            settings.setProperty ("audioDevice", state->toString(), nullptr);
            copy = settings.createCopy();
        }
        if (settingsReady.load())
            saveSettingsFile (owner, copy);
    }
}

void MySharedData::setPluginScanner (std::unique_ptr<juce::KnownPluginList::CustomScanner> scanner)
{
    pluginList.setCustomScanner (std::move (scanner));
}

void MySharedData::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &pluginList)
    {
        if (auto xml = pluginList.createXml())
        {
            const auto file = pluginListFile();
            const auto text = xml->toString();
            TreeFileWriter::writeBytes (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
        }
    }
    else if (deviceManager != nullptr && source == deviceManager.get())
    {
        deviceManagerChanged();
    }
}

//==================================================================================================
// Commands

void MySharedData::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    commands.add (managePluginsCommand, downloadPluginsCommand);
}

void MySharedData::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    if (commandID == managePluginsCommand)
        result.setInfo ("Manage Plugins", "Manage the plugin list", "General", 0);
    else if (commandID == downloadPluginsCommand)
        result.setInfo ("Download Plugins", {}, "General", 0);
}

bool MySharedData::perform (const InvocationInfo& info)
{
    if (info.commandID == managePluginsCommand)
    {
        new PluginListWindow(); // owns and deletes itself
        return true;
    }

    if (info.commandID == downloadPluginsCommand)
    {
        // The address comes from the settings: opened only when it is an https address, and
        // never through a shell.
        UrlLauncher::open (getServiceSetting (productsPageAddressKey));
        return true;
    }

    return false;
}

//==================================================================================================
// Start-up housekeeping

bool MySharedData::isProtectedFromArchives (const juce::File& target)
{
    // Settings and the account never come from an archive, and neither does anything below their
    // paths: a folder made there (for "Settings/user/x") would keep the file from ever being
    // written. The same holds for the lock that their writers share.
    const auto isProtectedPath = [] (const juce::File& file) {
        return file == accountFile() || file == settingsWriteLockFile()
               || (file.getParentDirectory() == settingsFolder() && file.hasFileExtension (".settings"));
    };

    for (auto file = target; file.isAChildOf (settingsFolder()); file = file.getParentDirectory())
        if (isProtectedPath (file))
            return true;
    return false;
}

void MySharedData::tidyUserDataRoot()
{
    const auto root = userDataRoot();

    juce::Array<juce::File> archives;
    for (const auto& archive : listFolder (root, juce::File::findFiles, "*.zip"))
        if (archive.getFileExtension() == ".zip" && archive.existsAsFile())
            archives.add (archive);

    for (const auto& archive : archives)
    {
        const auto result = PackInstaller::install (archive);

        // An archive is handled once: installed completely, it goes, so a later start does not
        // undo the user's changes; otherwise it is set aside under another name, so a later start
        // neither retries it nor loses it, and the user is told. Files of the user's that it would
        // have replaced stay, and the user is told which.
        if (result.installedCompletely())
        {
            archive.deleteFile();
            if (result.numKept > 0)
                showMessage (archive.getFileName() + " installed - " + PackInstaller::describeSkipped (result));
        }
        else
        {
            setArchiveAside (archive, result.archive);
        }
    }

    // Installers directly in "Updates" go at every start, whatever their age; what else may be
    // deleted there is UpdateInstallers' to say (never through a linked "Updates").
    if (UpdateInstallers::isUpdatesFolderReal())
        for (const auto& file : listFolder (updatesFolder(), juce::File::findFiles))
            UpdateInstallers::deleteIfAllowed (file);
}

juce::File MySharedData::setArchiveAside (const juce::File& archive, const SafeArchiveExtractor::Result& result)
{
    auto aside = archive.getSiblingFile (archive.getFileName() + setAsideSuffix);
    if (aside.exists())
        aside = aside.getNonexistentSibling (true);
    if (! archive.moveFileTo (aside))
        aside = archive;

    juce::String why;
    if (! result.opened)
        why = "it is not a readable zip archive";
    else if (result.notEnoughSpace)
        why = "there is not enough free space for it";
    else
        why = juce::String (result.numRefused) + " entries refused, " + juce::String (result.numFailed) + " failed, "
              + juce::String (result.numExtracted + result.numFolders) + " of " + juce::String (result.numEntries) + " installed";

    juce::Logger::writeToLog ("The archive " + archive.getFullPathName() + " was not installed completely (" + why
                              + "); it is set aside as " + aside.getFullPathName());
    showMessage (archive.getFileName() + " was not installed completely and is set aside");
    return aside;
}

//==================================================================================================
// Account data

namespace
{
struct MuteScope
{
    explicit MuteScope (bool& f) : flag (f), previous (f) { flag = true; }
    ~MuteScope() { flag = previous; }
    bool& flag;
    bool previous;
};
} // namespace

void MySharedData::loadUserData()
{
    const auto file = accountFile();
    if (! file.existsAsFile())
        file.getParentDirectory().createDirectory();

    {
        MuteScope mute (userDataMuted);
        auto stored = SafeValueTreeReader::readFromFile (file);
        if (stored.isValid() && stored.hasType ("userData"))
        {
            userData.removeAllProperties (nullptr);
            userData.removeAllChildren (nullptr);
            userData.copyPropertiesAndChildrenFrom (stored, nullptr);
        }
    }
    storedUserData = userData.createCopy();
    API_Adaptor::setUserData (userData);

    // A stored folder that still exists becomes the working directory.
    const auto directory = userData.getProperty ("directory").toString();
    if (directory.isNotEmpty() && juce::File::isAbsolutePath (directory) && juce::File (directory).exists())
        workingDirectory = juce::File (directory);
}

int MySharedData::getUserId() const
{
    const auto& id = userData.getProperty ("id");
    return id.isVoid() ? -1 : (int) id;
}

bool MySharedData::isLoggedIn() const
{
    return getUserId() != -1;
}

juce::String MySharedData::getUserEmail() const
{
    return userData.hasProperty ("email") ? userData.getProperty ("email").toString()
                                          : juce::String (loggedOutEmail);
}

juce::String MySharedData::getUserDisplayName() const
{
    if (userData.hasProperty ("name"))
        return userData.getProperty ("name").toString();
    if (userData.hasProperty ("user_name"))
        return userData.getProperty ("user_name").toString();
    return {};
}

bool MySharedData::isDeveloperMode()
{
    // This only reveals menus. Whatever such a menu asks of the web service is authorised by the
    // service itself from the signed-in session, never by this flag.
    const auto email = getUserEmail();
    auto administrators = juce::StringArray::fromTokens (getServiceSetting (administratorAccountsKey), ",;\r\n", {});
    administrators.trim();

    for (const auto& entry : administrators)
        if (entry.isNotEmpty() && entry == email)
            return true;
    return false;
}

void MySharedData::mergeUserData (const juce::ValueTree& reply)
{
    if (! reply.isValid())
        return;

    for (int i = 0; i < reply.getNumProperties(); ++i)
    {
        const auto name = reply.getPropertyName (i);
        userData.setProperty (name, reply.getProperty (name), nullptr);
    }

    // Children are merged by type: the reply's children of a type replace the account's
    // children of that type, so merging the same reply twice never duplicates anything.
    bool childrenChanged = false;
    juce::Array<juce::Identifier> types;
    for (const auto& child : reply)
        types.addIfNotAlreadyThere (child.getType());

    for (const auto& type : types)
    {
        juce::Array<juce::ValueTree> incoming, existing;
        for (const auto& child : reply)
            if (child.hasType (type))
                incoming.add (child);
        for (const auto& child : userData)
            if (child.hasType (type))
                existing.add (child);

        bool same = incoming.size() == existing.size();
        for (int i = 0; same && i < incoming.size(); ++i)
            same = existing.getReference (i).isEquivalentTo (incoming.getReference (i));
        if (same)
            continue;

        for (auto& old : existing)
            userData.removeChild (old, nullptr);
        for (const auto& child : incoming)
            userData.appendChild (child.createCopy(), nullptr);
        childrenChanged = true;
    }

    if (childrenChanged)
        saveUserData();
}

bool MySharedData::saveUserData()
{
    if (! settingsReady.load())
        return false;

    {
        MuteScope mute (userDataMuted);
        userData.setProperty ("directory", workingDirectory.getFullPathName(), nullptr);
    }

    // As with the settings: a sign-in or a change that another process wrote since this one read
    // the file stays, and only what this process changed is written over it.
    const InterProcessFileLock lock (settingsWriteLockFile(), lockTimeoutMs);
    auto toWrite = userData;
    if (const auto theirs = SafeValueTreeReader::readFromFile (accountFile()); theirs.isValid() && theirs.hasType ("userData"))
        toWrite = mergeStoredTree (storedUserData, userData, theirs);

    if (! TreeFileWriter::writeTree (accountFile(), toWrite, TreeFileWriter::Access::ownerOnly))
        return false;
    storedUserData = userData.createCopy();
    return true;
}

void MySharedData::logout()
{
    {
        MuteScope mute (userDataMuted);
        userData.removeAllProperties (nullptr);
        userData.removeAllChildren (nullptr);
    }
    API_Adaptor::setUserData (userData);
    saveUserData();
}

void MySharedData::replaceUserData (const juce::ValueTree& reply, const juce::StringArray& leaveOut)
{
    {
        MuteScope mute (userDataMuted);
        userData.removeAllProperties (nullptr);
        userData.removeAllChildren (nullptr);
        if (reply.isValid())
        {
            for (int i = 0; i < reply.getNumProperties(); ++i)
            {
                const auto name = reply.getPropertyName (i);
                if (! leaveOut.contains (name.toString()))
                    userData.setProperty (name, reply.getProperty (name), nullptr);
            }
            for (const auto& child : reply)
                userData.appendChild (child.createCopy(), nullptr);
        }
    }
    API_Adaptor::setUserData (userData);
    saveUserData();
}

void MySharedData::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    if (! (tree == userData || tree.isAChildOf (userData)))
        return;

    API_Adaptor::setUserData (userData); // the web clients' own copy follows the account

    if (! userDataMuted)
        saveUserData();
}

/*
 * Learns MIDI and keyboard triggers for one parameter, keeps them as MidiMapEntry objects mirrored
 * in a settings ValueTree, and applies matching MIDI on the audio thread. The message thread edits
 * the entry list under learnLock and publishes a fixed-size copy into AudioMaps under a spin lock,
 * bumping a version number. At the start of each block, the audio thread takes that copy into its
 * live map through a try-lock. What the audio thread learns travels back through an
 * AudioToMessageQueue, whose handler turns it into a new entry and republishes. Edits to the
 * settings tree take the settings store lock before learnLock.
 */
#include "engine/MidiLearner.h"

#include "ui/ShowMessage.h"
#include "engine/StoredValues.h"
#include "engine/MySharedData.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace
{
// One coarse MIDI step in the normalised 0..1 range: the grid that fine values refine.
constexpr float oneStep = 1.0f / 127.0f;
constexpr int audioQueueCapacity = 256;

const juce::Identifier midiMapId { "midiMap" };
const juce::Identifier mapEntryId { "mapEntry" };
const juce::Identifier mappedKeyId { "mappedKey" };

juce::String typeNameOf (const juce::MidiMessage& m)
{
    if (m.isNoteOnOrOff())
        return "NoteOn";
    if (m.isController())
        return "Control";
    if (m.isProgramChange())
        return "Program";
    if (m.isPitchWheel())
        return "PitchWheel";
    return {};
}

juce::ValueTree makeEntryTree (const MidiMapEntry& entry)
{
    juce::ValueTree tree (mapEntryId);
    const auto& m = entry.message;
    const auto* raw = m.getRawData();
    const auto size = m.getRawDataSize();

    tree.setProperty ("device", entry.device, nullptr);
    tree.setProperty ("type", typeNameOf (m), nullptr);
    // Channel 0 (a message without a channel) is stored as 1, so reading back always gets a valid
    // channel.
    tree.setProperty ("channel", juce::jlimit (1, 16, m.getChannel() > 0 ? m.getChannel() : 1), nullptr);
    // The second raw byte, which is the note or controller number; 0 for a one-byte message.
    tree.setProperty ("number", size > 1 ? (int) raw[1] : 0, nullptr);
    tree.setProperty ("midiValueNormalized", (double) entry.value, nullptr);
    tree.setProperty ("deviceMode", entry.deviceMode, nullptr);
    tree.setProperty ("fine", entry.fine, nullptr);

    if (m.isController())
    {
        tree.setProperty ("controllerNumber", m.getControllerNumber(), nullptr);
        tree.setProperty ("controllerValue", m.getControllerValue(), nullptr);
    }

    return tree;
}

// Masks off the channel and the on/off bit, so note-off (0x8n) and note-on (0x9n) both match.
bool isNoteStatus (std::uint8_t status) noexcept { return (status & 0xe0) == 0x80; }
// A controller change on any channel (0xBn).
bool isControllerStatus (std::uint8_t status) noexcept { return (status & 0xf0) == 0xb0; }
} // namespace

const juce::String& MidiLearner::noIdentifier()
{
    static const juce::String none ("none");
    return none;
}

const juce::Identifier& MidiLearner::settingsType()
{
    static const juce::Identifier type ("settings");
    return type;
}

MidiLearner::MidiLearner() = default;

/** Holds the settings store's lock while a learner changes its settings tree: that tree is a
    child of the node that the product's other instances load and save on their own threads.
    Taken before the learner's own lock. */
class MidiLearner::SettingsStoreLock
{
public:
    // When no shared store is found, no lock is taken and the edit goes ahead under the learner's
    // own lock alone.
    SettingsStoreLock()
        : store (findSharedData())
    {
        if (store != nullptr)
            lock.emplace (store->getSettingsLock());
    }

private:
    std::shared_ptr<MySharedData> store;
    std::optional<juce::ScopedLock> lock;
};

MidiLearner::~MidiLearner()
{
    // The queue, whose handlers call back into this learner, is released first; clearing
    // masterReference then makes the weak references held by pending menu callbacks return null.
    releaseAudioQueue();
    masterReference.clear();
}

//==================================================================================================
bool MidiLearner::isMapped()
{
    const juce::ScopedLock sl (learnLock);
    // A key code of 0 is the empty KeyPress, so either a MIDI entry or a real key counts as
    // mapped.
    return ! entries.isEmpty() || mappedKey.getKeyCode() != 0;
}

bool MidiLearner::isWaitingForKey()
{
    return waitingForKey.load (std::memory_order_relaxed);
}

void MidiLearner::setWaitingForKey (bool shouldWait)
{
    waitingForKey.store (shouldWait, std::memory_order_relaxed);
    sendChangeMessage();
}

juce::KeyPress MidiLearner::getMappedKey()
{
    const juce::ScopedLock sl (learnLock);
    return mappedKey;
}

void MidiLearner::setMappedKey (const juce::KeyPress& key)
{
    {
        const SettingsStoreLock storeLock;
        const juce::ScopedLock sl (learnLock);
        mappedKey = key;
        waitingForKey.store (false, std::memory_order_relaxed);
        // The key is stored as its text description, which readMap turns back into a key with
        // createFromDescription.
        ownSettingsChild()
            .setProperty (mappedKeyId, key.getTextDescription(), nullptr);
    }

    sendChangeMessage();
}

const juce::OwnedArray<MidiMapEntry>& MidiLearner::getMidiMap()
{
    return entries;
}

juce::StringArray MidiLearner::getMappingDescriptions()
{
    const juce::ScopedLock sl (learnLock);
    juce::StringArray descriptions;
    for (auto* entry : entries)
        descriptions.add (entry->message.getDescription());
    return descriptions;
}

std::vector<MidiMapEntry> MidiLearner::getMappingsCopy()
{
    const juce::ScopedLock sl (learnLock);
    std::vector<MidiMapEntry> copies;
    copies.reserve ((size_t) entries.size());
    for (auto* entry : entries)
        copies.push_back (*entry);
    return copies;
}

void MidiLearner::addMapEntry (const MidiMapEntry& entry)
{
    {
        const SettingsStoreLock storeLock;
        const juce::ScopedLock sl (learnLock);
        // Learning ends here whether the entry came from the audio thread or from elsewhere.
        waitingForMidi.store (false, std::memory_order_release);
        // appendEntry drops the entry without notice once maxMappings entries are held.
        appendEntry (entry, EntryStore::listAndSettings);
    }

    // A mapping needs the queue, so one is made here if learning did not already make it; the new
    // list then goes to the audio thread and listeners are told.
    ensureAudioQueue();
    publishMap();
    sendChangeMessage();
}

void MidiLearner::setValueFromMidi (float, double) {}
int MidiLearner::getMidiValue() { return 0; }
void MidiLearner::applyDeferredWrite (const AudioEvent&) {}
void MidiLearner::applyDeferredResync() {}

void MidiLearner::clearMap()
{
    {
        const SettingsStoreLock storeLock;
        const juce::ScopedLock sl (learnLock);
        entries.clear();

        auto child = ownSettingsChild();
        // Empties the stored map but keeps the midiMap child itself.
        child.getOrCreateChildWithName (midiMapId, nullptr).removeAllChildren (nullptr);
        child.removeProperty (mappedKeyId, nullptr);

        waitingForMidi.store (false, std::memory_order_release);
        waitingForKey.store (false, std::memory_order_relaxed);
        mappedKey = juce::KeyPress();
    }

    // Publishing the empty list lets the audio thread drop its mappings at its next block.
    publishMap();
}

//==================================================================================================
void MidiLearner::setIdentifier (const juce::String& newIdentifier)
{
    // An empty identifier is ignored, which keeps the old key under which the settings are stored.
    if (newIdentifier.isNotEmpty())
        identifier = newIdentifier;
}

void MidiLearner::setName (const juce::String& name, HostName hostNameRule)
{
    displayName = name;

    if (name.isEmpty())
        return;

    // The host name is set once unless replace is asked for; the display name always follows the
    // new name.
    if (hostName.isEmpty() || hostNameRule == HostName::replace)
        hostName = name;

    // Only while the identifier is still the default does it become the name stripped to ASCII
    // letters, digits and underscore: "Cut Off-1" gives "CutOff1".
    if (identifier == "none")
        identifier = name.retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_");

    sendChangeMessage();
}

//==================================================================================================
void MidiLearner::startMidiLearn()
{
    ensureAudioQueue();
    {
        const juce::ScopedLock sl (learnLock);
        ensureAudioMaps(); // the audio thread writes what it learns into its live map
    }

    // A learn still on its way to this thread arrives first: the device it read is then free for
    // the next learn to write.
    audioQueue->drainNow();
    waitingForMidi.store (true, std::memory_order_release);
    showMessage (" Waiting for Midi ");
    sendChangeMessage();
}

void MidiLearner::setFine (const juce::MidiMessage& message, bool fine)
{
    {
        const SettingsStoreLock storeLock;
        const juce::ScopedLock sl (learnLock);
        // Only controllers and notes carry a number to match; any other message changes nothing.
        const bool controller = message.isController();
        const bool note = message.isNoteOnOrOff();

        if (! controller && ! note)
            return;

        const int number = controller ? message.getControllerNumber() : message.getNoteNumber();
        // Stored entries keep a controller's number under controllerNumber and a note's number
        // under number.
        const juce::Identifier key (controller ? "controllerNumber" : "number");
        auto map = ownSettingsChild().getOrCreateChildWithName (midiMapId, nullptr);

        for (auto* entry : entries)
        {
            const auto& m = entry->message;
            const bool same = controller ? (m.isController() && m.getControllerNumber() == number)
                                         : (m.isNoteOnOrOff() && m.getNoteNumber() == number);
            if (! same)
                continue;

            entry->fine = fine;

            for (auto child : map)
                if (StoredValues::readInt (child, key, -1, -1, 1 << 20) == number)
                {
                    child.setProperty ("fine", fine, nullptr);
                    break;
                }
        }
    }

    publishMap();
}

//==================================================================================================
bool MidiLearner::handleMidi (const juce::MidiBuffer& buffer, const juce::String& deviceName, float currentValue) noexcept
{
    // Stored first, so that a fine mapping in this buffer refines the parameter's current value
    // when no coarse message came before it.
    lastValue.store (currentValue, std::memory_order_relaxed);

    auto* maps = audioMaps.load (std::memory_order_acquire);
    if (maps == nullptr)
        return false; // never mapped nor learning

    // Adopts any newer published map before reading it, or keeps the last block's map while the
    // publisher holds the spin lock.
    takePublishedMap (*maps);
    auto& liveMap = maps->live;

    // When there is nothing to learn and nothing mapped, or the buffer holds no events, there is
    // no work.
    if ((! isWaitingForMidi() && liveMap.count == 0) || buffer.isEmpty())
        return false;

    const bool anyDeviceIncoming = deviceName.isEmpty();
    // An empty device name means an unknown source, which matches every mapping; key 0 is then
    // never compared.
    const auto incomingKey = anyDeviceIncoming ? 0 : deviceKeyOf (deviceName);
    bool applied = false;

    for (const auto metadata : buffer)
    {
        const auto* raw = metadata.data;
        const auto size = metadata.numBytes;

        // Only one- to three-byte messages fit a slot, so longer messages such as sysex are
        // skipped.
        if (size < 1 || size > 3)
            continue;

        const auto status = raw[0];
        // Only notes and controllers are learned or applied here.
        if (! isNoteStatus (status) && ! isControllerStatus (status))
            continue;

        const auto time = (double) metadata.samplePosition;

        if (isWaitingForMidi())
        {
            auto* queue = audioQueuePtr.load (std::memory_order_acquire);

            // Learn only when the learned mapping can reach the message thread; otherwise keep
            // waiting and learn a later message.
            if (queue != nullptr && queue->getFreeSpace() > 0)
            {
                AudioEvent event;
                event.kind = AudioEvent::Kind::learned;
                event.size = (std::uint8_t) size;
                std::memcpy (event.bytes, raw, (size_t) size);
                event.time = time;

                const auto* utf8 = deviceName.toRawUTF8();
                const auto length = truncatedDeviceLength (utf8);
                // The device name goes into the maps rather than into the record; the message
                // thread reads it there when it handles the record.
                std::memcpy (maps->learnedDevice, utf8, (size_t) length);
                maps->learnedDevice[length] = 0;

                // A failed push leaves learning on, so a later message is tried.
                if (queue->push (event))
                {
                    waitingForMidi.store (false, std::memory_order_release);

                    // The message is also mapped at once in the live map, so that later events in
                    // this block apply; the published map replaces this slot once the entry comes
                    // back. Past maxMappings, the message is learned but not applied live.
                    if (liveMap.count < maxMappings)
                    {
                        auto& slot = liveMap.slots[(size_t) liveMap.count++];
                        slot = {};
                        std::memcpy (slot.bytes, raw, (size_t) size);
                        slot.size = (std::uint8_t) size;
                        slot.anyDevice = anyDeviceIncoming;
                        slot.deviceKey = incomingKey;
                    }

                    lastMidiTime.store (time, std::memory_order_relaxed);
                    // The learned message itself is not applied as a value.
                    continue;
                }
            }
        }

        // A note-on with velocity above 0 gives velocity / 127, and a note-off or velocity 0 gives
        // 0; a controller gives its value / 127, so 64 gives about 0.504.
        const auto value = isNoteStatus (status)
                               ? ((status & 0xf0) == 0x90 && size == 3 && raw[2] > 0 ? (float) raw[2] / 127.0f : 0.0f)
                               : (size == 3 ? (float) raw[2] / 127.0f : 0.0f);

        auto deviceFits = [&] (const AudioMapping& slot) {
            return anyDeviceIncoming || slot.anyDevice || slot.deviceKey == incomingKey;
        };

        // A coarse mapping wins: the first one that matches takes the value, and fine mappings are
        // not looked at for this event.
        AudioMapping* coarse = nullptr;
        for (int i = 0; i < liveMap.count; ++i)
        {
            auto& slot = liveMap.slots[(size_t) i];
            if (! slot.fine && deviceFits (slot) && slotMatches (slot, raw, size))
            {
                coarse = &slot;
                break;
            }
        }

        if (coarse != nullptr)
        {
            coarse->last = value;
            lastValue.store (value, std::memory_order_relaxed);
            setValueFromMidi (value, time);
            lastMidiTime.store (time, std::memory_order_relaxed);
            applied = true;
            continue;
        }

        // Reached only without a coarse match: the first matching mapping keeps the coarse step of
        // the last value and adds this value as a fraction of one step.
        for (int i = 0; i < liveMap.count; ++i)
        {
            auto& slot = liveMap.slots[(size_t) i];
            if (deviceFits (slot) && slotMatches (slot, raw, size))
            {
                slot.last = value;
                const auto base = lastValue.load (std::memory_order_relaxed);
                // With base 0.5, fmod leaves about 0.00394 above the step 63/127 ≈ 0.49606; a fine
                // value of 64/127 ≈ 0.50394 adds ≈ 0.00397, giving ≈ 0.50003.
                const auto refined = base - std::fmod (base, oneStep) + value / 127.0f;
                setValueFromMidi (refined, time);
                lastMidiTime.store (time, std::memory_order_relaxed);
                applied = true;
                break;
            }
        }
    }

    return applied;
}

bool MidiLearner::isAnyEntryHeld() const noexcept
{
    const auto* maps = audioMaps.load (std::memory_order_acquire);
    if (maps == nullptr)
        return false;

    // last is 1.0 only after a note-on of velocity 127 or a controller at 127, which counts as
    // held.
    for (int i = 0; i < maps->live.count; ++i)
        if (maps->live.slots[(size_t) i].last == 1.0f)
            return true;

    return false;
}

bool MidiLearner::slotMatches (const AudioMapping& slot, const std::uint8_t* raw, int size) noexcept
{
    if (slot.size != size)
        return false;

    // Notes match on channel and note number alone, so a note-off matches a learned note-on; equal
    // sizes were already required.
    if (isNoteStatus (slot.bytes[0]) && isNoteStatus (raw[0]))
        return (slot.bytes[0] & 0x0f) == (raw[0] & 0x0f) && size > 1 && slot.bytes[1] == raw[1];

    // Other messages compare the status byte, channel included, and the first data byte, ignoring
    // the value byte; one-byte messages compare the status byte only.
    return std::memcmp (slot.bytes, raw, (size_t) juce::jmin (2, size)) == 0;
}

int MidiLearner::truncatedDeviceLength (const char* utf8) noexcept
{
    int length = 0;
    // Stops one byte short of deviceNameBytes, so the terminating zero always fits into
    // learnedDevice.
    while (length < deviceNameBytes - 1 && utf8[length] != 0)
        ++length;

    // Never cut a character in two.
    if (utf8[length] != 0)
        while (length > 0 && (((std::uint8_t) utf8[length]) & 0xc0) == 0x80)
            --length;

    // For example, when a two-byte character has its second byte at the limit, length backs up to
    // the lead byte and the whole character is dropped.
    return length;
}

std::uint64_t MidiLearner::deviceKeyOf (const juce::String& device) noexcept
{
    const auto* utf8 = device.toRawUTF8();
    const auto length = truncatedDeviceLength (utf8);

    // FNV-1a over the same truncated bytes that learnedDevice holds, so an entry's device and an
    // incoming name give the same key.
    std::uint64_t hash = 1469598103934665603ull;
    for (int i = 0; i < length; ++i)
    {
        hash ^= (std::uint8_t) utf8[i];
        hash *= 1099511628211ull;
    }

    return hash;
}

MidiLearner::AudioMapping MidiLearner::toAudioMapping (const MidiMapEntry& entry) noexcept
{
    AudioMapping slot;
    const auto size = entry.message.getRawDataSize();

    // Only one to three raw bytes are copied; a longer message leaves the slot's bytes and size as
    // AudioMapping starts them.
    if (size >= 1 && size <= 3)
    {
        std::memcpy (slot.bytes, entry.message.getRawData(), (size_t) size);
        slot.size = (std::uint8_t) size;
    }

    slot.fine = entry.fine;
    slot.anyDevice = entry.device.isEmpty();
    slot.deviceKey = slot.anyDevice ? 0 : deviceKeyOf (entry.device);
    // Carries the entry's held state; takePublishedMap may replace it with the live slot's state.
    slot.last = entry.last;
    return slot;
}

MidiLearner::AudioMaps& MidiLearner::ensureAudioMaps()
{
    // Made once and kept until the learner goes, because the audio thread reads through the raw
    // pointer stored beside it.
    if (ownedMaps == nullptr)
    {
        ownedMaps = std::make_unique<AudioMaps>();
        audioMaps.store (ownedMaps.get(), std::memory_order_release);
    }
    return *ownedMaps;
}

void MidiLearner::publishMap()
{
    AudioMap map;
    AudioMaps* maps = nullptr;

    {
        const juce::ScopedLock sl (learnLock);

        // Nothing mapped and nothing published yet: an absent map already reads as empty.
        if (entries.isEmpty() && ownedMaps == nullptr)
            return;

        maps = &ensureAudioMaps();
        // At most maxMappings entries reach the audio thread.
        map.count = juce::jmin (entries.size(), maxMappings);

        for (int i = 0; i < map.count; ++i)
            map.slots[(size_t) i] = toAudioMapping (*entries.getUnchecked (i));
    }

    // Taken only after learnLock is released; the audio thread only try-locks this lock, so it
    // never waits on it.
    const juce::SpinLock::ScopedLockType sl (mapLock);
    maps->published = map;
    // Bumped inside the spin lock and after the copy, so a reader that sees the new version and
    // gets the lock finds the whole map.
    publishedVersion.fetch_add (1, std::memory_order_release);
}

void MidiLearner::takePublishedMap (AudioMaps& maps) noexcept
{
    auto& publishedMap = maps.published;
    auto& liveMap = maps.live;

    // liveVersion is read and written by the audio thread alone; equal versions mean there is
    // nothing new.
    if (publishedVersion.load (std::memory_order_acquire) == liveVersion)
        return;

    const juce::SpinLock::ScopedTryLockType tl (mapLock);
    if (! tl.isLocked())
        return; // keep the previous copy for this block

    // A mapping keeps its held state across republishing.
    for (int i = 0; i < publishedMap.count; ++i)
    {
        auto& slot = publishedMap.slots[(size_t) i];

        for (int j = 0; j < liveMap.count; ++j)
        {
            const auto& old = liveMap.slots[(size_t) j];
            // The same bytes on the same device count as the same mapping, so a key held down
            // across a republish stays held.
            if (old.size == slot.size && std::memcmp (old.bytes, slot.bytes, slot.size) == 0
                && old.anyDevice == slot.anyDevice && old.deviceKey == slot.deviceKey)
            {
                slot.last = old.last;
                break;
            }
        }
    }

    liveMap = publishedMap;
    // Read under the lock, so the recorded version is the one that matches the map just copied.
    liveVersion = publishedVersion.load (std::memory_order_acquire);
}

//==================================================================================================
void MidiLearner::appendEntry (const MidiMapEntry& entry, EntryStore store)
{
    if (entries.size() >= maxMappings)
        return;

    entries.add (new MidiMapEntry (entry));
    // Each device name is kept once, the empty name included.
    deviceNames.addIfNotAlreadyThere (entry.device);

    // New entries go to the front of the stored map; loading passes listOnly because those entries
    // are already stored.
    if (store == EntryStore::listAndSettings)
        getMidiMapTree().addChild (makeEntryTree (entry), 0, nullptr);
}

juce::ValueTree MidiLearner::ownSettingsChild()
{
    // Without a loaded tree, a detached settings tree is made, so edits made before readMap still
    // have a place to go.
    if (! settings.isValid())
        settings = juce::ValueTree (settingsType());
    return settings.getOrCreateChildWithName (identifier, nullptr);
}

juce::ValueTree MidiLearner::getMidiMapTree()
{
    return ownSettingsChild().getOrCreateChildWithName (midiMapId, nullptr);
}

void MidiLearner::readMap (juce::ValueTree tree)
{
    // Needs a valid tree and an identifier usable as a child name; otherwise nothing changes.
    // Entries already held are kept, and the stored ones are added after them.
    if (! tree.isValid() || ! juce::Identifier::isValidIdentifier (identifier))
        return;

    auto mapped = false;
    {
        const juce::ScopedLock sl (learnLock);
        // The loaded tree becomes this learner's settings tree, so later edits write into it.
        settings = tree;
        auto child = tree.getOrCreateChildWithName (identifier, nullptr);

        const auto keyText = StoredValues::toText (child.getProperty (mappedKeyId));
        if (keyText.isNotEmpty())
            mappedKey = juce::KeyPress::createFromDescription (keyText);

        auto map = child.getOrCreateChildWithName (midiMapId, nullptr);

        for (auto stored : map)
        {
            if (entries.size() >= maxMappings)
                break;

            MidiMapEntry entry;
            entry.device = StoredValues::toText (stored.getProperty ("device"));
            const auto type = StoredValues::toText (stored.getProperty ("type"));
            const auto channel = StoredValues::readInt (stored, "channel", 1, 1, 16);
            const auto number = StoredValues::readInt (stored, "number", 0, 0, 16383);
            const auto controllerValue = StoredValues::readInt (stored, "controllerValue", 0, 0, 127);

            // Reads midiValueNormalized, falls back to value, and then to 0.
            const auto value = StoredValues::toDouble (stored.getProperty ("midiValueNormalized", stored.getProperty ("value", 0.0)), 0.0);

            entry.value = (float) value;
            entry.deviceMode = StoredValues::readInt (stored, "deviceMode", 0, -1024, 1024);

            if (type == "NoteOn")
                entry.message = juce::MidiMessage::noteOn (channel, juce::jlimit (0, 127, number),
                                                           (juce::uint8) juce::jlimit (0, 127, (int) std::round (juce::jlimit (0.0, 1.0, value) * 127.0)));
            else if (type == "Control")
                entry.message = juce::MidiMessage::controllerEvent (channel, juce::jlimit (0, 127, number), controllerValue);
            else if (type == "Program")
                entry.message = juce::MidiMessage::programChange (channel, juce::jlimit (0, 127, number));
            else if (type == "PitchWheel")
                entry.message = juce::MidiMessage::pitchWheel (channel, juce::jlimit (0, 16383, number));

            bool duplicate = false;
            for (auto* existing : entries)
                if (existing->isSameMapping (entry))
                {
                    duplicate = true;
                    break;
                }

            if (duplicate)
                continue; // a repeated mapping is skipped; the rest are still read

            // fine defaults to false when missing.
            entry.fine = StoredValues::toBool (stored.getProperty ("fine"), false);
            appendEntry (entry, EntryStore::listOnly);
        }

        mapped = ! entries.isEmpty();
    }

    // Only a mapping sends the audio thread's writes to the message thread (a learn makes the
    // queue itself): the many parameters that map nothing carry none.
    if (mapped)
        ensureAudioQueue();
    // Published even with no entries, so a map that was already published gets cleared.
    publishMap();
}

//==================================================================================================
bool MidiLearner::postFromAudioThread (const AudioEvent& event) noexcept
{
    auto* queue = audioQueuePtr.load (std::memory_order_acquire);
    // Returns false when no queue exists or the push fails.
    return queue != nullptr && queue->push (event);
}

void MidiLearner::ensureAudioQueue()
{
    const juce::ScopedLock sl (learnLock); // the load thread may ask at the same time

    if (audioQueue != nullptr)
        return;

    // Each record drained from the queue goes to handleAudioEvent.
    audioQueue = std::make_unique<AudioToMessageQueue<AudioEvent>> (
        audioQueueCapacity,
        [this] (const AudioEvent& event) { handleAudioEvent (event); },
        AudioToMessageQueue<AudioEvent>::Drain::automatic,
        [this] { applyDeferredResync(); });

    audioQueuePtr.store (audioQueue.get(), std::memory_order_release);
}

void MidiLearner::releaseAudioQueue()
{
    std::unique_ptr<AudioToMessageQueue<AudioEvent>> queue;

    {
        const juce::ScopedLock sl (learnLock);
        // The audio thread stops finding the queue before it is moved out; the queue itself is
        // destroyed when this function returns, after learnLock is released.
        audioQueuePtr.store (nullptr, std::memory_order_release);
        queue = std::move (audioQueue);
    }
}

void MidiLearner::drainAudioEvents()
{
    if (auto* queue = audioQueuePtr.load (std::memory_order_acquire))
        queue->drainNow();
}

void MidiLearner::handleAudioEvent (const AudioEvent& event)
{
    if (event.kind != AudioEvent::Kind::learned)
    {
        applyDeferredWrite (event);
        return;
    }

    // The size is clamped to 1..3, so the message reads at most the three stored bytes.
    const juce::MidiMessage message (event.bytes, juce::jlimit (1, 3, (int) event.size), event.time);
    // A learned record comes only from a learner whose maps exist, and they stay until it goes.
    const auto* maps = audioMaps.load (std::memory_order_acquire);
    const auto device = maps != nullptr ? juce::String::fromUTF8 (maps->learnedDevice) : juce::String();

    // addMapEntry ends learning, stores the entry and republishes, which replaces the audio
    // thread's provisional slot.
    addMapEntry (MidiMapEntry (message, device));
    lastMidiTime.store (event.time, std::memory_order_relaxed);
    showMessage ("Mapped " + device + message.getDescription());
}

//==================================================================================================
juce::PopupMenu MidiLearner::getTriggerMenu (int firstMappedId)
{
    juce::PopupMenu menu;
    // Ids 221..223 are the ones handleTriggerMenuResult acts on; 9999 and the mapped ids fall
    // through to its default case.
    menu.addItem (221, "Add Midi Trigger");
    menu.addItem (223, "Add Keyboard Trigger");
    menu.addItem (222, "Clear Triggers");

    const auto key = getMappedKey();
    if (key.getKeyCode() != 0)
    {
        menu.addSectionHeader ("Keyboard Shortcut:");
        // Shown but disabled, so it cannot be chosen.
        menu.addColouredItem (9999, "Key: " + key.getTextDescription(), juce::Colour (0xFF00FFFFu), false);
    }

    // A copy: a settings load may be adding mappings on its own thread meanwhile.
    const auto mapped = getMappingDescriptions();
    if (! mapped.isEmpty())
    {
        menu.addSectionHeader ("Mapped MIDI:");
        // Listed last to first; each item gets firstMappedId plus its index.
        for (int i = mapped.size(); --i >= 0;)
            menu.addColouredItem (firstMappedId + i, mapped[i], juce::Colour (0xFF008000u), true);
    }

    return menu;
}

bool MidiLearner::showTriggerMenu (juce::Component* target)
{
    // Only a popup-menu click opens the menu; for any other click this returns false.
    if (! juce::ModifierKeys::getCurrentModifiers().isPopupMenu())
        return false;

    // The menu answers later; by then the weak reference returns null if the learner is gone.
    juce::WeakReference<MidiLearner> weakThis (this);
    getTriggerMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (target),
                                    [weakThis] (int result) {
                                        if (auto* learner = weakThis.get())
                                            learner->handleTriggerMenuResult (result);
                                    });
    return true;
}

void MidiLearner::handleTriggerMenuResult (int result)
{
    switch (result)
    {
        case 221: startMidiLearn(); break;
        case 222: clearMap(); break;
        case 223:
            setWaitingForKey (true);
            showMessage ("Press any key to map it to this parameter");
            break;
        default: break;
    }
}

// The preset operations of the effect module: loading by name, next and previous, reading and
// writing preset files, the content rescanner and the web results.

#include "engine/InternalPlugin.h"

#include "engine/CurrentEffectScope.h"
#include "engine/MySharedData.h"
#include "engine/PlugLoadSave.h"
#include "engine/SharedConstants.h"
#include "engine/StopThreadWithoutKilling.h"
#include "presets/PresetFiles.h"
#include "presets/Preset_Scanner.h"

void InternalPlugin::loadPreset (const juce::String& name, bool force)
{
    const CurrentEffectScope scope (this);

    presetAskedFor = true;
    const auto displayName = toDisplayName (name);

    if (! force && getLoadedPresetName().equalsIgnoreCase (displayName))
        return;

    const auto file = findPresetFile (getName(), displayName);
    if (! file.existsAsFile())
        return;

    const auto tree = readPresetFile (file);
    if (! tree.isValid())
        return;

    setPresetMeta (tree);
    LoadStateNode (tree);
}

juce::String InternalPlugin::getLoadedPresetName() const
{
    const juce::ScopedLock sl (treeLock);
    const auto name = metaTree.getProperty ("name").toString();
    if (name.isNotEmpty())
        return name;
    const auto pending = deferredMeta.getProperty ("name").toString();
    return pending.isNotEmpty() ? pending : loadedState.getProperty ("loaded_preset").toString();
}

namespace
{
int positionIn (const juce::StringArray& list, const juce::String& name)
{
    return name.isEmpty() ? -1 : list.indexOf (name, true);
}
} // namespace

void InternalPlugin::nextPreset()
{
    stepPreset (1);
}

void InternalPlugin::previousPreset()
{
    stepPreset (-1);
}

void InternalPlugin::stepPreset (int direction)
{
    const auto count = presetList.size();
    if (count == 0)
        return;

    auto position = currentPresetIndex;
    if (position < 0)
        position = positionIn (presetList, getLoadedPresetName());
    if (position < 0)
        position = positionIn (presetList, fallbackName);

    // From the neighbour in the given direction on, the first preset whose file exists, wrapping.
    const auto start = position + direction;
    for (int step = 0; step < count; ++step)
    {
        const auto index = ((start + direction * step) % count + count) % count;
        if (findPresetFile (getName(), presetList[index]).existsAsFile())
        {
            currentPresetIndex = index;
            loadPreset (presetList[index], true);
            return;
        }
    }
}

juce::ValueTree InternalPlugin::readPresetFile (const juce::File& file)
{
    // A file that does not parse is reported by the caller and kept, never deleted.
    const auto xml = juce::parseXML (file);
    if (xml == nullptr || xml->getNumAttributes() == 0)
        return {};
    return juce::ValueTree::fromXml (*xml);
}

void InternalPlugin::resetPresetMeta()
{
    const juce::ScopedLock sl (treeLock);
    metaTree.removeListener (this);
    loadedState.removeListener (this);
    metaTree = juce::ValueTree ("meta");
    loadedState = juce::ValueTree ("state");
    deferredMeta = {};
    metaTree.addListener (this);
    loadedState.addListener (this);
}

void InternalPlugin::savePreset()
{
    if (isBusyLoading())
        return;

    const juce::ScopedLock sl (loadLock);

    juce::ValueTree preset ("Preset");
    preset.copyPropertiesFrom (copyEffectiveMeta(), nullptr);
    preset.removeProperty ("state", nullptr);
    preset.setProperty ("product_name", getName(), nullptr);
    preset.setProperty ("product_version", juce::String (getVersion(), 2), nullptr);
    SaveStateNode (preset);

    auto name = preset.getProperty ("name").toString();
    if (name.isEmpty())
        name = preset.getProperty ("preset_name").toString();
    name = juce::File::createLegalFileName (name).trim();
    if (name.isEmpty() || name == "." || name == "..")
        return;

    const auto folder = userPresetsFolder().getChildFile (juce::File::createLegalFileName (getName())).getChildFile ("User");
    const auto target = folder.getChildFile (name + ".fx");
    if (! target.isAChildOf (userPresetsFolder()))
        return;

    folder.createDirectory();
    if (auto xml = preset.createXml())
        xml->writeTo (target);

    {
        const juce::ScopedLock treeSl (treeLock);
        referenceState = loadedState.createCopy();
    }
    sendChangeMessage();
}

void InternalPlugin::startContentRescan (int mode)
{
    if (contentRescanner == nullptr)
        contentRescanner = std::make_unique<Preset_Scanner> (*this);

    if (contentRescanner->isThreadRunning())
        stopThreadWithoutKilling (*contentRescanner, 10000);
    if (contentRescanner->isThreadRunning())
        return;

    contentRescanner->mode = mode;
    contentRescanner->startThread (juce::Thread::Priority::low);
}

juce::String InternalPlugin::getPresetDisplayName()
{
    return getLoadedPresetName();
}

void InternalPlugin::reloadCurrentPreset()
{
    const auto name = getLoadedPresetName();
    if (name.isNotEmpty())
        loadPreset (name, true);
}

void InternalPlugin::handleWebResponse() {}

void InternalPlugin::updateUserInfo (bool) {}

#pragma once

#include "engine/InternalPlugin.h"
#include "engine/MySharedData.h"
#include "engine/SharedConstants.h"

#include <JuceHeader.h>

#include <utility>
#include <vector>

namespace quenvar::test
{
/** Properties of a preset fixture, in order. */
using PresetProperties = std::vector<std::pair<juce::String, juce::String>>;

/** Whether a preset fixture carries a state node. */
enum class FixtureState
{
    none,
    included
};

/** Writes a preset file for the test module: root "Preset" with "name", "product_name" and the
    extra attributes, an empty "asset" and, with `FixtureState::included`, a "TestModule" state
    node. Its modification time is set to `modified` (now when null). */
inline juce::File writePresetFixture (const juce::File& file, const juce::String& name,
                                      const PresetProperties& extra = {}, FixtureState state = FixtureState::included,
                                      juce::Time modified = {})
{
    juce::ValueTree preset ("Preset");
    preset.setProperty ("name", name, nullptr);
    preset.setProperty ("product_name", "TestModule", nullptr);
    for (const auto& [key, value] : extra)
        preset.setProperty (key, value, nullptr);
    preset.appendChild (juce::ValueTree ("asset"), nullptr);
    if (state == FixtureState::included)
        preset.appendChild (juce::ValueTree ("TestModule").setProperty ("level", 1, nullptr), nullptr);

    file.getParentDirectory().createDirectory();
    preset.createXml()->writeTo (file);
    file.setLastModificationTime (modified == juce::Time() ? juce::Time::getCurrentTime() : modified);
    return file;
}

/** The user preset folder of the test module, or one of its packs. */
inline juce::File testModulePresets (const juce::String& pack = {})
{
    const auto folder = userPresetsFolder().getChildFile ("TestModule");
    return pack.isEmpty() ? folder : folder.getChildFile (pack);
}

/** Turns developer mode on for the process's shared data (nobody signed in, and the signed-out
    placeholder listed as administrator). */
inline void setDeveloperMode (InternalPlugin& module, bool on)
{
    auto service = module.getSharedDataRef().getSettings (MySharedData::serviceSettingsName);
    service.setProperty (MySharedData::administratorAccountsKey, on ? MySharedData::loggedOutEmail : "", nullptr);
}

/** Every file below a folder, as paths relative to it, sorted. */
inline juce::StringArray listFilesBelow (const juce::File& folder)
{
    juce::StringArray paths;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        paths.add (entry.getFile().getRelativePathFrom (folder));
    paths.sort (false);
    return paths;
}
} // namespace quenvar::test

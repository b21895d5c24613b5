#pragma once

#include <JuceHeader.h>

/** The preset file (name + ".fx") of a module's preset, searched recursively in the module's
    user preset folder and then in its machine-wide one, the display form of the name first and
    then the name as given. The name is matched literally (wildcard characters are escaped) and
    must be a plain file name. A file that does not exist when nothing is found. Changes nothing. */
[[nodiscard]] juce::File findPresetFile (const juce::String& pluginName, const juce::String& presetName);

/** A title made of a file name or identifier: "my_preset" gives "My Preset", "deepBass" gives
    "Deep Bass". */
[[nodiscard]] juce::String toDisplayName (const juce::String& text);

/** One safe file-name component made of a name from outside (a reply, an archive, a user): no
    separators, not made of dots alone, no control characters, trimmed. May be empty. */
[[nodiscard]] juce::String safePathComponent (const juce::String& text);

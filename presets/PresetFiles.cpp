#include "presets/PresetFiles.h"

#include "engine/SharedConstants.h"

namespace
{
/** One safe path component: no separators, no "..", no control characters. */
juce::String safeComponent (const juce::String& text)
{
    auto s = text.removeCharacters ("/\\:").trim();
    juce::String clean;
    for (auto c : s)
        if (c >= 32)
            clean += juce::String::charToString (c);
    return clean == "." || clean == ".." ? juce::String() : clean;
}

juce::File newestMatch (const juce::File& folder, const juce::String& fileName)
{
    if (fileName.isEmpty() || ! folder.isDirectory())
        return {};

    juce::File best;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.fx", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        if (! file.getFileName().equalsIgnoreCase (fileName) || ! file.isAChildOf (folder))
            continue;
        if (best == juce::File() || file.getLastModificationTime() > best.getLastModificationTime())
            best = file;
    }
    return best;
}
} // namespace

juce::String safePathComponent (const juce::String& text)
{
    // A name of dots alone is no name: directory listings skip it, so nothing would find it again.
    const auto name = safeComponent (text);
    return name.containsOnly (".") ? juce::String() : name;
}

juce::String toDisplayName (const juce::String& text)
{
    juce::String result;
    bool newWord = true;
    juce::juce_wchar previous = 0;

    for (auto c : text)
    {
        if (juce::CharacterFunctions::isWhitespace (c) || c == '_')
        {
            newWord = true;
            previous = c;
            continue;
        }

        const auto startsWord = newWord || (juce::CharacterFunctions::isUpperCase (c) && juce::CharacterFunctions::isLowerCase (previous));
        if (startsWord)
        {
            if (result.isNotEmpty() && ! result.endsWithChar (' '))
                result += " ";
            else if (result.isEmpty() && previous != 0)
                result += " ";
            result += juce::String::charToString (juce::CharacterFunctions::toUpperCase (c));
        }
        else
        {
            result += juce::String::charToString (c);
        }

        newWord = false;
        previous = c;
    }
    return result;
}

juce::File findPresetFile (const juce::String& pluginName, const juce::String& presetName)
{
    const auto module = safeComponent (pluginName);
    if (module.isEmpty())
        return {};

    for (const auto& name : { toDisplayName (presetName), presetName })
    {
        const auto fileName = safeComponent (name);
        if (fileName.isEmpty())
            continue;

        for (const auto& root : { userPresetsFolder(), machinePresetsFolder() })
        {
            const auto found = newestMatch (root.getChildFile (module), fileName + ".fx");
            if (found.existsAsFile())
                return found;
        }
    }
    return {};
}

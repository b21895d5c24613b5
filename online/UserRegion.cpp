#include "online/UserRegion.h"

#include <cstdlib>

namespace
{
bool isAsciiLetters (const juce::String& text, int minLength, int maxLength)
{
    if (text.length() < minLength || text.length() > maxLength)
        return false;
    for (auto c : text)
        if (! ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}
} // namespace

juce::String regionTextForLocale (const char* lcAll, const char* lcMessages, const char* lang)
{
    // The C library's order: LC_ALL overrides the category, which overrides LANG; an empty
    // value counts as unset.
    juce::String name;
    for (const auto* value : { lcAll, lcMessages, lang })
        if (value != nullptr && *value != 0)
        {
            name = juce::String::fromUTF8 (value);
            break;
        }

    // language[_territory][.codeset][@modifier]
    const auto base = name.upToFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf ("@", false, false);
    const auto language = base.upToFirstOccurrenceOf ("_", false, false);
    const auto territory = base.fromFirstOccurrenceOf ("_", false, false);

    // "C", "POSIX" and names that are no locale at all hold no language.
    if (! isAsciiLetters (language, 2, 3))
        return "US en-US";

    if (! isAsciiLetters (territory, 2, 2))
        return "US " + language.toLowerCase();

    const auto country = territory.toUpperCase();
    return country + " " + language.toLowerCase() + "-" + country;
}

juce::String userRegionText()
{
    return regionTextForLocale (std::getenv ("LC_ALL"), std::getenv ("LC_MESSAGES"), std::getenv ("LANG"));
}

#pragma once

#include <JuceHeader.h>

/** The usage session's region text: the user's two-letter country code, a space and the user's
    display language tag ("DE de-DE"), taken from the locale named by the first of LC_ALL,
    LC_MESSAGES and LANG that is set and not empty, as the C library would choose it. A locale
    without a country gives "US" and the language alone ("fr": "US fr"); the C or POSIX locale,
    none at all, or a name that holds no language gives "US en-US". Any thread. */
[[nodiscard]] juce::String userRegionText();

/** The same for the three variables' values given (null or empty: not set). */
[[nodiscard]] juce::String regionTextForLocale (const char* lcAll, const char* lcMessages, const char* lang);

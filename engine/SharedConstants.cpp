/*
 * Resolves the program's data folders and files from two roots. Each root comes from an
 * environment variable when that is set and not empty, and otherwise from a platform
 * application-data folder. Every folder function asks for its root again on each call, so nothing
 * is cached. The file also defines the shared extension lists and two parameter ranges: a
 * mel-scaled frequency range whose two converters undo each other, and a 0..1 switch range that
 * snaps through buttonSnap.
 */
#include "engine/SharedConstants.h"

#include <cmath>
#include <cstdlib>

namespace
{
// An unset or empty variable falls back to the platform location plus the two fixed folder names
// below it; a path from the variable is used as given, with nothing appended.
juce::File rootFrom (const char* variable, juce::File::SpecialLocationType location)
{
    if (const char* value = std::getenv (variable); value != nullptr && *value != 0)
        return juce::File (juce::String::fromUTF8 (value));

    return juce::File::getSpecialLocation (location)
        .getChildFile ("Application Support")
        .getChildFile ("Morvane Software");
}

// Mel positions of 20 Hz, 800 Hz and 20000 Hz, and the skew that puts 800 Hz at mid-travel.
const double melMin = 2595.0 * std::log10 (1.0285714285714285);
const double melMax = 2595.0 * std::log10 (29.571428571428573);
const double melMid = 2595.0 * std::log10 (2.142857142857143);
// The exponent p that makes ((melMid - melMin) / (melMax - melMin)) to the power p equal 0.5, so
// 800 Hz lands at mid-travel; it is worked out partly in float precision.
const double melSkewPower = (double) (std::log (0.5f) / std::log ((float) ((melMid - melMin) / (melMax - melMin))));
} // namespace

juce::File userDataRoot() { return rootFrom ("QUENVAR_USER_DATA_ROOT", juce::File::userApplicationDataDirectory); }
juce::File machineDataRoot() { return rootFrom ("QUENVAR_MACHINE_DATA_ROOT", juce::File::commonApplicationDataDirectory); }

juce::File userDesktopFolder()
{
    if (const char* value = std::getenv ("QUENVAR_DESKTOP_ROOT"); value != nullptr && *value != 0)
        return juce::File (juce::String::fromUTF8 (value));
    return juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
}

juce::File userDownloadsFolder() { return userDataRoot().getChildFile ("Downloads"); }
juce::File apiMediaDownloadsFolder() { return userDownloadsFolder().getChildFile ("API").getChildFile ("Media"); }
juce::File layoutsFolder() { return userDataRoot().getChildFile ("Layouts"); }
juce::File libraryFolder() { return userDataRoot().getChildFile ("Library"); }
juce::File midiMapsFolder() { return userDataRoot().getChildFile ("Midi Maps"); }
juce::File userPresetsFolder() { return userDataRoot().getChildFile ("Presets"); }
juce::File userSampleBanksFolder() { return userDataRoot().getChildFile ("SampleBanks"); }
juce::File userSamplesFolder() { return userDataRoot().getChildFile ("Samples"); }
juce::File settingsFolder() { return userDataRoot().getChildFile ("Settings"); }
juce::File testsFolder() { return userDataRoot().getChildFile ("Tests"); }
juce::File updatesFolder() { return userDataRoot().getChildFile ("Updates"); }

juce::File machineDownloadsFolder() { return machineDataRoot().getChildFile ("Downloads"); }
juce::File machinePresetsFolder() { return machineDataRoot().getChildFile ("Presets"); }
juce::File machineSampleBanksFolder() { return machineDataRoot().getChildFile ("SampleBanks"); }

juce::File crashLogFile() { return userDataRoot().getChildFile ("crashLog"); }
juce::File pluginListFile() { return userDataRoot().getChildFile ("plugins_nonNative.xml"); }
juce::File accountFile() { return settingsFolder().getChildFile ("user"); }

const juce::StringArray audioFileExtensions { ".wav", ".aif", ".aiff", ".flac", ".mp3" };
const juce::StringArray imageFileExtensions { ".jpg", ".jpeg", ".png" };

float convertSpectrumFullRange_Mel (float, float, float normalised) noexcept
{
    // The skew is undone first: at 0.5, x to the power 1/p becomes the mel fraction of 800 Hz, so
    // mel equals melMid and the result is about 800 Hz; 0 and 1 give 20 and 20000 Hz.
    double x = juce::jlimit (0.0, 1.0, (double) normalised);
    if (melSkewPower != 1.0)
        x = std::pow (x, 1.0 / melSkewPower);
    const double mel = (melMax - melMin) * x + melMin;
    return (float) ((std::pow (10.0, mel / 2595.0) - 1.0) * 700.0);
}

float convertSpectrumNormalized_Mel (float, float, float hz) noexcept
{
    const double mel = 2595.0 * std::log10 ((double) hz / 700.0 + 1.0);
    double y = (mel - melMin) / (melMax - melMin);
    // A NaN input, or one at or below -700 Hz where the logarithm has no finite value, gives a
    // non-finite fraction and maps to 0.
    y = std::isfinite (y) ? juce::jlimit (0.0, 1.0, y) : 0.0;
    if (melSkewPower != 1.0)
        y = std::pow (y, melSkewPower);
    return (float) y;
}

float buttonSnap (float, float, float value) noexcept
{
    return value >= 0.5f ? 1.0f : 0.0f;
}

const juce::NormalisableRange<float> melFrequencyRange = [] {
    juce::NormalisableRange<float> range (20.0f, 20000.0f, convertSpectrumFullRange_Mel, convertSpectrumNormalized_Mel);
    // With no snapping function given, values round to 0.1 Hz steps.
    range.interval = 0.1f;
    return range;
}();

const juce::NormalisableRange<float> switchRange = [] {
    return juce::NormalisableRange<float> (0.0f, 1.0f, {}, {}, [unused = 0] (float s, float e, float v) { juce::ignoreUnused (unused); return buttonSnap (s, e, v); });
}();

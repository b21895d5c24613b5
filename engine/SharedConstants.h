#pragma once

#include <JuceHeader.h>

/*  Process-wide constants: the data folders under the user's and the machine's data roots, the
    audio and image file extensions, and the two shared parameter ranges.

    The data roots are resolved every time they are asked for (never at static initialisation),
    so QUENVAR_USER_DATA_ROOT and QUENVAR_MACHINE_DATA_ROOT, when set and not empty, replace the
    platform locations from the moment they are set. Asking for a folder creates nothing on disk. */

/** The user's data root: the user application-data folder / "Application Support" /
    "Morvane Software", or the folder named by QUENVAR_USER_DATA_ROOT. Any thread. */
[[nodiscard]] juce::File userDataRoot();

/** The machine-wide data root: the common application-data folder / "Application Support" /
    "Morvane Software", or the folder named by QUENVAR_MACHINE_DATA_ROOT. May be read-only.
    Any thread. */
[[nodiscard]] juce::File machineDataRoot();

/** The user's desktop (where diagnostic dumps go), or the folder named by QUENVAR_DESKTOP_ROOT
    when that is set and not empty (tests use it to keep the real desktop untouched). Any thread. */
[[nodiscard]] juce::File userDesktopFolder();

/** Folders under the user's data root. */
[[nodiscard]] juce::File userDownloadsFolder();     // "Downloads"
[[nodiscard]] juce::File apiMediaDownloadsFolder(); // "Downloads" / "API" / "Media"
[[nodiscard]] juce::File layoutsFolder();           // "Layouts"
[[nodiscard]] juce::File libraryFolder();           // "Library"
[[nodiscard]] juce::File midiMapsFolder();          // "Midi Maps"
[[nodiscard]] juce::File userPresetsFolder();       // "Presets"
[[nodiscard]] juce::File userSampleBanksFolder();   // "SampleBanks"
[[nodiscard]] juce::File userSamplesFolder();       // "Samples"
[[nodiscard]] juce::File settingsFolder();          // "Settings"
[[nodiscard]] juce::File testsFolder();             // "Tests"
[[nodiscard]] juce::File updatesFolder();           // "Updates"

/** Folders under the machine's data root. */
[[nodiscard]] juce::File machineDownloadsFolder();   // "Downloads"
[[nodiscard]] juce::File machinePresetsFolder();     // "Presets"
[[nodiscard]] juce::File machineSampleBanksFolder(); // "SampleBanks"

/** Files with a fixed place under the user's data root. */
[[nodiscard]] juce::File crashLogFile();   // "crashLog"
[[nodiscard]] juce::File pluginListFile(); // "plugins_nonNative.xml"
[[nodiscard]] juce::File accountFile();    // "Settings" / "user"

/** Audio file extensions, lower case with the dot: ".wav", ".aif", ".aiff", ".flac", ".mp3". */
extern const juce::StringArray audioFileExtensions;

/** Image file extensions, lower case with the dot: ".jpg", ".jpeg", ".png". */
extern const juce::StringArray imageFileExtensions;

/** Maps 0..1 to 20..20000 Hz on the mel scale, skewed so 800 Hz sits at 0.5. The range's start
    and end arguments are not used. Any thread, no allocation. */
[[nodiscard]] float convertSpectrumFullRange_Mel (float start, float end, float normalised) noexcept;

/** Maps Hz to 0..1, the inverse of convertSpectrumFullRange_Mel; below 20 Hz gives 0, above
    20000 Hz gives 1. Any thread, no allocation. */
[[nodiscard]] float convertSpectrumNormalized_Mel (float start, float end, float hz) noexcept;

/** Snaps to 1 at 0.5 and above, else 0. */
[[nodiscard]] float buttonSnap (float start, float end, float value) noexcept;

/** The frequency range of every frequency parameter: 20 to 20000 Hz, interval 0.1, mel mapping
    with 800 Hz at mid-travel. */
extern const juce::NormalisableRange<float> melFrequencyRange;

/** The 0..1 range of switches, snapping to 0 below one half and to 1 from one half. */
extern const juce::NormalisableRange<float> switchRange;

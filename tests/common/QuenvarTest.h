#pragma once

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <functional>

class InternalPlugin;

/** Base fixture of every test: its own temporary user and machine data roots and desktop (through
    QUENVAR_USER_DATA_ROOT, QUENVAR_MACHINE_DATA_ROOT and QUENVAR_DESKTOP_ROOT), a running JUCE message manager on the
    test's thread, and a way to pump the message loop until a condition holds. The roots are in force
    from the fixture's construction to its destruction, so a derived fixture's members use them too. */
class QuenvarTest : public ::testing::Test
{
protected:
    QuenvarTest();
    ~QuenvarTest() override;

    void SetUp() override;
    void TearDown() override;

    /** Runs the message loop until the condition is true or the time-out has passed.
        Returns the condition's last value. Message thread only. */
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

    /** Runs the message loop for the given time. */
    void pumpFor (int milliseconds);

    /** Runs the message loop until a master module has loaded its settings (its first job, on a
        thread that a busy machine may start or finish late) and loads or saves nothing else.
        Until then it runs no modulators, and its settings load reads over any mapping or learned
        value given before. Returns whether that happened within the time-out. */
    bool pumpUntilSettingsLoaded (InternalPlugin& module, int timeoutMs = 5000);

    juce::File userRoot;
    juce::File machineRoot;
    juce::File desktop;

private:
    juce::File scratch;
};

namespace quenvar::test
{
/** Makes a folder and its missing parents; a folder that another process makes at the same
    moment counts as made. False when it cannot be made. */
bool makeFolder (const juce::File& folder);

/** A new empty folder of this process for one test, below "quenvar-tests" in the temporary
    folder (TMPDIR when set); invalid when it cannot be made. Safe to call from many processes
    at once, also when the temporary folder does not exist yet. */
juce::File makeScratchFolder (const juce::String& name);

/** What a test executable run as "--make-scratch-folder <signal file>" does: waits for the
    signal file to appear, makes one scratch folder and returns the process's exit code (0 when
    it was made). */
int runScratchFolderChild (const juce::File& startSignal);

/** Points the home folder (HOME) and the three data roots of the whole process at a scratch folder
    of the process, so that whatever runs outside a test's own folders (a fixture's member built
    before SetUp or destroyed after TearDown, a static, a thread that outlives its test) never reaches
    the user's real data. QuenvarTest switches to its own roots in SetUp and back to these in
    TearDown. Call once at the start of main, before JUCE starts. */
void isolateProcessData();

/** The files written into the process's data roots (and the data folders of its home folder) since
    isolateProcessData, i.e. by code that ran outside a test's own folders; empty when there are
    none. */
juce::StringArray strayProcessData();

/** Removes the process's scratch folder. Call once at the end of main, after JUCE has shut down. */
void endProcessDataIsolation();

/** The option that makes a test executable run `runScratchFolderChild`. */
constexpr const char* scratchFolderChildOption = "--make-scratch-folder";

/** A sine of the given frequency, amplitude 1, in every channel. */
juce::AudioBuffer<float> makeSine (int numChannels, int numSamples, double frequency, double sampleRate);

/** Magnitude spectrum (linear, normalised so a full-scale sine bin reads about 1) of one
        channel, Hann-windowed, using the largest power of two not longer than the signal. */
std::vector<float> magnitudeSpectrum (const float* samples, int numSamples);

/** The temporary files of whole-file writes (TreeFileWriter: saves, downloads, unpacking) at any
    depth below the folder: writes under way, or broken off. */
juce::Array<juce::File> temporaryFilesBelow (const juce::File& folder);

/** True when every sample of the buffer is finite. */
bool allFinite (const juce::AudioBuffer<float>& buffer);

/** The first difference between two trees (types, property names and values, children in
        order), or empty when they match; numbers match within a relative 1e-5, since values
        pass through float conversions on their way through a state. */
juce::String treeDifference (const juce::ValueTree& expected, const juce::ValueTree& actual);
} // namespace quenvar::test

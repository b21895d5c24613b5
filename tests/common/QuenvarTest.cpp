/*
 * Gives each gtest its own scratch folder and runs the helpers the tests share. A QuenvarTest
 * makes "user", "machine" and "desktop" roots in that folder and points the QUENVAR_* variables at
 * them from its constructor to its destructor. When it is destroyed, the variables go back to the
 * process-wide roots that isolateProcessData set up, with HOME moved into the process scratch
 * folder. The process must call isolateProcessData before any test, strayProcessData while the
 * folder still exists, and endProcessDataIsolation last. The other helpers pump the message loop,
 * build and measure audio, compare ValueTrees, keep a lock-guarded list of tolerated assertions
 * and list temporary files.
 */
#include "tests/common/QuenvarTest.h"
#include "tests/common/ToleratedAssertion.h"

#include "engine/InternalPlugin.h"
#include "engine/TreeFileWriter.h"

#include <cerrno>
#include <iostream>
#include <iterator>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>

namespace
{
/** The process's own scratch folder: its home folder and the data roots in force outside tests. */
juce::File processScratch;

// The two arrays run in parallel: variable i names the folder dataRootNames[i] below
// processScratch.
const char* const dataRootVariables[] = { "QUENVAR_USER_DATA_ROOT", "QUENVAR_MACHINE_DATA_ROOT", "QUENVAR_DESKTOP_ROOT" };
const char* const dataRootNames[] = { "user", "machine", "desktop" };
} // namespace

namespace quenvar::test
{
/** Sets the data root variables to the process's own roots (unset before isolateProcessData). */
static void pointAtProcessData()
{
    for (size_t i = 0; i < std::size (dataRootVariables); ++i)
    {
        // An empty processScratch, before isolateProcessData or after endProcessDataIsolation,
        // unsets all three variables instead.
        if (processScratch == juce::File())
            ::unsetenv (dataRootVariables[i]);
        else
            ::setenv (dataRootVariables[i], processScratch.getChildFile (dataRootNames[i]).getFullPathName().toRawUTF8(), 1);
    }
}
} // namespace quenvar::test

QuenvarTest::QuenvarTest()
{
    // Made in the constructor and removed in the destructor, so that the members of a derived
    // fixture (built before its SetUp, destroyed after its TearDown) see the test's own roots too:
    // a shared object whose last holder is such a member writes its files as it goes.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A name such as "Suite.Case" while a test runs, or "test" when no test is current.
    const juce::String name = info != nullptr ? juce::String (info->test_suite_name()) + "." + info->name() : juce::String ("test");

    scratch = quenvar::test::makeScratchFolder (name);
    // If no folder could be made, the roots stay empty and the variables keep their earlier
    // values; SetUp then fails the test.
    if (scratch == juce::File())
        return;
    userRoot = scratch.getChildFile ("user");
    machineRoot = scratch.getChildFile ("machine");
    desktop = scratch.getChildFile ("desktop");
    for (const auto& folder : { userRoot, machineRoot, desktop })
        folder.createDirectory();

    ::setenv ("QUENVAR_USER_DATA_ROOT", userRoot.getFullPathName().toRawUTF8(), 1);
    ::setenv ("QUENVAR_MACHINE_DATA_ROOT", machineRoot.getFullPathName().toRawUTF8(), 1);
    ::setenv ("QUENVAR_DESKTOP_ROOT", desktop.getFullPathName().toRawUTF8(), 1);
}

QuenvarTest::~QuenvarTest()
{
    // The variables go back to the process roots first, so anything still writing afterwards lands
    // there and not in the folder removed next.
    quenvar::test::pointAtProcessData();
    if (scratch.exists())
        scratch.deleteRecursively();
}

void QuenvarTest::SetUp()
{
    // A fatal failure here makes gtest skip the test body.
    ASSERT_NE (scratch, juce::File()) << "no scratch folder for the test";
    for (const auto& folder : { userRoot, machineRoot, desktop })
        ASSERT_TRUE (folder.isDirectory()) << folder.getFullPathName();
}

void QuenvarTest::TearDown() {}

bool QuenvarTest::pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    auto* mm = juce::MessageManager::getInstance();
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        // Once time is up the condition is checked once more, so one that came true in the last
        // dispatch slice still counts.
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return condition();
        // Events are dispatched in slices of 5 ms between checks.
        mm->runDispatchLoopUntil (5);
    }
    return true;
}

void QuenvarTest::pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool QuenvarTest::pumpUntilSettingsLoaded (InternalPlugin& module, int timeoutMs)
{
    // Settings count as loaded once the tree has "pluginName" and no load or save is still in
    // progress.
    return pumpUntil ([&module] { return module.getSettingsNode().hasProperty ("pluginName") && ! module.isLoadingOrSaving(); },
                      timeoutMs);
}

namespace quenvar::test
{
bool makeFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return true;

    const auto parent = folder.getParentDirectory();
    // Missing parents are made first by recursion; reaching the filesystem root without finding a
    // folder stops it with false.
    if (parent == folder || ! makeFolder (parent))
        return false;

    // Test processes run side by side and make the same parents: one that another process made
    // in the meantime is as good as one made here.
    return ::mkdir (folder.getFullPathName().toRawUTF8(), 0777) == 0 || (errno == EEXIST && folder.isDirectory());
}

juce::File makeScratchFolder (const juce::String& name)
{
    // One folder per process (its id in the name), so that no two processes ever share one,
    // under the temporary folder the environment names (TMPDIR), which need not exist yet.
    const auto parent = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quenvar-tests");
    // Characters outside the set are dropped, so "Suite/Case 1" becomes "SuiteCase1-" followed by
    // the process id.
    const auto stem = name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.") + "-"
                      + juce::String ((int) ::getpid());
    if (! makeFolder (parent))
        return {};

    // When a child of that stem already exists, a number is added to the name, so two tests of one
    // name in one process still get separate folders.
    const auto folder = parent.getNonexistentChildFile (stem, {}, false);
    return makeFolder (folder) ? folder : juce::File();
}

void isolateProcessData()
{
    processScratch = makeScratchFolder ("process");
    if (processScratch == juce::File())
    {
        std::cerr << "No scratch folder for the process: the tests stop rather than touch the user's data" << std::endl;
        // The process exits with code 2 rather than run with HOME and the data roots left on the
        // real user folders.
        std::exit (2);
    }
    const auto home = processScratch.getChildFile ("home");
    makeFolder (home);
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    // With these unset, libraries that follow the XDG rules fall back to paths under the new HOME.
    for (const auto* variable : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        ::unsetenv (variable);
    pointAtProcessData();
}

juce::StringArray strayProcessData()
{
    juce::StringArray written;
    if (processScratch == juce::File())
        return written;

    // The home folder's own caches (fonts, settings of the desktop libraries) are not ours.
    const auto home = processScratch.getChildFile ("home");
    // A root that is a file is listed itself; a root that does not exist adds nothing; every file
    // and folder below a root is listed.
    for (const auto& root : { processScratch.getChildFile ("user"), processScratch.getChildFile ("machine"),
                              processScratch.getChildFile ("desktop"), home.getChildFile (".config/Application Support"),
                              home.getChildFile ("Desktop") })
    {
        if (root.existsAsFile())
            written.add (root.getFullPathName());
        for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
            written.add (entry.getFile().getFullPathName());
    }
    return written;
}

void endProcessDataIsolation()
{
    if (processScratch != juce::File())
        processScratch.deleteRecursively();
    processScratch = juce::File();
}

int runScratchFolderChild (const juce::File& startSignal)
{
    // Every child waits for the same signal, so that they all make their folders at one moment.
    for (int waitedMs = 0; ! startSignal.exists(); waitedMs += 1)
    {
        if (waitedMs > 20000)
            return 2;
        juce::Thread::sleep (1);
    }
    const auto folder = makeScratchFolder ("child");
    return folder != juce::File() && folder.isDirectory() ? 0 : 1;
}

juce::AudioBuffer<float> makeSine (int numChannels, int numSamples, double frequency, double sampleRate)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        // Every channel gets the same sample, so channels can be compared with one another.
        const auto v = (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.setSample (ch, i, v);
    }
    return buffer;
}

std::vector<float> magnitudeSpectrum (const float* samples, int numSamples)
{
    int order = 0;
    // The order chosen is the largest one whose size fits the input: 1000 samples give order 9,
    // size 512, and only the first 512 samples are read.
    while ((2 << order) <= numSamples)
        ++order;
    const int size = 1 << order;

    juce::dsp::FFT fft (order);
    // The frequency-only transform works in place and needs room for twice the transform size.
    std::vector<float> data ((size_t) size * 2, 0.0f);
    double windowSum = 0.0;
    for (int i = 0; i < size; ++i)
    {
        // A Hann window. Dividing 2·|X| by the window's sum makes a sine of amplitude A peak close
        // to A in its bin.
        const auto w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / size);
        windowSum += w;
        data[(size_t) i] = (float) (samples[i] * w);
    }
    fft.performFrequencyOnlyForwardTransform (data.data());

    // Only bins 0 to size/2 − 1 are kept, from DC up to just below the Nyquist frequency.
    std::vector<float> magnitudes ((size_t) size / 2);
    for (size_t i = 0; i < magnitudes.size(); ++i)
        magnitudes[i] = (float) (2.0 * data[i] / windowSum);
    return magnitudes;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

juce::String treeDifference (const juce::ValueTree& expected, const juce::ValueTree& actual)
{
    // The first difference found comes back as a path, such as "Root/Child.gain: 0.5, expected 1";
    // an empty string means the trees match.
    const auto path = expected.getType().toString();
    if (expected.getType() != actual.getType())
        return path + ": type " + actual.getType().toString();
    if (expected.getNumProperties() != actual.getNumProperties())
        return path + ": " + juce::String (actual.getNumProperties()) + " properties, expected " + juce::String (expected.getNumProperties());

    for (int i = 0; i < expected.getNumProperties(); ++i)
    {
        const auto name = expected.getPropertyName (i);
        if (! actual.hasProperty (name))
            return path + ": no " + name.toString();
        const auto& a = expected.getProperty (name);
        const auto& b = actual.getProperty (name);
        const auto isNumber = [] (const juce::var& v) { return v.isDouble() || v.isInt() || v.isInt64(); };
        if (isNumber (a) && isNumber (b))
        {
            const auto x = (double) a, y = (double) b;
            // Numbers of any type are compared with a tolerance relative to the expected value,
            // and absolute below magnitude 1: an expected 1000 allows 0.01, an expected 0.2 allows
            // 0.00001.
            if (std::abs (x - y) > 1.0e-5 * juce::jmax (1.0, std::abs (x)))
                return path + "." + name.toString() + ": " + b.toString() + ", expected " + a.toString();
        }
        else if (a != b)
        {
            return path + "." + name.toString() + ": " + b.toString() + ", expected " + a.toString();
        }
    }

    if (expected.getNumChildren() != actual.getNumChildren())
        return path + ": " + juce::String (actual.getNumChildren()) + " children, expected " + juce::String (expected.getNumChildren());
    // Children are compared by index, so the same children in another order count as a difference.
    for (int i = 0; i < expected.getNumChildren(); ++i)
        if (const auto difference = treeDifference (expected.getChild (i), actual.getChild (i)); difference.isNotEmpty())
            return path + "/" + difference;
    return {};
}
namespace
{
// Every read or write of tolerated goes under this lock.
std::mutex toleratedLock;
juce::StringArray tolerated;
} // namespace

ScopedToleratedAssertion::ScopedToleratedAssertion (juce::String where) : location (std::move (where))
{
    const std::lock_guard<std::mutex> lock (toleratedLock);
    tolerated.add (location);
}

ScopedToleratedAssertion::~ScopedToleratedAssertion()
{
    const std::lock_guard<std::mutex> lock (toleratedLock);
    // Only one matching entry is removed, so nested scopes for one location each take back only
    // their own.
    tolerated.remove (tolerated.indexOf (location));
}

bool isToleratedAssertion (const juce::String& message)
{
    const std::lock_guard<std::mutex> lock (toleratedLock);
    // A message counts as tolerated when it contains any registered location as a substring.
    for (const auto& location : tolerated)
        if (message.contains (location))
            return true;
    return false;
}

juce::Array<juce::File> temporaryFilesBelow (const juce::File& folder)
{
    juce::Array<juce::File> found;
    // The search goes through all subfolders and keeps only the files that
    // TreeFileWriter::isTemporaryFile accepts.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        if (TreeFileWriter::isTemporaryFile (entry.getFile()))
            found.add (entry.getFile());
    return found;
}
} // namespace quenvar::test

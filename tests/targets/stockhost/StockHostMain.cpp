// The main of the tests that host the built VST3 bundle as a host built on JUCE's modules as
// installed does (none of the tree's patches: see quenvar_stock_host_juce). The framework's own
// test helpers are not at hand here (they link the library), so the process keeps its data in a
// scratch folder of its own and fails a test on a JUCE assertion of the host's side itself.
#include "tests/common/TestDisplay.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace
{
/** Turns every JUCE assertion of the host's framework (logged in test builds) into a failure of
    the running test, except the one JUCE's VST3 hosting makes when a plug-in tells it of a new
    latency from a thread of its own: the plug-in's widener does that from its message thread,
    JUCE copes, and a host built on it logs the same. */
class AssertionsFail final : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        if (message.startsWith ("JUCE Assertion failure") && ! message.contains ("juce_VST3PluginFormat.cpp:3635"))
            ADD_FAILURE() << message;
        else
            std::cerr << message << std::endl;
    }
};

/** The process's home folder and data roots, below "quenvar-tests" in the temporary folder,
    removed when the process ends: no test reaches the user's own data. */
juce::File isolateProcessData()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("quenvar-tests")
                            .getNonexistentChildFile ("stock-host-" + juce::String ((int) ::getpid()), {}, false);
    for (const auto* name : { "home", "user", "machine", "desktop" })
        if (! folder.getChildFile (name).createDirectory())
            return {};
    ::setenv ("HOME", folder.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
    for (const auto* variable : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        ::unsetenv (variable);
    ::setenv ("QUENVAR_USER_DATA_ROOT", folder.getChildFile ("user").getFullPathName().toRawUTF8(), 1);
    ::setenv ("QUENVAR_MACHINE_DATA_ROOT", folder.getChildFile ("machine").getFullPathName().toRawUTF8(), 1);
    ::setenv ("QUENVAR_DESKTOP_ROOT", folder.getChildFile ("desktop").getFullPathName().toRawUTF8(), 1);
    return folder;
}
} // namespace

int main (int argc, char** argv)
{
    std::signal (SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest (&argc, argv);

    const auto scratch = isolateProcessData();
    if (scratch == juce::File())
    {
        std::cerr << "No scratch folder for the process: the tests stop rather than touch the user's data" << std::endl;
        return 2;
    }
    quenvar::test::prepareTestDisplay (! ::testing::GTEST_FLAG (list_tests));

    AssertionsFail logger;
    juce::Logger::setCurrentLogger (&logger);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    juce::Logger::setCurrentLogger (nullptr);
    quenvar::test::releaseTestDisplay();
    scratch.deleteRecursively();
    return result;
}

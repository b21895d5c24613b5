// The "Available Plugins" window, opened through the shared data's "Manage Plugins" command,
// and its end with the program or the last effect.
#include "engine/MySharedData.h"
#include "engine/SharedConstants.h"
#include "standalone/MV_PluginStandaloneApp.h"
#include "standalone/PluginListWindow.h"
#include "tests/common/ProgramTestSupport.h"
#include "tests/common/QuenvarTest.h"
#include "tests/engine/TestModule.h"

#include <functional>

namespace
{
// Walks every top-level component on the desktop and keeps only the plug-in list windows, in the
// desktop's own order, so the count says how many list windows are open now.
juce::Array<PluginListWindow*> openListWindows()
{
    juce::Array<PluginListWindow*> windows;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* window = dynamic_cast<PluginListWindow*> (juce::Desktop::getInstance().getComponent (i)))
            windows.add (window);
    return windows;
}

// Builds a made-up VST3 entry from a name alone: for example "Brightline Delay" gets the path
// "/usr/lib/vst3/Brightline Delay.vst3" and the name's hash as its id, so the two entries added
// below differ in path.
juce::PluginDescription describe (const juce::String& name, const juce::String& maker)
{
    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = name;
    d.manufacturerName = maker;
    d.pluginFormatName = "VST3";
    d.category = "Fx";
    d.version = "1.2.0";
    d.fileOrIdentifier = "/usr/lib/vst3/" + name + ".vst3";
    d.uniqueId = name.hashCode();
    d.numInputChannels = d.numOutputChannels = 2;
    return d;
}

/** How many native windows (peers) the process makes while `action` runs: the framework numbers
    every peer it makes, so two probe windows around the action tell. */
int windowsMadeDuring (const std::function<void()>& action)
{
    // The probe is a local component, so its native window goes away when the lambda returns; only
    // the peer's number is kept.
    const auto probeNumber = [] {
        juce::Component probe;
        probe.setSize (10, 10);
        probe.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        return (int) probe.getPeer()->getUniqueID();
    };
    const auto before = probeNumber();
    action();
    // The formula takes peer numbers to step by two per peer: with one window made, the probes get
    // n and n + 4, and 4 / 2 - 1 gives 1, the second probe itself being taken off.
    return (probeNumber() - before) / 2 - 1;
}
} // namespace

class PluginListWindowTest : public QuenvarTest
{
};

TEST_F (PluginListWindowTest, ManagePluginsOpensOneMoreWindowEachTimeAndClosingKeepsTheList)
{
    // Opening windows needs a display, so without one the test is skipped rather than failed.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";

    auto shared = getSharedData();
    auto& list = shared->getPluginList();
    list.addType (describe ("Brightline Delay", "Northwall Audio"));
    list.addType (describe ("Copperplate Reverb", "Slate & Wire"));
    list.addToBlacklist ("/usr/lib/vst3/Broken.vst3");

    auto* commands = shared->getCommandManager();
    ASSERT_NE (commands, nullptr);
    // A first window is opened before measuring, so the measured second call shows that another
    // window is added, not that the open one is reused or rebuilt.
    ASSERT_TRUE (commands->invokeDirectly (MySharedData::managePluginsCommand, false));
    // Each window is made once: one remade on screen flashes, and its first native window is
    // gone while the display still reports on it.
    bool invoked = false;
    const auto made = windowsMadeDuring ([&] { invoked = commands->invokeDirectly (MySharedData::managePluginsCommand, false); });
    ASSERT_TRUE (invoked);
    EXPECT_EQ (made, 1);
    pumpFor (300);

    // Two windows are expected: the one from the first call and the one from the measured call.
    auto windows = openListWindows();
    ASSERT_EQ (windows.size(), 2);
    auto* window = windows.getFirst();
    EXPECT_EQ (window->getName(), "Available Plugins");
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->isAlwaysOnTop());
    EXPECT_NE (dynamic_cast<juce::PluginListComponent*> (window->getContentComponent()), nullptr);

    // The old screenshot is deleted first, so a failed write cannot leave an earlier image looking
    // current.
    const auto shot = window->createComponentSnapshot (window->getLocalBounds());
    const auto shotFile = juce::File (QUENVAR_BUILD_DIR).getChildFile ("screenshots/plugin-list-window.png");
    shotFile.getParentDirectory().createDirectory();
    shotFile.deleteFile();
    {
        juce::FileOutputStream out (shotFile);
        ASSERT_TRUE (out.openedOk());
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (shot, out));
    }

    // At the window's own size every shown column lies inside the table, the manufacturer's
    // with room for its title.
    auto& table = dynamic_cast<juce::PluginListComponent*> (window->getContentComponent())->getTableListBox();
    auto& header = table.getHeader();
    EXPECT_LE (header.getTotalWidth(), table.getVisibleContentWidth());
    int manufacturer = 0;
    for (int i = 0; i < header.getNumColumns (true); ++i)
        if (header.getColumnName (header.getColumnIdOfIndex (i, true)) == "Manufacturer")
            manufacturer = header.getColumnIdOfIndex (i, true);
    ASSERT_NE (manufacturer, 0) << "the manufacturer column is shown";
    // The column must hold the title's width in the header's 13-point italic font with 8 pixels to
    // spare.
    EXPECT_GE ((float) header.getColumnWidth (manufacturer) - 8.0f,
               juce::Font (13.0f, juce::Font::italic).getStringWidthFloat ("Manufacturer"));

    // Closing the windows must not touch the list itself: both types stay in memory and in the
    // saved file.
    for (auto* open : windows)
        open->closeButtonPressed();
    pumpFor (100);
    EXPECT_TRUE (openListWindows().isEmpty());

    EXPECT_EQ (list.getNumTypes(), 2);
    // The list file may appear only after work on the message thread, so the loop keeps pumping
    // until it exists before reading it.
    ASSERT_TRUE (pumpUntil ([] { return pluginListFile().existsAsFile(); }));
    juce::KnownPluginList reread;
    reread.recreateFromXml (*juce::parseXML (pluginListFile()));
    EXPECT_EQ (reread.getNumTypes(), 2);
    EXPECT_TRUE (reread.getBlacklistedFiles().contains ("/usr/lib/vst3/Broken.vst3"));
}

TEST_F (PluginListWindowTest, ListWindowsCloseWhenTheLastEffectGoes)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";

    // Two effects run at once; the window should outlive the first one and close only with the
    // second.
    auto first = std::make_unique<quenvar::test::TestModule>();
    auto second = std::make_unique<quenvar::test::TestModule>();
    auto* commands = getSharedData()->getCommandManager();
    ASSERT_NE (commands, nullptr);
    ASSERT_TRUE (commands->invokeDirectly (MySharedData::managePluginsCommand, false));
    pumpFor (100);
    ASSERT_EQ (openListWindows().size(), 1);

    first.reset();
    EXPECT_EQ (openListWindows().size(), 1) << "another effect still runs";

    // The last effect goes, as when a host unloads the plug-in: no list window outlives it.
    second.reset();
    // Both the desktop and the window's own open count must be empty, so no hidden window is left
    // behind.
    EXPECT_TRUE (openListWindows().isEmpty());
    EXPECT_EQ (PluginListWindow::getNumOpen(), 0);
}

TEST_F (PluginListWindowTest, ListWindowsCloseWhenTheProgramQuits)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";

    const quenvar::test::NoAudioServer noAudioServer;

    // The program's application object, run in this process as the framework would run it.
    const auto previousFactory = juce::JUCEApplicationBase::createInstance;
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    {
        // Built directly here rather than through the framework, then started with no command
        // line.
        auto app = std::make_unique<MV_PluginStandaloneApp>();
        app->initialise ({});
        auto* commands = getSharedData()->getCommandManager();
        ASSERT_NE (commands, nullptr);
        // Windows left by earlier tests may still be counted, so only one more than before is
        // required.
        const auto before = openListWindows().size();
        ASSERT_TRUE (commands->invokeDirectly (MySharedData::managePluginsCommand, false));
        pumpFor (100);
        ASSERT_EQ (openListWindows().size(), before + 1);

        // Shutdown alone must close the list windows; this is checked before the application
        // object is destroyed.
        app->shutdown();
        EXPECT_TRUE (openListWindows().isEmpty()) << "the program has quit";
        app.reset();
    }
    juce::JUCEApplicationBase::createInstance = previousFactory;
    // Pumping lets messages queued during shutdown run before the next test starts.
    pumpFor (50);
}

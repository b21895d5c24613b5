// The "Available Plugins" window, opened through the shared data's "Manage Plugins" command.
#include "engine/MySharedData.h"
#include "engine/SharedConstants.h"
#include "standalone/PluginListWindow.h"
#include "tests/common/QuenvarTest.h"

namespace
{
juce::Array<PluginListWindow*> openListWindows()
{
    juce::Array<PluginListWindow*> windows;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* window = dynamic_cast<PluginListWindow*> (juce::Desktop::getInstance().getComponent (i)))
            windows.add (window);
    return windows;
}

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
} // namespace

class PluginListWindowTest : public QuenvarTest {};

TEST_F (PluginListWindowTest, ManagePluginsOpensOneMoreWindowEachTimeAndClosingKeepsTheList)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";

    auto shared = getSharedData();
    auto& list = shared->getPluginList();
    list.addType (describe ("Brightline Delay", "Northwall Audio"));
    list.addType (describe ("Copperplate Reverb", "Slate & Wire"));
    list.addToBlacklist ("/usr/lib/vst3/Broken.vst3");

    auto* commands = shared->getCommandManager();
    ASSERT_NE (commands, nullptr);
    ASSERT_TRUE (commands->invokeDirectly (MySharedData::managePluginsCommand, false));
    ASSERT_TRUE (commands->invokeDirectly (MySharedData::managePluginsCommand, false));
    pumpFor (300);

    auto windows = openListWindows();
    ASSERT_EQ (windows.size(), 2);
    auto* window = windows.getFirst();
    EXPECT_EQ (window->getName(), "Available Plugins");
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->isAlwaysOnTop());
    EXPECT_NE (dynamic_cast<juce::PluginListComponent*> (window->getContentComponent()), nullptr);

    const auto shot = window->createComponentSnapshot (window->getLocalBounds());
    const auto shotFile = juce::File (QUENVAR_BUILD_DIR).getChildFile ("screenshots/plugin-list-window.png");
    shotFile.getParentDirectory().createDirectory();
    shotFile.deleteFile();
    {
        juce::FileOutputStream out (shotFile);
        ASSERT_TRUE (out.openedOk());
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (shot, out));
    }

    for (auto* open : windows)
        open->closeButtonPressed();
    pumpFor (100);
    EXPECT_TRUE (openListWindows().isEmpty());

    EXPECT_EQ (list.getNumTypes(), 2);
    ASSERT_TRUE (pumpUntil ([] { return pluginListFile().existsAsFile(); }));
    juce::KnownPluginList reread;
    reread.recreateFromXml (*juce::parseXML (pluginListFile()));
    EXPECT_EQ (reread.getNumTypes(), 2);
    EXPECT_TRUE (reread.getBlacklistedFiles().contains ("/usr/lib/vst3/Broken.vst3"));
}

#pragma once

#include "engine/SharedConstants.h"
#include "online/JsonToJuceReader.h"
#include "presets/LibraryManager.h"
#include "presets/PresetBrowserLayout.h"
#include "presets/PresetSearcher.h"
#include "presets/SearchLayout.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/UiTestSupport.h"
#include "tests/engine/TestModule.h"
#include "tests/online/WebServiceTest.h"
#include "tests/presets/LibraryTestSupport.h"
#include "tests/presets/PresetTestSupport.h"
#include "ui/StyleColourIds.h"

#include <memory>
#include <vector>

namespace quenvar::test
{
/** A test module under another product name (its browser searches for that product). */
class NamedModule : public TestModule
{
public:
    explicit NamedModule (juce::String productName) : name (std::move (productName)) {}
    ~NamedModule() override { stopThreads(); }
    const juce::String getName() const override { return name; }

private:
    juce::String name;
};

/** The preset browser on the desktop against the stand-in web service, with the master test
    module's local preset index in the content library. */
class BrowserTest : public WebServiceTest
{
protected:
    void SetUp() override
    {
        WebServiceTest::SetUp();
        library = shared->getLibraryManager();
        ASSERT_NE (library, nullptr);
        ASSERT_TRUE (pumpUntil ([this] { return library->isLoaded(); }, 5000));
        module = std::make_unique<NamedModule> ("TestModule");
        module->setAsMasterProcessor (true);
    }

    void TearDown() override
    {
        windows.clear();
        browsers.clear();
        pumpFor (30);
        module.reset();
        WebServiceTest::TearDown();
    }

    /** Adds entries to the module's preset index and runs the folder pass, which makes the
        library's index the module's. */
    void setLocalIndex (const std::vector<juce::ValueTree>& entries)
    {
        auto tree = library->getPresetsTreeFor ("TestModule");
        {
            const juce::ScopedLock sl (library->getLock());
            for (const auto& entry : entries)
                tree.appendChild (entry, nullptr);
        }
        module->rescanPresetFolders();
        auto* searcher = module->getPresetSearcher();
        ASSERT_TRUE (pumpUntil ([&] { return module->getPresetsTree() == tree && ! searcher->isThreadRunning(); }, 10000));
    }

    /** Opens a browser of a module in a window of its own. */
    PresetBrowserLayout& open (InternalPlugin& m, int x = 40)
    {
        browsers.push_back (std::make_unique<PresetBrowserLayout> (&m));
        auto& browser = *browsers.back();
        windows.push_back (std::make_unique<quenvar::uitest::TestWindow> (browser, x, 40));
        browser.getSearchLayout().resized();
        return browser;
    }

    /** The names of the result packs, in order. */
    static juce::StringArray packNames (SearchLayout& layout)
    {
        juce::StringArray names;
        const juce::ScopedLock sl (browserLock);
        for (const auto& pack : layout.getResults().getChildWithName ("packs"))
            names.add (pack.getProperty ("name").toString());
        return names;
    }

    /** The names of a result pack's presets, in order. */
    static juce::StringArray presetNames (SearchLayout& layout, const juce::String& pack)
    {
        juce::StringArray names;
        const juce::ScopedLock sl (browserLock);
        const auto node = layout.getResults().getChildWithName ("packs").getChildWithProperty ("name", pack);
        for (const auto& preset : node.getChildWithName ("presets"))
            names.add (preset.getProperty ("name").toString());
        return names;
    }

    /** The names the preset column's rows show, in order. */
    static juce::StringArray rowNames (SearchLayout& layout)
    {
        juce::StringArray names;
        for (auto* row : layout.getColumns().getPresetColumn().items)
            names.add (row->getShownCopy().getProperty ("name").toString());
        return names;
    }

    /** The tiles' pack names, in order. */
    static juce::StringArray tileNames (SearchLayout& layout)
    {
        juce::StringArray names;
        for (auto* item : layout.getColumns().getPackColumn().items)
            names.add (item->getShownCopy().getProperty ("name").toString());
        return names;
    }

    static SearchCols::PackColumn::PackItem* tile (SearchLayout& layout, const juce::String& name)
    {
        for (auto* item : layout.getColumns().getPackColumn().items)
            if (item->getShownCopy().getProperty ("name").toString() == name)
                return item;
        return nullptr;
    }

    static SearchCols::PresetColumn::PresetItem* row (SearchLayout& layout, const juce::String& name)
    {
        for (auto* item : layout.getColumns().getPresetColumn().items)
            if (item->getShownCopy().getProperty ("name").toString() == name)
                return item;
        return nullptr;
    }

    /** Saves a picture of the browser over the window background it is shown on. */
    static bool shoot (PresetBrowserLayout& browser, const juce::String& name)
    {
        juce::Image image (juce::Image::ARGB, browser.getWidth(), browser.getHeight(), true);
        {
            juce::Graphics g (image);
            g.fillAll (browser.findColour (StyleColourIds::backgroundColourId));
            g.drawImageAt (browser.createComponentSnapshot (browser.getLocalBounds()), 0, 0);
        }
        return quenvar::uitest::saveImage (image, name);
    }

    /** Scrolls a tile into its column's view. */
    static void reveal (SearchLayout& layout, juce::Component& item)
    {
        layout.getColumns().getPackViewport().setViewPosition (0, item.getY());
    }

    /** Waits for a pack's tile and the browser to settle, then clicks the tile and lets it grow;
        the tile, or null when it never came. */
    SearchCols::PackColumn::PackItem* clickTile (SearchLayout& layout, const juce::String& name)
    {
        if (! pumpUntil ([&] { return tile (layout, name) != nullptr; }, 8000) || ! settle (layout))
            return nullptr;
        reveal (layout, *tile (layout, name));
        click (*tile (layout, name), { 20, 20 });
        pumpFor (400);
        return tile (layout, name);
    }

    /** A pack of the module (id 7, "Deep") the content library knows with `count` presets, and a
        service that hands out its records and files, each file after `delayMs`. */
    void prepareDownloadablePack (int count, int delayMs)
    {
        juce::String names;
        for (int i = 1; i <= count; ++i)
            names << (i > 1 ? ", " : "") << "\"Deep " << i << "\"";
        juce::ValueTree reply ("response");
        JsonToJuceReader().parse (R"({"plugin": "TestModule", "id": 7, "name": "Deep", "presets": [)" + names + "]}", reply);
        library->mergePackReply ("TestModule", reply);
        service->setReply ("/presets/get_pack/", R"({"plugin": "TestModule", "id": 7, "name": "Deep"})");
        service->setReply ("/presets/get_preset/",
                           R"({"preset": {"name": "Any", "product_name": "TestModule", "pack_id": 7, "pack": "Deep", "asset_id": -1}})");
        service->setReply ("/presets/download_preset/", "<Preset name='downloaded'/>");
        service->setFault ("/presets/download_preset/", Fault::delay, delayMs);
    }

    /** Clicks the centre of a component through its window's peer. */
    static void click (juce::Component& c, juce::Point<int> at = { -1, -1 })
    {
        quenvar::uitest::MouseDriver mouse (c);
        mouse.click (at.x < 0 ? c.getLocalBounds().getCentre() : at);
    }

    /** The values of a field in the logged requests of a path, in arrival order. */
    juce::StringArray loggedValues (const juce::String& path, const juce::String& field) const
    {
        juce::StringArray values;
        for (const auto& entry : service->getLog (path))
            values.add (entry.formValue (field));
        return values;
    }

    /** Waits until the browser's threads and the library's client are idle. */
    bool settle (SearchLayout& layout, int timeoutMs = 20000)
    {
        return pumpUntil ([&] { return ! layout.isBusy(); }, timeoutMs) && (pumpFor (100), true);
    }

    LibraryManager* library = nullptr;
    std::unique_ptr<NamedModule> module;
    std::vector<std::unique_ptr<PresetBrowserLayout>> browsers;
    std::vector<std::unique_ptr<quenvar::uitest::TestWindow>> windows;
};
} // namespace quenvar::test

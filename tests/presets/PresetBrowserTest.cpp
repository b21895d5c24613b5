#include "presets/PackDownloader.h"
#include "tests/common/ZipFixtures.h"
#include "tests/presets/BrowserTestSupport.h"
#include "ui/UrlToLocalFile.h"

#include <chrono>

using namespace quenvar::test;
using Picture = StandInWebService::Picture;

namespace
{
/** One preset record of a web reply, as JSON. */
juce::String presetJson (int id, const juce::String& name, const juce::String& pack, const juce::String& extra = {})
{
    // Writes the same value into both "name" and "preset_name". `extra` is spliced in raw after a
    // comma, so it must already be valid key/value pairs. Names go in as they stand, so they must
    // hold no quotes. Example: presetJson (1, "A", "P") gives {"id": 1, "name": "A",
    // "preset_name": "A", "pack": "P"}.
    return "{\"id\": " + juce::String (id) + ", \"name\": \"" + name + "\", \"preset_name\": \"" + name + "\", \"pack\": \"" + pack + "\""
           + (extra.isNotEmpty() ? ", " + extra : juce::String()) + "}";
}

// Returns a bare key/value fragment, not an object, so callers append it inside a reply after the
// presets or packs array. Example: pagination (2, 5) gives "pagination": {"page": 2, "pages": 5}.
juce::String pagination (int page, int pages)
{
    return "\"pagination\": {\"page\": " + juce::String (page) + ", \"pages\": " + juce::String (pages) + "}";
}

/** A local index entry of the test module. */
juce::ValueTree localPreset (const juce::String& name, int id, std::initializer_list<std::pair<const char*, juce::var>> extra = {})
{
    auto entry = presetEntry (name, extra);
    // The id is set after `presetEntry` builds the entry, so the given id replaces any "id" the
    // entry already holds.
    entry.setProperty ("id", id, nullptr);
    return entry;
}

int countNamed (const juce::StringArray& names, const juce::String& name)
{
    // Counts exact matches, so the tests can prove a preset appears exactly once; `contains` could
    // not show that a duplicate was removed.
    int n = 0;
    for (const auto& s : names)
        n += s == name ? 1 : 0;
    return n;
}
} // namespace

//==================================================================================================
// Results

TEST_F (BrowserTest, LocalAndOnlineResultsStandTogetherWithAllFirstAndEachPresetOnce)
{
    // Files under the media downloads folder stand for downloaded presets. The expected packs show
    // how each is named: "17/Deep Bass/x.fx" lists under "Deep Bass", the folder below the
    // numbered one. "18/y.fx" has no such folder and lists under its file name, "y.fx".
    const auto media = apiMediaDownloadsFolder();
    ASSERT_TRUE (media.getChildFile ("17/Deep Bass/x.fx").create().wasOk());
    ASSERT_TRUE (media.getChildFile ("18/y.fx").create().wasOk());
    // "Solo" has no pack and is expected under "User". "Gone" points at a file that is never
    // created and must stay out of "All". "Warm Pad" has id 1, the same as an online record below,
    // so local and online results overlap.
    setLocalIndex ({ localPreset ("Warm Pad", 1, { { "pack", "Core" }, { "tags", "pad, warm" } }),
                     localPreset ("Solo", 2),
                     localPreset ("Media One", 3, { { "path", media.getChildFile ("17/Deep Bass/x.fx").getFullPathName() } }),
                     localPreset ("Media Two", 4, { { "path", media.getChildFile ("18/y.fx").getFullPathName() } }),
                     localPreset ("Gone", 5, { { "path", userDownloadsFolder().getChildFile ("gone/g.fx").getFullPathName() } }) });

    // The teal picture is what the Web Pack tile waits for before the screenshot.
    service->setPicture ("/media/webpack.png", Picture::png, juce::Colours::teal);
    // The reply repeats "Warm Pad" with id 1 in pack "Core", the same as the local entry, so
    // merging must keep a single copy.
    service->setReply ("/presets/get_presets/", "{\"presets\": [" + presetJson (11, "Online One", "Web Pack", "\"producer\": \"Ann\", \"tags\": \"bass, dark\"")
                                                    + ", " + presetJson (1, "Warm Pad", "Core") + "]}");
    service->setReply ("/presets/search_packs/", "{\"packs\": [{\"id\": 5, \"name\": \"Web Pack\", \"preset_count\": 2, \"image_link\": \""
                                                     + service->getBaseAddress() + "media/webpack.png\"}]}");

    auto& browser = open (*module);
    auto& layout = browser.getSearchLayout();
    // Waits for both halves, the pack from search_packs and the preset from get_presets, since
    // they arrive in separate replies.
    ASSERT_TRUE (pumpUntil ([&] { return packNames (layout).contains ("Web Pack") && presetNames (layout, "All").contains ("Online One"); }, 8000));
    ASSERT_TRUE (settle (layout));

    const auto packs = packNames (layout);
    // "All" must stay at the head of the pack list, whatever order local and online packs arrive
    // in.
    EXPECT_EQ (packs[0], "All");
    for (const auto* pack : { "Core", "User", "Deep Bass", "y.fx", "Web Pack" })
        EXPECT_TRUE (packs.contains (pack)) << pack << " in " << packs.joinIntoString (",");
    EXPECT_EQ (presetNames (layout, "User"), juce::StringArray ({ "Solo" }));
    EXPECT_EQ (presetNames (layout, "Deep Bass"), juce::StringArray ({ "Media One" }));
    EXPECT_EQ (presetNames (layout, "y.fx"), juce::StringArray ({ "Media Two" }));
    EXPECT_FALSE (presetNames (layout, "All").contains ("Gone"));

    // Replies that repeat presets leave one copy in "All" and one in the pack.
    for (int i = 0; i < 3; ++i)
    {
        // Sends the same query three more times, so the same presets arrive again and again; each
        // round waits for its request and settles before the next.
        layout.getClient()->searchPresets (layout.getQuery());
        ASSERT_TRUE (service->waitForRequests (service->getLog().size() + 1, 5000));
        ASSERT_TRUE (settle (layout));
    }
    // Four pairs are checked: each preset once in "All" and once in its own pack, after four
    // replies that all held it.
    for (const auto& [pack, name] : { std::pair { "All", "Warm Pad" }, { "All", "Online One" }, { "Core", "Warm Pad" }, { "Web Pack", "Online One" } })
        EXPECT_EQ (countNamed (presetNames (layout, pack), name), 1) << pack << " " << name;

    // The rows follow the selected pack; the properties box names the focused preset.
    EXPECT_EQ (layout.getColumns().getPackColumn().selectedPack.getProperty ("name").toString(), "All");
    // The tile can sit outside the pack viewport, so it is scrolled into view before the click at
    // (20, 20) inside it.
    auto* webTile = tile (layout, "Web Pack");
    ASSERT_NE (webTile, nullptr);
    reveal (layout, *webTile);
    click (*webTile, { 20, 20 });
    ASSERT_TRUE (pumpUntil ([&] { return rowNames (layout) == juce::StringArray ({ "Online One" }); }, 3000))
        << rowNames (layout).joinIntoString (",");
    // A selected pack shows the properties box, but the load button only appears once a preset row
    // is focused.
    EXPECT_TRUE (browser.getPropertiesBox().isVisible());
    EXPECT_FALSE (browser.getPropertiesBox().getLoadButton().isVisible());

    click (*row (layout, "Online One"), { 20, 10 });
    // The description joins the name, "Pack:" and "By:" parts with five spaces. The focused box is
    // 40 high, against 0 when nothing is focused.
    EXPECT_EQ (PropertiesBox::describe (browser.getPropertiesBox().getItem()), "Online One     Pack: Web Pack     By: Ann");
    EXPECT_TRUE (browser.getPropertiesBox().getLoadButton().isVisible());
    EXPECT_EQ (browser.getPropertiesBox().getHeight(), 40);

    // The screenshot waits for the pack picture to arrive and for the tile's size animation, so
    // the saved image shows the final state.
    ASSERT_TRUE (pumpUntil ([&] { return webTile->getImage().isValid(); }, 5000));
    pumpFor (600); // the tile's size animation
    EXPECT_TRUE (shoot (browser, "browser-results.png"));
}

TEST_F (BrowserTest, TwoBrowsersKeepTheirOwnQueriesAndRepliesOfOtherProductsStay)
{
    // The second module uses another product name. `setReplyFor` keys each reply on the
    // "product_name" form value, so each browser can be served only its own product's presets.
    NamedModule other ("Other");
    service->setReplyFor ("/presets/get_presets/", "product_name", "TestModule", "{\"presets\": [" + presetJson (1, "Mine", "P") + "]}");
    service->setReplyFor ("/presets/get_presets/", "product_name", "Other", "{\"presets\": [" + presetJson (2, "Theirs", "Q") + "]}");

    auto& a = open (*module).getSearchLayout();
    auto& b = open (other, 620).getSearchLayout();
    ASSERT_TRUE (pumpUntil ([&] { return presetNames (a, "All").contains ("Mine") && presetNames (b, "All").contains ("Theirs"); }, 8000));
    ASSERT_TRUE (settle (a) && settle (b));
    EXPECT_EQ (presetNames (a, "All"), juce::StringArray ({ "Mine" }));
    EXPECT_EQ (presetNames (b, "All"), juce::StringArray ({ "Theirs" }));

    // Typing in one browser must change only that browser's query; the other keeps an empty search
    // and its own product name.
    a.getSearchBox().setText ("bass", juce::sendNotificationSync);
    EXPECT_EQ (a.getQuery().search, "bass");
    EXPECT_EQ (b.getQuery().search, "");
    EXPECT_EQ (b.getQuery().productName, "Other");
    ASSERT_TRUE (settle (a));
    // The last search sent carries the typing browser's product and text, so the query that
    // reached the service is the right one.
    const auto searches = service->getLog ("/presets/get_presets/");
    ASSERT_FALSE (searches.empty());
    EXPECT_EQ (searches.back().formValue ("product_name"), "TestModule");
    EXPECT_EQ (searches.back().formValue ("search"), "bass");

    // A reply for a product without a browser stays in the client for its owner.
    auto query = a.getQuery();
    // A copy of the query for a product that has no open browser.
    query.productName = "Third";
    a.getClient()->searchPresets (query);
    ASSERT_TRUE (waitForResult (*a.getClient(), at ("presets/get_presets/")));
    // Gives any browser time to take the reply. The check below then finds it still among the
    // client's responses, matched by the parameters that `toString (true)` includes in the URL.
    pumpFor (300);
    bool stays = false;
    for (const auto& r : a.getClient()->getResponses())
        stays = stays || r.url.toString (true).contains ("product_name=Third");
    EXPECT_TRUE (stays);
}

TEST_F (BrowserTest, TheSearchBoxTreatsAnySpellingOfItsHintAsNoText)
{
    auto& layout = open (*module).getSearchLayout();
    ASSERT_TRUE (settle (layout));
    // The hint is matched without regard to case, so "SEARCH" and "Search" both give an empty
    // search, while any other text passes through unchanged.
    for (const auto& [typed, expected] : { std::pair { "bass", "bass" }, { "SEARCH", "" }, { "Deep", "Deep" }, { "Search", "" } })
    {
        layout.getSearchBox().setText (typed, juce::sendNotificationSync);
        EXPECT_EQ (layout.getQuery().search, expected) << typed;
    }
    // The clear button at the box's right end empties the text, which shows the hint again.
    layout.getSearchBox().setText ("bass", juce::sendNotificationSync);
    auto& box = layout.getSearchBox();
    // The click lands 5 pixels from the box's right edge, halfway down, where the clear button
    // sits.
    click (box, { box.getWidth() - 5, box.getHeight() / 2 });
    EXPECT_EQ (layout.getQuery().search, "");
    EXPECT_EQ (box.getText(), "search");
}

TEST_F (BrowserTest, RepliesToEarlierTextArrivingAfterTheUserTypedMoreAreDropped)
{
    // The user types on while the reply to the earlier text is still on its way: the results
    // then hold what the current text finds, never the earlier text's finds.
    service->setReplyFor ("/presets/get_presets/", "search", "ba", "{\"presets\": [" + presetJson (31, "Ballad", "Old") + "]}");
    // Replies are keyed on the "search" form value, so "ba" and "bass" get different presets in
    // different packs.
    service->setReplyFor ("/presets/get_presets/", "search", "bass", "{\"presets\": [" + presetJson (32, "Bassline", "New") + "]}");
    service->setReply ("/presets/search_packs/", R"({"packs": []})");
    auto& layout = open (*module).getSearchLayout();
    ASSERT_TRUE (settle (layout));
    // The delay is set only after the first settle, so the opening search is not held back and
    // only the typed searches are slowed.
    service->setFault ("/presets/get_presets/", Fault::delay, 400);

    layout.getSearchBox().setText ("ba", juce::sendNotificationSync);
    // Waits until the "ba" request has been logged, so its reply is surely in flight when the text
    // grows to "bass".
    ASSERT_TRUE (pumpUntil ([&] { return loggedValues ("/presets/get_presets/", "search").contains ("ba"); }, 5000));
    layout.getSearchBox().setText ("bass", juce::sendNotificationSync);
    ASSERT_TRUE (pumpUntil ([&] { return presetNames (layout, "All").contains ("Bassline"); }, 8000));
    ASSERT_TRUE (settle (layout));
    // Leaves time for the delayed "ba" reply to land after "bass" was answered. The checks that
    // follow then show the late reply was dropped, with neither its preset nor its pack showing.
    pumpFor (300);

    EXPECT_EQ (presetNames (layout, "All"), juce::StringArray ("Bassline"));
    EXPECT_FALSE (packNames (layout).contains ("Old"));
}

TEST_F (BrowserTest, BothTogglesOffListNothing)
{
    setLocalIndex ({ localPreset ("Warm Pad", 1, { { "pack", "Core" } }) });
    auto& layout = open (*module).getSearchLayout();
    ASSERT_TRUE (pumpUntil ([&] { return presetNames (layout, "All").contains ("Warm Pad"); }, 8000));
    ASSERT_TRUE (settle (layout));
    // The local toggle is turned off first, and the log is counted only after that settles. Only
    // the online toggle's effect is then measured.
    click (layout.getLocalButton());
    ASSERT_TRUE (settle (layout));
    const auto before = service->getLog ("/presets/get_presets/").size();
    click (layout.getOnlineButton());
    ASSERT_TRUE (settle (layout));
    EXPECT_FALSE (layout.getQuery().searchLocal);
    EXPECT_FALSE (layout.getQuery().searchOnline);
    EXPECT_TRUE (packNames (layout).isEmpty());
    // With both sources off, no search request is sent at all, and the pack list is empty.
    EXPECT_EQ (service->getLog ("/presets/get_presets/").size(), before);
}

//==================================================================================================
// Paging

TEST_F (BrowserTest, PageOneOfFiveFetchesPagesTwoAndThreeOnlyAndTheirRowsAppearWithoutAClick)
{
    // Each page is keyed on the "page" form value and holds one preset, with pagination reporting
    // that page of 5.
    for (int page = 1; page <= 5; ++page)
        service->setReplyFor ("/presets/get_presets/", "page", juce::String (page),
                              "{\"presets\": [" + presetJson (100 + page, "Page " + juce::String (page), "Paged") + "], " + pagination (page, 5) + "}");

    auto& layout = open (*module).getSearchLayout();
    ASSERT_TRUE (pumpUntil ([&] { return presetNames (layout, "All").size() == 3; }, 8000));
    ASSERT_TRUE (settle (layout));
    // Extra time, so that any request for page 4 or 5 would have shown up in the log before the
    // check.
    pumpFor (300);

    // Page one leads to pages two and three being fetched with no scrolling or clicking, and no
    // further pages.
    EXPECT_EQ (loggedValues ("/presets/get_presets/", "page"), juce::StringArray ({ "1", "2", "3" }));
    // "All" is selected by itself and its rows follow the pages as they arrive.
    EXPECT_EQ (rowNames (layout), juce::StringArray ({ "Page 1", "Page 2", "Page 3" }));
}

TEST_F (BrowserTest, AServiceAnsweringAnEarlierPageThanAskedIsNotAskedForever)
{
    // A service that ignores "page" answers every request with the same page: the browser keeps
    // its own place, never goes back, and asks for no page twice.
    struct Case
    {
        int repliedPage;
        juce::StringArray expectedPages;
    };
    // A reply that always says page 1 leads to one more request, for page 2, and then stops. A
    // reply saying page -4 stops after page 1. Either way, the query's page equals the number of
    // pages asked for.
    for (const auto& [repliedPage, expectedPages] : { Case { 1, { "1", "2" } }, Case { -4, { "1" } } })
    {
        SCOPED_TRACE (repliedPage);
        // The log is cleared per case, so the pages checked are only those the case's own browser
        // asked for.
        service->clearLog();
        service->setReply ("/presets/get_presets/",
                           "{\"presets\": [" + presetJson (100, "Same", "Paged") + "], " + pagination (repliedPage, 5) + "}");

        auto& layout = open (*module).getSearchLayout();
        ASSERT_TRUE (pumpUntil ([&] { return presetNames (layout, "All").size() == 1; }, 8000));
        ASSERT_TRUE (settle (layout));
        pumpFor (500);
        ASSERT_TRUE (settle (layout));

        EXPECT_EQ (loggedValues ("/presets/get_presets/", "page").joinIntoString (","), expectedPages.joinIntoString (","));
        // The query's page must match the number of pages asked for, not the page number the
        // service reported.
        EXPECT_EQ (layout.getQuery().page, expectedPages.size());
        // The next case's browser is the only one of the product: no other takes its replies.
        windows.clear();
        browsers.clear();
        pumpFor (30);
    }
}

TEST_F (BrowserTest, ScrolledPacksShowTenMoreEachTimeThenAskForTheNextPage)
{
    juce::String packs;
    // Twenty-five packs named "Pack 01" to "Pack 25", with ids 201 to 225; `paddedLeft` makes each
    // number two digits.
    for (int i = 1; i <= 25; ++i)
        packs << (i > 1 ? ", " : "") << "{\"id\": " << (200 + i) << ", \"name\": \"Pack " << juce::String (i).paddedLeft ('0', 2)
              << "\", \"preset_count\": 0}";
    // The service reports page 3 of 5: no page follows by itself.
    service->setReply ("/presets/search_packs/", "{\"packs\": [" + packs + "], " + pagination (3, 5) + "}");

    auto& layout = open (*module).getSearchLayout();
    ASSERT_TRUE (pumpUntil ([&] { return packNames (layout).size() == 25; }, 8000));
    ASSERT_TRUE (settle (layout));
    auto& column = layout.getColumns().getPackColumn();
    // The column shows its first 10 tiles, although all 25 names are already known to the layout.
    ASSERT_TRUE (pumpUntil ([&] { return column.items.size() == 10; }, 3000));
    // One request so far: the reported page 3 of 5 does not lead to page 4 by itself.
    EXPECT_EQ (service->getLog ("/presets/search_packs/").size(), 1u);

    auto& bar = layout.getColumns().getPackViewport().getVerticalScrollBar();
    const auto scrollToEnd = [&] {
        // Each scroll first lets the tiles reach their sizes and re-lays the columns, so the
        // scroll bar's limit covers the full column.
        pumpFor (400); // the tiles settle to their sizes
        layout.getColumns().resized();
        // The range start is set to the maximum limit; JUCE's ScrollBar keeps the range within its
        // limits, so this scrolls to the very end.
        bar.setCurrentRangeStart (bar.getMaximumRangeLimit(), juce::sendNotificationSync);
        pumpFor (100);
    };
    // Two scrolls add 10 tiles and then the last 5, from 10 to 20 to 25, with no new request while
    // known packs remain to show.
    for (const auto expected : { 20, 25 })
    {
        scrollToEnd();
        EXPECT_EQ (column.items.size(), expected);
        EXPECT_EQ (service->getLog ("/presets/search_packs/").size(), 1u);
    }
    ASSERT_TRUE (settle (layout));
    scrollToEnd();
    // Only once all 25 packs are shown does a scroll to the end ask for more: page 4, one past the
    // reported page 3.
    ASSERT_TRUE (pumpUntil ([&] { return service->getLog ("/presets/search_packs/").size() == 2; }, 5000));
    EXPECT_EQ (service->getLog ("/presets/search_packs/").back().formValue ("page"), "4");
}

//==================================================================================================
// Pictures

TEST_F (BrowserTest, PicturesAreFetchedOnceCachedForOtherBrowsersAndBadOnesRetriedOnce)
{
    const auto base = service->getBaseAddress();
    // The last two columns are how many GET requests the picture should get and whether its tile
    // ends up showing it. Good pictures are fetched once. Truncated, non-image and scan-heavy
    // pictures are fetched twice, one retry, and then given up.
    const std::vector<std::tuple<const char*, const char*, Picture, size_t, bool>> cases {
        // pack, path, what is served, GETs, shown
        { "Png Pack", "media/a.png", Picture::png, 1, true },
        { "Jpeg Pack", "media/b.jpg", Picture::jpeg, 1, true },
        { "Cut Pack", "media/c.png", Picture::truncatedPng, 2, false },
        { "Text Pack", "media/d.png", Picture::notAnImage, 2, false },
        { "Scan Pack", "media/e.jpg", Picture::scanHeavyJpeg, 2, false },
    };
    juce::String packs;
    int id = 300;
    for (const auto& [pack, path, kind, gets, shown] : cases)
    {
        service->setPicture (juce::String ("/") + path, kind);
        // Ids start at 300; the separator is added before every pack but the first.
        packs << (id > 300 ? ", " : "") << "{\"id\": " << id++ << ", \"name\": \"" << pack << "\", \"image_link\": \"" << base << path << "\"}";
    }
    service->setReply ("/presets/search_packs/", "{\"packs\": [" + packs + "]}");

    auto& layout = open (*module).getSearchLayout();
    ASSERT_TRUE (pumpUntil ([&] { return layout.getColumns().getPackColumn().items.size() == 5; }, 8000));
    // Waits for the retries of the three bad pictures, each asked for a second time.
    ASSERT_TRUE (pumpUntil ([&] {
        return service->getLog ("/media/d.png").size() == 2 && service->getLog ("/media/c.png").size() == 2 && service->getLog ("/media/e.jpg").size() == 2;
    }, 10000));
    ASSERT_TRUE (settle (layout));
    pumpFor (1500); // two more polling periods

    for (const auto& [pack, path, kind, gets, shown] : cases)
    {
        EXPECT_EQ (service->getLog (juce::String ("/") + path).size(), gets) << pack;
        auto* item = tile (layout, pack);
        ASSERT_NE (item, nullptr) << pack;
        EXPECT_EQ (item->getImage().isValid(), shown) << pack;
        // A tile's picture polling must stop both after success and after giving up.
        EXPECT_FALSE (item->isTimerRunning()) << pack; // polling has stopped
    }

    // A second browser finds the good pictures in the cache.
    auto& second = open (*module, 620).getSearchLayout();
    ASSERT_TRUE (pumpUntil ([&] { return second.getColumns().getPackColumn().items.size() == 5; }, 8000));
    ASSERT_TRUE (pumpUntil ([&] { return tile (second, "Png Pack")->getImage().isValid() && tile (second, "Jpeg Pack")->getImage().isValid(); }, 5000));
    EXPECT_EQ (service->getLog ("/media/a.png").size(), 1u);
    EXPECT_EQ (service->getLog ("/media/b.jpg").size(), 1u);
}

TEST_F (BrowserTest, APictureLinkNeverDeletesAFileThatIsNoPicture)
{
    // A pack's picture link maps to a file as every download does: one that names a downloaded
    // clip or the user's own preset finds that file, which is no picture and must stay. A picture
    // under a name without an ending is still read by its content.
    const auto base = service->getBaseAddress();
    service->setPicture ("/media/cover", Picture::png);
    // The third column is the bytes written beforehand at the file the link maps to. An empty
    // string means no file is written there.
    const std::vector<std::tuple<const char*, juce::String, const char*>> cases {
        // pack, picture link, bytes of the file it maps to ("" when none is there)
        { "Clip Pack", base + "media/loop.wav", "RIFF....WAVEfmt the clip" },
        { "Preset Pack", base + "presets/download_preset/?product_name=TestModule&preset_name=Mine", "<Preset name=\"Mine\"/>" },
        { "Bare Pack", base + "media/cover", "" },
    };
    juce::String packs;
    int id = 500;
    for (const auto& [pack, link, bytes] : cases)
    {
        if (juce::String (bytes).isNotEmpty())
        {
            // `urlToLocalFile` with `DownloadRoots::userOnly` gives the path a download of that
            // link lands at. Writing there first makes the file look already downloaded.
            const auto file = urlToLocalFile (juce::URL (link), DownloadRoots::userOnly);
            ASSERT_TRUE (file.create().wasOk() && file.replaceWithText (bytes)) << pack;
        }
        packs << (id > 500 ? ", " : "") << "{\"id\": " << id++ << ", \"name\": \"" << pack << "\", \"image_link\": \"" << link << "\"}";
    }
    service->setReply ("/presets/search_packs/", "{\"packs\": [" + packs + "]}");

    auto& layout = open (*module).getSearchLayout();
    // "Bare Pack" has a picture under a name with no file ending; its tile must still show it,
    // because the content decides.
    ASSERT_TRUE (pumpUntil ([&] { return tile (layout, "Bare Pack") != nullptr && tile (layout, "Bare Pack")->getImage().isValid(); }, 8000));
    ASSERT_TRUE (settle (layout));
    pumpFor (1200); // two polling periods

    for (const auto& [pack, link, bytes] : cases)
    {
        auto* item = tile (layout, pack);
        ASSERT_NE (item, nullptr) << pack;
        EXPECT_FALSE (item->isTimerRunning()) << pack;
        // "Bare Pack" has no prepared file to check.
        if (juce::String (bytes).isEmpty())
            continue;
        const auto file = urlToLocalFile (juce::URL (link), DownloadRoots::userOnly);
        // Each prepared file must keep its exact bytes, and its tile must show no picture.
        EXPECT_EQ (file.loadFileAsString(), juce::String (bytes)) << pack << ": " << file.getFullPathName();
        EXPECT_FALSE (item->getImage().isValid()) << pack;
    }
    // A file already present at the mapped path is taken as the download, so the clip link is
    // never requested.
    EXPECT_TRUE (service->getLog ("/media/loop.wav").empty());
}

TEST_F (BrowserTest, PackNamesFromTheServiceNeverLeadOutOfThePackFolders)
{
    // A pack's tile shows the first picture of its folder: a name or product that is a path
    // ("../Elsewhere") must not make a folder outside the packs one, nor count as installed.
    const auto picture = StandInWebService::pictureBytes (Picture::png, juce::Colours::teal);
    // Each folder holds a valid PNG. "Here" is a proper pack folder under the product, while
    // "Elsewhere" sits beside the product folder and "Deep/Down" is nested below it.
    for (const auto* folder : { "TestModule/Here", "Elsewhere", "TestModule/Deep/Down" })
    {
        const auto file = userPresetsFolder().getChildFile (folder).getChildFile ("cover.png");
        ASSERT_TRUE (file.create().wasOk() && file.replaceWithData (picture.getData(), picture.getSize()));
    }
    // Resolving these names naively would reach the planted pictures. "../Elsewhere" climbs out of
    // "TestModule" into "Elsewhere". "Deep/Down" reaches the nested folder. A "plugin" of "."
    // makes the folder "./Elsewhere", the same sibling folder.
    service->setReply ("/presets/search_packs/", R"({"packs": [{"id": 41, "name": "Here", "preset_count": 0},
                                                              {"id": 42, "name": "../Elsewhere", "preset_count": 0},
                                                              {"id": 43, "name": "Deep/Down", "preset_count": 0},
                                                              {"id": 44, "name": "Elsewhere", "plugin": ".", "preset_count": 0}]})");

    auto& layout = open (*module).getSearchLayout();
    // The tile for "Here" must pick up its folder picture, which shows the folder lookup works for
    // a plain name.
    ASSERT_TRUE (pumpUntil ([&] { return tile (layout, "Here") != nullptr && tile (layout, "Here")->getImage().isValid(); }, 8000));
    ASSERT_TRUE (settle (layout));
    pumpFor (300);

    // "Here" has a folder of its own, so it counts as installed; none of the path-like names may
    // count as installed or show the planted pictures.
    EXPECT_TRUE (tile (layout, "Here")->isInstalled());
    for (const auto* name : { "../Elsewhere", "Deep/Down", "Elsewhere" })
    {
        auto* item = tile (layout, name);
        ASSERT_NE (item, nullptr) << name;
        EXPECT_FALSE (item->getImage().isValid()) << name;
        EXPECT_FALSE (item->isInstalled()) << name;
    }
}

TEST_F (BrowserTest, APackClickKeepsQueuedPicturesAndPackLookups)
{
    setLocalIndex ({ localPreset ("Warm Pad", 1, { { "pack", "Core" } }) });
    auto& layout = open (*module).getSearchLayout();
    ASSERT_TRUE (pumpUntil ([&] { return tile (layout, "Core") != nullptr; }, 8000));
    ASSERT_TRUE (settle (layout));

    // The client is busy with a slow request while more wait behind it.
    auto* client = layout.getClient();
    // The slow request holds the client for 1.5 s, so what follows queues up behind it.
    service->setFault ("/slow/", Fault::delay, 1500);
    client->addRequest (at ("slow/"), API_Adaptor::formRequest);
    // Waits until the slow request reaches the service, so it is in hand and not queued itself.
    ASSERT_TRUE (pumpUntil ([&] { return service->getLog ("/slow/").size() == 1; }, 5000));
    // A picture download, a pack lookup through the library and a search are queued behind the
    // slow request before the click.
    client->download (at ("media/later.png"));
    library->getPackEntry ("TestModule", "Looked Up");
    auto query = layout.getQuery();
    client->searchPresets (query);

    click (*tile (layout, "Core"), { 20, 20 });
    juce::StringArray queued;
    for (const auto& r : client->getQueuedRequests())
        queued.add (r.url.toString (true));
    // The pack click must leave the queued picture and the get_pack lookup in place.
    EXPECT_TRUE (queued.joinIntoString ("\n").contains ("media/later.png")) << queued.joinIntoString ("\n");
    EXPECT_TRUE (queued.joinIntoString ("\n").contains ("presets/get_pack/")) << queued.joinIntoString ("\n");
    // The earlier search went; the pack's own search is queued.
    int searches = 0;
    for (const auto& r : queued)
        searches += r.contains ("presets/get_presets/") ? 1 : 0;
    EXPECT_EQ (searches, 1);
    // The queued pack search must carry the Core tile's id, unless the tile's copy has no id at
    // all.
    EXPECT_TRUE (queued.joinIntoString ("\n").contains ("pack_id=" + tile (layout, "Core")->getShownCopy().getProperty ("id", -1).toString())
                 || ! tile (layout, "Core")->getShownCopy().hasProperty ("id"));
    ASSERT_TRUE (settle (layout));
}

TEST_F (BrowserTest, APackInstallerStillInstallsWhileABrowserIsOpen)
{
    auto& layout = open (*module).getSearchLayout();
    ASSERT_TRUE (settle (layout));
    // The archive holds "Presets/TestModule/News/From News.fx". The expected file is
    // userPresetsFolder/TestModule/News/From News.fx, so the leading "Presets" folder is dropped
    // on install.
    service->setFile ("/media/News_Pack.zip", buildArchive ({ textEntry ("Presets/TestModule/News/From News.fx", "<Preset n='1'/>") }));
    library->downloadPack (at ("media/News_Pack.zip"));
    const auto installed = userPresetsFolder().getChildFile ("TestModule/News/From News.fx");
    // The install must finish while the browser is open, with its client and threads running.
    EXPECT_TRUE (pumpUntil ([&] { return installed.existsAsFile(); }, 8000));
}

//==================================================================================================
// Explore and download

TEST_F (BrowserTest, ExploreFillsTheColumnFromThePacksPresets)
{
    // Pack 7 belongs to "TestModule" and holds 3 presets. Its presets are served only for
    // "pack_id" 7, with pagination 1 of 1, so no further page follows.
    service->setReply ("/presets/search_packs/", "{\"packs\": [{\"id\": 7, \"name\": \"Deep\", \"plugin\": \"TestModule\", \"preset_count\": 3}]}");
    service->setReplyFor ("/presets/get_presets/", "pack_id", "7",
                          "{\"presets\": [" + presetJson (71, "Deep One", "Deep", "\"tags\": \"sub, dark\"") + ", " + presetJson (72, "Deep Two", "Deep")
                              + ", " + presetJson (73, "Deep Three", "Deep") + "], " + pagination (1, 1) + "}");

    auto& browser = open (*module);
    auto& layout = browser.getSearchLayout();
    // The pack is clicked first, which is expected to show its explore button.
    auto* deep = clickTile (layout, "Deep");
    ASSERT_NE (deep, nullptr);
    ASSERT_TRUE (deep->getExploreButton().isVisible());
    click (deep->getExploreButton());

    // The rows must list the pack's three presets in the order of the reply.
    ASSERT_TRUE (pumpUntil ([&] { return rowNames (layout) == juce::StringArray ({ "Deep One", "Deep Two", "Deep Three" }); }, 8000))
        << rowNames (layout).joinIntoString (",");
    // The search that filled the rows carried the pack's id, 7.
    EXPECT_EQ (loggedValues ("/presets/get_presets/", "pack_id").indexOf ("7") >= 0, true);
    ASSERT_TRUE (settle (layout));
    click (*row (layout, "Deep Two"), { 20, 10 });
    pumpFor (300);
    EXPECT_TRUE (shoot (browser, "browser-pack-explored.png"));
}

TEST_F (BrowserTest, DownloadShowsProgressLandsFilesAndASecondClickStopsIt)
{
    prepareDownloadablePack (40, 400);
    service->setReply ("/presets/search_packs/", "{\"packs\": [{\"id\": 7, \"name\": \"Deep\", \"plugin\": \"TestModule\"}]}");

    auto& browser = open (*module);
    auto& layout = browser.getSearchLayout();
    auto* deep = clickTile (layout, "Deep");
    ASSERT_NE (deep, nullptr);
    ASSERT_TRUE (deep->getDownloadButton().isVisible());
    click (deep->getDownloadButton());
    // The click starts a download of pack 7, the id from the search_packs reply.
    ASSERT_TRUE (library->isDownloadingPack (7));

    // Progress rises while the files land.
    const auto folder = userPresetsFolder().getChildFile ("TestModule/Deep");
    // `first` keeps the first positive progress. The wait then needs a larger later value and at
    // least two landed files, so progress is seen rising while files arrive.
    float first = -1.0f;
    ASSERT_TRUE (pumpUntil ([&] {
        const auto p = library->getDownloadProgress();
        if (first < 0.0f && p > 0.0f)
            first = p;
        return first > 0.0f && p > first && folder.getNumberOfChildFiles (juce::File::findFiles) >= 2;
    }, 15000));
    pumpFor (200);
    // While downloading, the explore button hides and the download button stays toggled on, 20
    // pixels wide.
    EXPECT_FALSE (deep->getExploreButton().isVisible());
    EXPECT_TRUE (deep->getDownloadButton().getToggleState());
    EXPECT_EQ (deep->getDownloadButton().getBounds().getWidth(), 20);
    EXPECT_TRUE (shoot (browser, "browser-downloading.png"));

    // A second click stops it: nothing is asked for after the request in hand.
    click (deep->getDownloadButton());
    // Counts requests to both preset endpoints at the moment of stopping. At most one more may
    // follow, the request already in hand.
    const auto askedAtStop = service->getLog ("/presets/get_preset/").size() + service->getLog ("/presets/download_preset/").size();
    ASSERT_TRUE (pumpUntil ([&] { return ! library->getPackDownloader().isThreadRunning(); }, 5000));
    pumpFor (1000);
    const auto askedAfter = service->getLog ("/presets/get_preset/").size() + service->getLog ("/presets/download_preset/").size();
    EXPECT_LE (askedAfter, askedAtStop + 1);
    // Fewer than 40 files show that the stop cut the download short.
    EXPECT_LT (folder.getNumberOfChildFiles (juce::File::findFiles), 40);
    // After the stop, the tile goes back to its idle buttons.
    EXPECT_TRUE (pumpUntil ([&] { return deep->getExploreButton().isVisible() && ! deep->getDownloadButton().getToggleState(); }, 3000));
}

//==================================================================================================
// Loading

TEST_F (BrowserTest, ADoubleClickLoadsThePresetAndClosesTheBrowser)
{
    // The preset file is written at the path the "Core" pack maps to, so loading by name finds it.
    writePresetFixture (testModulePresets ("Core").getChildFile ("Warm Pad.fx"), "Warm Pad");
    setLocalIndex ({ localPreset ("Warm Pad", 1, { { "pack", "Core" } }) });
    auto& browser = open (*module);
    auto& layout = browser.getSearchLayout();
    ASSERT_TRUE (pumpUntil ([&] { return row (layout, "Warm Pad") != nullptr; }, 8000));
    ASSERT_TRUE (settle (layout));

    // A double click on the row both loads the preset and hides the browser, without the load
    // button.
    quenvar::uitest::MouseDriver mouse (*row (layout, "Warm Pad"));
    mouse.doubleClick ({ 20, 10 });
    EXPECT_TRUE (pumpUntil ([&] { return module->getLoadedPresetName() == "Warm Pad"; }, 3000));
    EXPECT_TRUE (pumpUntil ([&] { return ! browser.isVisible(); }, 2000));
}

TEST_F (BrowserTest, LoadTakesThePresetNameBeforeTheName)
{
    writePresetFixture (testModulePresets ("Core").getChildFile ("A.fx"), "A");
    writePresetFixture (testModulePresets ("Core").getChildFile ("B.fx"), "B");
    // "preset_name" is "A" and "name" is "B", and both files exist, so only the chosen key decides
    // which one loads. The row itself is listed as "B".
    service->setReply ("/presets/get_presets/", R"({"presets": [{"id": 21, "preset_name": "A", "name": "B", "pack": "Core"}]})");

    auto& browser = open (*module);
    auto& layout = browser.getSearchLayout();
    ASSERT_TRUE (pumpUntil ([&] { return row (layout, "B") != nullptr; }, 8000));
    ASSERT_TRUE (settle (layout));
    click (*row (layout, "B"), { 20, 10 });
    auto& load = browser.getPropertiesBox().getLoadButton();
    ASSERT_TRUE (load.isVisible());
    click (load);
    EXPECT_TRUE (pumpUntil ([&] { return module->getLoadedPresetName() == "A"; }, 3000)) << module->getLoadedPresetName();
    EXPECT_TRUE (pumpUntil ([&] { return ! browser.isVisible(); }, 2000));
}

//==================================================================================================
// Threads

TEST_F (BrowserTest, LoadOfAClipTakesTheLinkADoubleClickTakes)
{
    // A clip whose only link is its own "preview_link" (or its asset's): "Load" loads the cached
    // file, as a double click does, and queues the download when it is not cached.
    struct AudioModule : public NamedModule
    {
        // A module under the audio product name; it records the paths it is asked to load instead
        // of loading them.
        AudioModule() : NamedModule (LibraryManager::audioProductName) {}
        void loadAudioFile (const juce::String& path) override { loaded.add (path); }
        juce::StringArray loaded;
    };
    AudioModule audio;
    const auto base = service->getBaseAddress();

    struct Case
    {
        const char* clip;
        bool cached;
    };
    // The three clips are: one with its own "preview_link", one whose link sits in an "asset"
    // object, and one whose file is not cached. "%" is replaced by the service's base address
    // before parsing.
    for (const auto& [clip, cached] : { Case { R"({"id": 1, "title": "Own", "preview_link": "%media/own.wav"})", true },
                                        Case { R"({"id": 2, "title": "Asset", "asset": {"preview_link": "%media/asset.wav"}})", true },
                                        Case { R"({"id": 3, "title": "Far", "preview_link": "%media/far.wav"})", false } })
    {
        SCOPED_TRACE (clip);
        juce::ValueTree item ("clip");
        ASSERT_TRUE (JsonToJuceReader().parse (juce::String (clip).replace ("%", base), item));
        // `getItemAudioLink` finds the link in either place; `urlToLocalFile` gives the cache file
        // it maps to, which must not be empty.
        const auto link = SearchCols::getItemAudioLink (item);
        const auto file = urlToLocalFile (link, DownloadRoots::userOnly);
        ASSERT_NE (file, juce::File());
        if (cached)
            ASSERT_TRUE (file.create().wasOk() && file.replaceWithText ("RIFF"));
        // `getSubPath (false)` gives the path without its leading slash, hence the added "/". The
        // reply lets the download of the uncached clip succeed.
        service->setReply ("/" + link.getSubPath (false), "RIFF");

        auto& browser = open (audio);
        browser.getPropertiesBox().setItem (item);
        auto& load = browser.getPropertiesBox().getLoadButton();
        ASSERT_TRUE (load.isVisible());
        audio.loaded.clear();
        // The load button is triggered straight away, without a mouse, right after the item is set
        // on the box.
        load.triggerClick();
        if (cached)
        {
            // The load goes through a message, which a busy machine can hold back a while.
            pumpUntil ([&] { return ! audio.loaded.isEmpty(); }, 5000);
            EXPECT_EQ (audio.loaded, juce::StringArray (file.getFullPathName()));
        }
        else
        {
            // An uncached clip is not loaded within 100 ms; instead its download must create the
            // cache file.
            pumpFor (100);
            EXPECT_TRUE (audio.loaded.isEmpty());
            EXPECT_TRUE (pumpUntil ([&] { return file.existsAsFile(); }, 5000));
        }
        // Closing between cases leaves the next case's browser as the only one of the audio
        // product.
        windows.clear();
        browsers.clear();
        pumpFor (30);
    }
}

TEST_F (BrowserTest, AClipPathIsLoadedOnlyWhenAbsoluteAndInsideTheLibrarysFolders)
{
    // A double click loads a clip without a link from its "path", which a web reply can set to
    // anything: a relative path (which the framework refuses to make a file of) or a file
    // outside the folders the library reads clips from names no file to load.

    const auto outside = quenvar::test::makeScratchFolder ("outside-clips");
    const auto scanned = quenvar::test::makeScratchFolder ("scanned-clips");
    ASSERT_TRUE (outside.isDirectory() && scanned.isDirectory());
    // Only `scanned` is added as a scan folder; `outside` stays unknown to the library.
    library->addScanFolder (scanned);
    const auto samples = userRoot.getChildFile ("Samples");
    // Real files are created, so a refused path fails because of where it points, not because the
    // file is missing.
    for (const auto& file : { samples.getChildFile ("in.wav"), scanned.getChildFile ("s.wav"), outside.getChildFile ("o.wav"),
                              machineRoot.getChildFile ("Downloads/m.wav") })
        ASSERT_TRUE (file.create().wasOk() && file.replaceWithText ("RIFF")) << file.getFullPathName();

    struct Case
    {
        juce::String path;
        bool loads;
    };
    // Accepted paths are absolute paths under the user "Samples" folder, the scan folder or the
    // machine "Downloads" folder. A path that starts under "Samples" but climbs out with "..", and
    // any relative, tilde or empty path, must give an empty file.
    const Case cases[] = {
        { samples.getChildFile ("in.wav").getFullPathName(), true },
        { scanned.getChildFile ("s.wav").getFullPathName(), true },
        { machineRoot.getChildFile ("Downloads/m.wav").getFullPathName(), true },
        { outside.getChildFile ("o.wav").getFullPathName(), false },
        { samples.getFullPathName() + "/../../" + outside.getFileName() + "/o.wav", false },
        { "Samples/in.wav", false },
        { "../o.wav", false },
        { "~/o.wav", false },
        { "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path.toStdString());
        juce::ValueTree clip ("clip");
        clip.setProperty ("id", 9, nullptr).setProperty ("name", "Clip", nullptr).setProperty ("path", c.path, nullptr);
        // `localClipFile` returns an empty `juce::File` when it refuses a path.
        const auto file = SearchCols::localClipFile (clip, library);
        if (c.loads)
            EXPECT_EQ (file, juce::File (c.path));
        else
            EXPECT_EQ (file, juce::File());
    }
    // A clip with a link keeps to the link's cache file, whatever its path says.
    juce::ValueTree linked ("clip");
    linked.setProperty ("preview_link", service->getBaseAddress() + "media/l.wav", nullptr)
        .setProperty ("path", outside.getChildFile ("o.wav").getFullPathName(), nullptr);
    // The linked clip's "path" points outside, yet the result is the link's cache file.
    EXPECT_EQ (SearchCols::localClipFile (linked, library), urlToLocalFile (SearchCols::getItemAudioLink (linked), DownloadRoots::userOnly));
}

TEST_F (BrowserTest, ClosingMidSearchEndsBothThreadsAndLaterPostedCallsDoNothing)
{
    std::vector<juce::ValueTree> entries;
    // 2000 local presets over 40 packs, and 300 online ones over 30 packs, keep the search and the
    // parser busy long enough to close the browser mid-work.
    for (int i = 0; i < 2000; ++i)
        entries.push_back (localPreset ("Preset " + juce::String (i), 1000 + i, { { "pack", "Pack " + juce::String (i % 40) } }));
    setLocalIndex (entries);
    // The 600 ms delay holds the online replies back, so they arrive after the browser is gone.
    service->setFault ("/presets/get_presets/", Fault::delay, 600);
    juce::String many;
    for (int i = 0; i < 300; ++i)
        many << (i > 0 ? ", " : "") << presetJson (5000 + i, "Web " + juce::String (i), "Web " + juce::String (i % 30));
    service->setReply ("/presets/search_packs/", "{\"presets\": [" + many + "]}");

    for (int round = 0; round < 2; ++round)
    {
        auto& layout = open (*module).getSearchLayout();
        layout.getSearchBox().setText ("Pre", juce::sendNotificationSync);
        // Closed while the local search runs, then while the parser handles replies.
        if (round == 0)
            EXPECT_TRUE (pumpUntil ([&] { return layout.isSearchThreadRunning(); }, 2000));
        else
            pumpUntil ([&] { return layout.isParserRunning(); }, 2000);

        const auto start = std::chrono::steady_clock::now();
        windows.clear();
        browsers.clear();
        // The time taken to clear the browsers and their windows; it must stay under 2 s for both
        // threads together.
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
        EXPECT_LT (took, 2000) << round; // each thread is given up to a second
        pumpFor (400);                   // replies and posted calls that arrive after it do nothing
    }
}

//==================================================================================================
// Parts in isolation

TEST_F (BrowserTest, ThePropertiesBoxDescribesItemsAndOffersLoadForPresets)
{
    struct Case
    {
        // Each case lists an item's properties, the description expected for it and whether "Load"
        // shows.
        std::vector<std::pair<const char*, juce::var>> properties;
        const char* text;
        bool load;
    };
    // The key that names an item is taken from "preset_name", "presetName", "title", "name" or
    // "pack_name". Producer credit comes from "producer", "artist" or "user". Load shows only for
    // the last three cases, not for an item with just "name" or "pack_name".
    const std::vector<Case> cases {
        { { { "name", "Deep" }, { "producer", "Ann" } }, "Deep     By: Ann", false },
        { { { "pack_name", "Only Pack" } }, "Only Pack", false },
        { { { "preset_name", "A" }, { "name", "B" }, { "pack", "P" }, { "producer", "Ann" } }, "A     Pack: P     By: Ann", true },
        { { { "presetName", "C" }, { "artist", "Bo" } }, "C     By: Bo", true },
        { { { "title", "Clip" }, { "user", "Cy" } }, "Clip     By: Cy", true },
    };
    PropertiesBox box;
    for (const auto& c : cases)
    {
        juce::ValueTree item ("object");
        for (const auto& [key, value] : c.properties)
            item.setProperty (key, value, nullptr);
        box.setItem (item);
        EXPECT_EQ (PropertiesBox::describe (box.getItem()), c.text);
        EXPECT_EQ (box.getLoadButton().isVisible(), c.load) << c.text;
    }
    // With no preset name key present, `presetNameOf` falls back to "name".
    EXPECT_EQ (PropertiesBox::presetNameOf (juce::ValueTree ("p").setProperty ("name", "N", nullptr)), "N");

    // Nothing focused: the box has no height and the search layout takes all but 20.
    auto& browser = open (*module);
    EXPECT_FALSE (browser.getPropertiesBox().isVisible());
    EXPECT_EQ (browser.getPropertiesBox().getHeight(), 0);
    EXPECT_EQ (browser.getSearchLayout().getBounds(), juce::Rectangle<int> (10, 10, 530, 580));
}

TEST (PackPictureFiles, CompletenessFollowsTheTrailer)
{
    // `createTempFile` only names a path; the directory is made on the next line and removed at
    // the end.
    const auto folder = juce::File::createTempFile ("pictures");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto png = StandInWebService::pictureBytes (Picture::png);
    const auto jpeg = StandInWebService::pictureBytes (Picture::jpeg);
    const auto cut = StandInWebService::pictureBytes (Picture::truncatedPng);
    // The JPEG minus its last two bytes loses its trailer.
    juce::MemoryBlock jpegCut (jpeg.getData(), jpeg.getSize() - 2);
    // A PNG or JPEG is complete only with its trailer, whatever its name says. Content that is
    // neither counts as complete only when not named as a picture. Two bytes, an empty file or a
    // missing file are incomplete.
    const std::vector<std::tuple<const char*, juce::MemoryBlock, bool>> cases {
        { "a.png", png, true },
        { "b.png", cut, false },
        { "c.jpg", jpeg, true },
        { "d.jpg", jpegCut, false },
        { "e.bin", png, true },           // the content decides, not the name
        { "f.png", juce::MemoryBlock ("text only here", 14), false }, // named PNG, no trailer
        { "g.txt", juce::MemoryBlock ("text only here", 14), true },  // neither: complete
        { "h.png", juce::MemoryBlock ("ab", 2), false },
        { "i.png", juce::MemoryBlock(), false },
    };
    for (const auto& [name, data, complete] : cases)
    {
        const auto file = folder.getChildFile (name);
        // JUCE's `replaceWithData` deletes the file for zero bytes, so the empty case is let
        // through here and an empty file made just below.
        ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()) || data.isEmpty());
        if (data.isEmpty())
            file.create();
        EXPECT_EQ (isImageFileComplete (file), complete) << name;
    }
    EXPECT_FALSE (isImageFileComplete (folder.getChildFile ("missing.png")));
    folder.deleteRecursively();
}

TEST_F (BrowserTest, TileButtonsFollowTheTileSize)
{
    juce::ValueTree pack ("pack");
    pack.setProperty ("name", "Sized", nullptr).setProperty ("id", 9, nullptr);
    quenvar::uitest::OwningPanel panel;
    panel.setSize (300, 300);
    // A selected tile shows both buttons; they are laid out in `resized`, which `setSize`
    // triggers.
    auto* item = new SearchCols::PackColumn::PackItem (pack);
    panel.addAndMakeVisible (item);
    item->selected = true;
    // The button size `s` grows with the tile: 16 at 100 by 100, 30 at 200 by 200, 10 at 60 by 40.
    for (const auto& [w, h, s] : { std::tuple { 100, 100, 16 }, { 200, 200, 30 }, { 60, 40, 10 } })
    {
        item->setSize (w, h);
        // The explore button sits left of the centre and the download button right of it, with 2
        // pixels each side, `s` + 4 above the bottom. At 100 by 100 with `s` = 16, explore is at
        // (32, 80) and download at (52, 80).
        EXPECT_EQ (item->getExploreButton().getBounds(), juce::Rectangle<int> (w / 2 - s - 2, h - s - 4, s, s)) << w;
        EXPECT_EQ (item->getDownloadButton().getBounds(), juce::Rectangle<int> (w / 2 + 2, h - s - 4, s, s)) << w;
        EXPECT_TRUE (item->getDownloadButton().isVisible());
    }
    item->selected = false;
    // `resized` is called by hand, since changing `selected` alone does not re-lay the buttons.
    item->resized();
    EXPECT_FALSE (item->getDownloadButton().isVisible());
}

//==================================================================================================
// Screens

TEST_F (BrowserTest, TheTypedSearchShowsItsTextClearButtonAndBusyArc)
{
    setLocalIndex ({ localPreset ("Bass One", 1, { { "pack", "Core" } }), localPreset ("Warm Pad", 2, { { "pack", "Core" } }) });
    auto& browser = open (*module);
    auto& layout = browser.getSearchLayout();
    ASSERT_TRUE (settle (layout));
    // The 3 s delay keeps the online search open, so the layout is still busy when the local match
    // shows.
    service->setFault ("/presets/get_presets/", Fault::delay, 3000);
    layout.getSearchBox().setText ("bass", juce::sendNotificationSync);
    // Only "Bass One" matches "bass" among the local presets.
    ASSERT_TRUE (pumpUntil ([&] { return presetNames (layout, "All") == juce::StringArray ({ "Bass One" }); }, 5000));
    pumpFor (300);
    EXPECT_TRUE (layout.isBusy());
    EXPECT_TRUE (shoot (browser, "browser-search-typed.png"));
    service->releaseStalls();
}

//==================================================================================================
// Everything at once (run under ThreadSanitizer as well)

TEST_F (BrowserTest, TypingTogglesAndPackClicksWhileRepliesPicturesAndADownloadRun)
{
    std::vector<juce::ValueTree> entries;
    // 300 local presets spread over 6 packs.
    for (int i = 0; i < 300; ++i)
        entries.push_back (localPreset ("Local " + juce::String (i), 2000 + i, { { "pack", "Local Pack " + juce::String (i % 6) } }));
    setLocalIndex (entries);

    const auto base = service->getBaseAddress();
    for (int page = 1; page <= 5; ++page)
    {
        juce::String presets, packs;
        for (int i = 0; i < 20; ++i)
            presets << (i > 0 ? ", " : "") << presetJson (page * 100 + i, "Web " + juce::String (page * 100 + i), "Web Pack " + juce::String (i % 4));
        for (int i = 0; i < 4; ++i)
            packs << (i > 0 ? ", " : "") << "{\"id\": " << (40 + i) << ", \"name\": \"Web Pack " << i << "\", \"image_link\": \"" << base
                  << "media/p" << i << ".png\"}";
        service->setReplyFor ("/presets/get_presets/", "page", juce::String (page), "{\"presets\": [" + presets + "], " + pagination (page, 5) + "}");
        service->setReplyFor ("/presets/search_packs/", "page", juce::String (page), "{\"packs\": [" + packs + "]}");
    }
    for (int i = 0; i < 4; ++i)
        service->setPicture ("/media/p" + juce::String (i) + ".png", i == 3 ? Picture::truncatedPng : Picture::png);
    service->setFault ("/media/p1.png", Fault::delay, 300);

    // A pack is prepared for download, and `downloadPackPresets` below starts it for pack 7 as
    // soon as the browser opens.
    prepareDownloadablePack (8, 100);

    auto& layout = open (*module).getSearchLayout();
    ASSERT_TRUE (library->downloadPackPresets ("TestModule", 7));

    const char* texts[] = { "Web", "Local 1", "search", "Pack 2", "Deep", "" };
    // 18 rounds cycle the six texts, including the hint "search" and empty text. The local toggle
    // is clicked when i % 4 is 1 and the online toggle when it is 3. A tile is clicked and the
    // pack column is scrolled to its end each round.
    for (int i = 0; i < 18; ++i)
    {
        layout.getSearchBox().setText (texts[i % 6], juce::sendNotificationSync);
        pumpFor (30);
        if (i % 4 == 1)
            click (layout.getLocalButton());
        if (i % 4 == 3)
            click (layout.getOnlineButton());
        if (auto& items = layout.getColumns().getPackColumn().items; ! items.isEmpty())
        {
            auto* item = items[i % items.size()];
            reveal (layout, *item);
            click (*item, { 10, 10 });
        }
        // 1.0e6 is past any range, so the scroll bar clamps it to the last position.
        layout.getColumns().getPackViewport().getVerticalScrollBar().setCurrentRangeStart (1.0e6, juce::sendNotificationSync);
        pumpFor (40);
    }
    // If both sources end up on, the pack list must not be empty.
    EXPECT_FALSE (packNames (layout).isEmpty() && layout.getQuery().searchLocal && layout.getQuery().searchOnline);

    windows.clear();
    browsers.clear();
    // The download is stopped after the browsers close. The wait then makes sure its thread has
    // ended before the test finishes.
    library->stopPackDownloader();
    EXPECT_TRUE (pumpUntil ([&] { return ! library->getPackDownloader().isThreadRunning(); }, 5000));
    pumpFor (300);
}

/*
 * Shows search results as two scrolled columns, packs on the left 40% and the presets or clips of
 * the selected pack on the right 60%, both read from a shared results ValueTree that worker
 * threads fill under browserLock. Tree callbacks arrive on those threads, so child additions are
 * gathered into addedChildren and handled by one posted message-thread call, and property bursts
 * post a single refresh of each row's and tile's copy. Clicks select, fetch audio, show a
 * developer property menu and focus the layout, while double-clicks load a preset or an audio
 * file. Reaching the end of a column, or a preset column too short to scroll, asks the layout for
 * more results.
 */
#include "presets/SearchCols.h"

#include "engine/InternalPlugin.h"
#include "engine/MySharedData.h"
#include "presets/LibraryManager.h"
#include "presets/PresetBrowserLayout.h"
#include "presets/SearchLayout.h"
#include "ui/PanelShading.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"
#include "ui/UrlToLocalFile.h"

namespace
{
/** A bar counts as at its end when it shows, its view reaches within 15 of the end and there is
    more than 30 to scroll through. */
bool isAtEnd (const juce::ScrollBar& bar)
{
    // The total is the scrolled content's extent: with a total of 1000 a view ending at 990 counts
    // (990 >= 985), while a total of 25 never does, so a short list never pages from a scroll.
    const auto total = bar.getMaximumRangeLimit();
    return bar.isVisible() && bar.getCurrentRange().getEnd() >= total - 15.0 && total > 30.0;
}
} // namespace

//==================================================================================================
// Construction

SearchCols::SearchCols (InternalPlugin* ownerModule) : owner (ownerModule), sharedData (getSharedData())
{
    // Each column stays a member of this component (the viewport does not own it); only vertical
    // bars show, and this listens to both bars to page.
    for (auto [viewport, column] : { std::pair<juce::Viewport*, juce::Component*> { &packViewport, &packColumn },
                                     std::pair<juce::Viewport*, juce::Component*> { &presetViewport, &presetColumn } })
    {
        addAndMakeVisible (*viewport);
        viewport->setViewedComponent (column, false);
        viewport->setScrollBarsShown (true, false, false, false);
        viewport->getVerticalScrollBar().addListener (this);
    }
    packViewport.setScrollBarPosition (true, true);
    // Listening to all children (true) lets mouseDown and mouseDoubleClick see clicks on rows and
    // tiles, which is why mouseDown walks up from e.eventComponent.
    addMouseListener (this, true);
    // client stays null without a library manager; scrollBarMoved then treats the web client as
    // idle.
    if (auto* library = sharedData->getLibraryManager())
        client = &library->getWebClient();
}

SearchCols::~SearchCols()
{
    // The tree listener is removed first, under browserLock, so a worker-thread callback cannot
    // start while the rest is torn down.
    detach();
    removeMouseListener (this);
    packViewport.getVerticalScrollBar().removeListener (this);
    presetViewport.getVerticalScrollBar().removeListener (this);
}

void SearchCols::setResults (juce::ValueTree resultsTree)
{
    // The old tree stops notifying before the new one is attached, all under the lock its
    // callbacks run under.
    const juce::ScopedLock sl (browserLock);
    results.removeListener (this);
    results = resultsTree;
    results.addListener (this);
}

void SearchCols::detach()
{
    // Listeners change under the lock the worker threads call them under.
    const juce::ScopedLock sl (browserLock);
    results.removeListener (this);
}

SearchLayout* SearchCols::getLayout() const
{
    return findParentComponentOfClass<SearchLayout>();
}

//==================================================================================================
// Layout

void SearchCols::resized()
{
    // t both offsets the pack column and narrows it when its bar shows: viewport width 400, t 8
    // and a visible bar give x 12 and width 388; each column's resized then sets its own height,
    // and the kept y keeps the scroll position.
    const auto t = packViewport.getScrollBarThickness();
    packViewport.setBoundsRelative (0.0f, 0.0f, 0.4f, 1.0f);
    presetViewport.setBoundsRelative (0.4f, 0.0f, 0.6f, 1.0f);
    const auto packBar = packViewport.isVerticalScrollBarShown() && packViewport.getVerticalScrollBar().isVisible();
    const auto presetBar = presetViewport.isVerticalScrollBarShown() && presetViewport.getVerticalScrollBar().isVisible();
    packColumn.setBounds (t + 4, packColumn.getY(), packViewport.getWidth() - 4 - (packBar ? t : 0), getHeight());
    packColumn.resized();
    presetColumn.setBounds (4, presetColumn.getY(), presetViewport.getWidth() - 4 - (presetBar ? t : 0), getHeight());
    presetColumn.resized();
}

//==================================================================================================
// Clicks

void SearchCols::mouseDown (const juce::MouseEvent& e)
{
    auto* layout = getLayout();
    PresetColumn::PresetItem* presetItem = nullptr;
    PackColumn::PackItem* packItem = nullptr;
    // Walks up to this component; the contains checks reject an item the column no longer holds.
    for (auto* c = e.eventComponent; c != nullptr && c != this; c = c->getParentComponent())
    {
        if (auto* p = dynamic_cast<PresetColumn::PresetItem*> (c); p != nullptr && presetColumn.items.contains (p))
        {
            presetItem = p;
            break;
        }
        if (auto* k = dynamic_cast<PackColumn::PackItem*> (c); k != nullptr && packColumn.items.contains (k))
        {
            packItem = k;
            break;
        }
    }
    // A click on a tile's button is the button's.
    if (packItem != nullptr && (e.eventComponent == &packItem->getExploreButton() || e.eventComponent == &packItem->getDownloadButton()))
        return;

    const auto developer = sharedData->isDeveloperMode();
    juce::ValueTree menuTree;
    bool fetch = false;
    juce::ValueTree fetched;

    if (presetItem != nullptr)
    {
        const juce::ScopedLock sl (browserLock);
        // The row's own entry: rows skip entries without a name, so a row's index is no child index.
        const auto entry = presetItem->tree;
        presetColumn.selectedPreset = entry;
        for (auto* item : presetColumn.items)
            item->selected = item->tree == entry;
        presetColumn.repaint();
        // A preset's grandparent is its pack (preset, then its list, then the pack), so the pack
        // tile follows the preset.
        packColumn.selectPack (entry.getParent().getParent());
        if (developer && e.mods.isRightButtonDown())
            menuTree = entry.createCopy();
        // The rightmost 20 pixels of a row are its fetch zone (width 300: x above 280), and a
        // fetch is only wanted when the audio is not already in the user download folder.
        if (e.getEventRelativeTo (presetItem).x > presetItem->getWidth() - 20)
        {
            fetched = entry.createCopy();
            fetch = ! urlToLocalFile (getItemAudioLink (fetched), DownloadRoots::userOnly).existsAsFile();
        }
    }
    else if (packItem != nullptr && layout != nullptr)
    {
        int id = -1;
        juce::String name;
        {
            const juce::ScopedLock sl (browserLock);
            auto pack = packItem->tree;
            packColumn.selectPack (pack);
            layout->fillPackInfo (pack);
            packItem->refreshCopy();
            // A pack's "presets" list is preferred over its "clips"; with neither the preset
            // column is emptied.
            if (auto list = pack.getChildWithName ("presets"); list.isValid())
                presetColumn.setPresets (list);
            else if (auto clips = pack.getChildWithName ("clips"); clips.isValid())
                presetColumn.setPresets (clips);
            else
                presetColumn.clear();
            id = pack.getProperty ("id", -1);
            name = pack.getProperty ("name").toString();
            if (developer && e.mods.isRightButtonDown())
                menuTree = pack.createCopy();
            // A pack with an id is searched by id alone: id 42 gives searchPack (42, ""), a pack
            // with only the name "Drums" gives (-1, "Drums"), one with neither gives (-1, "").
            if (id != -1 || ! pack.hasProperty ("name"))
                name = {};
        }
        // Called after the lock is released; the preset list then scrolls back to its top.
        layout->searchPack (id, name);
        presetViewport.getVerticalScrollBar().setCurrentRangeStart (0.0, juce::sendNotificationAsync);
    }

    // The fetch and the menu run outside the lock on the copies taken under it.
    if (fetch)
        fetchAudio (fetched);
    if (menuTree.isValid())
        showPropertyMenu (menuTree);

    loadMoreIfShort();

    if (layout != nullptr)
    {
        {
            const juce::ScopedLock sl (browserLock);
            // Focus prefers the selected preset, then the selected pack, else an invalid tree, and
            // the browser's property panel shows the same.
            layout->focused = presetColumn.selectedPreset.isValid() ? presetColumn.selectedPreset
                              : packColumn.selectedPack.isValid()   ? packColumn.selectedPack
                                                                    : juce::ValueTree();
        }
        if (auto* browser = findParentComponentOfClass<PresetBrowserLayout>())
            browser->showProperties (layout->focused);
    }
}

void SearchCols::showPropertyMenu (const juce::ValueTree& tree)
{
    // Items only display "name : value" and do nothing when picked.
    const auto addProperties = [] (juce::PopupMenu& menu, const juce::ValueTree& t) {
        for (int i = 0; i < t.getNumProperties(); ++i)
        {
            const auto name = t.getPropertyName (i);
            menu.addItem (name.toString() + " : " + t.getProperty (name).toString(), [] {});
        }
    };
    juce::PopupMenu menu;
    // One submenu per direct child, named by its type; deeper children are not listed.
    for (const auto& child : tree)
    {
        juce::PopupMenu sub;
        addProperties (sub, child);
        menu.addSubMenu (child.getType().toString(), sub);
    }
    addProperties (menu, tree);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this));
}

void SearchCols::closeBrowser()
{
    if (auto* browser = findParentComponentOfClass<PresetBrowserLayout>())
        browser->close();
}

void SearchCols::mouseDoubleClick (const juce::MouseEvent& e)
{
    // Unlike mouseDown, only a double-click on the row itself counts, not one on a component
    // inside it.
    auto* row = dynamic_cast<PresetColumn::PresetItem*> (e.eventComponent);
    if (row == nullptr || ! presetColumn.items.contains (row) || owner == nullptr)
        return;

    // Copied under the lock, loaded after it: loading takes the preset lock and may ask the web.
    juce::ValueTree entry;
    {
        const juce::ScopedLock sl (browserLock);
        entry = row->tree.createCopy();
    }
    auto* layout = getLayout();
    // Kind 2, also used without a layout, loads the entry as a preset by name; any other kind
    // treats it as an audio clip.
    const auto kind = layout != nullptr ? layout->getQuery().kind : 2;

    if (kind == 2)
    {
        if (! entry.hasProperty ("name"))
            return;
        // The entry's record is applied first, then the preset is loaded by name, skipped when it
        // is already the loaded one.
        owner->applyPresetInfo (entry, InternalPlugin::PresetRecordSource::file);
        owner->loadPreset (entry.getProperty ("name").toString(), InternalPlugin::IfAlreadyLoaded::skip);
        closeBrowser();
        return;
    }

    const auto file = localClipFile (entry, getLayout() != nullptr ? getLayout()->getLibrary() : nullptr);
    // A clip not on disk is queued for download instead, so a later double-click can load it.
    if (file != juce::File() && file.existsAsFile())
    {
        owner->loadAudioFile (file.getFullPathName());
        closeBrowser();
    }
    else
    {
        fetchAudio (entry);
    }
}

juce::File SearchCols::localClipFile (const juce::ValueTree& entry, const LibraryManager* library)
{
    // A link wins over a path; a path is used only when the library accepts it as a clip path,
    // otherwise the result is an empty File.
    const auto link = getItemAudioLink (entry);
    if (link.toString (false).isNotEmpty())
        return urlToLocalFile (link, DownloadRoots::userOnly);

    const auto path = entry.getProperty ("path").toString();
    if (library == nullptr || ! library->isClipPath (path))
        return {};
    return juce::File (path);
}

juce::URL SearchCols::getItemAudioLink (const juce::ValueTree& item)
{
    // Inside the asset a download_link beats a preview_link, but the item's own preview_link
    // overrides both: an asset with both links and an item with a preview link gives the item's
    // link.
    juce::URL link;
    if (const auto asset = item.getChildWithName ("asset"); asset.isValid())
    {
        if (asset.hasProperty ("download_link"))
            link = juce::URL (asset.getProperty ("download_link").toString());
        else if (asset.hasProperty ("preview_link"))
            link = juce::URL (asset.getProperty ("preview_link").toString());
    }
    if (item.hasProperty ("preview_link"))
        link = juce::URL (item.getProperty ("preview_link").toString());
    return link;
}

void SearchCols::fetchAudio (juce::ValueTree item)
{
    const auto link = getItemAudioLink (item);
    // Nothing is queued without a link, when the file is already downloaded or when no layout is
    // found.
    if (link.toString (false).isEmpty() || urlToLocalFile (link, DownloadRoots::userOnly).existsAsFile())
        return;
    if (auto* layout = getLayout())
        layout->queueDownload (link);
}

//==================================================================================================
// Paging

void SearchCols::scrollBarMoved (juce::ScrollBar* bar, double)
{
    auto* layout = getLayout();
    if (layout == nullptr || bar == nullptr || ! isAtEnd (*bar))
        return;
    // A new page is asked for only while the web client's thread is not running, so repeated
    // scroll events do not stack requests.
    const auto clientIdle = client == nullptr || ! client->isThreadRunning();

    if (bar == &packViewport.getVerticalScrollBar())
    {
        bool more = false;
        {
            const juce::ScopedLock sl (browserLock);
            const auto packs = results.getChildWithName ("packs");
            // Pack tiles grow 10 at a time before another search page is asked for: with a limit
            // of 20 and 35 packs, two scrolls give 30 then 40, and only the third reaches
            // nextSearchPage.
            if (packColumn.itemLimit < packs.getNumChildren())
            {
                packColumn.itemLimit += 10;
                packColumn.addPacks (packs);
                more = true;
            }
        }
        if (! more && clientIdle)
            layout->nextSearchPage();
    }
    else if (bar == &presetViewport.getVerticalScrollBar() && clientIdle)
    {
        {
            const juce::ScopedLock sl (browserLock);
            // Paging the preset column first narrows the query to the selected pack's id, keeping
            // the query's pack name.
            if (packColumn.selectedPack.isValid())
            {
                const auto query = layout->getQuery();
                layout->setQueryPack (packColumn.selectedPack.getProperty ("id", -1), query.packName);
            }
        }
        layout->nextSearchPage();
    }
}

void SearchCols::loadMoreIfShort()
{
    auto* layout = getLayout();
    if (layout == nullptr)
        return;

    PackColumn::PackItem* toExplore = nullptr;
    {
        const juce::ScopedLock sl (browserLock);
        const auto selected = packColumn.selectedPack;
        // The column counts as complete when its rows reach the larger of the pack's listed
        // presets and its preset_count (1 when absent); a visible bar also means the list already
        // fills the view.
        const auto shown = presetColumn.presets.getNumChildren();
        const auto inPack = selected.getChildWithName ("presets").getNumChildren();
        const int count = selected.getProperty ("preset_count", 1);
        if (presetViewport.getVerticalScrollBar().isVisible() || shown >= juce::jmax (inPack, count))
            return;

        const int id = selected.getProperty ("id", -1);
        const auto query = layout->getQuery();
        // The selected tile explores its pack unless the query already is that pack's unsearched
        // query: pack 7 with query pack 7 and no search pages the query, pack 7 under any search
        // text explores the tile; an id of -1 with search text also pages the query.
        if ((id != -1 || query.search.isEmpty()) && (id != query.packId || query.search.isNotEmpty()))
        {
            for (auto* item : packColumn.items)
                if (item->selected)
                {
                    toExplore = item;
                    break;
                }
            if (toExplore == nullptr)
                return;
        }
    }
    // The explore or page request runs after the lock is released.
    if (toExplore != nullptr)
        toExplore->explore();
    else
        layout->nextSearchPage();
}

//==================================================================================================
// Results tree

void SearchCols::refreshPacks()
{
    if (! isReadyToDraw())
        return;
    {
        const juce::ScopedLock sl (browserLock);
        const auto packs = results.getChildWithName ("packs");
        if (! packs.isValid())
            return;
        // The selected pack's rows are set again so they follow its current children, and
        // loadMoreIfShort runs after the lock.
        packColumn.addPacks (packs);
        if (packColumn.selectedPack.isValid())
        {
            if (auto list = packColumn.selectedPack.getChildWithName ("presets"); list.isValid())
                presetColumn.setPresets (list);
            else if (auto clips = packColumn.selectedPack.getChildWithName ("clips"); clips.isValid())
                presetColumn.setPresets (clips);
        }
    }
    loadMoreIfShort();
}

void SearchCols::handleAddedChildren()
{
    // The children were added under browserLock on other threads; their real parents and places
    // are read under the same lock here, so rows are inserted where their entries lie.
    bool refresh = false;
    juce::StringArray lookups;
    {
        const juce::ScopedLock sl (browserLock);
        std::vector<AddedChild> batch;
        // Taking the whole batch and clearing the flag under the same lock means any child added
        // after this point posts a new call.
        batch.swap (addedChildren);
        addedChildrenPosted = false;

        const auto packs = results.getChildWithName ("packs");
        bool rowsAdded = false;
        for (const auto& [parent, child] : batch)
        {
            // Direct children of results add pack tiles, children of "packs" ask for one refresh
            // after the loop, and children of a list below the selected pack become rows.
            if (parent == results)
            {
                packColumn.addPacks (parent);
            }
            else if (packs.isValid() && parent == packs)
            {
                refresh = true;
            }
            else if (packColumn.selectedPack.isValid() && parent.getParent() == packColumn.selectedPack)
            {
                if (! presetColumn.presets.isValid())
                    presetColumn.presets = parent;
                // Rows are added without layout; one resized and repaint follow the loop.
                presetColumn.addPreset (child, false);
                rowsAdded = true;
            }
            else if (const auto pack = parent.getParent(); pack.hasType ("pack") && pack.getProperty ("name") == child.getProperty ("pack")
                                                           && (int) pack.getProperty ("id", -1) != (int) child.getProperty ("id", -1))
            {
                lookups.addIfNotAlreadyThere (child.getProperty ("pack").toString());
            }
        }
        if (rowsAdded)
        {
            presetColumn.resized();
            presetColumn.repaint();
        }
    }

    // The library registers each pack and may ask the web service about it.
    if (auto* library = sharedData->getLibraryManager(); library != nullptr && owner != nullptr)
        for (const auto& pack : lookups)
            library->getPackEntry (owner->getName(), pack);
    if (refresh)
        refreshPacks();
}

void SearchCols::refreshCopies()
{
    // Copies are taken under the lock so painting can read them without it.
    const juce::ScopedLock sl (browserLock);
    for (auto* item : packColumn.items)
        item->refreshCopy();
    for (auto* row : presetColumn.items)
        row->refreshCopy();
}

void SearchCols::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    // Children come by the thousand from a local search: they are gathered, and one posted call
    // handles all that arrive before it runs.
    const juce::ScopedLock sl (browserLock);
    addedChildren.push_back ({ parent, child });
    // The flag, read and set under the lock, keeps one posted call for all children that arrive
    // before it runs.
    if (addedChildrenPosted)
        return;
    addedChildrenPosted = true;
    juce::Component::SafePointer<SearchCols> safe (this);
    juce::MessageManager::callAsync ([safe] {
        if (safe != nullptr)
            safe->handleAddedChildren();
    });
}

void SearchCols::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (parent == results)
        child.removeListener (this);
}

void SearchCols::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    // Properties change in bursts (a reply's node takes a dozen at once): one refresh of the
    // copies and tiles is posted for all that arrive before it runs.
    if (copiesRefreshPosted.exchange (true))
        return;
    juce::Component::SafePointer<SearchCols> safe (this);
    juce::MessageManager::callAsync ([safe] {
        if (safe == nullptr)
            return;
        safe->copiesRefreshPosted = false;
        safe->refreshCopies();
        for (auto* item : safe->packColumn.items)
            item->refreshUI();
        safe->presetColumn.repaint();
    });
}

void SearchCols::valueTreeRedirected (juce::ValueTree& tree)
{
    // Only a redirect of the results tree itself triggers a refresh, posted to the message thread.
    if (tree != results)
        return;
    juce::Component::SafePointer<SearchCols> safe (this);
    juce::MessageManager::callAsync ([safe] {
        if (safe != nullptr)
            safe->refreshPacks();
    });
}

//==================================================================================================
// Preset column

SearchCols::PresetColumn::~PresetColumn()
{
    clear();
}

void SearchCols::PresetColumn::setPresets (juce::ValueTree list)
{
    // An invalid or empty list removes every row but is still kept as presets.
    if (! list.isValid() || list.getNumChildren() == 0)
    {
        removeAllChildren();
        items.clear();
        rowKeys.clear();
        presets = list;
        resized();
        return;
    }

    presets = list;
    rowKeys.clear();
    int kept = 0;
    // Existing rows are reused in order and repointed only when their entry differs: 5 rows and a
    // list of 3 named entries plus 1 unnamed entry keep 3 rows and drop 2 from the end.
    for (const auto& child : list)
    {
        if (! child.hasProperty ("name") && ! child.hasProperty ("title"))
            continue;
        if (kept < items.size())
        {
            auto* row = items[kept];
            if (row->tree != child)
            {
                row->tree = child;
                row->refreshCopy();
                row->repaint();
            }
        }
        else
        {
            auto* row = items.add (new PresetItem (child));
            addAndMakeVisible (row);
        }
        rememberKeys (child);
        ++kept;
    }
    while (items.size() > kept)
        items.removeLast();
    resized();
}

// The "n:" and "t:" prefixes keep a name from matching another entry's equal title.
void SearchCols::PresetColumn::rememberKeys (const juce::ValueTree& entry)
{
    if (entry.hasProperty ("name"))
        rowKeys.insert ("n:" + entry.getProperty ("name").toString());
    if (entry.hasProperty ("title"))
        rowKeys.insert ("t:" + entry.getProperty ("title").toString());
}

void SearchCols::PresetColumn::addPreset (juce::ValueTree entry, bool layOut)
{
    const auto parent = entry.getParent();
    if (! parent.isValid() || (! entry.hasProperty ("name") && ! entry.hasProperty ("title")))
        return;

    // An entry whose title or name already has a row is skipped, so repeated additions of the same
    // entry make one row.
    if (entry.hasProperty ("title") && rowKeys.count ("t:" + entry.getProperty ("title").toString()) > 0)
        return;
    if (entry.hasProperty ("name") && rowKeys.count ("n:" + entry.getProperty ("name").toString()) > 0)
        return;

    auto* row = new PresetItem (entry);
    // The row goes to the entry's place in its parent list.
    items.insert (parent.indexOf (entry), row);
    addAndMakeVisible (row);
    rememberKeys (entry);
    if (layOut)
    {
        resized();
        repaint();
    }
}

void SearchCols::PresetColumn::clear()
{
    removeAllChildren();
    items.clear();
    rowKeys.clear();
    selectedPreset = juce::ValueTree();
}

void SearchCols::PresetColumn::resized()
{
    // Rows are 20 px high and stacked; the column is one row taller than its rows, so 7 rows give
    // a height of 160.
    for (int i = 0; i < items.size(); ++i)
        items[i]->setBounds (0, 20 * i, getWidth(), 20);
    setSize (getWidth(), 20 * items.size() + 20);
}

//==================================================================================================
// Preset rows

SearchCols::PresetColumn::PresetItem::PresetItem (juce::ValueTree entry) : tree (entry), sharedData (getSharedData())
{
    refreshCopy();
    setRepaintsOnMouseActivity (true);
}

SearchCols::PresetColumn::PresetItem::~PresetItem()
{
    stopTimer();
}

void SearchCols::PresetColumn::PresetItem::refreshCopy()
{
    // Painting and dragging read this copy, not the live tree; indexInList counts every sibling,
    // unnamed ones too, and drives the alternate shading.
    shown = tree.createCopy();
    indexInList = tree.getParent().indexOf (tree);
}

void SearchCols::PresetColumn::PresetItem::mouseDown (const juce::MouseEvent&)
{
    repaint();
}

void SearchCols::PresetColumn::PresetItem::timerCallback()
{
    // At 10 ms per tick, 50 ticks end the hover fade after about half a second.
    if (hoverFade >= 50)
    {
        stopTimer();
        return;
    }
    ++hoverFade;
    repaint();
}

void SearchCols::PresetColumn::PresetItem::mouseDrag (const juce::MouseEvent& e)
{
    // A drag starts only beyond 9 pixels and only once at a time.
    if (e.getDistanceFromDragStart() <= 9 || isDragAndDropActive())
        return;

    const auto label = shown.hasProperty ("title") ? shown.getProperty ("title").toString() : shown.getProperty ("name").toString();
    juce::String description;
    // The dragged text is the first non-empty of path, download_link and preview_link.
    for (const auto* key : { "path", "download_link", "preview_link" })
        if (const auto text = shown.getProperty (key).toString(); text.isNotEmpty())
        {
            description = text;
            break;
        }

    juce::Image image (juce::Image::ARGB, 200, 20, true, juce::NativeImageType());
    {
        juce::Graphics g (image);
        fillRoundedPanel (g, image.getBounds().toFloat(), findColour (StyleColourIds::panelColourId));
        g.setColour (findColour (StyleColourIds::textColourId));
        g.setFont (StyleSheet::fontWithKerning (12.0f));
        g.drawText (label, 4, 4, 192, 12, juce::Justification::centredLeft, true);
        g.setColour (findColour (StyleColourIds::outlineColourId));
        g.drawRect (image.getBounds(), 1);
    }
    // The 200 by 20 image shows the title, else the name, on a panel-coloured tile.
    startDragging (description, this, juce::ScaledImage (image, 1.0), true);
}

void SearchCols::PresetColumn::PresetItem::paint (juce::Graphics& g)
{
    if (getWidth() < 30 || getHeight() <= 9)
        return;
    updateColours();

    auto background = findColour (StyleColourIds::panelColourId);
    background = background.withLightness (background.getLightness() * 0.75f);
    // Selected rows double their brightness; hovered rows get 1.5 and restart the fade timer on
    // each paint, and after the mouse leaves the factor falls to 1.0 over 50 ticks (tick 25 gives
    // 1.25).
    if (selected)
        background = background.withMultipliedBrightness (2.0f);
    else if (isMouseOver())
    {
        background = background.withMultipliedBrightness (1.5f);
        hoverFade = 0;
        startTimer (10);
    }
    else if (hoverFade < 50)
        background = background.withMultipliedBrightness (1.5f - (float) hoverFade * 0.5f / 50.0f);
    // Rows at even places in the list are darkened to alternate the shading.
    if (indexInList % 2 == 0)
        background = background.withMultipliedBrightness (0.75f);
    g.fillAll (background);

    const auto text = findColour (StyleColourIds::textColourId);
    g.setColour (text);
    g.setFont (StyleSheet::fontWithKerning (12.0f));
    const auto label = shown.hasProperty ("title") ? shown.getProperty ("title").toString() : shown.getProperty ("name").toString();
    const auto w = getWidth(), h = getHeight();

    // The label leaves 134 pixels at the right for tags.
    juce::Rectangle<int> textBox (4, 0, w - 134, h);
    const auto asset = shown.getChildWithName ("asset");
    // A play icon shows only when the preview link is on the asset alone, and the label then
    // starts after it at x equal to the row height.
    if (! shown.hasProperty ("path") && ! shown.hasProperty ("preview_link") && asset.hasProperty ("preview_link"))
    {
        if (const auto* style = dynamic_cast<const StyleSheet*> (&getLookAndFeel()))
            style->playIcon.drawWithin (g, juce::Rectangle<float> (4.0f, 4.0f, (float) h - 8.0f, (float) h - 8.0f),
                                        juce::RectanglePlacement::centred, 0.5f);
        textBox = { h, 0, w - 130 - (h - 8) - 8, h };
    }
    g.drawText (label, textBox, juce::Justification::centredLeft, true);

    const auto tags = shown.getProperty ("tags").toString();
    if (tags.isEmpty())
        return;
    juce::StringArray pieces;
    // Tags split on commas, keeping quoted text whole, and are drawn right to left from w - 4;
    // drawing stops when the next tag would start left of 120, so with w 400 and tags 40 pixels
    // wide the first takes x 356 to 396.
    pieces.addTokens (tags, ",", "\"");
    const auto tagFont = StyleSheet::fontWithKerning (10.0f);
    g.setFont (tagFont);
    auto x = w - 4;
    for (int i = pieces.size(); --i >= 0;)
    {
        const auto tag = pieces[i].trim().unquoted();
        if (tag.isEmpty())
            continue;
        const auto tagWidth = tagFont.getStringWidth (tag) + 8;
        x -= tagWidth;
        if (x < 120)
            break;
        const juce::Rectangle<float> box ((float) x, (float) (h - 16) / 2.0f, (float) tagWidth, 16.0f);
        g.setColour (findColour (StyleColourIds::outlineColourId).withAlpha (0.6f));
        g.fillRoundedRectangle (box, 3.0f);
        g.setColour (text.withAlpha (0.2f));
        g.drawRoundedRectangle (box, 3.0f, 1.0f);
        g.setColour (text.withAlpha (0.8f));
        g.drawText (tag, box, juce::Justification::centred, false);
        x -= 4;
    }
}

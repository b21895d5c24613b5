/*
 * Builds a preset browser's search view: an editable search box, two toggle buttons for local and
 * online search, and a columns view fed from one shared results tree. Local searches run on their
 * own thread, which copies the owning module's preset and pack trees and files each match under
 * its pack node and under an "All" node. Online searches go through the library's web client,
 * whose replies arrive as change messages, are queued to a parser thread, filtered by path,
 * product and search text, and merged into the same tree. A file-wide critical section guards the
 * query record and the results tree across the message thread and both worker threads, and the
 * query's page fields drive follow-up page requests. The destructor closes both threads and waits
 * for them before any member goes.
 */
#include "presets/SearchLayout.h"

#include "engine/InternalPlugin.h"
#include "engine/MySharedData.h"
#include "engine/SharedConstants.h"
#include "engine/StopThreadWithoutKilling.h"
#include "presets/LibraryManager.h"
#include "presets/PresetBrowserLayout.h"
#include "presets/PresetFiles.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"
#include "ui/UrlToLocalFile.h"

// Shared by every search layout: it guards each layout's query and results tree and is taken on
// the message thread, the local search thread and the parser thread. A JUCE critical section is
// re-entrant, so methods holding it can call others that take it again.
juce::CriticalSection browserLock;

namespace
{
// Falls back to the default look-and-feel when the component's own one is not a StyleSheet, and
// gives null when neither is.
const StyleSheet* styleOf (const juce::Component& c)
{
    if (auto* style = dynamic_cast<const StyleSheet*> (&c.getLookAndFeel()))
        return style;
    return dynamic_cast<const StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

/** The path of a reply's address below the service's base address ("" when it is not one). */
juce::String servicePath (const juce::URL& url)
{
    const auto base = API_Adaptor::getBaseAddress();
    // Without parameters, so the request fields never change the path: an address of base plus
    // "presets/get_presets/" gives "presets/get_presets/".
    const auto address = url.toString (false);
    return base.isNotEmpty() && address.startsWith (base) ? address.substring (base.length()) : juce::String();
}

/** The value of a request field of a reply's address, and whether it has one. */
bool requestField (const juce::URL& url, const juce::String& name, juce::String& value)
{
    // Names and values are parallel arrays, so the first field with that name wins; value is left
    // untouched when there is none.
    const auto index = url.getParameterNames().indexOf (name);
    if (index < 0)
        return false;
    value = url.getParameterValues()[index];
    return true;
}

/** A pack node takes the properties of the library's entry but keeps the name it is found by:
    the library keeps names in their display form ("y.fx" becomes "Y.fx"), and a renamed node
    would be made again by the next result of that pack. */
void takeProperties (juce::ValueTree& node, const juce::ValueTree& info)
{
    // copyPropertiesFrom replaces the node's whole property set, so the name is saved first and
    // written back.
    const auto name = node.getProperty ("name");
    node.copyPropertiesFrom (info, nullptr);
    node.setProperty ("name", name, nullptr);
}

bool containsIgnoringCase (const juce::ValueTree& tree, const char* key, const juce::String& text)
{
    return tree.getProperty (key).toString().containsIgnoreCase (text);
}

/** The pack a local preset is listed under: its "pack" ("User" when empty), or for a file the
    folder it was downloaded or installed into. Empty when the preset is to be skipped. */
juce::String localPackOf (const juce::ValueTree& preset)
{
    // An empty text never matches here: callers test for empty search text before calling the
    // helper above.
    auto pack = preset.getProperty ("pack").toString();
    if (pack.isEmpty())
        pack = "User";
    if (! preset.hasProperty ("path"))
        return pack;

    const juce::String nativePath = toNativePath (preset.getProperty ("path").toString());
    if (! juce::File::isAbsolutePath (nativePath))
        return pack;
    // Paths that are relative or lie outside the user downloads folder keep their "pack" property;
    // a missing file under that folder gives "" so the caller skips it.
    const juce::File file (nativePath);
    if (! file.isAChildOf (userDownloadsFolder()))
        return pack;
    if (! file.exists())
        return {};

    // Two media roots are tried in turn. Example: <Media>/42/Drums/kick.wav climbs once to Drums,
    // whose grandparent is Media, and gives "Drums"; <Media>/kick.wav stops at once and keeps the
    // pack.
    for (const auto& media : { apiMediaDownloadsFolder(), machineDownloadsFolder().getChildFile ("API").getChildFile ("Media") })
    {
        if (! file.isAChildOf (media))
            continue;
        // <Media>/<id>/<pack>/...: the element two levels below "Media" (the file itself when it
        // lies directly in a folder under "Media").
        auto element = file;
        while (element.getParentDirectory().getParentDirectory() != media && element.getParentDirectory() != media)
            element = element.getParentDirectory();
        if (element.getParentDirectory() == media)
            return pack; // directly in "Media": no pack folder
        return element.getFileName();
    }
    // A downloaded file outside both media roots is listed under its own folder:
    // <downloads>/Strings/a.preset gives "Strings".
    return file.getParentDirectory().getFileName();
}
} // namespace

//==================================================================================================
// Construction

SearchLayout::SearchLayout (InternalPlugin* ownerModule)
    : sharedData (getSharedData()), owner (ownerModule), columns (ownerModule)
{
    setName ("search layout");
    // Without a library manager the client stays null, so online searches, pack lookups and
    // downloads are all skipped and the client never counts as busy.
    if (auto* library = sharedData->getLibraryManager())
        client = &library->getWebClient();
    ownerName = owner != nullptr ? owner->getName() : juce::String();

    // The search box derives its colours from the layout: its body fills transparently.
    setColour (StyleColourIds::deepColourId, juce::Colours::transparentBlack);

    addAndMakeVisible (columns);
    columns.setResults (results);

    {
        const juce::ScopedLock sl (browserLock);
        query = SearchQuery();
        query.productName = ownerName;
        // fillPackInfo reads kinds 2 and 3 as preset packs and any other kind as audio packs, so
        // an audio product starts with audio pack lookups.
        query.kind = ownerName == LibraryManager::audioProductName ? 0 : 2;
    }

    addAndMakeVisible (searchBox);
    searchBox.setEditable (true, false, false);
    searchBox.addListener (this);

    setAlwaysOnTop (true);
    setRepaintsOnMouseActivity (true);
    toFront (false);

    const auto* style = styleOf (*this);
    // Images are set only when the look-and-feel is a StyleSheet; the fifth image is the one shown
    // while toggled on.
    for (auto [button, off, on, tip] : { std::tuple { &localButton, style != nullptr ? &style->homeIcon : nullptr,
                                                      style != nullptr ? &style->homeOnIcon : nullptr, "Search local" },
                                         std::tuple { &onlineButton, style != nullptr ? &style->globeIcon : nullptr,
                                                      style != nullptr ? &style->globeOnIcon : nullptr, "Search online" } })
    {
        addAndMakeVisible (*button);
        if (off != nullptr && on != nullptr)
            button->setImages (off, nullptr, nullptr, nullptr, on);
        button->setTooltip (tip);
        button->setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
        button->setClickingTogglesState (true);
        // Both buttons start on, without notification, so buttonClicked does not run here and the
        // query's search flags stay as the query was built.
        button->setToggleState (true, juce::dontSendNotification);
        button->addListener (this);
        button->setColour (StyleColourIds::outlineColourId, juce::Colours::transparentBlack);
    }

    resizedIfReady();
    setInterceptsMouseClicks (true, true);
    addMouseListener (this, true);

    // The first search starts with a reset, which clears the results tree and the columns before
    // any local or online lookup begins.
    startSearch (true);
    resizedIfReady();

    // Change messages are listened to only after the layout and its first search are set up.
    if (client != nullptr)
        client->addChangeListener (this);
    if (owner != nullptr)
        owner->addChangeListener (this);
    if (auto* library = getLibrary())
        library->addChangeListener (this);
}

SearchLayout::~SearchLayout()
{
    // Listeners go first, so no change message can start a new search while the threads are being
    // stopped.
    if (auto* library = getLibrary())
        library->removeChangeListener (this);
    if (client != nullptr)
        client->removeChangeListener (this);
    if (owner != nullptr)
        owner->removeChangeListener (this);
    removeMouseListener (this);
    searchBox.removeListener (this);
    localButton.removeListener (this);
    onlineButton.removeListener (this);
    cancelPendingUpdate();
    stopTimer();

    // Closing clears the queue and makes enqueue refuse replies, so the parser's loop ends at its
    // next check.
    parser.close();
    stopThreadWithoutKilling (parser, 1000);
    {
        const juce::ScopedLock sl (searchRequestLock);
        // Set under the request lock, so a searchLocal call running on another thread cannot start
        // the search thread again after this point.
        searchClosed = true;
    }
    searchPending = true; // a running search stops at its next entry
    stopThreadWithoutKilling (searchThread, 1000);
    // The threads use this layout: they must have ended before its members go.
    parser.waitForThreadToExit (-1);
    searchThread.waitForThreadToExit (-1);

    columns.detach();
}

LibraryManager* SearchLayout::getLibrary() const
{
    return sharedData->getLibraryManager();
}

void SearchLayout::resizedIfReady()
{
    if (isReadyToDraw())
        resized();
}

//==================================================================================================
// Searches

void SearchLayout::startSearch (bool reset)
{
    // The query is copied under the lock so the flags read below stay consistent while other
    // threads change it.
    SearchQuery current;
    {
        const juce::ScopedLock sl (browserLock);
        if (reset)
        {
            // A reset empties both the results tree and both columns, and drops the focused entry;
            // the browser is then shown the empty focus outside the lock.
            results.removeAllChildren (nullptr);
            results.removeAllProperties (nullptr);
            columns.getPackColumn().clear();
            columns.getPresetColumn().clear();
            focused = juce::ValueTree();
        }
        current = query;
    }
    if (reset)
        if (auto* browser = findParentComponentOfClass<PresetBrowserLayout>())
            browser->showProperties (focused);

    if (current.searchLocal)
        searchLocal();

    // The client is handed the live query under the lock, so a field changed since the copy above
    // is the one sent.
    if (current.searchOnline && client != nullptr)
    {
        const juce::ScopedLock sl (browserLock);
        // Only this browser's earlier searches go: pictures, pack lookups and installs stay.
        if (reset)
            client->clearSearchesOf (ownerName);
        client->search (query, API_Adaptor::EarlierResults::keep);
    }

    resizedIfReady();
    // Drives the busy spinner at about thirty frames a second; timerCallback stops it once nothing
    // is running.
    startTimer (33);
}

void SearchLayout::searchLocal()
{
    // On the search thread itself the search runs inline; from any other thread it is only
    // requested.
    if (juce::Thread::getCurrentThread() == &searchThread)
    {
        runLocalSearch();
        return;
    }

    const juce::ScopedLock sl (searchRequestLock);
    if (searchClosed)
        return;
    // Set even while a pass is running: that pass sees it through its stop test and quits, and the
    // thread's loop then starts a fresh pass, so several requests during one pass cause one more
    // pass.
    searchPending = true;
    if (! searchActive)
    {
        // A thread that has decided to end may not have returned yet: startThread would then do
        // nothing.
        searchThread.waitForThreadToExit (-1);
        searchActive = true;
        searchThread.startThread();
    }
}

void SearchLayout::SearchThread::run()
{
    for (;;)
    {
        {
            const juce::ScopedLock sl (layout.searchRequestLock);
            // The pending flag is consumed and searchActive cleared inside the same locked section
            // that searchLocal uses, so a request either sees the thread active and is picked up
            // by this loop, or sees it inactive and starts the thread.
            if (threadShouldExit() || layout.searchClosed || ! layout.searchPending.exchange (false))
            {
                layout.searchActive = false;
                return;
            }
        }
        layout.searchLocal();
    }
}

void SearchLayout::runLocalSearch()
{
    juce::String text;
    {
        const juce::ScopedLock sl (browserLock);
        // The flag is checked again here because the user may have turned local search off since
        // the request.
        if (! query.searchLocal)
            return;
        text = query.search;
    }
    if (owner == nullptr)
        return;

    owner->rescanPresetFolders();

    // The module's trees take its preset lock: copied before browserLock is taken, so that no
    // lock is ever taken against the order.
    juce::ValueTree presetsCopy, packsCopy;
    {
        // The preset tree is copied under both of the module's locks and the pack tree under its
        // preset lock only; no browserLock is held while they are taken.
        const juce::ScopedLock presetSl (owner->getPresetLock());
        const juce::ScopedLock librarySl (owner->getLibraryLock());
        presetsCopy = owner->getPresetsTree().createCopy();
    }
    // A newer request after the first copy abandons this pass; the thread's loop then runs the
    // next one.
    if (searchPending || searchThread.threadShouldExit())
        return;
    {
        auto packs = owner->getPacksTree();
        const juce::ScopedLock presetSl (owner->getPresetLock());
        packsCopy = packs.createCopy();
    }

    // Held across both loops; addPresetToPack and addPack take it again, which the re-entrant lock
    // allows.
    const juce::ScopedLock sl (browserLock);
    const auto stopped = [this] { return searchPending.load() || searchThread.threadShouldExit(); };

    for (const auto& preset : presetsCopy)
    {
        if (stopped())
            return;
        if (! preset.isValid())
            continue;
        // Case-insensitive substring tests: text "kick" matches a preset named "Big Kick 2"; an
        // empty text matches every preset.
        const auto matches = text.isEmpty() || containsIgnoringCase (preset, "name", text) || containsIgnoringCase (preset, "pack", text)
                             || containsIgnoringCase (preset, "title", text) || containsIgnoringCase (preset, "tags", text)
                             || containsIgnoringCase (preset, "producer", text);
        if (! matches)
            continue;
        const auto pack = localPackOf (preset);
        // Without replacing, so an entry an online reply has already filed under the same id or
        // name keeps its properties.
        if (pack.isNotEmpty())
            addPresetToPack (pack, preset, false);
    }

    for (const auto& pack : packsCopy)
    {
        if (stopped())
            return;
        // Packs match on "name", "pack_name" or "producer"; every match goes through addPack,
        // which reuses a node of the same name.
        if (text.isEmpty() || containsIgnoringCase (pack, "name", text) || containsIgnoringCase (pack, "pack_name", text)
            || containsIgnoringCase (pack, "producer", text))
            addPack (pack);
    }
}

//==================================================================================================
// Results

void SearchLayout::addPack (juce::ValueTree pack)
{
    const juce::ScopedLock sl (browserLock);
    auto packs = results.getOrCreateChildWithName ("packs", nullptr);
    const auto name = pack.getProperty ("name").toString();

    // Found by name, so a pack seen again in a later page or pass updates its node instead of
    // adding another.
    auto node = packs.getChildWithProperty ("name", name);
    if (! node.isValid())
    {
        node = juce::ValueTree ("pack");
        packs.appendChild (node, nullptr);
    }
    // This replaces all of the node's properties with the reply's, before the library's entry is
    // laid over them.
    node.copyPropertiesFrom (pack, nullptr);

    juce::ValueTree info;
    if (auto* library = getLibrary(); library != nullptr && name.isNotEmpty())
    {
        // Products whose name contains "sample" or "audio", in any case, use the audio pack
        // lookup; all others look up the product's own pack entry.
        if (ownerName.containsIgnoreCase ("sample") || ownerName.containsIgnoreCase ("audio"))
            info = library->getAudioPackByName (name);
        else
            info = library->getPackEntry (ownerName, name);
    }
    if (info.isValid())
    {
        juce::ValueTree copy;
        {
            // The library's entry is copied under its lock, so the properties below are read from
            // a stable copy.
            const juce::ScopedLock librarySl (getLibrary()->getLock());
            copy = info.createCopy();
        }
        // What the library knows is laid over the reply: an entry it has only just made (a name,
        // no id yet) must not wipe the reply's id and picture. The node keeps the name it is
        // found by.
        for (int i = 0; i < copy.getNumProperties(); ++i)
            if (const auto key = copy.getPropertyName (i); key.toString() != "name")
                node.setProperty (key, copy.getProperty (key), nullptr);
    }
}

void SearchLayout::addPresetToPack (const juce::String& packName, juce::ValueTree item, bool replace)
{
    const juce::ScopedLock sl (browserLock);
    auto packs = results.getOrCreateChildWithName ("packs", nullptr);

    // The "All" node is fetched before the named pack, so on an empty results tree it becomes the
    // first pack.
    auto all = allPackOf (packs);

    auto node = packNodeFor (packs, packName);

    // The item goes into its pack's list and the "All" list, each getting its own copy. When the
    // pack name is "All", both targets are the same node and the second pass finds the copy made
    // by the first.
    for (auto target : { node, all })
    {
        auto list = target.getOrCreateChildWithName ("presets", nullptr);
        juce::ValueTree found;
        // Matching is by id first, then by name: an item with id 7 finds an entry with id 7 even
        // if renamed; one without an id finds an entry of the same name.
        if (item.hasProperty ("id"))
            found = list.getChildWithProperty ("id", item.getProperty ("id"));
        if (! found.isValid() && item.hasProperty ("name"))
            found = list.getChildWithProperty ("name", item.getProperty ("name"));

        if (found.isValid())
        {
            // Online replies replace the found entry's properties and children; local passes leave
            // it as it is.
            if (replace)
                found.copyPropertiesAndChildrenFrom (item, nullptr);
        }
        else
        {
            list.appendChild (item.createCopy(), nullptr);
        }
    }
}

juce::ValueTree SearchLayout::allPackOf (juce::ValueTree packs)
{
    auto all = packs.getChildWithProperty ("name", "All");
    if (! all.isValid())
    {
        all = juce::ValueTree ("pack");
        all.setProperty ("name", "All", nullptr);
        // -1 is the id the pack code reads as "no id".
        all.setProperty ("id", -1, nullptr);
        packs.appendChild (all, nullptr);
    }
    return all;
}

juce::ValueTree SearchLayout::packNodeFor (juce::ValueTree packs, const juce::String& packName)
{
    // Library info is filled in only when the node is created; an existing node is returned as it
    // is.
    auto node = packs.getChildWithProperty ("name", packName);
    if (! node.isValid())
    {
        node = juce::ValueTree ("pack");
        node.setProperty ("name", packName, nullptr);
        packs.appendChild (node, nullptr);
        fillPackInfo (node);
    }
    return node;
}

void SearchLayout::addClips (juce::ValueTree clips)
{
    const juce::ScopedLock sl (browserLock);
    auto packs = results.getOrCreateChildWithName ("packs", nullptr);
    auto all = allPackOf (packs);

    for (const auto& clip : clips)
    {
        // Clips without a pack go under "User"; within each list they are deduplicated by id only.
        auto packName = clip.getProperty ("pack").toString();
        if (packName.isEmpty())
            packName = "User";
        auto node = packNodeFor (packs, packName);
        for (auto target : { node, all })
        {
            auto list = target.getOrCreateChildWithName ("presets", nullptr);
            if (! list.getChildWithProperty ("id", clip.getProperty ("id")).isValid())
                list.appendChild (clip.createCopy(), nullptr);
        }
    }
}

void SearchLayout::fillPackInfo (juce::ValueTree pack)
{
    const juce::ScopedLock sl (browserLock);
    auto* library = getLibrary();
    if (library == nullptr)
        return;

    // A node without an id is looked up by name alone; without a name it counts as "User".
    const int id = pack.getProperty ("id", -1);
    const auto name = pack.getProperty ("name", "User").toString();
    const auto presetsKind = query.kind == 2 || query.kind == 3;

    const auto byId = [&] { return presetsKind ? library->getPackById (ownerName, id) : library->getAudioPackById (id); };
    const auto byName = [&] { return presetsKind ? library->getPackEntry (ownerName, name) : library->getAudioPackByName (name); };
    // Library entries are copied under the library's lock before they are read.
    const auto copyOf = [library] (const juce::ValueTree& tree) {
        const juce::ScopedLock librarySl (library->getLock());
        return tree.createCopy();
    };

    juce::ValueTree info;
    if (id != -1)
    {
        info = copyOf (byId());
        // An entry found by id is taken only when both its name and id equal the node's: node
        // "Y.fx" with id 12 takes an entry "Y.fx" with id 12.
        if (info.getNumProperties() > 0 && info.getProperty ("name").toString() == name && (int) info.getProperty ("id", -1) == id)
            takeProperties (pack, info);
    }
    if (! info.isValid())
    {
        info = copyOf (byName());
        if (info.getNumProperties() > 0)
            takeProperties (pack, info);
    }

    // An audio pack still lacking a producer asks the service for its info; the
    // "clip/get_pack_info/" reply is later copied onto the node in parseResponseBackground.
    if (! presetsKind && ! pack.hasProperty ("producer") && client != nullptr)
    {
        if (id != -1)
            client->requestClipPackById (id);
        else if (name.isNotEmpty())
            client->requestClipPackByName (name);
    }
}

void SearchLayout::processSearchReply (juce::ValueTree reply)
{
    // An invalid or childless reply changes nothing, not even the page record.
    if (! reply.isValid() || reply.getNumChildren() == 0)
        return;

    const juce::ScopedLock sl (browserLock);
    // Only the first of "presets", "clips" and "packs" found in a reply is filed.
    if (auto presets = reply.getChildWithName ("presets"); presets.isValid())
    {
        for (const auto& child : presets)
        {
            auto pack = child.getProperty ("pack").toString();
            // With replace set, an online preset overwrites a local entry of the same id or name.
            addPresetToPack (pack.isEmpty() ? juce::String ("User") : pack, child, true);
        }
    }
    else if (auto clips = reply.getChildWithName ("clips"); clips.isValid())
    {
        addClips (clips);
    }
    else if (auto packs = reply.getChildWithName ("packs"); packs.isValid())
    {
        for (auto child : packs)
        {
            // Clip pack replies carry "pack_name"; copying it to "name" lets addPack and later
            // lookups find the node by name.
            if (child.hasProperty ("pack_name") && ! child.hasProperty ("name"))
                child.setProperty ("name", child.getProperty ("pack_name"), nullptr);
            addPack (child);
        }
    }

    if (auto pagination = reply.getChildWithName ("pagination"); pagination.isValid())
    {
        const int page = pagination.getProperty ("page", 1);
        const int pages = pagination.getProperty ("pages", 1);
        // A reply of an earlier page than the one asked for (a late reply, or a service that
        // ignores "page") moves nothing back: else each such reply would ask for the same page
        // again, for ever.
        if (page >= query.page)
        {
            query.page = page;
            query.pageCount = pages;
            // The first three pages come without scrolling; the columns ask for later ones.
            if (page < pages && page < 3)
                nextSearchPage();
        }
    }
}

void SearchLayout::parseResponseBackground (API_Adaptor::Response reply)
{
    // Runs on the parser thread; the path alone decides how the reply is handled.
    const auto path = servicePath (reply.url);
    {
        const juce::ScopedLock sl (browserLock);
        if (path == "audioclip/search_audio/" || path == "clip/search_packs/" || path == "presets/get_presets/"
            || path == "presets/search_packs/")
        {
            // Only replies for the current search text, or a pack's own content, reach the results
            // tree.
            if (! isStaleSearchReply (reply.url))
                processSearchReply (reply.tree.createCopy());
        }
        else if (path == "presets/get_pack/" || path == "clip/get_pack_info/")
        {
            auto tree = reply.tree.createCopy();
            const auto clipPack = path == "clip/get_pack_info/";
            if (clipPack && tree.hasProperty ("pack_name"))
                tree.setProperty ("name", tree.getProperty ("pack_name"), nullptr);

            // A clip pack reply needs "pack_name" and a preset pack reply needs "name"; others are
            // ignored.
            if (tree.hasProperty ("name") && (! clipPack || tree.hasProperty ("pack_name")))
            {
                auto packs = results.getOrCreateChildWithName ("packs", nullptr);
                auto node = packs.getChildWithProperty ("name", tree.getProperty ("name"));
                if (auto* library = getLibrary())
                {
                    if (clipPack)
                        library->mergeAudioPackReply (tree.createCopy());
                    else
                        library->mergePackReply (ownerName, tree.createCopy());
                }
                // The node, when one of that name exists, has all its properties replaced by the
                // reply's.
                if (node.isValid())
                    node.copyPropertiesFrom (tree, nullptr);
            }
        }
    }

    // The layout may be deleted before the async call runs; the SafePointer then reads null and
    // nothing happens.
    juce::Component::SafePointer<SearchLayout> safe (this);
    const auto tree = reply.tree.createCopy();
    juce::MessageManager::callAsync ([safe, tree] {
        if (safe == nullptr)
            return;
        if (auto pagination = tree.getChildWithName ("pagination"); pagination.isValid())
        {
            const juce::ScopedLock sl (browserLock);
            // Never back to an earlier page: the next page may already have been asked for.
            if (const int page = pagination.getProperty ("page", 1); page > safe->query.page)
            {
                safe->query.page = page;
                safe->query.pageCount = pagination.getProperty ("pages", 1);
            }
        }
        safe->resizedIfReady();
    });
}

bool SearchLayout::isStaleSearchReply (const juce::URL& url) const
{
    const juce::ScopedLock sl (browserLock);
    juce::String text, packId;
    // A reply without a "search" field counts as empty text.
    requestField (url, "search", text);
    // A pack's own content (an explore) is asked for without text, whatever the search.
    if (text.isEmpty() && requestField (url, "pack_id", packId))
        return false;
    // The reply to text the user has typed on from, or cleared: its finds are not this search's.
    return text != query.search;
}

void SearchLayout::OnlineResultsParser::run()
{
    for (;;)
    {
        API_Adaptor::Response reply;
        {
            const juce::ScopedLock sl (queueLock);
            // active is cleared in the same locked section as the empty check, so enqueue either
            // sees the thread running or starts it.
            if (threadShouldExit() || closed || queue.isEmpty())
            {
                active = false;
                return;
            }
            // Replies are parsed in arrival order, outside queueLock, so enqueue is not held up
            // while one is parsed.
            reply = queue.removeAndReturn (0);
        }
        layout.parseResponseBackground (reply);
    }
}

void SearchLayout::OnlineResultsParser::enqueue (const API_Adaptor::Response& reply)
{
    const juce::ScopedLock sl (queueLock);
    // After close nothing is queued and no thread is started.
    if (closed)
        return;
    queue.add (reply);
    if (! active)
    {
        // A run that has decided to end may not have returned yet: startThread would then do
        // nothing.
        waitForThreadToExit (-1);
        active = true;
        startThread();
    }
}

void SearchLayout::OnlineResultsParser::close()
{
    const juce::ScopedLock sl (queueLock);
    closed = true;
    queue.clear();
}

//==================================================================================================
// Search record

SearchQuery SearchLayout::getQuery() const
{
    const juce::ScopedLock sl (browserLock);
    return query;
}

void SearchLayout::nextSearchPage()
{
    const juce::ScopedLock sl (browserLock);
    // Stops at the last known page: page 3 of 3 asks for nothing.
    if (client == nullptr || query.page >= query.pageCount)
        return;
    ++query.page;
    client->search (query, API_Adaptor::EarlierResults::keep);
}

void SearchLayout::setQueryPack (int packId, const juce::String& packName)
{
    const juce::ScopedLock sl (browserLock);
    // Records the pack without asking for anything; searchPack below also resets paging and
    // searches.
    query.packId = packId;
    query.packName = packName;
}

void SearchLayout::searchPack (int packId, const juce::String& packName)
{
    const juce::ScopedLock sl (browserLock);
    query.packId = packId;
    query.packName = packName;
    query.page = 1;
    query.pageCount = 1;
    if (client == nullptr)
        return;
    // Only this browser's earlier searches are dropped before the pack is searched, and only when
    // online search is on.
    client->clearSearchesOf (ownerName);
    if (query.searchOnline)
        client->search (query, API_Adaptor::EarlierResults::keep);
}

void SearchLayout::requestPackContent (int packId, bool clipPack)
{
    const juce::ScopedLock sl (browserLock);
    if (client == nullptr)
        return;
    query.page = 1;
    query.pageCount = 1;
    if (clipPack)
        client->requestPackClips (packId, 1);
    else
        client->requestPackPresets (packId);
    // The pack's own list pages from here on.
    query.packId = packId;
    // From here the query's page record follows the client's record of the request just made.
    query.page = client->currentSearch.page;
    query.pageCount = client->currentSearch.pageCount;
}

//==================================================================================================
// Downloads

void SearchLayout::queueDownload (const juce::URL& link)
{
    if (client == nullptr || link.toString (false).isEmpty())
        return;
    // Links with no local file under the user roots give an empty File and are not downloaded.
    const auto target = urlToLocalFile (link, DownloadRoots::userOnly);
    if (target == juce::File())
        return;
    // The full path is recorded so changeListenerCallback can tell this browser's downloads from
    // others.
    queuedDownloads.insert (target.getFullPathName());
    client->download (link);
}

bool SearchLayout::mayFetchPicture (const juce::String& address)
{
    const juce::ScopedLock sl (browserLock);
    // Counts per address: the first two calls give true, the third and later give false.
    return ++pictureFetches[address] <= 2;
}

//==================================================================================================
// Change messages

void SearchLayout::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // A library or module change starts a local pass unless the search thread is running, then
    // relays out.
    if (source == getLibrary() || (owner != nullptr && source == owner))
    {
        if (! searchThread.isThreadRunning())
            searchLocal();
        triggerAsyncUpdate();
        return;
    }
    if (client == nullptr || source != client)
        return;

    static const juce::StringArray searchPaths { "audioclip/search_audio/", "clip/search_packs/", "presets/get_presets/",
                                                 "presets/search_packs/", "presets/get_pack/", "clip/get_pack_info/" };
    const auto responses = client->getResponses();
    for (int i = responses.size(); --i >= 0;)
    {
        const auto& response = responses.getReference (i);
        const auto address = response.url.toString (false);

        if (searchPaths.contains (servicePath (response.url)))
        {
            juce::String product;
            // Replies for another product are left in the client for that browser; replies without
            // a product field are taken.
            if (requestField (response.url, "product_name", product) && product != ownerName)
                continue; // another browser's
            // Parsing goes to the parser thread so the message thread is not held up by large
            // replies.
            parser.enqueue (response);
            client->removeResponse (response);
        }
        else if (address.startsWith ("file"))
        {
            // Only the downloads this browser asked for: pack installers and the other owners'
            // downloads stay for them.
            const auto it = queuedDownloads.find (response.text);
            if (it == queuedDownloads.end())
                continue;
            queuedDownloads.erase (it);
            if (owner != nullptr)
                owner->downloadReceived (response);
            client->removeResponse (response);
            triggerAsyncUpdate();
        }
    }

    // With no search text the layout is refreshed after every client message.
    if (getQuery().search.isEmpty())
        triggerAsyncUpdate();
}

void SearchLayout::handleAsyncUpdate()
{
    resizedIfReady();
}

//==================================================================================================
// Search box and buttons

void SearchLayout::labelTextChanged (juce::Label* label)
{
    if (label != &searchBox)
        return;

    const auto text = searchBox.getText();
    {
        const juce::ScopedLock sl (browserLock);
        // The hint text, in any case, means the box was cleared; an already empty search is not
        // run again.
        if (text.equalsIgnoreCase ("search"))
        {
            if (query.search.isEmpty())
                return;
            query.search = {};
        }
        else
        {
            // New text starts again from page 1 and drops any pack the search was narrowed to.
            query.search = text;
            query.page = 1;
            query.packId = -1;
            query.packName = {};
        }
    }
    startSearch (true);
}

void SearchLayout::buttonClicked (juce::Button* button)
{
    if (button != &localButton && button != &onlineButton)
        return;
    {
        const juce::ScopedLock sl (browserLock);
        // The flags follow the buttons' toggle states; with both off, the reset search clears the
        // results and searches nothing.
        query.searchLocal = localButton.getToggleState();
        query.searchOnline = onlineButton.getToggleState();
    }
    resizedIfReady();
    startSearch (true);
}

bool SearchLayout::clientBusy() const
{
    // Busy while the client's thread runs or any request is still in flight.
    return client != nullptr && (client->isThreadRunning() || client->getNumRequestsInFlight() > 0);
}

bool SearchLayout::isBusy() const
{
    return searchThread.isThreadRunning() || parser.isThreadRunning() || clientBusy();
}

void SearchLayout::timerCallback()
{
    repaint();
    // Stops once neither the search thread nor the client is busy; paintOverChildren starts it
    // again when work resumes.
    if (! searchThread.isThreadRunning() && ! clientBusy())
        stopTimer();
}

void SearchLayout::paintOverChildren (juce::Graphics& g)
{
    if (! searchThread.isThreadRunning() && ! clientBusy())
        return;
    if (! isTimerRunning())
        startTimer (33);

    g.setColour (findColour (StyleColourIds::textColourId).withAlpha (0.7f));
    // One turn a second: at 250 ms into a second the angle is a quarter turn, and the arc spans
    // three quarters of a circle from there.
    const auto a = juce::MathConstants<float>::twoPi * (float) (juce::Time::getMillisecondCounter() % 1000) / 1000.0f;
    const auto centre = juce::Point<float> ((float) searchBox.getRight() + 20.0f, (float) searchBox.getBounds().getCentreY());
    juce::Path arc;
    arc.addCentredArc (centre.x, centre.y, 6.0f, 6.0f, 0.0f, a, a + juce::MathConstants<float>::pi * 1.5f, true);
    g.strokePath (arc, juce::PathStrokeType (2.0f));
}

void SearchLayout::resized()
{
    const auto w = getWidth(), h = getHeight();
    // Example: width 600 gives a box of 230 (200 × 1.15); 58 is two 25-wide buttons and two
    // 4-pixel gaps, so the row starts at 300 − 144 = 156, buttons at 156 and 185, box at 214.
    const auto boxWidth = juce::jmax (140, (int) ((float) (w / 3) * 1.15f));
    auto x = w / 2 - (boxWidth + 58) / 2;
    for (auto* button : { &localButton, &onlineButton })
    {
        // A hidden button takes no room, so the box moves left into its place.
        if (! button->isVisible())
            continue;
        button->setBounds (x, 5, 25, 20);
        x = button->getRight() + 4;
    }
    searchBox.setBounds (x, 0, boxWidth, 30);
    const auto y = searchBox.getBottom() + 8;
    // The columns fill the height under the box, with an 8-pixel gap.
    columns.setBounds (0, y, w, h - y);
}

//==================================================================================================
// Search box

SearchLayout::SearchBox::SearchBox() : juce::Label ("search", "search")
{
    // Name and text both start as "search", so labelTextChanged first sees the hint.
    setJustificationType (juce::Justification::centred);
    setEditable (true, false, false);
    setBorderSize ({ 4, 4, 4, 4 });
}

bool SearchLayout::SearchBox::showsHint() const
{
    const auto text = getText();
    // Whitespace counts as empty, so the single space set on a click still shows the hint.
    return text.isEmpty() || text.containsIgnoreCase ("search") || text.trim().isEmpty();
}

void SearchLayout::SearchBox::mouseDown (const juce::MouseEvent& e)
{
    if (getText() == hint)
        setText (" ", juce::dontSendNotification);
    // A click in the rightmost square, one height wide, where paint draws the "X", clears the text
    // and notifies at once; textWasChanged then puts the hint back.
    if (e.x > getWidth() - getHeight())
        setText ({}, juce::sendNotificationSync);
    juce::Label::mouseDown (e);
}

void SearchLayout::SearchBox::textWasChanged()
{
    if (getText().isEmpty())
        setText (hint, juce::sendNotificationSync);
}

void SearchLayout::SearchBox::editorShown (juce::TextEditor* textEditor)
{
    if (textEditor == nullptr)
        return;
    // Starts editing from an empty editor instead of the hint text.
    if (textEditor->getText().containsIgnoreCase ("Search"))
        textEditor->setText ({}, false);
    textEditor->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    textEditor->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    textEditor->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    textEditor->setColour (juce::TextEditor::textColourId, findColour (StyleColourIds::textColourId));
    textEditor->applyColourToAllText (findColour (StyleColourIds::textColourId));
    // The left indent matches paint's text start of 0.4 heights; the top indent centres the font:
    // height 30 with a 15-pixel font gives 7.
    textEditor->setIndents ((int) ((float) getHeight() * 0.4f), juce::jmax (0, (int) ((float) getHeight() - textEditor->getFont().getHeight()) / 2));
}

void SearchLayout::SearchBox::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto text = findColour (StyleColourIds::textColourId);
    setColour (juce::Label::textColourId, text);

    g.setColour (findColour (StyleColourIds::deepColourId));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), h * 0.5f);

    if (! isBeingEdited())
    {
        g.setColour (findColour (StyleColourIds::backgroundColourId).withBrightness (0.8f));
        const auto left = h * 0.4f;
        // The hint draws a search icon in a square h − 15 wide at the right, and "Search" left of
        // it.
        if (showsHint())
        {
            const auto side = h - 15.0f;
            if (const auto* style = styleOf (*this))
            {
                auto icon = style->searchIcon.getPath();
                const juce::Rectangle<float> square (w - left - side, (h - side) * 0.5f, side, side);
                icon.applyTransform (icon.getTransformToScaleToFit (square, true));
                g.strokePath (icon, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved));
            }
            g.setFont (getFont());
            g.drawText ("Search", juce::Rectangle<float> (left, 2.0f, w - left - side, h - 4.0f), juce::Justification::centredLeft, false);
        }
        else
        {
            // The clear mark's square is at least 20 pixels; the text is fitted to as many lines
            // as the height holds, at least one.
            const auto s = juce::jmax (20.0f, h - 8.0f);
            g.setColour (text.withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));
            g.setFont (getFont());
            g.drawFittedText (getText(), juce::Rectangle<float> (left, 2.0f, w - left - s - 8.0f, h - 4.0f).toNearestInt(),
                              juce::Justification::centredLeft, juce::jmax (1, (int) ((h - 4.0f) / getFont().getHeight())),
                              getMinimumHorizontalScale());
            g.setColour (juce::Colours::darkred.interpolatedWith (juce::Colours::darkgrey, 0.66f));
            g.setFont (StyleSheet::fontWithKerning (12.0f));
            g.drawText ("X", juce::Rectangle<float> (w - s - 4.0f, h * 0.5f - s * 0.5f, s, s), juce::Justification::centred, false);
        }
    }

    // The outline is drawn only when the box is at least 8 pixels each way; hover and focus
    // brighten it, and both together stack.
    if (w >= 8.0f && h >= 8.0f)
    {
        const auto over = isMouseOver (true);
        const auto focus = hasKeyboardFocus (true);
        auto top = findColour (StyleColourIds::outlineColourId).withMultipliedBrightness (0.5f);
        auto bottom = findColour (StyleColourIds::panelColourId).withRotatedHue (w / 15000.0f);
        if (over)
        {
            top = top.withMultipliedBrightness (1.2f);
            bottom = bottom.withMultipliedBrightness (1.25f);
        }
        if (focus)
        {
            bottom = bottom.withMultipliedBrightness (1.5f);
            top = top.withMultipliedBrightness (1.4f);
        }
        g.setGradientFill (juce::ColourGradient::vertical (top, 0.0f, bottom, h));
        g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, h * 0.5f, 1.0f);
    }
}

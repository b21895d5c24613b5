#pragma once

#include <JuceHeader.h>

#include "online/API_Adaptor.h"
#include "online/SearchQuery.h"
#include "presets/SearchCols.h"
#include "ui/ColorShiftingComponent.h"

#include <atomic>
#include <map>
#include <memory>
#include <set>

class InternalPlugin;
class LibraryManager;
class MySharedData;

/** The one lock of every preset browser in the process. It guards each browser's results tree,
    search record and pack column items, and is taken before a module's preset lock, the content
    library's lock and the web clients' locks (never after them). */
extern juce::CriticalSection browserLock;

/** The upper part of the preset browser: a search box between the "Local" and "Online" toggles
    above the result columns. It owns the results tree, which the local search (thread "Preset
    Search", over the module's preset index and pack list) and the parser of the web service's
    replies (thread "Online Results Parser") fill side by side under browserLock.

    Each browser keeps its own search record (query, under browserLock); the content library's web
    client, which every browser shares, only carries out the searches. Both threads start on
    demand and run until nothing is pending; they decide to end under the lock of the side that
    asks them for work, so a request never waits behind a thread that is ending.
    Message thread, except where stated. */
class SearchLayout : public ColorShiftingComponent,
                     public juce::ChangeListener,
                     public juce::AsyncUpdater,
                     public juce::Label::Listener,
                     public juce::Button::Listener,
                     public juce::Timer
{
public:
    /** The search text: "search" until the user types; a click on its right end clears it. */
    class SearchBox : public juce::Label
    {
    public:
        SearchBox();

        void mouseDown (const juce::MouseEvent& e) override;
        void paint (juce::Graphics& g) override;
        void textWasChanged() override;
        void editorShown (juce::TextEditor* editor) override;

        juce::String hint { "search" };

    private:
        [[nodiscard]] bool showsHint() const;
    };

    /** "Preset Search": runs local searches while one is pending. */
    class SearchThread : public juce::Thread
    {
    public:
        explicit SearchThread (SearchLayout& owningLayout) : juce::Thread ("Preset Search"), layout (owningLayout) {}
        void run() override;

    private:
        SearchLayout& layout;
    };

    /** "Online Results Parser": handles queued web replies, oldest first, until none is left. */
    class OnlineResultsParser : public juce::Thread
    {
    public:
        explicit OnlineResultsParser (SearchLayout& owningLayout) : juce::Thread ("Online Results Parser"), layout (owningLayout) {}
        void run() override;

        /** Queues a reply and makes sure the thread handles it. Message thread. */
        void enqueue (const API_Adaptor::Response& reply);

        /** Refuses further replies and drops the queue. */
        void close();

    private:
        SearchLayout& layout;
        juce::Array<API_Adaptor::Response> queue; // guarded by queueLock
        juce::CriticalSection queueLock;
        bool active = false; // a run has been started and has not decided to end; guarded by queueLock
        bool closed = false; // guarded by queueLock
    };

    explicit SearchLayout (InternalPlugin* owner);
    ~SearchLayout() override;

    /** Starts a new search (reset) or continues the current one. */
    void startSearch (bool reset);

    /** On the search thread: runs the local search. Elsewhere: asks the search thread for one
        (a search already running stops early and the thread runs the new one). */
    void searchLocal();

    /** Handles one queued web reply. Parser thread. */
    void parseResponseBackground (API_Adaptor::Response reply);

    /** Adds the items of one search reply to the results. Under browserLock. */
    void processSearchReply (juce::ValueTree reply);

    /** Adds or updates one pack of the results. Under browserLock. */
    void addPack (juce::ValueTree pack);

    /** Adds or updates one preset in its pack and in "All". Under browserLock. */
    void addPresetToPack (const juce::String& packName, juce::ValueTree item, bool replace);

    /** Adds the clips of a clip reply. Under browserLock. */
    void addClips (juce::ValueTree clips);

    /** Completes a new pack node from the content library. Under browserLock. */
    void fillPackInfo (juce::ValueTree pack);

    //==============================================================================================
    // The browser's search record (each takes browserLock)

    /** A copy of the search record. Any thread. */
    [[nodiscard]] SearchQuery getQuery() const;

    /** Asks for the next page of the current search, when there is one. Any thread. */
    void nextSearchPage();

    /** Sets the pack a later page is asked for ("pack_id"). */
    void setQueryPack (int packId, const juce::String& packName);

    /** A pack click: drops this browser's earlier searches from the client and searches the
        pack from page 1. */
    void searchPack (int packId, const juce::String& packName);

    /** Asks for the presets (or a clip pack's clips) of one pack. */
    void requestPackContent (int packId, bool clipPack);

    //==============================================================================================
    // Downloads the browser asks for (pictures, audio)

    /** Queues the download of a link into its cache file and remembers that this browser asked
        for it, so that its finished download is taken by this browser alone. */
    void queueDownload (const juce::URL& link);

    /** Counts a fetch of a picture address; false once it has been fetched twice (the first time
        and one retry), after which the tile shows its placeholder. */
    bool mayFetchPicture (const juce::String& address);

    //==============================================================================================

    /** The item shown in the properties box, and where clicks set it. */
    juce::ValueTree focused { "focused" };

    [[nodiscard]] juce::ValueTree getResults() const { return results; }
    [[nodiscard]] SearchCols& getColumns() noexcept { return columns; }
    [[nodiscard]] SearchBox& getSearchBox() noexcept { return searchBox; }
    [[nodiscard]] juce::DrawableButton& getLocalButton() noexcept { return localButton; }
    [[nodiscard]] juce::DrawableButton& getOnlineButton() noexcept { return onlineButton; }
    [[nodiscard]] API_Adaptor* getClient() const noexcept { return client; }
    [[nodiscard]] InternalPlugin* getOwner() const noexcept { return owner; }
    [[nodiscard]] juce::String getOwnerName() const { return ownerName; }
    [[nodiscard]] LibraryManager* getLibrary() const;

    /** True while the search thread or the parser runs, or the client has work in hand. */
    [[nodiscard]] bool isBusy() const;
    [[nodiscard]] bool isSearchThreadRunning() const { return searchThread.isThreadRunning(); }
    [[nodiscard]] bool isParserRunning() const { return parser.isThreadRunning(); }

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void handleAsyncUpdate() override;
    void labelTextChanged (juce::Label* label) override;
    void buttonClicked (juce::Button* button) override;
    void timerCallback() override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

private:
    void runLocalSearch();

    /** True for the reply of a search with other text than the current one (one sent before the
        user typed on). Any thread. */
    [[nodiscard]] bool isStaleSearchReply (const juce::URL& url) const;

    /** The pack "All" of a packs tree, appended when missing. Under browserLock. */
    static juce::ValueTree allPackOf (juce::ValueTree packs);

    /** The pack node of a name, appended (and completed from the library) when missing. Under
        browserLock. */
    juce::ValueTree packNodeFor (juce::ValueTree packs, const juce::String& packName);
    void resizedIfReady();
    [[nodiscard]] bool clientBusy() const;

    std::shared_ptr<MySharedData> sharedData;
    API_Adaptor* client = nullptr;
    InternalPlugin* owner;
    juce::String ownerName;
    juce::ValueTree results { "results" };
    SearchQuery query; // this browser's search record, guarded by browserLock
    SearchBox searchBox;
    juce::DrawableButton localButton { "Local", juce::DrawableButton::ImageFitted };
    juce::DrawableButton onlineButton { "Online", juce::DrawableButton::ImageFitted };
    SearchCols columns;
    std::atomic<bool> searchPending { false };

    juce::CriticalSection searchRequestLock;
    bool searchActive = false;  // a run has been started and has not decided to end; guarded by searchRequestLock
    bool searchClosed = false;  // guarded by searchRequestLock

    std::set<juce::String> queuedDownloads;        // target paths; message thread
    std::map<juce::String, int> pictureFetches;    // per address; guarded by browserLock

    SearchThread searchThread { *this };
    OnlineResultsParser parser { *this };

    JUCE_DECLARE_WEAK_REFERENCEABLE (SearchLayout)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchLayout)
};

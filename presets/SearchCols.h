#pragma once

#include <JuceHeader.h>

#include "ui/ColorShiftingComponent.h"
#include "ui/PictureDecoder.h"

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <vector>

class API_Adaptor;
class InternalPlugin;
class LibraryManager;
class MySharedData;
class SearchLayout;

/** False for a missing, empty or unreadable file, for a PNG (by its signature, else by a ".png"
    name) whose last 12 bytes do not hold "IEND", and for a JPEG (by signature or ".jpg"/".jpeg")
    not ending in 0xFF 0xD9; any other file counts as complete. Any thread. */
[[nodiscard]] bool isImageFileComplete (const juce::File& f);

/** The two result columns of the preset browser: the packs of the results as picture tiles on
    the left, the presets (or clips) of the selected pack as rows on the right, each in its own
    viewport. It follows the results tree, turns clicks into selections, searches and loads, and
    asks for further pages when a column is scrolled to its end.

    The results tree is changed by the browser's worker threads under browserLock. Its listener
    callbacks only post to the message thread; there, every read of the tree happens under
    browserLock, and rows and tiles paint from copies of their nodes that those calls refresh.
    Message thread, except the listener callbacks. */
class SearchCols : public ColorShiftingComponent,
                   public juce::ScrollBar::Listener,
                   public juce::ValueTree::Listener
{
public:
    /** The pack tiles. Message thread. */
    class PackColumn : public ColorShiftingComponent,
                       public juce::Timer
    {
    public:
        /** One pack: its picture, name and preset count; on the selected tile "Explore" and
            "Download". Message thread. */
        class PackItem : public ColorShiftingComponent,
                         public juce::FileDragAndDropTarget,
                         public juce::Timer
        {
        public:
            explicit PackItem (juce::ValueTree pack);
            ~PackItem() override;

            /** Posts a refresh of buttons and picture (done only while the tile still exists). */
            void refreshUI();

            /** Asks the web service for the pack's content (its presets, or a clip pack's clips). */
            void explore();

            /** True for "All" and "User", and for a pack whose folder exists or whose presets or
                samples the content library knows. */
            [[nodiscard]] bool isInstalled() const;

            /** Takes a fresh copy of the pack's node for painting. Call under browserLock. */
            void refreshCopy();

            void paint (juce::Graphics& g) override;
            void resized() override;
            void timerCallback() override;
            bool isInterestedInFileDrag (const juce::StringArray& files) override;
            void filesDropped (const juce::StringArray& files, int x, int y) override;

            /** The pack's node in the results tree (identity; read it under browserLock). */
            juce::ValueTree tree;

            /** The tile's height, animated by the column. */
            float itemHeight = 100.0f;

            /** This is the column's selected pack. */
            bool selected = false;

            /** The picture's download has been queued. */
            bool imageRequested = false;

            [[nodiscard]] juce::Button& getExploreButton() noexcept { return exploreButton; }
            [[nodiscard]] juce::Button& getDownloadButton() noexcept { return downloadButton; }
            [[nodiscard]] const juce::Image& getImage() const noexcept { return image; }
            [[nodiscard]] juce::ValueTree getShownCopy() const { return shown; }

        private:
            void refreshNow();
            void findFolderPicture();

            /** Reads a picture file on the picture worker; the tile takes it (or notes it as
                refused) and refreshes again. */
            void readPicture (const juce::File& file);
            [[nodiscard]] bool isSpecialPack() const;
            [[nodiscard]] juce::String packName() const;
            [[nodiscard]] juce::String moduleName() const;
            [[nodiscard]] bool isDownloading() const;
            [[nodiscard]] SearchLayout* getLayout() const;

            std::shared_ptr<MySharedData> sharedData;
            juce::ValueTree shown; // a copy of tree for painting, refreshed on the message thread
            juce::File imageFile;
            juce::Image image;
            juce::SharedResourcePointer<PictureDecoder> decoder;
            juce::File decodingFile; // the picture file being read, if any
            juce::File refusedFile;  // the last picture file the reader refused
            juce::DrawableButton exploreButton { "view", juce::DrawableButton::ImageFitted };
            juce::DrawableButton downloadButton { "download", juce::DrawableButton::ImageFitted };
            API_Adaptor* client = nullptr;

            JUCE_DECLARE_WEAK_REFERENCEABLE (PackItem)
            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PackItem)
        };

        PackColumn();
        ~PackColumn() override;

        /** Shows the named packs of a packs tree, up to itemLimit. Call under browserLock. */
        void addPacks (juce::ValueTree packs);

        /** Selects a pack and starts the tiles' size animation. */
        void selectPack (juce::ValueTree pack);

        /** Deletes every tile; no pack is selected and the limit returns to 10. */
        void clear();

        void resized() override;
        void timerCallback() override;

        juce::ValueTree selectedPack;
        juce::OwnedArray<PackItem> items;
        int itemLimit = 10;

    private:
        std::shared_ptr<MySharedData> sharedData;

        JUCE_DECLARE_WEAK_REFERENCEABLE (PackColumn)
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PackColumn)
    };

    /** The rows of the selected pack's presets or clips. Message thread. */
    class PresetColumn : public ColorShiftingComponent
    {
    public:
        /** One preset or clip: its title and tags; it can be dragged out. Message thread. */
        class PresetItem : public ColorShiftingComponent,
                           public juce::Timer,
                           public juce::DragAndDropContainer
        {
        public:
            explicit PresetItem (juce::ValueTree entry);
            ~PresetItem() override;

            /** Takes a fresh copy of the entry for painting. Call under browserLock. */
            void refreshCopy();

            void paint (juce::Graphics& g) override;
            void mouseDown (const juce::MouseEvent& e) override;
            void mouseDrag (const juce::MouseEvent& e) override;
            void timerCallback() override;

            /** The entry in the results tree (identity; read it under browserLock). */
            juce::ValueTree tree;
            int hoverFade = 100;
            bool selected = false;

            [[nodiscard]] juce::ValueTree getShownCopy() const { return shown; }

        private:
            std::shared_ptr<MySharedData> sharedData;
            juce::ValueTree shown;
            int indexInList = 0;

            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetItem)
        };

        PresetColumn() = default;
        ~PresetColumn() override;

        /** Shows a list (a pack's "presets" or "clips"). Call under browserLock. */
        void setPresets (juce::ValueTree list);

        /** Adds a row for an entry added to the shown list, unless a row has its title or name;
            lays the rows out again unless told not to (a caller adding many does it once). Call
            under browserLock. */
        void addPreset (juce::ValueTree entry, bool layOut = true);

        /** Removes every row; no preset is selected. */
        void clear();

        void resized() override;

        juce::ValueTree presets;
        juce::ValueTree selectedPreset;
        juce::OwnedArray<PresetItem> items;

    private:
        void rememberKeys (const juce::ValueTree& entry);

        std::set<juce::String> rowKeys; // "n:" + name and "t:" + title of every row, for quick look-ups

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetColumn)
    };

    explicit SearchCols (InternalPlugin* owner);
    ~SearchCols() override;

    /** Follows a results tree (the layout's). Message thread. */
    void setResults (juce::ValueTree resultsTree);

    /** Stops following the results tree; posted calls do nothing from now on. */
    void detach();

    /** Re-reads the packs and the selected pack's list. */
    void refreshPacks();

    /** Asks for more presets when the shown list does not fill its view. */
    void loadMoreIfShort();

    /** Downloads an item's audio into the cache when it is not there. */
    void fetchAudio (juce::ValueTree item);

    /** An item's audio link: its asset's "download_link", else "preview_link"; its own
        "preview_link" before both. */
    [[nodiscard]] static juce::URL getItemAudioLink (const juce::ValueTree& item);

    /** The local file of a clip entry: the cache file of its audio link, or, for an entry
        without a link, its "path" when the library reads clips from there (`isClipPath`); none
        otherwise. A path from a web reply can name anything. Any thread. */
    [[nodiscard]] static juce::File localClipFile (const juce::ValueTree& entry, const LibraryManager* library);

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void resized() override;
    void scrollBarMoved (juce::ScrollBar* bar, double newRangeStart) override;

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    [[nodiscard]] PackColumn& getPackColumn() noexcept { return packColumn; }
    [[nodiscard]] PresetColumn& getPresetColumn() noexcept { return presetColumn; }
    [[nodiscard]] juce::Viewport& getPackViewport() noexcept { return packViewport; }
    [[nodiscard]] juce::Viewport& getPresetViewport() noexcept { return presetViewport; }

private:
    [[nodiscard]] SearchLayout* getLayout() const;
    void handleAddedChildren();
    void refreshCopies();
    void showPropertyMenu (const juce::ValueTree& tree);
    void closeBrowser();

    InternalPlugin* owner;
    std::shared_ptr<MySharedData> sharedData;
    API_Adaptor* client = nullptr;
    juce::ValueTree results;
    PackColumn packColumn;
    PresetColumn presetColumn;
    juce::Viewport packViewport, presetViewport;
    std::atomic<bool> copiesRefreshPosted { false };

    /** Children added by the worker threads and not handled yet, with their real parents;
        guarded by browserLock. One posted call handles all that arrive before it runs. */
    struct AddedChild
    {
        juce::ValueTree parent, child;
    };
    std::vector<AddedChild> addedChildren;
    bool addedChildrenPosted = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SearchCols)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchCols)
};

// The pack column of the preset browser and its tiles.

#include "presets/SearchCols.h"

#include "engine/InternalPlugin.h"
#include "engine/LocalFiles.h"
#include "engine/MySharedData.h"
#include "engine/SharedConstants.h"
#include "presets/LibraryManager.h"
#include "presets/SearchLayout.h"
#include "ui/PanelShading.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"
#include "ui/UrlToLocalFile.h"

bool isImageFileComplete (const juce::File& f)
{
    // A missing or empty file is never complete, and the size test spares opening a stream for it.
    if (! f.existsAsFile() || f.getSize() == 0)
        return false;
    juce::FileInputStream in (f);
    // Fewer than 4 bytes cannot hold either signature, so such a file also counts as incomplete.
    if (! in.openedOk() || in.getTotalLength() < 4)
        return false;

    juce::uint8 head[4] {};
    in.read (head, 4);
    const auto extension = f.getFileExtension().toLowerCase();
    // The signature decides first, and JPEG is tested only when the PNG test failed, so one file
    // is never taken for both.
    bool png = head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G';
    bool jpeg = ! png && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    // The extension decides only when no signature matched. For example, "a.png" whose first bytes
    // are damaged is still checked for its end chunk.
    if (! png && ! jpeg)
    {
        png = extension == ".png";
        jpeg = extension == ".jpg" || extension == ".jpeg";
    }
    const auto length = in.getTotalLength();
    if (png)
    {
        // A PNG shorter than 12 bytes cannot hold its end chunk.
        if (length < 12)
            return false;
        // The last 12 bytes of a finished PNG are its final chunk: 4 length bytes, the "IEND"
        // type, then 4 CRC bytes. This is why the name is looked for at offsets 4 to 7.
        juce::uint8 tail[12] {};
        // A tail that cannot be reached or read lets the file count as complete, so the caller
        // keeps it.
        if (! in.setPosition (length - 12) || in.read (tail, 12) != 12)
            return true;
        return tail[4] == 'I' && tail[5] == 'E' && tail[6] == 'N' && tail[7] == 'D';
    }
    if (jpeg)
    {
        juce::uint8 tail[2] {};
        // The length is at least 4 here, so length - 2 never goes below zero.
        if (! in.setPosition (length - 2) || in.read (tail, 2) != 2)
            return true;
        return tail[0] == 0xFF && tail[1] == 0xD9;
    }
    // Other formats (neither signature nor a PNG/JPEG name) are not examined and count as
    // complete.
    return true;
}

namespace
{
// Only these three extensions count as picture names. The tile deletes a cached file it cannot use
// only when the file has such a name.
bool isReadablePictureName (const juce::File& f)
{
    const auto extension = f.getFileExtension().toLowerCase();
    return extension == ".png" || extension == ".jpg" || extension == ".jpeg";
}

const StyleSheet* styleOf (const juce::Component& c)
{
    // The component's own look-and-feel is preferred. When that is not a StyleSheet, the default
    // is tried. When neither is one the result is null, so callers test it.
    if (auto* style = dynamic_cast<const StyleSheet*> (&c.getLookAndFeel()))
        return style;
    return dynamic_cast<const StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

/** A pack or product name as one folder name: the service's names are outside input, and a name
    such as "../x" or "a/b" must not lead to a folder outside the one it is looked for in. */
bool isPlainFolderName (const juce::String& name)
{
    // For example, "Bass" passes, while "", ".", "..", "a/b" and "..\x" fail. Both separators are
    // refused on every platform.
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf ("/\\");
}

/** root/<names...>, or no file when a name is not a plain folder name. */
juce::File folderBelow (const juce::File& root, std::initializer_list<juce::String> names)
{
    // One unfit name anywhere makes the whole result the empty File. Callers compare it with
    // juce::File() or see isDirectory() fail.
    auto folder = root;
    for (const auto& name : names)
    {
        if (! isPlainFolderName (name))
            return {};
        folder = folder.getChildFile (name);
    }
    return folder;
}

/** True when a library list has an entry whose "pack" is the name. Takes the library lock. */
bool listHasPack (LibraryManager& library, const juce::ValueTree& list, const juce::String& name)
{
    // The lock is held only for the look-up. The list itself may have been fetched before the lock
    // was taken.
    const juce::ScopedLock sl (library.getLock());
    return list.getChildWithProperty ("pack", name).isValid();
}
} // namespace

//==================================================================================================
// Pack column

SearchCols::PackColumn::PackColumn() : sharedData (getSharedData()) {}

SearchCols::PackColumn::~PackColumn()
{
    // The timer stops first, so no animation tick lays out tiles while they are deleted.
    stopTimer();
    clear();
}

void SearchCols::PackColumn::addPacks (juce::ValueTree packs)
{
    // Callers already hold browserLock, so this relies on the lock being re-entrant, as
    // juce::ScopedLock's CriticalSection is.
    const juce::ScopedLock sl (browserLock);
    // Every named child counts, shown or new, so itemLimit bounds how far into the tree is looked.
    // For example, with a limit of 10 and 10 tiles already shown, nothing is added.
    int count = 0;
    for (const auto& child : packs)
    {
        if (count >= itemLimit)
            break;
        if (! child.hasProperty ("name"))
            continue;
        const auto name = child.getProperty ("name");
        // Names are compared with the tiles' live nodes, so repeated calls on a growing tree add
        // only packs not yet shown.
        const auto known = std::any_of (items.begin(), items.end(), [&] (PackItem* item) { return item->tree.getProperty ("name") == name; });
        if (! known)
        {
            auto* item = items.add (new PackItem (child));
            // This is a first position at the 100-pixel slot of its index; resized() later stacks
            // the tiles by their animated heights.
            item->setBounds (0, 100 * (items.size() - 1), getWidth(), 100);
            addAndMakeVisible (item);
            // Only now on screen: its picture can be looked for.
            item->refreshUI();
        }
        ++count;
    }

    // The first tile is selected only when nothing is selected, so a later page never moves the
    // user's choice.
    if (! selectedPack.isValid() && ! items.isEmpty())
        selectPack (items.getFirst()->tree);

    // The layout is posted, and the SafePointer makes it do nothing if the column is deleted
    // before it runs.
    juce::Component::SafePointer<PackColumn> safe (this);
    juce::MessageManager::callAsync ([safe] {
        if (safe != nullptr)
        {
            safe->resized();
            safe->repaint();
        }
    });
}

void SearchCols::PackColumn::selectPack (juce::ValueTree pack)
{
    // Tiles match by node identity, not by content, so a copy of a pack's node selects no tile.
    selectedPack = pack;
    for (auto* item : items)
    {
        item->selected = item->tree == pack;
        item->resized();
    }
    // Ticks of 16 ms drive the height animation until every tile reaches its target.
    startTimer (16);
    resized();
    repaint();
}

void SearchCols::PackColumn::clear()
{
    // Children are detached before the OwnedArray deletes the tiles.
    removeAllChildren();
    items.clear();
    selectedPack = juce::ValueTree();
    // The limit returns to its first-page size for the next set of results.
    itemLimit = 10;
}

void SearchCols::PackColumn::timerCallback()
{
    bool moved = false;
    for (auto* item : items)
    {
        const auto width = (float) item->getWidth();
        // The selected tile aims for the full width and the others for half, both capped at 200.
        // For example, at width 300 the selected tile aims for 200 and the others for 150.
        const auto target = juce::jmin (item->selected ? width : width * 0.5f, 200.0f);
        if (std::abs (item->itemHeight - target) > 0.5f)
        {
            // Each tick closes a fifth of the gap: 100 toward 200 gives 120, 136, 148.8 and so on.
            // Within half a pixel, the tile snaps to its target.
            item->itemHeight += (target - item->itemHeight) * 0.2f;
            moved = true;
        }
        else
        {
            item->itemHeight = target;
        }
    }
    // The timer stops on the first tick where no tile moved, after this last layout.
    if (! moved)
        stopTimer();
    resized();
}

void SearchCols::PackColumn::resized()
{
    float y = 0.0f;
    for (auto* item : items)
    {
        // Tiles stack from the top with 10-pixel gaps. The sum stays in float, so truncated
        // heights do not add up rounding drift.
        item->setBounds (0, (int) y, getWidth(), (int) item->itemHeight);
        y += item->itemHeight + 10.0f;
    }
    // The column sizes itself to its contents plus 16 pixels for its viewport. For example, two
    // tiles of 150 give y = 320 and a height of 336.
    setSize (getWidth(), (int) y + 16);
}

//==================================================================================================
// Pack tiles

SearchCols::PackColumn::PackItem::PackItem (juce::ValueTree pack) : tree (pack), sharedData (getSharedData())
{
    // The copy is taken before any paint or layout reads it.
    refreshCopy();
    // Without a StyleSheet, the buttons stay without images.
    if (const auto* style = styleOf (*this))
    {
        exploreButton.setImages (&style->listIcon, nullptr, nullptr, nullptr, &style->listOnIcon);
        downloadButton.setImages (&style->downloadIcon, nullptr, nullptr, nullptr, &style->crossRedIcon);
    }
    exploreButton.setTooltip ("Explore");
    downloadButton.setTooltip ("Download");
    exploreButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    exploreButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffb8860b));
    exploreButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffffd700));
    exploreButton.setColour (StyleColourIds::outlineColourId, juce::Colour (0xffffd700));
    addAndMakeVisible (exploreButton);
    addAndMakeVisible (downloadButton);
    // Without a library manager, client stays null, and the download checks and developer uploads
    // are skipped.
    if (auto* library = sharedData->getLibraryManager())
        client = &library->getWebClient();

    // This posts a refresh; it does nothing until the tile is ready to draw, which is why addPacks
    // calls it again once the tile is on screen.
    refreshUI();
    exploreButton.onClick = [this] { explore(); };
    downloadButton.onClick = [this] {
        auto* library = sharedData->getLibraryManager();
        if (library == nullptr)
            return;
        // The pack's own "plugin" names the module, else moduleName() asks the layout.
        const auto module = shown.getProperty ("plugin").toString();
        const int id = shown.getProperty ("id", -1);
        // The same button stops this pack's running download, or else starts one.
        if (library->isDownloadingPack (id))
            library->stopPackDownloader();
        else
            library->downloadPackPresets (module.isNotEmpty() ? module : moduleName(), id);
        resized();
        // Polling every 100 ms keeps buttons and the progress bar current; timerCallback stops it
        // once the download and the picture are done.
        startTimer (100);
        refreshUI();
    };
    refreshUI();
}

SearchCols::PackColumn::PackItem::~PackItem()
{
    // Cancelling first keeps a pending read's callback, which captures this, from running on a
    // deleted tile.
    decoder->cancel (*this);
    stopTimer();
}

void SearchCols::PackColumn::PackItem::readPicture (const juce::File& file)
{
    // decodingFile marks the read in progress: refreshNow starts no second read of the same file,
    // and no folder picture is looked for meanwhile.
    decodingFile = file;
    decoder->decodeFile (*this, file, [this, file] (const SafePictureReader::Result& result) {
        decodingFile = juce::File();
        // A decoded picture is taken; a stopped read keeps nothing and is retried by the timer;
        // any other verdict marks the file as refused so it is not read again.
        if (result.verdict == SafePictureReader::Verdict::decoded)
        {
            imageFile = file;
            image = result.image;
        }
        else if (result.verdict == SafePictureReader::Verdict::stopped)
        {
            startTimer (500); // dropped by a busy worker: asked again on a later refresh
            return;
        }
        else
        {
            refusedFile = file;
        }
        // This refreshes at once rather than posting, since the callback already runs for a living
        // tile.
        refreshNow();
    });
}

void SearchCols::PackColumn::PackItem::refreshCopy()
{
    // This is a deep copy, so painting reads no node that the worker threads change. The caller
    // holds browserLock.
    shown = tree.createCopy();
}

SearchLayout* SearchCols::PackColumn::PackItem::getLayout() const
{
    return findParentComponentOfClass<SearchLayout>();
}

juce::String SearchCols::PackColumn::PackItem::packName() const
{
    const auto name = shown.getProperty ("name").toString();
    // "name" wins over "pack_name"; with neither, the name is empty.
    return name.isNotEmpty() ? name : shown.getProperty ("pack_name").toString();
}

bool SearchCols::PackColumn::PackItem::isSpecialPack() const
{
    const auto name = packName();
    return name == "All" || name == "User";
}

juce::String SearchCols::PackColumn::PackItem::moduleName() const
{
    const auto module = shown.getProperty ("plugin").toString();
    if (module.isNotEmpty())
        return module;
    // With neither a "plugin" nor a layout, the module is empty, and the preset-folder look-ups
    // are skipped.
    if (auto* layout = getLayout())
        return layout->getOwnerName();
    return {};
}

bool SearchCols::PackColumn::PackItem::isDownloading() const
{
    auto* library = sharedData->getLibraryManager();
    // A pack without "id" asks about -1.
    return library != nullptr && library->isDownloadingPack (shown.getProperty ("id", -1));
}

void SearchCols::PackColumn::PackItem::explore()
{
    auto* layout = getLayout();
    if (layout == nullptr)
        return;
    // A pack with "producer" is a clip pack and asks for clips (true); other packs need an "id"
    // and ask for presets.
    if (shown.hasProperty ("producer"))
        layout->requestPackContent (shown.getProperty ("id"), true);
    else if (shown.hasProperty ("id"))
        layout->requestPackContent (shown.getProperty ("id"), false);
}

void SearchCols::PackColumn::PackItem::refreshUI()
{
    // A tile not yet ready to draw posts nothing.
    if (! isReadyToDraw())
        return;
    juce::WeakReference<PackItem> weak (this);
    // Posted through a weak reference, so a tile deleted before the message runs is skipped.
    juce::MessageManager::callAsync ([weak] {
        if (auto* item = weak.get())
            item->refreshNow();
    });
}

void SearchCols::PackColumn::PackItem::refreshNow()
{
    {
        // The lock covers only the copy and is released before any file work.
        const juce::ScopedLock sl (browserLock);
        refreshCopy();
    }
    const auto downloading = isDownloading();
    exploreButton.setVisible (! downloading);
    downloadButton.setToggleState (downloading, juce::dontSendNotification);

    // "image_link" is preferred; "artwork_link" is used only when it is empty.
    auto link = shown.getProperty ("image_link").toString();
    if (link.isEmpty())
        link = shown.getProperty ("artwork_link").toString();

    auto* layout = getLayout();
    if (link.isNotEmpty() && layout != nullptr)
    {
        const juce::URL url (link);
        const auto file = urlToLocalFile (url, DownloadRoots::userOnly);
        bool giveUp = false;

        // The link is outside input, and the file it maps to may be something else the user keeps
        // (a downloaded clip, a preset of the "Presets" folder): only a file with a picture's name
        // is ever taken for a cached picture and deleted when it is not one.
        const auto pictureCache = isReadablePictureName (file);

        // A partial picture is deleted and fetched again, unless the client is still writing it,
        // which also leaves it incomplete.
        if (pictureCache && file.existsAsFile() && ! isImageFileComplete (file) && ! (client != nullptr && client->isDownloading (file)))
        {
            file.deleteFile();
            imageRequested = false;
        }
        if (! file.existsAsFile() && refusedFile == file)
            refusedFile = juce::File(); // a new download of it is read afresh

        // A file still being written is polled every 500 ms instead of read.
        if (file.existsAsFile())
        {
            if (client != nullptr && client->isDownloading (file))
            {
                startTimer (500);
            }
            else if ((imageFile != file || ! image.isValid()) && decodingFile != file)
            {
                imageRequested = false;
                // The reader knows pictures by their content, not by their names. It reads on the
                // picture worker and refreshes the tile again with what it found.
                if (refusedFile != file)
                {
                    readPicture (file);
                }
                else if (file != juce::File())
                {
                    // The refused file is no longer the shown picture.
                    imageFile = juce::File();
                    if (pictureCache)
                    {
                        // Not a picture the reader takes: fetched once more, then the placeholder.
                        file.deleteFile();
                        refusedFile = juce::File();
                        imageRequested = false;
                        startTimer (500);
                    }
                    else
                    {
                        giveUp = true; // the placeholder; the file stays as it is
                    }
                }
            }
        }

        // With no file on disk and no image, the picture has to be fetched.
        if (! file.existsAsFile() && file != juce::File() && ! image.isValid())
        {
            if (client != nullptr && client->isDownloading (file))
                imageRequested = true; // another tile or browser fetches it: wait for that
            if (! imageRequested)
            {
                // The layout decides whether this link may be fetched. When it refuses, the tile
                // keeps its placeholder and stops asking.
                if (layout->mayFetchPicture (link))
                {
                    layout->queueDownload (url);
                    imageRequested = true;
                }
                else
                {
                    giveUp = true;
                }
            }
            if (! giveUp)
                startTimer (500);
        }

        // Polling stops on giving up, except while the pack downloads, whose progress still needs
        // ticks.
        if (giveUp && ! downloading)
            stopTimer();
    }

    // While the link's picture is read, no folder picture is asked for: it would supersede it.
    if (! image.isValid() && decodingFile == juce::File())
        findFolderPicture();

    resized();
    repaint();
}

void SearchCols::PackColumn::PackItem::findFolderPicture()
{
    auto* library = sharedData->getLibraryManager();
    const auto name = packName();
    if (name.isEmpty() || library == nullptr)
        return;

    juce::File folder;
    // For a clip pack, the user samples folder of the pack's name comes first. Failing that, the
    // folder of the pack's first sample that has an existing absolute path is used.
    if (shown.hasProperty ("producer"))
    {
        folder = folderBelow (userSamplesFolder(), { name });
        if (! folder.isDirectory())
        {
            const juce::ScopedLock sl (library->getLock());
            for (const auto& sample : library->getLibraryTree().getChildWithName ("Samples"))
                if (sample.getProperty ("pack").toString() == name)
                    if (const auto path = sample.getProperty ("path").toString(); juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile())
                    {
                        folder = juce::File (path).getParentDirectory();
                        break;
                    }
        }
    }
    else
    {
        const auto module = moduleName();
        if (module.isEmpty())
            return;
        // When either name is unfit for a folder, neither folder is used.
        const auto machine = folderBelow (machinePresetsFolder(), { module, name });
        const auto user = folderBelow (userPresetsFolder(), { module, name });
        if (machine == juce::File() || user == juce::File())
            return;
        if (machine.isDirectory())
            folder = machine;
        else if (user.isDirectory())
            folder = user;
        else
        {
            const auto presets = library->getPresetsTreeFor (module);
            const juce::ScopedLock sl (library->getLock());
            for (const auto& entry : presets)
            {
                if (entry.getProperty ("pack").toString() != name)
                    continue;
                const auto fileName = entry.getProperty ("name").toString() + ".fx";
                for (const auto& candidate : { user.getChildFile (fileName), machine.getChildFile (fileName) })
                    if (candidate.existsAsFile() && candidate.isAChildOf (candidate.getParentDirectory()))
                    {
                        folder = candidate.getParentDirectory();
                        break;
                    }
                if (folder != juce::File())
                    break;
            }
        }
    }

    if (! folder.isDirectory())
        return;
    // Only the first picture by sorted name is tried; for example, "cover.jpg" comes before
    // "logo.png". A file refused before is not read again.
    auto pictures = listFolder (folder, juce::File::findFiles, "*.png;*.jpg;*.jpeg");
    pictures.sort();
    if (pictures.isEmpty() || ! isReadablePictureName (pictures.getFirst()) || pictures.getFirst() == refusedFile)
        return;
    readPicture (pictures.getFirst());
}

void SearchCols::PackColumn::PackItem::timerCallback()
{
    auto link = shown.getProperty ("image_link").toString();
    if (link.isEmpty())
        link = shown.getProperty ("artwork_link").toString();
    // The picture counts as done with no link, with an image held, or once its cache file exists;
    // the refresh below then reads it.
    const auto pictureDone = link.isEmpty() || image.isValid() || urlToLocalFile (juce::URL (link), DownloadRoots::userOnly).existsAsFile();
    // The timer stops only when both the picture and the pack's download are done; this tick still
    // refreshes once more.
    if (! isDownloading() && pictureDone)
        stopTimer();
    refreshUI();
    repaint();
}

bool SearchCols::PackColumn::PackItem::isInstalled() const
{
    const auto name = packName();
    if (name == "All" || name == "User")
        return true;
    auto* library = sharedData->getLibraryManager();

    const auto module = moduleName();
    if (module.isNotEmpty())
    {
        // Checks run in order: the machine and user preset folders, the library's preset list of
        // the module, the user samples folder, then the library's samples.
        if (folderBelow (machinePresetsFolder(), { module, name }).isDirectory() || folderBelow (userPresetsFolder(), { module, name }).isDirectory())
            return true;
        if (library != nullptr && listHasPack (*library, library->getPresetsTreeFor (module), name))
            return true;
    }
    if (folderBelow (userSamplesFolder(), { name }).isDirectory())
        return true;
    if (library != nullptr)
    {
        // The library tree is read under the library's lock.
        const juce::ScopedLock sl (library->getLock());
        return library->getLibraryTree().getChildWithName ("Samples").getChildWithProperty ("pack", name).isValid();
    }
    return false;
}

void SearchCols::PackColumn::PackItem::resized()
{
    const auto w = getWidth(), h = getHeight();
    // The button side is a sixth of the width, capped at 30: width 120 gives 20, and width 300
    // gives 30. Buttons sit 4 pixels above the bottom, on either side of the centre.
    const auto s = juce::jmin (w / 6, 30);
    const auto y = h - s - 4;
    const auto downloading = isDownloading();
    exploreButton.setBounds (w / 2 - s - 2, y, s, s);
    // While downloading, only the 20-pixel download button shows, centred, in its toggled image.
    if (downloading)
        downloadButton.setBounds (w / 2 - 10, y, 20, 20);
    else
        downloadButton.setBounds (w / 2 + 2, y, s, s);

    // Buttons show only on the selected tile of a pack other than "All" and "User".
    if (isSpecialPack() || ! selected)
    {
        exploreButton.setVisible (false);
        downloadButton.setVisible (false);
    }
    else
    {
        downloadButton.setVisible (true);
        exploreButton.setVisible (! downloading);
    }
}

void SearchCols::PackColumn::PackItem::paint (juce::Graphics& g)
{
    // The colours are refreshed before any findColour below.
    updateColours();
    const auto w = (float) getWidth(), h = (float) getHeight();
    auto c = findColour (StyleColourIds::panelColourId);
    // The selected tile is lightened by a quarter (capped at 1), an unhovered tile is darkened to
    // two thirds, and a hovered tile stays as it is.
    if (selected)
        c = c.withLightness (juce::jmin (1.0f, c.getLightness() * 1.25f));
    else if (! isMouseOver (true))
        c = c.withLightness (c.getLightness() * 0.66f);

    const auto name = packName();
    const auto special = isSpecialPack();
    const auto text = findColour (StyleColourIds::textColourId);

    // The gradient placeholder shows whenever there is no picture, and always for "All" and
    // "User".
    if (special || ! image.isValid())
    {
        g.setGradientFill (juce::ColourGradient (c.withAlpha (0.8f), w * 0.5f, h * 0.5f, c.withAlpha (0.4f), w, h, true));
        g.fillAll();
        if (! special)
            if (const auto* style = styleOf (*this))
            {
                // An installed pack gets the folder icon, any other pack the globe.
                auto icon = (isInstalled() ? style->folderIcon : style->globeIcon).getPath();
                const auto side = juce::jmin (w, h) * 0.45f;
                icon.applyTransform (icon.getTransformToScaleToFit (juce::Rectangle<float> (side, side).withCentre ({ w * 0.5f, h * 0.5f }), true));
                g.setColour (text.withAlpha (0.15f));
                g.strokePath (icon, juce::PathStrokeType (1.2f));
            }
    }
    if (image.isValid())
    {
        g.setOpacity (selected ? 0.9f : 0.66f);
        // The picture goes into a square as wide as the tile, centred vertically: for width 200
        // and height 100 the square spans y -50 to 150 and is clipped.
        g.drawImageWithin (image, 0, (int) ((h - w) / 2.0f), (int) w, (int) w, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
        g.setOpacity (1.0f);
    }

    g.setColour (text);
    g.setFont (StyleSheet::fontWithKerning (18.0f, 0.075f, juce::Font::bold));
    g.drawFittedText (name, getLocalBounds(), juce::Justification::centred, 1);

    if (! special)
    {
        // A missing or zero "preset_count" falls back to the children of the copy's "presets"
        // node.
        int count = shown.getProperty ("preset_count", 0);
        if (count == 0)
            count = shown.getChildWithName ("presets").getNumChildren();
        g.setFont (StyleSheet::fontWithKerning (10.0f, 0.075f, juce::Font::italic));
        // The count sits 4 pixels inside the top-left of the picture's square.
        g.drawText (juce::String (count) + " presets", juce::Rectangle<float> (4.0f, (h - w) / 2.0f + 4.0f, w / 2.0f, 10.0f),
                    juce::Justification::centredLeft, true);
    }

    if (isDownloading())
    {
        g.fillAll (findColour (StyleColourIds::deepColourId).withAlpha (0.85f));
        g.setColour (text);
        g.setFont (StyleSheet::fontWithKerning (14.0f, 0.075f, juce::Font::italic));
        g.drawText ("downloading", getLocalBounds(), juce::Justification::centred, false);
        float p = 0.0f;
        if (auto* library = sharedData->getLibraryManager())
            p = library->getDownloadProgress();
        // The bar's brightness rises with progress, from 0.3 to 0.9.
        g.setColour (text.withBrightness (p * 0.6f + 0.3f));
        g.drawRect (juce::Rectangle<float> (10.0f, h / 2.0f + 10.0f, w - 20.0f, 15.0f), 1.5f);
        // The fill is inset 3 pixels inside the outline. For example, width 200 at progress 0.5
        // gives 180 × 0.5 − 6 = 84 pixels.
        g.fillRect (juce::Rectangle<float> (13.0f, h / 2.0f + 13.0f, juce::jmax (0.0f, juce::jmax (0.0f, (w - 20.0f) * p) - 6.0f), 9.0f));
    }

    drawLightShading (g, *this);

    if (downloadButton.isVisible())
    {
        // A dark fade starts 10 pixels above the buttons so that they stand out on the picture.
        const auto top = (float) downloadButton.getY();
        g.setGradientFill (juce::ColourGradient::vertical (juce::Colours::transparentBlack, top - 10.0f, juce::Colours::black.withAlpha (0.66f), top + 10.0f));
        g.fillRect (juce::Rectangle<float> (0.0f, top - 10.0f, w, h - (top - 10.0f)));
    }

    // The selected tile gets a faint outline; the others are dimmed by a 30% black wash.
    if (selected)
    {
        g.setColour (text.withAlpha (0.33f));
        g.drawRect (juce::Rectangle<float> (1.0f, 1.0f, w - 2.0f, h - 2.0f), 1.0f);
    }
    else
    {
        g.fillAll (juce::Colours::black.withAlpha (0.3f));
    }
}

bool SearchCols::PackColumn::PackItem::isInterestedInFileDrag (const juce::StringArray&)
{
    // Files can be dropped on a tile only in developer mode.
    return sharedData->isDeveloperMode();
}

void SearchCols::PackColumn::PackItem::filesDropped (const juce::StringArray& files, int, int)
{
    if (! sharedData->isDeveloperMode() || files.isEmpty() || client == nullptr)
        return;
    const auto& first = files[0];
    // Only the first file counts, judged by how its name ends.
    if (! first.endsWith ("png") && ! first.endsWith ("jpeg") && ! first.endsWith ("jpg"))
        return;

    const int id = shown.getProperty ("id", -1);
    const auto clipPack = shown.hasProperty ("producer");
    const auto base = API_Adaptor::getBaseAddress();
    if (base.isEmpty())
        return;
    // The picture is sent as a form upload named "pack_image" to the clip-pack or preset-pack
    // update path, with the pack's id.
    const auto url = juce::URL (base + (clipPack ? "clips/pack/update/" : "presets/pack/update/"))
                         .withParameter ("id", juce::String (id))
                         .withFileToUpload ("pack_image", juce::File (first), "image");
    client->addRequest (url, API_Adaptor::formRequest, {});
    // Afterwards the pack is asked for again by its id, as a clip pack or as a preset pack.
    if (clipPack)
        client->requestClipPackById (id);
    else
        client->requestPackById (id);
}

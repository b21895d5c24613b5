/*
 * Shows one row per product from the web client's versions reply, comparing each available version
 * with the one recorded in the account tree, and prunes old installer files from the updates
 * folder. The constructor prunes first and then asks for the versions. The timer asks again while
 * no reply has arrived, and it repaints about fifteen times a second. Each change notification may
 * replace the kept versions tree. Each paint makes a link and a button for any row that has none
 * yet and restyles every row button from the current account and versions. A click opens the row's
 * product page and hides the panel.
 */
#include "online/UpdatePanel.h"

#include "engine/LocalFiles.h"
#include "engine/MySharedData.h"
#include "engine/SharedConstants.h"
#include "engine/UpdateInstallers.h"
#include "engine/UrlLauncher.h"
#include "online/PageLinkButton.h"
#include "presets/PresetFiles.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

#include <sys/stat.h>

namespace
{
/** Deepest folder below "Updates" that the tidy-up enters. */
constexpr int maxFolderDepth = 32;

/** lstat's view of a path: no link is followed. */
bool statWithoutFollowing (const juce::File& file, struct stat& info)
{
    // lstat describes a symbolic link itself, so the callers' S_ISDIR and S_ISREG tests are false
    // for links. A path that cannot be examined gives false.
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
}

// Walks depth-first. Every entry that is not a folder and was last modified before
// oldestKeptSeconds is passed to UpdateInstallers::deleteIfAllowed.
void deleteOldInstallersIn (const juce::File& folder, juce::int64 oldestKeptSeconds, int depth)
{
    // The top folder is depth 0, so folders down to depth 32 below it are listed. Anything deeper
    // is skipped whole.
    if (depth > maxFolderDepth)
        return;

    for (const auto& file : listFolder (folder, juce::File::findFilesAndDirectories))
    {
        struct stat info
        {
        };
        // An entry that vanished or cannot be examined between listing and lstat is skipped, not
        // treated as old.
        if (! statWithoutFollowing (file, info))
            continue;

        // Because of lstat, a link to a folder is not entered here. The cutoff is in seconds since
        // the epoch: with oldestKeptSeconds = 1,000,000, a file modified at 999,999 is passed on
        // and one modified at 1,000,000 is kept.
        if (S_ISDIR (info.st_mode))
            deleteOldInstallersIn (file, oldestKeptSeconds, depth + 1);
        else if ((juce::int64) info.st_mtime < oldestKeptSeconds)
            UpdateInstallers::deleteIfAllowed (file);
    }
}

juce::Colour colourOf (const juce::Component& c, int id)
{
    return c.findColour (id);
}
} // namespace

// The change listener is attached before the request so the reply's notification reaches the
// panel.
UpdatePanel::UpdatePanel (const juce::ValueTree& userDataTree)
{
    deleteOldInstallers();

    userData = userDataTree;
    webClient.addChangeListener (this);
    webClient.requestCurrentVersions();

    setSize (500, 550);
    startTimer (66);
}

// The timer and the listener are removed first so no callback reaches the panel while its members
// are destroyed.
UpdatePanel::~UpdatePanel()
{
    stopTimer();
    webClient.removeChangeListener (this);
}

//==================================================================================================
// Products and installers

juce::String UpdatePanel::filteredName (const juce::String& productName)
{
    // Example: "My Synth-2" becomes "MySynth2". A name made only of removed characters becomes
    // empty.
    return productName.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
}

double UpdatePanel::getInstalledVersion (const juce::String& productName) const
{
    const auto type = filteredName (productName);
    // An empty filtered name can name no child, so 0 is returned without a lookup.
    if (type.isEmpty())
        return 0.0;
    const auto child = userData.getChildWithName (type);
    // The version is kept as text: "1.25" reads as 1.25. Text that does not start with a number
    // reads as 0, the same as no record.
    return child.isValid() ? child.getProperty ("version").toString().getDoubleValue() : 0.0;
}

juce::String UpdatePanel::getProductPage (const juce::String& productName)
{
    juce::String site;
    // With no shared data the site is empty and the result is just "/products/" plus the name.
    // Trailing slashes are trimmed so the join never doubles the slash.
    if (auto shared = findSharedData())
        site = shared->getServiceSetting (MySharedData::webSiteAddressKey);
    return site.trimCharactersAtEnd ("/") + "/products/" + filteredName (productName);
}

juce::File UpdatePanel::getInstallerFile (const juce::String& downloadAddress)
{
    // The path alone: no query, no fragment, no scheme or host.
    const auto path = juce::URL (downloadAddress.upToFirstOccurrenceOf ("#", false, false)).getSubPath();
    // Only the text after the last "/" names the file, so a path ending in "/" gives an empty
    // segment.
    const auto segment = path.fromLastOccurrenceOf ("/", false, false);
    // Escapes are removed before safePathComponent runs, so an escaped slash inside the segment is
    // seen by it rather than slipping past the split above.
    const auto name = safePathComponent (juce::URL::removeEscapeChars (segment));
    if (name.isEmpty())
        return {};

    const auto folder = updatesFolder();
    const auto file = folder.getChildFile (name);
    // The parent check turns away any name that getChildFile would resolve anywhere other than
    // directly inside the updates folder.
    return file.getParentDirectory() == folder ? file : juce::File();
}

bool UpdatePanel::isPlainFile (const juce::File& file)
{
    struct stat info
    {
    };
    // The empty-file test comes first so lstat never sees an empty path. A link fails S_ISREG
    // because lstat describes the link itself.
    return file != juce::File() && statWithoutFollowing (file, info) && S_ISREG (info.st_mode);
}

void UpdatePanel::deleteOldInstallers()
{
    // "Updates" itself is entered only as a real folder, never through a link.
    if (! UpdateInstallers::isUpdatesFolderReal())
        return;

    // Milliseconds are cut to whole seconds to match st_mtime. The cutoff is 259,200 seconds
    // (three days) before now.
    const auto now = juce::Time::getCurrentTime().toMilliseconds() / 1000;
    deleteOldInstallersIn (updatesFolder(), now - maxInstallerAgeSeconds, 0);
}

//==================================================================================================
// Web client and timer

void UpdatePanel::timerCallback()
{
    // The request is repeated only while no versions are held and the client's thread is idle, so
    // a running request is not doubled.
    if (versions.getNumChildren() == 0 && ! webClient.isThreadRunning())
        webClient.requestCurrentVersions();
    repaint();
}

void UpdatePanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Stale responses are dropped first. A reply with time 0 or an invalid tree leaves the
    // previous versions in place.
    webClient.removeOldResponses();
    const auto latest = webClient.getLatestResponse();
    if (latest.time != 0 && latest.tree.isValid())
        versions = latest.tree;
}

//==================================================================================================
// Painting

void UpdatePanel::updateRowButton (juce::TextButton& button, const juce::ValueTree& product)
{
    const auto name = product.getProperty ("product").toString();
    const auto type = filteredName (name);
    const auto installer = getInstallerFile (product.getProperty ("download").toString());

    // Recorded in the account: the button follows the comparison below. An installed version above
    // the available one matches neither branch and leaves the button as it was.
    if (type.isNotEmpty() && userData.getChildWithName (type).isValid())
    {
        const auto installed = getInstalledVersion (name);
        const auto available = product.getProperty ("version").toString().getDoubleValue();
        // Example: installed 1.2 with available 1.3 gives "Get Update". Both at 1.3 gives "Up To
        // Date".
        if (installed < available)
        {
            button.setButtonText ("Get Update");
            button.setEnabled (true);
            button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff008000));
            button.setColour (StyleColourIds::outlineColourId, juce::Colour (0xff9acd32));
            button.setToggleState (true, juce::dontSendNotification);
        }
        else if (installed == available)
        {
            button.setButtonText ("Up To Date");
            button.setEnabled (false);
            button.setColour (StyleColourIds::outlineColourId, juce::Colour (0xffd3d3d3));
            button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffd3d3d3));
            // Only an installer, and never through a linked "Updates": a reply may name any file.
            UpdateInstallers::deleteIfAllowed (installer);
        }
        return;
    }

    // No longer recorded in the account (the user signed out or in as another): the row is
    // offered again, in the colours it was made with.
    button.setEnabled (true);
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffffa500));
    button.removeColour (StyleColourIds::outlineColourId);
    // The button reads "Install" only when the installer is a regular file (not a link) in the
    // updates folder; otherwise it reads "Download".
    if (isPlainFile (installer))
    {
        button.setButtonText ("Install");
        button.setColour (juce::TextButton::textColourOffId, colourOf (*this, StyleColourIds::accentColourId));
    }
    else
    {
        button.setButtonText ("Download");
        button.removeColour (juce::TextButton::textColourOffId);
    }
}

void UpdatePanel::paint (juce::Graphics& g)
{
    updateColours();
    const auto w = getWidth(), h = getHeight();
    // The width less 20 px margins on each side is split into four columns. At 500 px each column
    // is 115 px and each cell 113 px, leaving a 2 px gap.
    const auto j = (float) (w - 40) / 4.0f;
    const auto k = (int) j;
    const auto s = j - 2.0f;
    const auto text = findColour (StyleColourIds::textColourId);

    if (versions.getNumChildren() == 0)
    {
        // One to four dots, with one more every 250 ms: the first 250 ms of each second show one
        // dot and the last 250 ms show four.
        const auto dots = juce::String::repeatedString (".", (int) (juce::Time::getMillisecondCounter() % 1000) / 250 + 1);
        g.setColour (text);
        g.setFont (StyleSheet::fontWithKerning (15.0f, 0.0f));
        g.drawText (dots + " Checking Online " + dots, getLocalBounds(), juce::Justification::centred);
    }

    g.setColour (text);
    g.setFont (StyleSheet::fontWithKerning (12.0f, 0.0f, juce::Font::italic));
    g.drawText ("Software", 20, 10, k, 20, juce::Justification::centred);
    g.drawText ("Installed", (int) (j + 20.0f), 10, k, 20, juce::Justification::centred);
    g.drawText ("Available", (int) (2.0f * j + 20.0f), 10, k, 20, juce::Justification::centred);

    // Reply children past maxRows get no row.
    const auto numRows = juce::jmin (versions.getNumChildren(), maxRows);
    for (int i = 0; i < numRows; ++i)
    {
        const auto product = versions.getChild (i);
        // Rows are 22 px apart with 20 px cells, so row 0 starts at 34 and row 1 at 56. Each row's
        // hue turns 0.02 further than the row above.
        const auto y = 34 + 22 * i;
        const auto rowColour = findColour (StyleColourIds::backgroundColourId).withAlpha (0.9f).withRotatedHue (0.02f * (float) i);
        const auto cell = [&] (float column) { return juce::Rectangle<float> (column * j + 20.0f, (float) y, s, 20.0f); };

        g.setColour (rowColour);
        g.fillRect (cell (0.0f));
        // The link is made and placed only on the first paint that reaches this row index.
        if (i >= links.size())
        {
            const auto name = product.getProperty ("product").toString();
            auto* link = links.add (new PageLinkButton (name, juce::URL (getProductPage (name))));
            link->setMouseCursor (juce::MouseCursor::PointingHandCursor);
            addAndMakeVisible (link);
            link->setBounds (cell (0.0f).toNearestInt());
        }

        g.setColour (rowColour);
        g.fillRect (cell (1.0f));
        g.setColour (text);
        g.setFont (StyleSheet::fontWithKerning (15.0f, 0.0f));
        g.drawText (juce::String (getInstalledVersion (product.getProperty ("product").toString()), 2), cell (1.0f),
                    juce::Justification::centred);

        g.setColour (rowColour);
        g.fillRect (cell (2.0f));
        g.setColour (text);
        g.drawText (juce::String (product.getProperty ("version").toString().getDoubleValue(), 2), cell (2.0f),
                    juce::Justification::centred);

        // Buttons are made once per row index, with the panel as listener. Every paint then
        // restyles and places them.
        if (i >= buttons.size())
        {
            auto* button = buttons.add (new juce::TextButton ("Download", "Download"));
            button->setColour (juce::TextButton::buttonColourId, juce::Colour (0xffffa500));
            button->setToggleState (true, juce::dontSendNotification);
            addAndMakeVisible (button);
            button->setConnectedEdges (juce::Button::ConnectedOnLeft);
            button->addListener (this);
        }
        auto& button = *buttons[i];
        updateRowButton (button, product);
        button.setBounds (cell (3.0f).toNearestInt());
    }

    // Room for the rows plus 45 px. With 30 rows that is 34 + 660 + 45 = 739, taller than 550, so
    // the panel grows. It is never shrunk here.
    const auto bottom = 34 + 22 * numRows + 45;
    if (bottom > h)
        setSize (w, bottom);
}

void UpdatePanel::buttonClicked (juce::Button* button)
{
    // The clicked button's index is the row. A button that is not a row button is ignored.
    const auto row = buttons.indexOf (dynamic_cast<juce::TextButton*> (button));
    if (row < 0)
        return;

    // links[row] gives null past the end of the array, so a row without a link only hides the
    // panel.
    if (auto* link = links[row])
    {
        const auto address = link->getURL().toString (true);
        if (address.startsWithIgnoreCase ("https://"))
            UrlLauncher::open (address);
    }
    setVisible (false);
}

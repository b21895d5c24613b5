#pragma once

#include <JuceHeader.h>

#include "online/API_Adaptor.h"
#include "ui/ColorShiftingComponent.h"

/** The "GET UPDATES" page of the account window: the current versions of the makers' software
    from the web service, each product with the version recorded in the user's account, the
    available one, a link to the product's web page and a button whose text tells the row's state
    ("Download", "Install", "Get Update", "Up To Date"). The link and the button open the
    product's page; nothing is downloaded or started.

    It keeps the "Updates" folder of the user's data root tidy: installers ("*.pkg", "*.exe", in
    any case) last modified more than three days ago are deleted when the panel is made, and a
    row's installer once the row is up to date. What may go is UpdateInstallers' to say: only
    installers that are regular files, no folder, and no link is followed (nor deleted), so nothing
    outside "Updates" can change.

    While no versions are known it asks again every 66 ms whenever its web client is idle.
    Message thread. */
class UpdatePanel : public ColorShiftingComponent,
                    public juce::Button::Listener,
                    public juce::DeletedAtShutdown,
                    public juce::ChangeListener,
                    public juce::Timer
{
public:
    /** Deletes old installers, queues the versions request and starts the timer; 500 × 550.
        `userData` is the shared account tree (MySharedData::getUserData). */
    explicit UpdatePanel (const juce::ValueTree& userData);
    ~UpdatePanel() override;

    /** Most products listed: a reply with more shows its first maxRows (each row is two
        components, and every paint, 15 a second, updates each row). */
    static constexpr int maxRows = 100;

    /** Installers older than this are deleted when a panel is made (seconds). */
    static constexpr int maxInstallerAgeSeconds = 3 * 86400;

    /** The product name with every character but a-z, A-Z, 0-9 and "_" removed: the type of the
        product's child in the account tree and the last part of its web page. */
    [[nodiscard]] static juce::String filteredName (const juce::String& productName);

    /** The "version" the account records for the product; 0 when it records none. */
    [[nodiscard]] double getInstalledVersion (const juce::String& productName) const;

    /** The web site address followed by "/products/" and the filtered name. */
    [[nodiscard]] static juce::String getProductPage (const juce::String& productName);

    /** The file in "Updates" named by the last segment of a download address, its escapes
        removed and reduced to one safe file-name component; no file when nothing is left (an
        empty name, "." or ".."). Nothing on disk is touched. */
    [[nodiscard]] static juce::File getInstallerFile (const juce::String& downloadAddress);

    /** True for a regular file that is not a link (what the panel may count and delete as an
        installer). */
    [[nodiscard]] static bool isPlainFile (const juce::File& file);

    /** Deletes the installers in "Updates" and its folders (links are neither entered nor
        deleted) last modified more than maxInstallerAgeSeconds before now. */
    static void deleteOldInstallers();

    /** The last versions reply (no children until one arrives). */
    [[nodiscard]] const juce::ValueTree& getVersions() const noexcept { return versions; }

    /** Rows made so far (on their first paint, at most maxRows), with their links and buttons. */
    [[nodiscard]] int getNumRows() const noexcept { return buttons.size(); }
    [[nodiscard]] juce::TextButton* getRowButton (int row) const noexcept { return buttons[row]; }
    [[nodiscard]] juce::HyperlinkButton* getRowLink (int row) const noexcept { return links[row]; }

    [[nodiscard]] API_Adaptor& getWebClient() noexcept { return webClient; }

    void paint (juce::Graphics& g) override;
    void buttonClicked (juce::Button* button) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void timerCallback() override;

private:
    /** Sets a row's button text, colours and state from the account and the versions. */
    void updateRowButton (juce::TextButton& button, const juce::ValueTree& product);

    juce::ValueTree userData;
    juce::ValueTree versions { "response" };
    juce::OwnedArray<juce::HyperlinkButton> links;
    juce::OwnedArray<juce::TextButton> buttons;
    API_Adaptor webClient;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdatePanel)
};

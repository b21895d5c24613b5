#pragma once

#include <JuceHeader.h>

#include "ui/ColorShiftingComponent.h"
#include "ui/FrameBudget.h"
#include "ui/MV_Button.h"
#include "ui/ParamLinkHost.h"
#include "ui/PixelScaledImage.h"
#include "ui/PresetsComboBox.h"
#include "ui/ValueFollower.h"
#include "ui/X11EventQueueDrain.h"

#include <memory>
#include <optional>
#include <vector>

class InternalPlugin;
class MidiParam;

/** The content of every editor (AP_Editor): a 21-pixel top bar (power and "Live" buttons, the
    automation tools button, the presets box with previous, next, browse, save and refresh
    buttons, the favourites button and the main menu button), an optional favourites row, the
    module's effect panel and an optional modulation row, stacked top to bottom. Its size follows
    from the panel (at least 300 × 200, an empty area of that size when the module gives no
    panel); the editor scales it as a whole. It opens the main menu and the editor's overlay
    windows, drives the preset buttons, and paints a soft glow and a fine texture over its
    children. It serves the widgets of its panel their link features (ParamLinkHost).

    The modulation row (ModRow, built by createModRow) shows the module's modulators.

    A host's automation writes values without telling anyone. The editor's frame step (on the
    layout's vertical blanks, with the frames of the animated components, about every 33 ms)
    asks the power and "Live" buttons and a panel that is a ValueFollower whether they are behind
    their values, and lets those catch up in a frame the process's FrameBudget admits; the timer
    brings the shading over the children (power off, "Live" on) in step with the same budget.

    The favourites row (PresetQuickLaunch) is built by createFavouritesRow; the main menu's
    "Colors" opens a ColorShifter at the top centre.

    The overlay contents, each built by one private function of this class and shown in its titled
    SettingsWindow on an overlay Screen: the preset save panel (createSavePanel), the account
    window (createAccountPanel: an AccountUI), the program's audio and MIDI screen
    (createAudioSettings: an AudioSettingsLayout), and createPresetBrowser (an empty component of
    the browser's size until the browser exists; a place-holder filled by later work).

    Message thread only. */
class AP_Layout : public ColorShiftingComponent,
                  public juce::Button::Listener,
                  public juce::ComboBox::Listener,
                  public juce::AudioProcessorListener,
                  public juce::Timer,
                  public ParamLinkHost
{
public:
    /** Takes ownership of the panel (may be null); the module is not owned (may be null only in
        tests of the panel alone: the top bar then has nothing to switch). */
    AP_Layout (juce::Component* panel, InternalPlugin* module);
    ~AP_Layout() override;

    /** Main menu item ids (the admin sub-menu's 6 to 13 are the rescan and switch entries). */
    enum MenuId
    {
        accountItem = 1,
        audioMidiItem = 2,
        coloursItem = 3,
        modsItem = 4,
        showDebugItem = 6,
        refreshCurrentPresetItem = 7,
        refreshAllPresetsItem = 8,
        downloadAllPackPresetsItem = 9,
        exportCurrentItem = 10,
        exportAllPacksItem = 11,
        noGraphPaintingItem = 12,
        noAudioProcessingItem = 13
    };

    //==============================================================================================
    // What the editor and tests reach

    /** The module's panel (null when the module gave none). */
    [[nodiscard]] juce::Component* getPanel() const noexcept { return effectPanel.get(); }

    /** The module whose editor this is. */
    [[nodiscard]] InternalPlugin* getProcessor() const noexcept { return processor; }

    /** The panel's size as laid out: the panel's size at construction, at least 300 × 200. */
    [[nodiscard]] int getPanelWidth() const noexcept { return panelWidth; }
    [[nodiscard]] int getPanelHeight() const noexcept { return panelHeight; }

    [[nodiscard]] MV_Button& getPowerButton() noexcept { return *powerButton; }
    [[nodiscard]] MV_Button& getLiveButton() noexcept { return *liveButton; }
    [[nodiscard]] PresetsComboBox& getPresetsBox() noexcept { return *presetsCombo; }
    [[nodiscard]] juce::Button& getAutomationToolsButton() noexcept { return automationToolsButton; }
    [[nodiscard]] juce::Button& getFavouritesButton() noexcept { return favouritesButton; }
    [[nodiscard]] juce::Button& getMenuButton() noexcept { return menuButton; }
    [[nodiscard]] juce::Button& getSaveButton() noexcept { return saveButton; }
    [[nodiscard]] juce::Button& getBrowseButton() noexcept { return browseButton; }
    [[nodiscard]] juce::Button& getRefreshButton() noexcept { return refreshButton; }
    [[nodiscard]] juce::Button& getNextButton() noexcept { return nextButton; }
    [[nodiscard]] juce::Button& getPreviousButton() noexcept { return previousButton; }
    [[nodiscard]] juce::Component& getFavouritesRow() noexcept { return *quickLaunch; }
    [[nodiscard]] juce::Component& getModRow() noexcept { return *modRow; }

    /** The tooltip window every layout of the process shares. */
    [[nodiscard]] juce::TooltipWindow& getTooltipWindow() const noexcept { return *tooltipWindow; }

    /** The panel alone fills the editor (set and cleared by the editor's resized). */
    bool miniview = false;

    /** The glow image is rendered again at the next paint (set by the editor after each resize
        and by the timer when the window moved). */
    bool glowDirty = true;

    /** The main menu as it stands: account, "Audio & Midi" (program only), colours, mods and,
        for administrators, the "Admin" sub-menu. */
    [[nodiscard]] juce::PopupMenu createMainMenu();

    /** Acts on a main menu result (0 and unknown ids do nothing). */
    void handleMainMenuResult (int result);

    /** The glow's edge alpha Q for a layout width: 0 below 500, rising to 0.5 at 800. */
    [[nodiscard]] static float glowAlphaForWidth (float width) noexcept;

    //==============================================================================================
    // Link features of the panel's widgets

    /** The module. */
    [[nodiscard]] InternalPlugin* getLinkEffect() const override { return processor; }

    /** A ModLinkViewer of the module on the parameter, centred under the widget, 2 pixels below
        it; it goes with the module's instance. */
    void openLinkViewer (MidiParam& param, juce::Component& anchor) override;

    /** Shows content in a SettingsWindow titled `title` at scale 1.25 on a new overlay Screen that
        goes with the module's instance. */
    void openOverlay (const juce::String& title, juce::Component* content) override;

    //==============================================================================================
    // Framework

    void resized() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void childBoundsChanged (juce::Component* child) override;
    /** The panel's answer. */
    bool keyPressed (const juce::KeyPress& key) override;
    /** The panel's answer; false while a text editor has the focus. */
    bool keyStateChanged (bool isKeyDown) override;
    void buttonClicked (juce::Button*) override;
    void timerCallback() override;

    /** A vertical blank of the layout's window at `nowSeconds` (high-resolution clock): the frame
        step (see the class comment). */
    void blankArrived (double nowSeconds);

    /** The frame step's pace. */
    static constexpr double stepSeconds = 0.033;

    void comboBoxChanged (juce::ComboBox*) override {}
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

private:
    /** The power parameter: the module's listed "intPlugEnabled" (the one hosts see). */
    [[nodiscard]] MidiParam* powerParam() const noexcept;
    [[nodiscard]] MidiParam* liveParam() const noexcept;

    /** Opens a colour picker (ColorShifter) on the default look-and-feel's seed colour at the
        top centre, with the keyboard focus. */
    void openColourShifter();

    /** The modulation row of the processor. */
    [[nodiscard]] std::unique_ptr<juce::Component> createModRow();

    // Place-holders (see the class comment).
    [[nodiscard]] std::unique_ptr<juce::Component> createFavouritesRow();
    [[nodiscard]] juce::Component* createSavePanel();
    [[nodiscard]] juce::Component* createPresetBrowser();
    [[nodiscard]] juce::Component* createAccountPanel();
    [[nodiscard]] juce::Component* createAudioSettings();

    void renderGlow();

    /** What the shading over the children shows of the power and "Live" switches. */
    struct Shading
    {
        bool powerOff = false, liveOn = false;

        bool operator== (const Shading& other) const noexcept { return powerOff == other.powerOff && liveOn == other.liveOn; }
        bool operator!= (const Shading& other) const noexcept { return ! operator== (other); }
    };
    /** The shading as the switches stand now. */
    [[nodiscard]] Shading currentShading() const;

    std::unique_ptr<juce::Component> effectPanel;
    InternalPlugin* processor;
    /** The module's listed "intPlugEnabled" and its "Live" (null without a module). */
    juce::WeakReference<MidiParam> power, live;
    std::unique_ptr<MV_Button> powerButton, liveButton;
    std::unique_ptr<juce::Component> modRow;
    juce::DrawableButton automationToolsButton { "Automation Tools", juce::DrawableButton::ImageFitted };
    std::unique_ptr<juce::Component> quickLaunch;
    /** The open colour picker (it deletes itself when it loses the focus). */
    juce::Component::SafePointer<juce::Component> colourShifter;
    juce::DrawableButton favouritesButton { "favorites", juce::DrawableButton::ImageFitted };
    std::unique_ptr<PresetsComboBox> presetsCombo;
    juce::TextButton nextButton { ">" }, previousButton { "<" };
    juce::DrawableButton menuButton { "menu", juce::DrawableButton::ImageFitted };
    juce::DrawableButton saveButton { "save program", juce::DrawableButton::ImageFitted };
    juce::DrawableButton browseButton { "browse presets", juce::DrawableButton::ImageFitted };
    juce::DrawableButton refreshButton { "Refresh", juce::DrawableButton::ImageFitted };

    juce::Image glowImage;
    /** The glow stretched to the layout with the texture over it, drawn over the children. */
    PixelScaledImage overlay;
    float overlayTextureOpacity = -1.0f;
    int lastTopLevelX = 0, lastTopLevelY = 0;
    float pixelScale = 1.0f;
    /** What the paints over the children showed: empty before the first paint over the whole
        layout, and while partial paints showed another state than the rest shows. */
    std::optional<Shading> paintedShading;
    bool paintedWhole = false;
    int panelWidth = 300, panelHeight = 200;
    std::shared_ptr<juce::TooltipWindow> tooltipWindow;
    /** Keeps the display's events flowing while the tooltip's timer talks to the server. */
    std::shared_ptr<X11EventQueueDrain> eventDrain;

    /** What the frame step asks (the buttons, and the panel when it is a ValueFollower). */
    std::vector<ValueFollower*> followers;
    double lastStepTime = 0.0;
    bool catchUpPending = false;
    FrameBudget::Client frameBudget;
    juce::VBlankAttachment vblank { this, [this] { blankArrived (FrameBudget::now()); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Layout)
};

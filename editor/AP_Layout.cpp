#include "editor/AP_Layout.h"

#include "editor/AudioSettingsLayout.h"
#include "editor/ColorShifter.h"
#include "editor/ModLinkViewer.h"
#include "editor/ModRow.h"
#include "editor/PresetQuickLaunch.h"
#include "editor/Screen.h"
#include "engine/InternalPlugin.h"
#include "engine/MySharedData.h"
#include "online/AccountUI.h"
#include "presets/PresetBrowserLayout.h"
#include "presets/PresetSavePanel.h"
#include "ui/CustomMenuItem.h"
#include "ui/PanelShading.h"
#include "ui/RegisteredObjects.h"
#include "ui/ScreenTooltipWindow.h"
#include "ui/SettingsWindow.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

using namespace StyleColourIds;

namespace
{
constexpr int barY = 2, barSize = 21;

/** One tooltip window for every editor of the process: a window per editor would show each tip
    once per open editor. Made when the first layout needs it, gone with the last. */
std::shared_ptr<juce::TooltipWindow> sharedTooltipWindow()
{
    static std::weak_ptr<juce::TooltipWindow> live;
    auto window = live.lock();
    if (window == nullptr)
    {
        window = std::make_shared<ScreenTooltipWindow> (700);
        window->setOpaque (false);
        window->setWantsKeyboardFocus (false);
        live = window;
    }
    return window;
}

const StyleSheet* defaultStyle()
{
    return dynamic_cast<const StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

/** An empty content of a given size, standing in for an overlay panel that is built elsewhere. */
juce::Component* emptyContent (int width, int height)
{
    auto* content = new juce::Component();
    content->setSize (width, height);
    return content;
}
} // namespace

AP_Layout::AP_Layout (juce::Component* panel, InternalPlugin* module)
    : effectPanel (panel),
      processor (module),
      tooltipWindow (sharedTooltipWindow()),
      eventDrain (X11EventQueueDrain::get())
{
    if (processor != nullptr)
    {
        power = &processor->getListedEnableParam();
        live = &processor->getLiveParam();
    }
    powerButton = std::make_unique<MV_Button> (power.get());
    liveButton = std::make_unique<MV_Button> (live.get());
    modRow = createModRow();
    quickLaunch = createFavouritesRow();
    presetsCombo = std::make_unique<PresetsComboBox> (processor);

    if (effectPanel != nullptr)
        addAndMakeVisible (*effectPanel);
    for (auto* c : std::initializer_list<juce::Component*> { powerButton.get(), liveButton.get(), &automationToolsButton,
                                                             &favouritesButton, presetsCombo.get(), &nextButton, &previousButton,
                                                             &menuButton, &saveButton, &browseButton, &refreshButton })
        addAndMakeVisible (c);
    addChildComponent (*modRow);
    addChildComponent (*quickLaunch);

    followers = { powerButton.get(), liveButton.get() };
    if (auto* follower = dynamic_cast<ValueFollower*> (effectPanel.get()))
    {
        followers.push_back (follower);
        follower->frameStepAttached();
    }

    // The power button switches the panel with it; the host, MIDI and presets do not.
    powerButton->onClick = [this] {
        if (effectPanel != nullptr)
            if (auto* p = powerParam())
                effectPanel->setEnabled (p->getValue() != 0.0f);
    };

    const auto* style = defaultStyle();

    automationToolsButton.setClickingTogglesState (true);
    if (style != nullptr)
        automationToolsButton.setImages (&style->curveIcon);
    const juce::Colour purple (0xff800080);
    automationToolsButton.setColour (juce::TextButton::buttonOnColourId, purple);
    automationToolsButton.setColour (juce::TextButton::textColourOffId, purple);
    automationToolsButton.setColour (juce::TextButton::textColourOnId, purple.withLightness (purple.getLightness() * 2.0f));
    automationToolsButton.setTooltip ("Automation & Mods");
    automationToolsButton.onClick = [this] { resized(); };

    juce::DrawablePath star;
    juce::Path starPath;
    starPath.addStar ({ 10.0f, 10.0f }, 5, 5.0f, 10.0f, 0.0f);
    star.setPath (starPath);
    star.setFill (juce::Colours::yellow);
    star.setStrokeFill (juce::Colours::transparentBlack);
    star.setStrokeThickness (2.0f);
    favouritesButton.setClickingTogglesState (true);
    favouritesButton.setImages (&star);
    favouritesButton.onClick = [this] { resized(); };

    nextButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    previousButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    nextButton.setTooltip ("Next Preset");
    previousButton.setTooltip ("Previous Preset");
    for (auto* b : { &nextButton, &previousButton })
        b->setToggleState (true, juce::dontSendNotification);

    if (style != nullptr)
    {
        saveButton.setImages (&style->folderPlusIcon);
        refreshButton.setImages (&style->redoIcon);
        menuButton.setImages (&style->menuIcon);
        browseButton.setImages (&style->searchIcon);
    }
    saveButton.setConnectedEdges (3);
    saveButton.setTooltip ("Save preset");
    saveButton.setToggleState (true, juce::dontSendNotification);

    refreshButton.setWantsKeyboardFocus (false);
    refreshButton.setConnectedEdges (3);
    refreshButton.setTooltip ("Refresh\nRefresh this preset from the server");
    refreshButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    refreshButton.onClick = [this] {
        if (processor != nullptr)
            processor->reloadCurrentPreset();
    };

    menuButton.setConnectedEdges (3);
    menuButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffffd700).withAlpha (0.0f));
    menuButton.setToggleState (true, juce::dontSendNotification);

    browseButton.setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    browseButton.setTooltip ("Browse presets");
    browseButton.setToggleState (true, juce::dontSendNotification);

    for (auto* b : std::initializer_list<juce::Button*> { &menuButton, &saveButton, &browseButton, &nextButton, &previousButton })
        b->addListener (this);
    setRepaintsOnMouseActivity (true);
    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    startTimer (100);

    if (effectPanel != nullptr)
    {
        panelWidth = juce::jmax (300, effectPanel->getWidth());
        panelHeight = juce::jmax (200, effectPanel->getHeight());
    }
    setSize (panelWidth, panelHeight);
}

AP_Layout::~AP_Layout()
{
    // An open colour picker is the layout's child: it goes with it.
    delete colourShifter.getComponent();
    stopTimer();
    for (auto* b : std::initializer_list<juce::Button*> { &menuButton, &saveButton, &browseButton, &nextButton, &previousButton })
        b->removeListener (this);
}

MidiParam* AP_Layout::powerParam() const noexcept
{
    return power.get();
}

MidiParam* AP_Layout::liveParam() const noexcept
{
    return live.get();
}

std::unique_ptr<juce::Component> AP_Layout::createModRow()
{
    return std::make_unique<ModRow> (processor);
}

//==================================================================================================
// Place-holders

std::unique_ptr<juce::Component> AP_Layout::createFavouritesRow()
{
    return std::make_unique<PresetQuickLaunch> (processor);
}

juce::Component* AP_Layout::createSavePanel()
{
    return new PresetSavePanel (processor);
}

juce::Component* AP_Layout::createPresetBrowser()
{
    return new PresetBrowserLayout (processor);
}

juce::Component* AP_Layout::createAccountPanel()
{
    return new AccountUI();
}

juce::Component* AP_Layout::createAudioSettings()
{
    return new AudioSettingsLayout();
}

void AP_Layout::openOverlay (const juce::String& title, juce::Component* content)
{
    new Screen (new SettingsWindow (title, content, 1.25f), {}, processor);
}

//==================================================================================================
// Layout

void AP_Layout::resized()
{
    const auto w = getWidth();
    powerButton->setBounds (4, barY, barSize, barSize);
    liveButton->setBounds (25, barY, barSize, barSize);
    automationToolsButton.setBounds (liveButton->getRight() + 16, barY, barSize, barSize);
    presetsCombo->setBounds (w / 2 - 50, barY, 100, barSize);
    previousButton.setBounds (presetsCombo->getX() - barSize, barY, barSize, barSize);
    nextButton.setBounds (presetsCombo->getRight(), barY, barSize, barSize);
    browseButton.setBounds (nextButton.getRight() + 4, barY, barSize, barSize);
    saveButton.setBounds (browseButton.getRight(), barY, barSize, barSize);
    refreshButton.setBounds (saveButton.getRight(), barY, barSize, barSize);
    favouritesButton.setBounds (refreshButton.getRight() + 8, barY, barSize, barSize);
    menuButton.setBounds (w - barSize - 4, barY, barSize, barSize);

    if (miniview)
    {
        // The panel alone, over the whole editor; the layout keeps its size, clipped by the editor.
        if (effectPanel != nullptr)
            if (auto* editor = getParentComponent())
            {
                effectPanel->setBounds (0, 0, editor->getWidth(), editor->getHeight());
                effectPanel->toFront (false);
            }
        return;
    }

    quickLaunch->setVisible (favouritesButton.getToggleState());
    if (quickLaunch->isVisible())
        quickLaunch->setBounds (4, 25, w - 8, 35);
    const auto panelTop = quickLaunch->isVisible() ? quickLaunch->getBottom() + 2 : 25;
    const juce::Rectangle<int> panelArea (4, panelTop, panelWidth, panelHeight);
    if (effectPanel != nullptr)
        effectPanel->setBounds (panelArea);

    modRow->setVisible (automationToolsButton.getToggleState());
    if (modRow->isVisible())
        modRow->setBounds (4, panelArea.getBottom() + 4 + 2, w - 8, 150);

    const auto height = modRow->isVisible() ? modRow->getBottom() + 2 : panelArea.getBottom() + 4;
    const auto width = panelWidth + 8;
    if (getWidth() != width || getHeight() != height)
        setSize (width, height);
}

void AP_Layout::childBoundsChanged (juce::Component* child)
{
    if (child != nullptr && (child == effectPanel.get() || child == quickLaunch.get()))
        resized();
}

//==================================================================================================
// Painting

float AP_Layout::glowAlphaForWidth (float width) noexcept
{
    if (width < 500.0f)
        return 0.0f;
    if (width >= 800.0f)
        return 0.5f;
    return (width - 500.0f) * 0.5f / 300.0f;
}

void AP_Layout::paint (juce::Graphics& g)
{
    pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    updateColours();
    g.fillAll (findColour (backgroundColourId));
}

void AP_Layout::paintOverChildren (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    auto* powerP = powerParam();
    auto* liveP = liveParam();
    const auto shading = currentShading();
    const auto powerOff = shading.powerOff, liveOn = shading.liveOn;

    // A paint of part of the layout leaves the rest shaded as an earlier paint shaded it.
    if (g.getClipBounds().contains (getLocalBounds()))
    {
        paintedShading = shading;
        paintedWhole = true;
    }
    else if (paintedShading != shading)
    {
        paintedShading.reset();
    }

    // 1. A switched-off module is dimmed below the top bar.
    if (powerOff)
    {
        g.setColour (findColour (deepColourId).withAlpha (0.33f));
        g.fillRect (0.0f, 24.0f, w, h - 24.0f);
    }

    // 2. The top bar's highlight and the outline around the buttons that cause it.
    auto colourOf = [] (MidiParam* p) {
        auto* vo = p != nullptr ? p->getValueObject() : nullptr;
        return vo != nullptr ? vo->getColour() : juce::Colours::transparentBlack;
    };
    const auto highlight = liveOn ? colourOf (liveP) : powerOff ? colourOf (powerP) : juce::Colours::transparentBlack;
    const auto liveBottom = (float) liveButton->getBottom();
    juce::ColourGradient gradient (highlight.withAlpha (0.25f), 0.0f, 0.0f, highlight.withAlpha (0.0f), 0.0f, liveBottom + 11.0f, false);
    gradient.addColour (0.5, highlight);
    gradient.addColour (0.7, highlight);
    g.setGradientFill (gradient);
    // Without a highlight the gradient is transparent from half its height down, so the strip
    // would draw nothing, pixel by pixel, over every area a scope under it repaints.
    if (! highlight.isTransparent())
        g.fillRect (0.0f, liveBottom + 1.0f, w, 10.0f);

    const auto powerBounds = powerButton->getBounds().toFloat();
    juce::Rectangle<float> outline (-2.0f, -2.0f, 4.0f, 4.0f);
    if (liveOn)
        outline = { powerBounds.getX() - 2.0f, powerBounds.getY() - 2.0f,
                    (float) liveButton->getRight() + 2.0f - (powerBounds.getX() - 2.0f), powerBounds.getHeight() + 4.0f };
    else if (powerOff)
        outline = powerBounds.expanded (2.0f);
    g.drawRoundedRectangle (outline, 8.0f, 2.25f);

    // 3, 4. The glow, rendered at a fraction of the size only when it changed.
    const auto v = pixelScale >= 2.0f ? 0.25f : 0.5f;
    const auto imageWidth = juce::jmax (1, (int) (w * v));
    if (glowDirty || ! glowImage.isValid() || glowImage.getWidth() != imageWidth)
    {
        renderGlow();
        overlay.reset();
    }

    // 5. A texture at very low opacity.
    const auto& texture = getSharedDataRef().getTextureImage();
    const auto textureOpacity = texture.isValid() && pixelScale <= 2.5f ? (pixelScale >= 2.0f ? 0.002f : 0.004f) : 0.0f;

    // The glow stretched to the layout and the texture over it are one picture, made again only
    // when either changes, at the pixel density the editor shows the layout at: the scopes under
    // it repaint 40 times a second, and each repaint then copies pixels of one picture instead of
    // stretching the glow, tiling the texture, or resampling a picture of the layout's own size.
    const auto scale = PixelScaledImage::scaleOf (g);
    if (! overlay.matches (getLocalBounds(), scale) || overlayTextureOpacity != textureOpacity)
    {
        overlayTextureOpacity = textureOpacity;
        auto into = overlay.remake (getLocalBounds(), scale);
        into->drawImage (glowImage, getLocalBounds().toFloat());
        if (textureOpacity > 0.0f)
        {
            into->setTiledImageFill (texture, 0, 0, textureOpacity);
            into->fillAll();
        }
    }
    overlay.draw (g);
}

void AP_Layout::renderGlow()
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto v = pixelScale >= 2.0f ? 0.25f : 0.5f;
    glowImage = juce::Image (juce::Image::ARGB, juce::jmax (1, (int) (w * v)), juce::jmax (1, (int) (h * v)), true);

    const auto q = glowAlphaForWidth (w);
    const auto background = findColour (backgroundColourId);

    // The glow leans towards the middle of the screen as the window moves.
    const auto layoutCentre = getLocalBounds().getCentre().toFloat();
    auto lean = juce::Point<float>();
    if (isShowing())
    {
        const auto onScreen = getScreenBounds().getCentre().toFloat();
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
            lean = (display->userArea.getCentre().toFloat() - onScreen) / 2.0f;
    }
    const auto centre = (layoutCentre + lean) * v;
    const auto edge = centre + getBounds().getCentre().toFloat() * v;

    juce::ColourGradient glow (juce::Colours::white.withAlpha (0.01f), centre,
                               background.withAlpha (q).withMultipliedBrightness (0.5f).withRotatedHue (0.1f), edge, true);
    glow.addColour (0.5, background.withAlpha (0.025f));
    glow.addColour (0.8, background.withAlpha (0.66f * q).withRotatedHue (0.05f));

    juce::Graphics g (glowImage);
    g.setGradientFill (glow);
    g.fillAll();
    glowDirty = false;
}

//==================================================================================================
// Timer, keys and buttons

AP_Layout::Shading AP_Layout::currentShading() const
{
    auto* powerP = powerParam();
    auto* liveP = liveParam();
    return { powerP != nullptr && powerP->getValue() == 0.0f, liveP != nullptr && liveP->getValue() != 0.0f };
}

void AP_Layout::timerCallback()
{
    // The shading follows the switches whoever wrote them (a host's automation tells no one):
    // what the paints showed, not what an earlier tick saw, is compared with how they stand now,
    // and the whole layout repaints in a frame the budget admits. (In the miniview the panel
    // covers the layout, which no paint then shows whole.)
    if (! miniview && paintedWhole && paintedShading != currentShading() && frameBudget.admitNow())
        repaint();

    if (auto* top = getTopLevelComponent(); top != nullptr && top != this)
    {
        const auto position = top->getScreenPosition();
        if (position.x != lastTopLevelX || position.y != lastTopLevelY)
        {
            lastTopLevelX = position.x;
            lastTopLevelY = position.y;
            glowDirty = true;
            repaint();
        }
    }
}

void AP_Layout::blankArrived (double nowSeconds)
{
    // The step joins the frames of the editor's animated components (SyncRepaintComponent, at
    // most 40 a second): it runs on a blank on which one made its frame, or on which the next is
    // due, so that what it repaints lands in that frame's paint instead of a paint of its own.
    // The frames' blank is the process's, but each window's blanks come from a timer of its own:
    // a window whose blanks always fall a few milliseconds after another editor's frames would
    // never meet one, so the step runs anyway once a step and a half is over.
    const auto overdue = nowSeconds - lastStepTime >= 1.5 * stepSeconds;
    if (! FrameBudget::joinsTheFrames (nowSeconds, getSharedDataRef().lastFrameBlank) && ! overdue)
        return;

    if (nowSeconds - lastStepTime >= 0.75 * stepSeconds || nowSeconds < lastStepTime)
    {
        lastStepTime = nowSeconds;
        for (auto* follower : followers)
            catchUpPending = catchUpPending || follower->isBehindItsValues();
    }

    // What is not shown in this frame waits for the next one the budget admits.
    if (! catchUpPending || ! frameBudget.admit (nowSeconds))
        return;
    catchUpPending = false;
    for (auto* follower : followers)
        if (follower->isBehindItsValues())
            follower->catchUpWithValues();
}

bool AP_Layout::keyPressed (const juce::KeyPress& key)
{
    return effectPanel != nullptr && effectPanel->keyPressed (key);
}

bool AP_Layout::keyStateChanged (bool isKeyDown)
{
    if (dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr)
        return false;
    return effectPanel != nullptr && effectPanel->keyStateChanged (isKeyDown);
}

void AP_Layout::buttonClicked (juce::Button* button)
{
    if (button == &menuButton)
    {
        createMainMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton),
                                        [safe = juce::Component::SafePointer<AP_Layout> (this)] (int result) {
                                            if (auto* layout = safe.getComponent())
                                                layout->handleMainMenuResult (result);
                                        });
    }
    else if (button == &saveButton)
    {
        openOverlay ("Save Preset", createSavePanel());
        resized();
    }
    else if (button == &browseButton)
    {
        openOverlay ((processor != nullptr ? processor->getName() : juce::String()) + " Presets", createPresetBrowser());
    }
    else if (processor != nullptr && button == &nextButton)
    {
        processor->nextPreset();
    }
    else if (processor != nullptr && button == &previousButton)
    {
        processor->previousPreset();
    }
    repaint();
}

//==================================================================================================
// Main menu

juce::PopupMenu AP_Layout::createMainMenu()
{
    juce::PopupMenu menu;
    const auto* style = defaultStyle();
    if (style == nullptr)
        return menu;

    auto addItem = [&menu] (int id, const juce::DrawablePath& icon, const juce::String& text, const juce::String& title) {
        menu.addCustomItem (id, std::make_unique<CustomMenuItem> (icon, text, false), nullptr, title);
    };

    addItem (accountItem, style->homeIcon, "My Account", "Account");
    const auto wrapper = processor != nullptr ? processor->wrapperType : juce::AudioProcessor::wrapperType_Undefined;
    if (wrapper == juce::AudioProcessor::wrapperType_Standalone || wrapper == juce::AudioProcessor::wrapperType_Undefined)
        addItem (audioMidiItem, style->gearIcon, "Audio & Midi", "Audio & Midi");
    addItem (coloursItem, style->coloursIcon, "Colors", "Colors");
    addItem (modsItem, style->curveIcon, "Mix Mods", "Mods");

    auto& shared = getSharedDataRef();
    if (shared.isDeveloperMode())
    {
        const auto text = findColour (textColourId);
        const juce::Colour orange (0xffffa500);
        juce::PopupMenu admin;
        admin.addColouredItem (showDebugItem, "Show Debug", text);
        admin.addColouredItem (refreshCurrentPresetItem, "Refresh Current Preset", text);
        admin.addColouredItem (refreshAllPresetsItem, "Refresh All Presets", text);
        admin.addColouredItem (downloadAllPackPresetsItem, "Download All Pack Presets", text);
        admin.addColouredItem (exportCurrentItem, "Export Current", text);
        admin.addColouredItem (exportAllPacksItem, "Export All Packs", text);
        admin.addColouredItem (noGraphPaintingItem, "No Graph Painting", orange, true, shared.noGraphPainting.load());
        admin.addColouredItem (noAudioProcessingItem, "No Audio Processing", orange, true, shared.noAudioProcessing.load());
        menu.addSubMenu ("Admin", admin, true, style->mixerIcon.createCopy());
    }
    return menu;
}

void AP_Layout::handleMainMenuResult (int result)
{
    auto& shared = getSharedDataRef();
    switch (result)
    {
        case accountItem:
            openOverlay ("My Account", createAccountPanel());
            break;
        case audioMidiItem:
            if (processor == nullptr || processor->wrapperType == juce::AudioProcessor::wrapperType_Standalone
                || processor->wrapperType == juce::AudioProcessor::wrapperType_Undefined)
                openOverlay ("Audio & Midi", createAudioSettings());
            break;
        case coloursItem:
            openColourShifter();
            break;
        case modsItem:
            automationToolsButton.setToggleState (true, juce::dontSendNotification);
            resized();
            break;
        case showDebugItem:
            if (processor != nullptr)
                if (auto* debug = processor->createDebugComponent())
                    openOverlay ("DEBUG", debug);
            shared.showDebug = ! shared.showDebug.load();
            if (effectPanel != nullptr)
                effectPanel->resized();
            resized();
            break;
        case refreshCurrentPresetItem:
        case refreshAllPresetsItem:
        case downloadAllPackPresetsItem:
        case exportCurrentItem:
        case exportAllPacksItem:
            if (processor != nullptr)
                processor->startContentRescan (result - refreshCurrentPresetItem);
            break;
        case noGraphPaintingItem:
            shared.noGraphPainting = ! shared.noGraphPainting.load();
            break;
        case noAudioProcessingItem:
            shared.noAudioProcessing = ! shared.noAudioProcessing.load();
            break;
        default:
            break;
    }
}

void AP_Layout::openColourShifter()
{
    auto* shifter = new ColorShifter (juce::LookAndFeel::getDefaultLookAndFeel().findColour (seedColourId));
    addAndMakeVisible (shifter);
    shifter->setBounds (getWidth() / 2 - 75, 0, 150, 150);
    // Off screen nothing can take the focus: the picker then closes at its first look.
    if (shifter->isShowing())
        shifter->grabKeyboardFocus();
    colourShifter = shifter;
}

//==================================================================================================
// Link features

void AP_Layout::openLinkViewer (MidiParam& param, juce::Component& anchor)
{
    auto* viewer = new ModLinkViewer (processor, &param);
    viewer->setVisible (true);
    const auto screen = anchor.getScreenBounds();
    auto bounds = viewer->getBounds().withPosition (screen.getCentreX() - viewer->getWidth() / 2, screen.getBottom() + 2);

    // Under a control at the display's edge it would hang off the display: it moves onto it.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (screen))
        bounds = bounds.constrainedWithin (display->userArea);
    viewer->setBounds (bounds);
    viewer->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    // The viewer floats on the desktop over the instance's parameter: it goes with the instance
    // that opened it.
    RegisteredObjects::addWindow (RegisteredObjects::ownerOf (this), viewer, RegisteredObjects::WindowKind::detached);
}

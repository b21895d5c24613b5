/*
 * Implements the modulator strip. ModRow places a meta panel on the left and a MIDI panel on the
 * right; between them, a horizontally scrolling viewport holds one ModContainer per non-MIDI
 * modulator of the effect, in list order, followed by a "+" button. A container shows its
 * modulator's editor while open (selected or pinned), and a title with an output trace otherwise.
 * Its enable, clear, link, pin and show-links buttons appear while the mouse is over it. Link mode
 * starts from a container's link button and ends in its global press listener, which toggles the
 * link of the pressed parameter slider. The row rebuilds from copies of the effect's lists: on
 * change messages, within a frame budget, and from a 100 ms timer that only try-locks the lists.
 */
#include "editor/ModRow.h"

#include "editor/MetaModPanel.h"
#include "editor/MidiModPanel.h"
#include "editor/ModLinkSupport.h"
#include "editor/ModLinkViewer.h"
#include "editor/StrokedIconImages.h"
#include "editor/ToggleModLink.h"
#include "engine/InternalPlugin.h"
#include "engine/MetaMod.h"
#include "engine/MySharedData.h"
#include "ui/MV_Slider.h"
#include "ui/PixelScaledImage.h"
#include "ui/RegisteredObjects.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

namespace
{
// Container widths: 250 pixels open, 100 closed, with 2 pixels between containers.
constexpr int openWidth = 250, closedWidth = 100, gap = 2;

/** Copies a list's references: under its lock, or (tryOnly) only when the lock is free at once. */
bool copyList (InternalPlugin::ModList& list, juce::ReferenceCountedArray<AutoMod>& copy, bool tryOnly)
{
    // In try mode, a list locked elsewhere returns false at once and adds nothing to the copy.
    if (tryOnly)
    {
        const juce::ScopedTryLock sl (list.getLock());
        if (! sl.isLocked())
            return false;
        for (auto* mod : list)
            copy.add (mod);
        return true;
    }

    const juce::ScopedLock sl (list.getLock());
    for (auto* mod : list)
        copy.add (mod);
    return true;
}
} // namespace

//==================================================================================================
// Container

struct ModRow::ModContainer::PressListener : juce::MouseListener
{
    explicit PressListener (ModContainer& c) : container (c) {}
    // A global listener hears every press on the desktop, so link mode can catch a press on a
    // parameter slider anywhere, not only inside this container.
    void mouseDown (const juce::MouseEvent& e) override { container.handlePress (e); }
    ModContainer& container;
};

ModRow::ModContainer::ModContainer (AutoMod::Ptr modToShow)
    : mod (std::move (modToShow)),
      shared (getSharedData()),
      style (std::make_unique<StyleSheet>()),
      pressListener (std::make_unique<PressListener> (*this))
{
    // A container without a modulator is coloured grey.
    const auto colour = mod != nullptr ? mod->colour : juce::Colours::grey;
    style->setSeedColour (colour);
    // The deep colour is kept at 33% alpha on top of the seeded palette.
    style->setColour (StyleColourIds::deepColourId, style->findColour (StyleColourIds::deepColourId).withAlpha (0.33f));
    // Each container has its own look and feel, seeded with its modulator's colour; its children
    // inherit it.
    setLookAndFeel (style.get());

    for (auto* button : { &enableButton, &clearButton, &linkButton, &showLinksButton, &pinButton })
    {
        button->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        addAndMakeVisible (button);
    }
    tintButtons (colour, 0.0f);

    const auto active = isActive();
    enableButton.setTooltip ("Enable/Disable Modulator");
    enableButton.setToggleState (active, juce::dontSendNotification);
    enableButton.setClickingTogglesState (true);
    enableButton.onClick = [this] {
        // exchange returns the previous flag, so a change message goes out only when the flag
        // actually flips.
        if (mod != nullptr && mod->enabled.exchange (enableButton.getToggleState()) != enableButton.getToggleState())
            mod->sendChangeMessage();
        updateButtons();
        repaint();
    };

    clearButton.setImages (&style->closeIcon);
    clearButton.setTooltip ("Clear/Remove Modulator");
    // The clear button's toggle state shows whether there is a non-blank modulator to clear.
    clearButton.setToggleState (mod != nullptr && mod->getType() != ModType::blank, juce::dontSendNotification);
    clearButton.onClick = [this] { clear(); };

    linkButton.setClickingTogglesState (true);
    linkButton.setTooltip ("Link\nLink this mod to a slider or knob");
    linkButton.onClick = [this] {
        auto* row = getModRow();
        // Turning the button on starts link mode for this modulator in the row's effect; turning
        // it off ends link mode and selects this modulator.
        if (linkButton.getToggleState())
            shared->startLinkMode (mod.get(), row != nullptr ? row->getEffect() : nullptr, mod != nullptr ? mod->colour : juce::Colours::grey);
        else
        {
            shared->endLinkMode();
            shared->linkColour = mod != nullptr ? mod->colour : juce::Colours::grey;
            shared->setSelectedMod (mod.get());
        }
        updateButtons();
    };

    // Containers start pinned, so they start open.
    pinButton.setToggleState (true, juce::dontSendNotification);
    pinButton.setClickingTogglesState (true);
    pinButton.setTooltip ("Pin Modulator open");
    pinButton.onClick = [this] {
        // Unpinning a selected container clears the selection quietly, so it closes; the row then
        // lays out the new widths.
        if (! pinButton.getToggleState() && isSelected())
            shared->clearSelectedModQuietly();
        if (auto* row = getModRow())
            row->resized();
    };

    showLinksButton.setTooltip ("Show Links\nView all parameters linked to this modulator");
    showLinksButton.onClick = [this] { showLinks(); };

    // The global listener is removed again in the destructor; addMouseListener with true also
    // delivers the children's mouse events here.
    juce::Desktop::getInstance().addGlobalMouseListener (pressListener.get());
    addMouseListener (this, true);
    setColour (StyleColourIds::seedColourId, colour);
    // The buttons start transparent, and all but show-links and pin start hidden, until the mouse
    // comes inside.
    for (auto* button : { &enableButton, &clearButton, &linkButton })
        button->setVisible (false);
    for (auto* button : { &enableButton, &clearButton, &linkButton, &pinButton })
        button->setAlpha (0.0f);

    // With the container's own modulator, setMod registers the change listener and creates the
    // editor.
    setMod (mod);
}

ModRow::ModContainer::~ModContainer()
{
    if (mod != nullptr)
        mod->removeChangeListener (this);
    juce::Desktop::getInstance().removeGlobalMouseListener (pressListener.get());
    removeMouseListener (this);
    for (auto* button : { &enableButton, &clearButton, &linkButton, &showLinksButton, &pinButton })
        juce::Desktop::getInstance().getAnimator().cancelAnimation (button, false);
    // The look and feel is detached before style is destroyed, because style is that look and
    // feel.
    setLookAndFeel (nullptr);
    editor.reset();
    style.reset();
    mod = nullptr;
}

void ModRow::ModContainer::setMod (AutoMod::Ptr newMod)
{
    // The listener is taken off before any switch, so it stays on exactly the modulator held after
    // this call.
    if (mod != nullptr)
        mod->removeChangeListener (this);
    if (newMod != mod)
        mod = newMod;
    if (mod != nullptr)
        mod->addChangeListener (this);

    // The editor is made afresh on every call, even for the same modulator.
    if (editor != nullptr)
        removeChildComponent (editor.get());
    editor.reset();
    if (mod != nullptr)
    {
        editor.reset (mod->createEditor());
        if (editor != nullptr)
            addAndMakeVisible (*editor);
    }

    enableButton.setToggleState (isActive(), juce::dontSendNotification);
    clearButton.setToggleState (mod != nullptr && mod->getType() != ModType::blank, juce::dontSendNotification);
    resized();
    repaint();
}

void ModRow::ModContainer::tintButtons (juce::Colour m, float onWidthExtra)
{
    // dim is the colour at brightness 0.66 and saturation 0.25; lit lies 65% of the way from dim
    // back to the colour.
    const auto dim = m.withBrightness (0.66f).withSaturation (0.25f);
    const auto lit = dim.interpolatedWith (m, 0.65f);
    setStrokedIconImages (enableButton, style->knobIcon.getPath(), dim, 1.2f, lit, 1.2f + onWidthExtra);
    setStrokedIconImages (linkButton, style->linkIcon.getPath(), dim, 2.3f, lit, 2.5f);
    setStrokedIconImages (pinButton, style->flaskIcon.getPath(), dim, 1.5f, lit, 1.7f);
    setStrokedIconImages (showLinksButton, style->fadersIcon.getPath(), dim, 1.5f, lit, 1.7f);
}

void ModRow::ModContainer::setModColour (juce::Colour colour)
{
    // The palette is re-seeded only when the colour, the modulator or the editor has changed; a
    // new editor also needs the look-and-feel change so that it picks up the colours.
    if (colour == appliedColour && mod.get() == colouredMod && editor.get() == colouredEditor)
        return;
    appliedColour = colour;
    colouredMod = mod.get();
    colouredEditor = editor.get();

    style->setSeedColour (colour);
    sendLookAndFeelChange();
    tintButtons (colour, 0.2f);
    // The close icon is taken again from the re-seeded style.
    clearButton.setImages (&style->closeIcon);
}

bool ModRow::ModContainer::isPinned() const
{
    return pinButton.getToggleState();
}

bool ModRow::ModContainer::isSelected() const
{
    return mod != nullptr && shared->getSelectedMod() == mod.get();
}

bool ModRow::ModContainer::isActive() const
{
    return mod != nullptr && mod->enabled.load() && mod->getType() != ModType::blank;
}

bool ModRow::ModContainer::isOpen() const
{
    return isSelected() || isPinned();
}

ModRow* ModRow::ModContainer::getModRow() const
{
    return findParentComponentOfClass<ModRow>();
}

void ModRow::ModContainer::updateButtons()
{
    // The link button shows link mode: once it ended elsewhere (cleared, unpinned, loaded over,
    // another modulator took it) the button is off, so the next click starts it again.
    if (linkButton.getToggleState() && ! (isSelected() && shared->isLinkModeOn()))
        linkButton.setToggleState (false, juce::dontSendNotification);

    auto& animator = juce::Desktop::getInstance().getAnimator();
    // With the mouse inside, buttons show at once with full alpha, and any fade in progress is
    // cancelled.
    if (mouseInside)
    {
        const auto open = isOpen();
        const auto active = isActive();
        for (auto* button : { &enableButton, &clearButton, &linkButton, &showLinksButton, &pinButton })
            animator.cancelAnimation (button, false);
        // Link and clear share one slot and never show together: clear only for an inactive
        // modulator, link only for an active one.
        enableButton.setVisible (open);
        linkButton.setVisible (open && active);
        showLinksButton.setVisible (open && active);
        pinButton.setVisible (open && active);
        clearButton.setVisible (open && ! active);
        clearButton.setToggleState (mod != nullptr && mod->getType() != ModType::blank, juce::dontSendNotification);
        for (auto* button : { &enableButton, &clearButton, &linkButton, &showLinksButton, &pinButton })
            button->setAlpha (1.0f);
        return;
    }

    // Fades to transparent over 500 ms, unless the button is already transparent or already
    // fading.
    const auto fade = [&animator] (juce::Component& c) {
        if (c.getAlpha() > 0.0f && ! animator.isAnimating (&c))
            animator.animateComponent (&c, c.getBounds(), 0.0f, 500, false, 1.0, 1.0);
    };
    fade (enableButton);
    fade (clearButton);
    // The link button stays visible while its toggle is on and the modulator is active, so link
    // mode stays visible as the mouse leaves.
    if (! linkButton.getToggleState() || ! isActive())
        fade (linkButton);
    fade (showLinksButton);
    fade (pinButton);
}

void ModRow::ModContainer::clear()
{
    auto* row = getModRow();
    auto* effect = row != nullptr ? row->getEffect() : nullptr;
    if (effect == nullptr || mod == nullptr)
        return;

    // Only the effect's main modulator list is searched; a modulator not found there is left
    // alone.
    const auto index = effect->getMods().indexOf (mod.get());
    if (index < 0)
        return;

    // Removal takes two presses: the first turns the modulator into a blank, and a second press on
    // the blank removes it from the list.
    if (mod->getType() != ModType::blank)
    {
        const auto wasSelected = isSelected();
        effect->setModType (index, ModType::blank);
        if (wasSelected)
            shared->setSelectedMod (nullptr);
        // The row is rebuilt so the container swaps in the blank's editor.
        row->rebuild();
    }
    else
    {
        effect->removeMod (index);
    }
}

void ModRow::ModContainer::showLinks()
{
    auto* row = getModRow();
    auto* viewer = new ModLinkViewer (row != nullptr ? row->getEffect() : nullptr, mod);
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    // Placed 10 pixels up and left of the pointer, so the pointer starts inside the viewer.
    viewer->setTopLeftPosition (mouse - juce::Point<int> (10, 10));
    viewer->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    viewer->setVisible (true);
    // The viewer floats over the instance's modulator: it goes with the instance that opened it.
    RegisteredObjects::addWindow (RegisteredObjects::ownerOf (this), viewer, RegisteredObjects::WindowKind::detached);
    // The viewer gets the keyboard focus, so losing it later closes the viewer.
    viewer->grabKeyboardFocus();
}

void ModRow::ModContainer::handlePress (const juce::MouseEvent& e)
{
    auto* pressed = e.originalComponent;
    // A press on the container's own background selects its modulator.
    if (pressed == this && getModRow() != nullptr)
    {
        if (! isSelected())
            shared->setSelectedMod (mod.get());
        updateButtons();
    }

    // The rest runs only in link mode, and only for the selected modulator's container.
    if (mod == nullptr || ! shared->isLinkModeOn() || shared->getSelectedMod() != mod.get())
        return;

    auto* slider = ModLinkSupport::sliderAtOrAbove (pressed);
    auto* param = slider != nullptr ? slider->getParam() : nullptr;
    if (param == nullptr)
        return;

    // Out of reach (drawn darkened): controls without audio-rate modulation for an audio
    // modulator, and every control that is not the row's own effect's.
    if ((mod->getType() == ModType::audio && ! ModLinkSupport::takesAudioRate (param)) || ! shared->isLinkTarget (param))
        return;

    // The link is toggled with the press's modifiers.
    toggleModLink (param, mod.get(), e.mods);
    // A plain press sets one link and leaves link mode; with Shift, Ctrl or Alt held, link mode
    // stays on for more presses. sendNotification runs the button's own off path, as a click
    // would.
    if (! ModLinkSupport::hasLinkModifier (e.mods))
    {
        shared->endLinkMode();
        shared->setSelectedMod (nullptr);
        linkButton.setToggleState (false, juce::sendNotification);
        linkButton.repaint();
        updateButtons();
    }
}

void ModRow::ModContainer::resized()
{
    const auto w = getWidth(), h = getHeight();
    enableButton.setBounds (3, 3, 17, 17);
    pinButton.setBounds (20, 3, 17, 17);
    // Link and clear share this slot; updateButtons shows at most one of them.
    linkButton.setBounds (w - 20, 3, 17, 17);
    clearButton.setBounds (w - 20, 3, 17, 17);
    showLinksButton.setBounds (w - 37, 3, 17, 17);

    if (editor != nullptr)
    {
        // A closed container hides its editor but still gives it bounds, so it is sized when it
        // opens.
        if (isOpen())
        {
            editor->setVisible (true);
            editor->setAlpha (1.0f);
            editor->repaint();
        }
        else
            editor->setVisible (false);
        // The editor sits below the 22-pixel header, with 4 pixels at the sides; jmax keeps it
        // from negative sizes.
        editor->setBounds (4, 22, juce::jmax (0, w - 8), juce::jmax (0, h - 24));
    }
}

void ModRow::ModContainer::mouseMove (const juce::MouseEvent&)
{
    mouseInside = true;
    updateButtons();
}

void ModRow::ModContainer::mouseEnter (const juce::MouseEvent&)
{
    mouseInside = true;
    updateButtons();
}

void ModRow::ModContainer::mouseExit (const juce::MouseEvent& e)
{
    // Also heard from the children: leaving one for the container itself (or another child)
    // keeps the mouse inside.
    mouseInside = getLocalBounds().contains (e.getEventRelativeTo (this).getPosition());
    updateButtons();
}

void ModRow::ModContainer::focusLost (FocusChangeType)
{
    // The open state may change with focus, so the layout is refreshed.
    resized();
}

void ModRow::ModContainer::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // A change message from the modulator refreshes the enable state, the buttons and the layout.
    enableButton.setToggleState (isActive(), juce::dontSendNotification);
    updateButtons();
    resized();
    repaint();
}

bool ModRow::ModContainer::showsTrace() const
{
    const auto selected = getModRow() != nullptr && isSelected();
    // The trace shows only on a closed container (neither selected nor pinned), for an active
    // modulator, at least 40 by 15 pixels.
    return getHeight() > 14 && getWidth() >= 40 && mod != nullptr && ! selected && isActive() && ! isPinned();
}

void ModRow::ModContainer::frameDue()
{
    // The fill, the title and the buttons change only with the modulator's state, and each such
    // change repaints the container itself: a frame only moves the output trace, while it shows.
    if (! showsTrace())
        return;
    const auto w = (float) getWidth(), h = (float) getHeight();
    // Only the trace's area is repainted, plus 2 pixels for the stroke: at 100 by 200, that is (4,
    // 94, 92, 92) grown to (2, 92, 96, 96).
    repaint (juce::Rectangle<float> (4.0f, h / 2.0f - 6.0f, w - 8.0f, h / 2.0f - 8.0f).expanded (2.0f).getSmallestIntegerContainer());
}

void ModRow::ModContainer::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // Below 15 pixels high or 40 wide, or with no modulator, nothing is drawn.
    if (h <= 14.0f || w < 40.0f || mod == nullptr)
        return;

    const auto selected = getModRow() != nullptr && isSelected();
    const auto active = isActive();
    auto base = findColour (StyleColourIds::outlineColourId);
    // A selected container gets a brighter, more saturated fill, and an inactive one a duller
    // fill.
    base = selected ? base.withBrightness (0.4f).withSaturation (0.6f) : base.withBrightness (0.2f).withSaturation (0.3f);
    if (! active)
        base = base.withMultipliedSaturation (0.6f).withMultipliedBrightness (0.6f);

    // What the editor's texts lie on: the palette's background of a bright modulator colour
    // (yellow, green, cyan) is light, and texts chosen to read on it would vanish on this dark
    // fill. Children paint after this, so they see the fill of this very paint.
    setColour (StyleColourIds::backgroundColourId, base);

    // The fill changes only with the state and size: a graph or trace over it repaints every frame.
    const auto scale = PixelScaledImage::scaleOf (g);
    // The cached fill is remade only when the bounds, the pixel scale or the colour change.
    if (! fill.matches (getLocalBounds(), scale) || base != fillColour)
    {
        fillColour = base;
        auto into = fill.remake (getLocalBounds(), scale);
        // A vertical gradient from the base colour at the top to brightness 0.1 at the bottom.
        into->setGradientFill (juce::ColourGradient (base, 0.0f, 1.0f, base.withBrightness (0.1f), 0.0f, h - 1.0f, false));
        into->fillRoundedRectangle (1.0f, 1.0f, w - 2.0f, h - 2.0f, 4.0f);
    }
    fill.draw (g);

    g.setFont (StyleSheet::fontWithKerning (12.0f, 0.075f, juce::Font::italic));
    g.setColour (base.withLightness (0.6f).withAlpha (active ? 0.7f : 0.33f));
    g.drawText (mod->getDisplayName(), juce::Rectangle<float> (0.0f, 4.0f, w, 12.0f), juce::Justification::centred, false);

    if (! showsTrace())
        return;

    // The recent output, drawn over a fixed span of -1..1 (the two single-point sub-paths).
    const auto history = mod->readOutputHistory();
    juce::Path trace;
    trace.startNewSubPath (0.0f, 1.0f);
    trace.startNewSubPath (0.0f, -1.0f);
    // Values are negated because screen y grows downward; non-finite samples are drawn as 0.
    trace.startNewSubPath (0.0f, std::isfinite (history[0]) ? -history[0] : 0.0f);
    for (size_t i = 1; i < history.size(); ++i)
        trace.lineTo ((float) i, std::isfinite (history[i]) ? -history[i] : 0.0f);
    // A single sample leaves the path zero pixels wide, so its bounds are empty and no trace is
    // drawn.
    if (! trace.getBounds().isEmpty())
    {
        // Stretched to fill the area without keeping proportions, so -1..1 always spans the trace
        // area.
        trace.applyTransform (trace.getTransformToScaleToFit (4.0f, h / 2.0f - 6.0f, w - 8.0f, h / 2.0f - 8.0f, false));
        g.setColour (mod->colour);
        g.strokePath (trace, juce::PathStrokeType (1.33f));
    }
}

//==================================================================================================
// Row

ModRow::ModRow (InternalPlugin* effectToShow)
    : shared (getSharedData()), effect (effectToShow)
{
    metaPanel = std::make_unique<MetaModPanel> (effectToShow);
    midiPanel = std::make_unique<MidiModPanel> (effectToShow);
    addAndMakeVisible (*metaPanel);
    addAndMakeVisible (*midiPanel);
    addAndMakeVisible (viewport);
    // The viewport does not own inner; it is detached again in the destructor.
    viewport.setViewedComponent (&inner, false);
    // Only the horizontal scroll bar is shown.
    viewport.setScrollBarsShown (false, true);

    inner.addAndMakeVisible (addButton);
    addButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    addButton.getProperties().set ("square", true);
    addButton.getProperties().set ("alwaysOn", true);
    addButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff555555));
    addButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xffffffff));
    addButton.onClick = [this] {
        auto* fx = effect.get();
        if (fx == nullptr)
            return;
        // The new blank modulator is remembered so that the next layout scrolls to it;
        // lastAddedIndex is its position in the effect's list.
        modToReveal = fx->addMod (ModType::blank);
        lastAddedIndex = fx->getMods().size() - 1;
        refresh();
    };

    addMouseListener (this, true);

    juce::Component::SafePointer<ModRow> safe (this);
    // The first rebuild is deferred to the message loop, after construction has finished.
    juce::MessageManager::callAsync ([safe] {
        if (auto* row = safe.getComponent())
            row->rebuild();
    });

    setSize (430, 210);
    if (effectToShow != nullptr)
        effectToShow->addChangeListener (this);
    shared->addChangeListener (this);
    // Starts the timer that repairs the row from try-locked copies.
    startTimer (100);
    refresh();
}

ModRow::~ModRow()
{
    stopTimer();
    if (auto* fx = effect.get())
        fx->removeChangeListener (this);
    shared->removeChangeListener (this);
    removeMouseListener (this);
    // The panels are destroyed and the viewport detached before the containers are cleared.
    midiPanel.reset();
    metaPanel.reset();
    viewport.setViewedComponent (nullptr, false);
    {
        const juce::ScopedLock sl (containersLock);
        for (auto* c : containers)
            juce::Desktop::getInstance().getAnimator().cancelAnimation (c, false);
        containers.clear();
    }
}

ModRow::ListCopy ModRow::copyLists (LockWait wait) const
{
    ListCopy copy;
    if (auto* fx = effect.get())
    {
        const auto tryOnly = wait == LockWait::tryOnly;
        // The copy is complete only if both lists were copied; && skips the meta list once the
        // first fails. MIDI modulators are not copied here.
        copy.complete = copyList (fx->getMods(), copy.mods, tryOnly) && copyList (fx->getMetaMods(), copy.metaMods, tryOnly);
    }
    return copy;
}

void ModRow::rebuild()
{
    rebuildFrom (copyLists (LockWait::wait));
}

void ModRow::rebuildFrom (const ListCopy& lists)
{
    auto* fx = effect.get();
    if (fx == nullptr)
        return;

    {
        const juce::ScopedLock sl (containersLock);
        // k walks the containers while MIDI modulators are skipped: the list A, MIDI M, B gives
        // containers[0] for A and containers[1] for B.
        int k = 0;
        for (auto* mod : lists.mods)
        {
            if (mod == nullptr || mod->getType() == ModType::midi)
                continue;
            // containers[k] is null past the end, which is where a new container is appended.
            if (auto* container = containers[k])
            {
                // An existing container is reused and only swaps its modulator when that differs.
                if (container->getMod() != mod)
                    container->setMod (mod);
            }
            else
            {
                auto* added = containers.add (new ModContainer (mod));
                inner.addAndMakeVisible (added);
            }
            ++k;
        }

        // Containers left over past k are removed from the end.
        while (containers.size() > k)
        {
            auto* last = containers.getLast();
            juce::Desktop::getInstance().getAnimator().cancelAnimation (last, false);
            inner.removeChildComponent (last);
            containers.removeLast();
        }

        for (auto* container : containers)
        {
            const auto colour = container->getMod()->colour;
            container->setColour (juce::TextButton::buttonColourId, colour);
            container->setColour (StyleColourIds::seedColourId, colour);
            // setModColour skips containers whose colour, modulator and editor are unchanged.
            container->setModColour (colour);
        }
    }

    // A modulator "+" added that is gone again before its container came has nothing to show.
    if (modToReveal != nullptr && ! lists.mods.contains (modToReveal))
        modToReveal = nullptr;

    // An effect with no meta modulators, in the copy or in the live list, is given two.
    if (lists.metaMods.isEmpty() && fx->getMetaMods().isEmpty())
    {
        fx->addMetaMod();
        fx->addMetaMod();
    }

    metaPanel->rebuild (lists.metaMods);
    midiPanel->rebuild();
    resized();
    repaint();
}

void ModRow::refresh()
{
    if (! isReadyToDraw())
        return;

    {
        const juce::ScopedLock sl (containersLock);
        for (auto* container : containers)
            container->setVisible (true);
        addButton.setVisible (true);

        // containers[] returns null for an out-of-range index, so a stale lastAddedIndex does
        // nothing.
        if (auto* added = containers[lastAddedIndex])
            added->setModColour (added->getMod()->colour);

        for (auto* container : containers)
        {
            const auto colour = container->getMod()->colour;
            container->setColour (juce::TextButton::buttonColourId, colour);
            container->setColour (StyleColourIds::seedColourId, colour);
            container->repaint();
        }
    }
    resized();
    repaint();
}

// Checks the copy against the containers in the same order rebuildFrom builds them; any mismatch
// asks for a rebuild.
bool ModRow::needsRebuild (const ListCopy& lists) const
{
    int k = 0;
    for (auto* mod : lists.mods)
    {
        if (mod == nullptr || mod->getType() == ModType::midi)
            continue;
        auto* container = containers[k++];
        if (container == nullptr || container->getMod() != mod || container->getEditor() == nullptr)
            return true;
        if (! container->isOpen())
            continue;

        const auto* editor = container->getEditor();
        const auto animating = juce::Desktop::getInstance().getAnimator().isAnimating (container);
        // An open container counts as broken when it is narrower than 240 pixels and not
        // animating, or when its editor is hidden, has no size, or is nearly transparent.
        if ((container->getWidth() < 240 && ! animating) || ! editor->isVisible() || editor->getBounds().isEmpty()
            || editor->getAlpha() < 0.1f)
            return true;
    }
    // Containers left over past the last modulator also call for a rebuild.
    if (k != containers.size())
        return true;

    int knobs = 0;
    for (auto* meta : lists.metaMods)
        knobs += dynamic_cast<const MetaMod*> (meta) != nullptr ? 1 : 0;
    // The meta panel must show one knob per entry in the meta list that is a MetaMod.
    return metaPanel != nullptr && metaPanel->getNumKnobs() != knobs;
}

void ModRow::timerCallback()
{
    // Never waits for a list: a list busy elsewhere is looked at again at the next tick.
    const auto lists = copyLists (LockWait::tryOnly);
    // A list busy elsewhere leaves the copy incomplete, and the row is looked at again on the next
    // tick.
    if (lists.complete && effect.get() != nullptr && needsRebuild (lists))
        rebuildFrom (lists);
}

void ModRow::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // A list busy on another thread (a load) is left to the timer, which repairs the row once
    // the list is free: the message thread never waits here.
    if (source != effect.get() && source != shared.get())
        return;

    // On a window the rebuild waits for the next frame: an effect broadcasts on every edit of
    // any of its parameters, which a host's automation makes before every block.
    rebuildPending = true;
    // A row without a peer gets no frame blanks, so the rebuild is tried at once.
    if (getPeer() == nullptr)
        blankArrived (FrameBudget::now());
}

void ModRow::blankArrived (double nowSeconds)
{
    // A hidden row (the automation tools closed) keeps its rebuild until it shows: the blanks of
    // its window still come, and a frame asked for on each of them would cost a host that
    // automates the effect a frame on every blank for nothing to show.
    if (! rebuildPending || (getPeer() != nullptr && (! isShownInWindow() || ! frameBudget.admit (nowSeconds))))
        return;

    // When a list is locked elsewhere, rebuildPending stays set for a later call.
    if (const auto lists = copyLists (LockWait::tryOnly); lists.complete)
    {
        rebuildPending = false;
        rebuildFrom (lists);
    }
}

bool ModRow::isShownInWindow() const noexcept
{
    // The row counts as shown only when it and every parent are visible.
    for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;
    return true;
}

void ModRow::mouseDown (const juce::MouseEvent& e)
{
    auto* pressed = e.originalComponent;
    auto* container = dynamic_cast<ModContainer*> (pressed);
    if (container == nullptr && pressed != nullptr)
        container = pressed->findParentComponentOfClass<ModContainer>();
    // Only presses in this row's own containers select a modulator.
    if (container != nullptr && container->getModRow() == this)
        shared->setSelectedMod (container->getMod());
}

void ModRow::resized()
{
    auto* fx = effect.get();
    const auto w = getWidth(), h = getHeight();

    auto a = 0;
    if (fx != nullptr && ! fx->getMetaMods().isEmpty())
    {
        // The meta panel is 20 pixels wide collapsed and 120 open, and is hidden when the effect
        // has no meta modulators; the MIDI panel below is 20 or 180.
        a = metaPanel->isCollapsed() ? 20 : 120;
        metaPanel->setBounds (0, 0, a, h);
        metaPanel->setVisible (true);
    }
    else
        metaPanel->setVisible (false);

    auto b = 0;
    if (fx != nullptr && ! fx->getMidiMods().isEmpty())
    {
        b = midiPanel->isCollapsed() ? 20 : 180;
        midiPanel->setBounds (w - b, 0, b, h);
        midiPanel->setVisible (true);
    }
    else
        midiPanel->setVisible (false);

    // The viewport fills the space between the panels, with a 4-pixel margin on each side.
    viewport.setBounds (a + 4, 0, juce::jmax (0, w - b - a - 8), h);
    const auto viewWidth = viewport.getWidth(), viewHeight = viewport.getHeight();

    const juce::ScopedLock sl (containersLock);
    auto content = 20;
    // content starts at the 20 pixels of "+": two open containers and one closed one give 20 + 2 ×
    // 252 + 102 = 626.
    for (auto* container : containers)
        content += container->isOpen() ? openWidth + gap : closedWidth + gap;

    inner.setSize (juce::jmax (viewWidth, content), viewHeight);
    // Room is left for the scroll bar only when the content is wider than the view.
    const auto containerHeight = content > viewWidth ? viewHeight - viewport.getScrollBarThickness() : viewHeight;

    // Narrower content is centred; wider content starts at 0, because inner is then exactly as
    // wide as the content.
    auto x = (inner.getWidth() - content) / 2;
    auto& animator = juce::Desktop::getInstance().getAnimator();
    for (auto* container : containers)
    {
        const juce::Rectangle<int> target (x, 0, container->isOpen() ? openWidth : closedWidth, containerHeight);
        // The container of the modulator just added is scrolled into view once, then forgotten.
        if (modToReveal != nullptr && container->getMod() == modToReveal)
        {
            scrollToShow (target);
            modToReveal = nullptr;
        }
        if (container->getBounds() != target)
        {
            // Containers already placed slide to their new bounds over 333 ms; new ones, with
            // empty bounds, are placed at once.
            if (! container->getBounds().isEmpty())
                animator.animateComponent (container, target, 1.0f, 333, false, 1.0, 0.5);
            else
            {
                container->setBounds (target);
                container->resized();
            }
        }
        x += target.getWidth() + gap;
    }
    // The "+" button takes the 20 pixels reserved in content, after the last container.
    addButton.setBounds (x, 0, 20, containerHeight);
}

void ModRow::scrollToShow (juce::Rectangle<int> area)
{
    const auto view = viewport.getViewArea();
    auto x = view.getX();
    // The view scrolls right just far enough to show the area's right edge; the left edge wins
    // when the area is wider than the view.
    if (area.getRight() > view.getRight())
        x = area.getRight() - view.getWidth();
    if (area.getX() < x)
        x = area.getX();
    viewport.setViewPosition (x, view.getY());
}

void ModRow::paint (juce::Graphics& g)
{
    updateColours();
    // Drawn once per size and colour: the graphs and traces over it repaint every frame.
    const auto panel = findColour (StyleColourIds::panelColourId);
    const auto scale = PixelScaledImage::scaleOf (g);
    if (! background.matches (getLocalBounds(), scale) || panel != backgroundColour)
    {
        backgroundColour = panel;
        auto into = background.remake (getLocalBounds(), scale);
        // The background runs from transparent at the top to the panel colour at the bottom.
        into->setGradientFill (juce::ColourGradient (panel.withAlpha (0.0f), 0.0f, 0.0f, panel, 0.0f, (float) getHeight(), false));
        into->fillAll();
    }
    background.draw (g);
}

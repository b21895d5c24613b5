/*
 * Implements the floating link viewer. Each constructor records the effect and either a parameter
 * or a modulator, construct sets up the title and the "+" button, and a build function creates the
 * rows. Each row's ModSlider shows a link's scalar as 0..100, and its callback finds the link
 * again under the modulator's links lock before writing. The "+" menus toggle links and call
 * rebuild, which clears every row and builds again. A timer started on mouse entry counts 100 ms
 * ticks spent away from the viewer, then fades it and deletes it through closeSoon, which focus
 * loss also calls.
 */
#include "editor/ModLinkViewer.h"

#include "editor/ModLinkSupport.h"
#include "editor/ToggleModLink.h"
#include "engine/InternalPlugin.h"
#include "ui/MV_Slider.h"
#include "ui/RegisteredObjects.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

#include <optional>

namespace
{
/** The scalar of the modulator's link to the parameter's value object, or none. */
std::optional<float> scalarOfLinkTo (const AutoMod& mod, const MidiParam* target)
{
    // The lookup and the read happen under one lock, so the index cannot go stale between them.
    const juce::ScopedLock sl (mod.getLinksLock());
    const auto index = mod.findLinkTo (target);
    if (index < 0)
        return {};
    return mod.links.getReference (index).scalar;
}

/** A row's edit: the scalar of its modulator's link to its parameter, when that link still exists. */
void setScalarOfLinkTo (AutoMod& mod, const MidiParam* target, float scalar)
{
    // A link that is gone is ignored, which is what leaves a row inert once its link has been
    // removed elsewhere.
    const juce::ScopedLock sl (mod.getLinksLock());
    const auto index = mod.findLinkTo (target);
    if (index >= 0)
        mod.setLinkScalar (index, scalar);
}

StyleSheet* styleOf (juce::Component& c)
{
    return dynamic_cast<StyleSheet*> (&c.getLookAndFeel());
}
} // namespace

ModLinkViewer::ModLinkViewer (InternalPlugin* effectToView, MidiParam* paramToView)
    : effect (effectToView), param (paramToView)
{
    // construct decides the mode by testing mod, which is still null here, so this viewer gets the
    // italic parameter-centric title.
    construct();
    buildParamCentric();
}

ModLinkViewer::ModLinkViewer (InternalPlugin* effectToView, AutoMod::Ptr modToView)
    : effect (effectToView), mod (std::move (modToView))
{
    // mod is already set by the initialiser, so construct gives the bold modulator-centric title.
    construct();
    buildModCentric();
}

ModLinkViewer::~ModLinkViewer()
{
    stopTimer();
    // Removed from the window registry so that no entry there still points at the viewer; the rows
    // go before the other members.
    RegisteredObjects::forgetWindow (this);
    modSliders.clear();
    icons.clear();
    paramSliders.clear();
}

void ModLinkViewer::construct()
{
    setAlwaysOnTop (true);
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    setRepaintsOnMouseActivity (true);

    const auto paramCentric = mod == nullptr;
    title.setFont (StyleSheet::fontWithKerning (11.0f, 0.075f, paramCentric ? juce::Font::italic : juce::Font::bold));
    title.setJustificationType (juce::Justification::centred);
    title.setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
    title.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (title);

    if (auto* style = styleOf (*this))
        addButton.setImages (&style->addIcon, nullptr, nullptr, nullptr, &style->addIcon);
    addButton.setTooltip ("Add\nAdd another mod to this chain");
    addButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff808080));
    addButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff808080));
    // The menu follows the mode fixed at construction: no modulator means the menu of modulators.
    addButton.onClick = [this] {
        if (mod == nullptr)
            showAddModMenu();
        else
            showAddParamMenu();
    };
    addAndMakeVisible (addButton);
}

MidiParam* ModLinkViewer::getTarget() const
{
    auto* p = param.get();
    if (p == nullptr)
        return nullptr;
    // The parameter's link is refreshed first; when it reports a linked parameter, links are read
    // and set on that one instead of on the parameter itself.
    p->refreshLinkedParam();
    return p->getLinkedParam() != nullptr ? p->getLinkedParam() : p;
}

//==================================================================================================
// Building

void ModLinkViewer::rebuild()
{
    // Before the viewer is ready to draw, the rows built by the constructor stay as they are.
    if (! isReadyToDraw())
        return;

    modSliders.clear();
    icons.clear();
    paramSliders.clear();

    // The parameter is checked first: once a parameter-centric viewer's parameter is gone, it has
    // no modulator either and is left with only the "+" button.
    if (param.get() != nullptr)
        buildParamCentric();
    else if (mod != nullptr)
        buildModCentric();
    else
    {
        resized();
        repaint();
    }
}

void ModLinkViewer::buildParamCentric()
{
    title.setText ("MODS", juce::dontSendNotification);

    auto* owner = effect.get();
    auto* target = getTarget();
    if (owner != nullptr && target != nullptr && target->getValueObject() != nullptr)
    {
        // The effect's own, meta and MIDI modulator lists, in that order; copies are used so that
        // no list lock is held while components are built.
        for (auto* list : { &owner->getMods(), &owner->getMetaMods(), &owner->getMidiMods() })
        {
            for (auto* linked : ModLinkSupport::copyModList (*list))
            {
                if (linked->getType() == ModType::blank)
                    continue;
                const auto scalar = scalarOfLinkTo (*linked, target);
                if (! scalar.has_value())
                    continue;

                auto* slider = modSliders.add (new ModSlider (linked));
                // Shown in percent: a scalar of 0.25 reads 25.
                slider->setValue (*scalar * 100.0, juce::dontSendNotification);
                // The callback captures the weak parameter rather than the target found now, so
                // every edit goes to whatever linked parameter the parameter reports at that
                // moment.
                slider->onValueChange = [slider, weakParam = param] {
                    // The row's own link, found again: links may have come and gone meanwhile.
                    if (auto* p = weakParam.get())
                    {
                        p->refreshLinkedParam();
                        // Converted back from percent: 25 becomes 0.25.
                        setScalarOfLinkTo (*slider->getModulator(), p->getLinkedParam() != nullptr ? p->getLinkedParam() : p,
                                           (float) (slider->getValue() / 100.0));
                    }
                };
                addAndMakeVisible (slider);

                juce::DrawablePath image;
                image.setPath (linked->getTypeIcon());
                image.setFill (linked->colour.withAlpha (0.1f));
                image.setStrokeFill (linked->colour);
                image.setStrokeThickness (1.0f);
                auto* icon = icons.add (new juce::DrawableButton ("icon", juce::DrawableButton::ImageFitted));
                // setImages copies the drawable, so the local image can go out of scope.
                icon->setImages (&image);
                icon->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
                icon->setTooltip (linked->getDisplayName());
                addAndMakeVisible (icon);
            }
        }
    }

    resized();
    repaint();
}

void ModLinkViewer::buildModCentric()
{
    title.setText ("MODS", juce::dontSendNotification);

    if (mod != nullptr)
    {
        for (const auto& link : mod->getLinks())
        {
            auto* target = link.target.get();
            // Links whose target has been deleted get no row.
            if (target == nullptr)
                continue;

            // A 14-pixel bar has no room for its caption: the tooltip names the parameter.
            auto* targetSlider = paramSliders.add (new MV_Slider (target));
            targetSlider->showLabel = false;
            targetSlider->updateLabel();
            targetSlider->setTooltip (target->getName (256));
            addAndMakeVisible (targetSlider);

            auto* slider = modSliders.add (new ModSlider (mod));
            slider->setValue (link.scalar * 100.0, juce::dontSendNotification);
            // The target is held weakly, so an edit after the parameter is gone does nothing.
            slider->onValueChange = [slider, weakTarget = juce::WeakReference<MidiParam> (target)] {
                if (auto* t = weakTarget.get())
                    setScalarOfLinkTo (*slider->getModulator(), t, (float) (slider->getValue() / 100.0));
            };
            addAndMakeVisible (slider);
        }
    }

    resized();
    repaint();
}

//==================================================================================================
// Menus

void ModLinkViewer::showAddModMenu()
{
    auto* owner = effect.get();
    auto* target = getTarget();
    // Nothing is offered when the parameter is gone or has no value object to modulate.
    if (owner == nullptr || target == nullptr || target->getValueObject() == nullptr)
        return;

    // The close countdown stops while the menu is open, since the mouse leaves the viewer for the
    // menu; mouseEnter starts it again.
    stopTimer();

    juce::PopupMenu menu;
    juce::ReferenceCountedArray<AutoMod> offered;
    const auto audioRate = ModLinkSupport::takesAudioRate (target);
    for (auto* list : { &owner->getMods(), &owner->getMetaMods(), &owner->getMidiMods() })
    {
        for (auto* candidate : ModLinkSupport::copyModList (*list))
        {
            const auto type = candidate->getType();
            // Blank modulators are never offered, and audio modulators only for parameters that
            // take audio-rate modulation.
            if (type == ModType::blank || (type == ModType::audio && ! audioRate))
                continue;
            offered.add (candidate);
            // Item IDs are 1-based positions in offered (0 means dismissed); an item is ticked
            // when its link already exists.
            menu.addItem (offered.size(), candidate->getDisplayName(), true, scalarOfLinkTo (*candidate, target).has_value());
        }
    }

    // An empty menu is not shown.
    if (offered.isEmpty())
        return;

    juce::Component::SafePointer<ModLinkViewer> safe (this);
    // offered is captured by value, so its references keep the candidates alive until the menu
    // returns; the SafePointer covers a viewer deleted meanwhile.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&addButton), [safe, offered] (int result) {
        auto* viewer = safe.getComponent();
        if (viewer == nullptr || ! juce::isPositiveAndNotGreaterThan (result, offered.size()) || result == 0)
            return;
        auto* owner = viewer->effect.get();
        auto* chosen = offered[result - 1].get();
        // A modulator cleared or replaced while the menu was open is no longer the effect's.
        if (owner == nullptr || ! owner->listsMod (chosen))
            return;
        // The modifiers are read when the choice arrives, not when the menu opened.
        toggleModLink (viewer->getTarget(), chosen, juce::ModifierKeys::currentModifiers);
        viewer->rebuild();
    });
}

void ModLinkViewer::showAddParamMenu()
{
    auto* owner = effect.get();
    if (owner == nullptr || mod == nullptr)
        return;

    stopTimer();

    // Parameters come from the owner effect when there is one, else from the effect itself.
    auto* source = owner->getOwnerEffect() != nullptr ? owner->getOwnerEffect() : owner;
    juce::PopupMenu menu;
    juce::Array<juce::WeakReference<MidiParam>> offered;
    const auto audioOnly = mod->getType() == ModType::audio;
    for (int i = 0; i < source->params.size(); ++i)
    {
        auto* p = source->params[i];
        // Null entries are skipped; an audio modulator is offered only parameters that take
        // audio-rate modulation.
        if (p == nullptr || (audioOnly && ! ModLinkSupport::takesAudioRate (p)))
            continue;
        offered.add (p);
        const auto name = p->getName (256);
        // An unnamed parameter is listed by its index, such as "Param 3".
        menu.addItem (offered.size(), name.isNotEmpty() ? name : "Param " + juce::String (i), true,
                      scalarOfLinkTo (*mod, p).has_value());
    }

    if (offered.isEmpty())
        return;

    juce::Component::SafePointer<ModLinkViewer> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&addButton), [safe, offered] (int result) {
        auto* viewer = safe.getComponent();
        // Results run from 1 to offered.size(); anything else, such as 0 for a dismissed menu,
        // does nothing.
        if (viewer == nullptr || result <= 0 || result > offered.size())
            return;
        auto* owner = viewer->effect.get();
        auto* chosen = offered[result - 1].get();
        // The choice is dropped when the parameter is gone or the effect no longer lists the
        // viewed modulator.
        if (owner == nullptr || chosen == nullptr || ! owner->listsMod (viewer->mod.get()))
            return;
        toggleModLink (chosen, viewer->mod.get(), juce::ModifierKeys::currentModifiers);
        viewer->rebuild();
    });
}

//==================================================================================================
// Layout and painting

void ModLinkViewer::resized()
{
    const auto paramCentric = mod == nullptr;
    const auto r = modSliders.size(), p = paramSliders.size();
    // units counts 28-pixel columns: one per row plus one for "+"; in modulator-centric mode, rows
    // and parameter sliders are added together. Three parameter-centric rows give 4 units and a
    // minimum width of max(80, 112 + 30) = 142.
    const auto units = paramCentric ? r + 1 : r + p + 1;
    const auto minWidth = juce::jmax (80, 28 * units + 30);
    const auto minHeight = paramCentric ? 156 : 132;
    if (getWidth() < minWidth || getHeight() < minHeight)
    {
        // Only grows; setSize calls resized again.
        setSize (juce::jmax (getWidth(), minWidth), juce::jmax (getHeight(), minHeight));
        return;
    }

    const auto w = getWidth(), h = getHeight();
    title.setBounds (0, 2, w, 22);
    // s is the slider height: the height less the title and, in parameter-centric mode, the icon
    // strip; at 156 pixels high, s is 90 and the icons sit at y 124.
    const auto s = h - (paramCentric ? 66 : 42);

    auto x = 10;
    if (paramCentric)
    {
        for (int i = 0; i < r; ++i)
        {
            // Each column is a 25-pixel slider plus a 3-pixel gap.
            modSliders[i]->setBounds (10 + 28 * i, 32, 25, s);
            if (auto* icon = icons[i])
            {
                icon->setBounds (10 + 28 * i, s + 34, 25, 20);
                icon->setVisible (true);
            }
        }
        for (int i = r; i < icons.size(); ++i)
            icons[i]->setVisible (false);
        x = 10 + 28 * r;
    }
    else
    {
        // A modulator-centric row is 42 pixels wide: the 14-pixel parameter bar, then the 25-pixel
        // scalar slider beside it.
        const auto rows = juce::jmin (r, p);
        for (int i = 0; i < rows; ++i)
        {
            paramSliders[i]->setBounds (10 + 42 * i, 32, 14, s);
            modSliders[i]->setBounds (24 + 42 * i, 32, 25, s);
        }
        for (auto* icon : icons)
            icon->setVisible (false);
        x = 10 + 42 * rows;
    }

    // With no rows, the "+" button is centred; otherwise it sits after the last column, near half
    // the slider height.
    if (units < 2)
        addButton.setBounds (juce::Rectangle<int> (28, 28).withCentre (getLocalBounds().getCentre()));
    else
        addButton.setBounds (x + 2, s / 2 + 18, 28, 28);
    addButton.setVisible (true);
}

void ModLinkViewer::paint (juce::Graphics& g)
{
    updateColours();
    auto background = findColour (StyleColourIds::panelColourId);
    auto outline = findColour (StyleColourIds::strongColourId);
    // Brightened 1.5 times while pressed and 1.3 times while hovered, the children included.
    const auto factor = isMouseButtonDown (true) ? 1.5f : (isMouseOver (true) ? 1.3f : 1.0f);
    background = background.withMultipliedBrightness (factor);
    outline = outline.withMultipliedBrightness (factor);

    g.setColour (background);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (outline);
    g.drawRoundedRectangle (1.0f, 1.0f, (float) getWidth() - 2.0f, (float) getHeight() - 2.0f, 4.0f, 1.0f);
}

//==================================================================================================
// Mouse, focus and closing

void ModLinkViewer::mouseEnter (const juce::MouseEvent&)
{
    // The countdown starts only once the mouse has entered, so a viewer the mouse never reaches
    // does not fade by itself.
    startTimer (100);
}

void ModLinkViewer::mouseDown (const juce::MouseEvent& e)
{
    // A press on the background drags the whole window.
    dragger.startDraggingComponent (this, e);
}

void ModLinkViewer::mouseDrag (const juce::MouseEvent& e)
{
    dragger.dragComponent (this, e, nullptr);
}

void ModLinkViewer::focusLost (FocusChangeType)
{
    // Closes only when focus has left the viewer and all of its children; focus moving to one of
    // its own sliders keeps it open.
    if (! hasKeyboardFocus (true))
        closeSoon();
}

void ModLinkViewer::timerCallback()
{
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    // Any tick with the mouse over the viewer restarts the count.
    if (getScreenBounds().contains (mouse) || isMouseOver (true))
    {
        ticks = 0;
        return;
    }

    // The fade starts once, on the tick that finds more than 30 ticks counted, about 3.2 seconds
    // away: the bounds grow by 7 pixels and fade to transparent over 333 ms, and closeSoon follows
    // after 350 ms, once the animation is done.
    if (! closing && ticks > 30)
    {
        closing = true;
        juce::Desktop::getInstance().getAnimator().animateComponent (this, getBounds().expanded (7), 0.0f, 333, false, 1.0, 0.5);
        juce::Component::SafePointer<ModLinkViewer> safe (this);
        juce::Timer::callAfterDelay (350, [safe] {
            if (auto* viewer = safe.getComponent())
                viewer->closeSoon();
        });
    }
    ++ticks;
}

void ModLinkViewer::closeSoon()
{
    // No further ticks can start another fade.
    stopTimer();
    // Deleted from the message loop, so that no caller on this viewer's stack is cut short.
    juce::Component::SafePointer<ModLinkViewer> safe (this);
    juce::MessageManager::callAsync ([safe] {
        if (auto* viewer = safe.getComponent())
        {
            // Taken off the desktop before deletion; the destructor also removes it from the
            // window registry.
            viewer->removeFromDesktop();
            delete viewer;
        }
    });
}

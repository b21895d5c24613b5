#include "ui/SettingsWindow.h"

#include "ui/KeyboardFocusOwner.h"
#include "ui/PanelShading.h"
#include "ui/RegisteredObjects.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

namespace
{
/** A colour of the look-and-feel, or the fallback where the look-and-feel does not define it
    (a window shown before any style sheet exists). */
juce::Colour styleColour (const juce::Component& c, int id, juce::Colour fallback)
{
    return c.isColourSpecified (id) || c.getLookAndFeel().isColourSpecified (id) ? c.findColour (id) : fallback;
}
} // namespace

SettingsWindow::SettingsWindow (const juce::String& titleText, juce::Component* contentToOwn, float scale)
    : title (titleText),
      content (contentToOwn),
      s (scale * juce::Desktop::getInstance().getGlobalScaleFactor())
{
    setName ("Settings Window");
    jassert (content != nullptr);
    if (! (s > 0.0f && std::isfinite (s)))
        s = 1.0f;

    if (content != nullptr)
    {
        addAndMakeVisible (*content);
        content->addComponentListener (this);
    }

    closeButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    // Deleted once the click has been handled: the button must not vanish inside its own call.
    closeButton.onClick = [this] {
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<SettingsWindow> (this)] {
            delete safe.getComponent();
        });
    };
    addAndMakeVisible (closeButton);

    if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        desktopButton.setImages (&style->squaresIcon);
    desktopButton.setTooltip ("Desktop\nMoves this panel onto the desktop as a window of its own");
    desktopButton.onClick = [this] { detachToDesktop (this); };
    addAndMakeVisible (desktopButton);

    setOpaque (false);
    setVisible (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    startTimer (100);
    juce::Desktop::getInstance().addFocusChangeListener (this);

    layOut();
}

SettingsWindow::~SettingsWindow()
{
    stopTimer();
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    RegisteredObjects::forgetWindow (this);

    if (content != nullptr)
        content->removeComponentListener (this);
    content.reset();
}

//==================================================================================================
// Desktop list

void SettingsWindow::detachToDesktop (juce::Component* component)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (component == nullptr || component->isOnDesktop())
        return;

    // The instance is found while the component still sits in its editor or screen.
    const auto* owner = RegisteredObjects::ownerOf (component);

    if (auto* parent = component->getParentComponent())
        parent->removeChildComponent (component);

    component->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    RegisteredObjects::addWindow (owner, component, RegisteredObjects::WindowKind::detached);
    if (owner != nullptr)
        RegisteredObjects::setOwner (*component, owner);
    component->toFront (true);

    if (auto* window = dynamic_cast<SettingsWindow*> (component))
        window->resized();
}

void SettingsWindow::removeAllFromDesktop()
{
    RegisteredObjects::removeAllFromDesktop (RegisteredObjects::WindowKind::detached);
}

int SettingsWindow::getNumDetached()
{
    return RegisteredObjects::countWindows (RegisteredObjects::WindowKind::detached);
}

//==================================================================================================
// Layout

void SettingsWindow::layOut()
{
    if (content == nullptr || layingOut)
        return;

    const juce::ScopedValueSetter<bool> guard (layingOut, true);

    // The content draws at scale s with its top-left at (4, 28) of the window.
    content->setTopLeftPosition (0, 0);
    content->setTransform (juce::AffineTransform::scale (s).translated (4.0f, 28.0f));

    const auto wanted = juce::Point<int> (juce::roundToInt ((float) content->getWidth() * s + 8.0f),
                                          juce::roundToInt ((float) content->getHeight() * s + 32.0f));
    if (getWidth() != wanted.x || getHeight() != wanted.y)
        setSize (wanted.x, wanted.y);

    closeButton.setBounds (getWidth() - 22, 2, 20, 20);
    desktopButton.setBounds (closeButton.getX() - 22, 2, 20, 20);
    desktopButton.setVisible (! isOnDesktop());
}

void SettingsWindow::resized()
{
    layOut();
}

void SettingsWindow::childBoundsChanged (juce::Component* child)
{
    if (child != content.get() || content == nullptr || layingOut)
        return;

    // Centred again around the new size; layOut then adds the title bar's last 4 pixels.
    centreWithSize (juce::roundToInt ((float) content->getWidth() * s + 8.0f),
                    juce::roundToInt ((float) content->getHeight() * s + 28.0f));
    layOut();
}

void SettingsWindow::componentVisibilityChanged (juce::Component& component)
{
    if (&component == content.get() && ! component.isVisible())
        delete this;
}

//==================================================================================================
// Mouse and focus

void SettingsWindow::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent != this || e.y >= 30)
        return;

    detachToDesktop (this);
    dragger.startDraggingComponent (this, e);
}

void SettingsWindow::mouseDrag (const juce::MouseEvent& e)
{
    if (isOnDesktop())
        dragger.dragComponent (this, e, nullptr);
}

void SettingsWindow::timerCallback()
{
    // While this program has the focus the panel stays where it is; once another program (the
    // host) takes it, the panel moves onto the desktop in front, so it is not hidden behind.
    // Where the window system can tell, it is asked: this program's pop-ups take the focus and
    // leave it with nobody when they go, which is no other program taking it.
    switch (KeyboardFocusOwner::find())
    {
        case KeyboardFocusOwner::Owner::thisProgram:
        case KeyboardFocusOwner::Owner::nobody:
            return;
        case KeyboardFocusOwner::Owner::anotherProgram:
            break;
        case KeyboardFocusOwner::Owner::unknown:
            if (juce::Process::isForegroundProcess() && juce::Component::getCurrentlyFocusedComponent() != nullptr)
                return;
            break;
    }

    if (! isOnDesktop())
        detachToDesktop (this);
    stopTimer();
}

//==================================================================================================
// Painting

void SettingsWindow::paint (juce::Graphics& g)
{
    updateColours();

    const auto bounds = getLocalBounds().toFloat();
    const auto background = styleColour (*this, StyleColourIds::backgroundColourId, juce::Colour (0xff1b1f24));
    const auto outline = styleColour (*this, StyleColourIds::outlineColourId, juce::Colour (0xff5a6a7a));
    const auto text = styleColour (*this, StyleColourIds::textColourId, juce::Colours::white);

    // Body
    fillRoundedPanel (g, bounds, background);

    // Title bar
    const auto barHeight = 24.0f * s;
    g.setGradientFill (juce::ColourGradient (outline.withAlpha (0.6f), 0.0f, 0.0f,
                                             outline.withAlpha (0.33f), 0.0f, barHeight, false));
    g.fillRoundedRectangle (0.0f, 0.0f, bounds.getWidth(), barHeight, 4.0f * s);

    // Title
    g.setColour (text);
    g.setFont (juce::Font (15.0f * s));
    g.drawText (title, juce::Rectangle<float> (0.0f, 0.0f, bounds.getWidth(), barHeight),
                juce::Justification::centred, true);

    // Frame
    g.setColour (outline);
    g.drawRect (getLocalBounds(), 1);
}

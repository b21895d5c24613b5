#include "editor/Screen.h"

#include "ui/RegisteredObjects.h"

namespace
{
int openScreens = 0;

/** The desktop must exist before a screen registers for deletion at shut-down, so that the
    screen is deleted (and leaves the desktop) before the desktop is. */
juce::String nameAfterDesktopExists()
{
    juce::Desktop::getInstance();
    return "Screen";
}
} // namespace

Screen::Screen (juce::Component* contentToOwn, std::function<void (juce::Component*)>, const void* owner)
    : juce::Component (nameAfterDesktopExists()),
      content (contentToOwn)
{
    ++openScreens;
    if (content == nullptr)
        return;

    if (owner == nullptr)
        owner = RegisteredObjects::ownerOf (content);
    if (owner != nullptr)
        RegisteredObjects::setOwner (*this, owner);
    RegisteredObjects::addWindow (owner, this, RegisteredObjects::WindowKind::screen);

    // 1. Own the content, show it and listen to it.
    addAndMakeVisible (*content);
    content->addComponentListener (this);

    // 2. A content without a size gets the default one.
    if (content->getWidth() == 0)
        content->setSize (300, 450);

    // 3. The screen takes every click for itself and the content, above everything else.
    content->setRepaintsOnMouseActivity (true);
    setOpaque (false);
    setAlwaysOnTop (true);
    setInterceptsMouseClicks (true, true);
    setVisible (true);

    // 4. Over the usable area of the main display, as a temporary window.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        setBounds (display->userArea);
    else
        setSize (1280, 800);
    addToDesktop (juce::ComponentPeer::windowIsTemporary);
    toFront (false);

    // 5. The content in front with the keyboard focus, centred.
    if (content != nullptr)
    {
        content->setAlwaysOnTop (true);
        content->toFront (true);
        content->setCentrePosition (getLocalBounds().getCentre());
    }
    repaint();
}

Screen::~Screen()
{
    RegisteredObjects::forgetWindow (this);
    --openScreens;

    // Forgotten before it goes, so that its removal (childrenChanged) does not close this screen
    // a second time.
    auto* doomed = content;
    releaseContent();
    delete doomed;
}

int Screen::getNumOpen() noexcept
{
    return openScreens;
}

void Screen::releaseContent()
{
    if (content != nullptr)
        content->removeComponentListener (this);
    content = nullptr;
}

void Screen::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.7f));
}

void Screen::resized()
{
    if (content != nullptr)
        content->setCentrePosition (getLocalBounds().getCentre());
    repaint();
}

void Screen::mouseDown (const juce::MouseEvent& e)
{
    // Presses on the content never reach here: this is the backdrop. The screen goes once the
    // press has been handled, as its window is the one delivering it.
    if (e.eventComponent == this)
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<Screen> (this)] {
            delete safe.getComponent();
        });
}

void Screen::childrenChanged()
{
    if (content != nullptr && content->getParentComponent() != this)
    {
        releaseContent();
        delete this;
    }
}

void Screen::componentVisibilityChanged (juce::Component& component)
{
    if (&component == content)
        delete this;
}

void Screen::componentBeingDeleted (juce::Component& component)
{
    if (&component == content)
    {
        releaseContent();
        delete this;
    }
}

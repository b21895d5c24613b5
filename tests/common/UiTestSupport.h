#pragma once

#include <JuceHeader.h>

#include <functional>
#include <memory>

class MySharedData;

namespace quenvar::test
{
struct WindowShot;
}

namespace quenvar::uitest
{
/** build/test/screenshots/<name>, its folder created. */
juce::File screenshotFile (const juce::String& name);

/** Writes an image as PNG into the screenshot folder. Returns true when written. */
bool saveImage (const juce::Image& image, const juce::String& name);

/** Renders a component (and its children, effects included) and saves it as PNG. */
bool saveSnapshot (juce::Component& component, const juce::String& name);

/** A window snapshot (X11WindowFinder::capture) as an opaque image; a null image when the shot is
    empty. */
juce::Image toImage (const quenvar::test::WindowShot& shot);

/** The first component below `root`, at any depth, with that component ID; null when none has. */
juce::Component* findComponentById (juce::Component& root, const juce::String& id);

/** A test panel that owns the widgets it holds and deletes them with itself. */
struct OwningPanel : juce::Component
{
    ~OwningPanel() override { deleteAllChildren(); }
};

/** A window on the (virtual) display holding one content component, with the module's
    editor-painted flag set so widgets draw as they do under an open editor. */
class TestWindow
{
public:
    /** Puts `content` (not owned) on the desktop at (x, y) with its current size. The content may
        go before the window, as an editor its host deletes. */
    explicit TestWindow (juce::Component& content, int x = 40, int y = 40);
    ~TestWindow();

    juce::ComponentPeer& peer() const;

private:
    juce::Component& content;
    juce::Component::SafePointer<juce::Component> contentAlive { &content };
    std::shared_ptr<MySharedData> shared;
};
} // namespace quenvar::uitest

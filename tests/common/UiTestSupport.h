#pragma once

#include <JuceHeader.h>

#include "tests/common/QuenvarTest.h"
#include "ui/StyleSheet.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class MidiParam;
class MySharedData;

namespace quenvar::test
{
struct WindowShot;
}

namespace quenvar::uitest
{
/** QuenvarTest with the process's shared data held from SetUp to TearDown, as an open editor
    holds it: what widgets draw through lives for the whole test. */
class SharedDataTest : public QuenvarTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<MySharedData> shared;
};

/** build/test/screenshots/<name>, its folder created. */
juce::File screenshotFile (const juce::String& name);

/** Writes an image as PNG into the screenshot folder. Returns true when written. */
bool saveImage (const juce::Image& image, const juce::String& name);

/** Renders a component (and its children, effects included) and saves it as PNG. */
bool saveSnapshot (juce::Component& component, const juce::String& name);

/** What the X screen shows in an area (screen coordinates), as an RGB image; black where nothing
    could be read. */
juce::Image grabScreen (juce::Rectangle<int> area);

/** The largest difference of any colour channel between two images of one size (0 to 255). */
int largestChannelDifference (const juce::Image& a, const juce::Image& b);

/** The pixels of an area at which what the screen shows differs from a fresh drawing by more
    than `tolerance` in any channel, with the place of the first. With `evenPatchesOnly`, only
    pixels amid an even 5 x 5 patch of the drawing count: at a scale that puts edges a fraction of
    a pixel apart in two paints, a stale or missing part shows, an edge drawn a little differently
    does not. */
std::pair<int, juce::Point<int>> pixelsUnlikeDrawing (const juce::Image& shown, const juce::Image& drawn,
                                                      juce::Rectangle<int> area, int tolerance, bool evenPatchesOnly);

/** The process's default look, whose seed colour goes back as it was whatever a test does. */
struct DefaultSeedKept
{
    StyleSheet* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    juce::Colour seed = style != nullptr ? style->findColour (StyleColourIds::seedColourId) : juce::Colour();
    ~DefaultSeedKept()
    {
        if (style != nullptr)
            style->setSeedColour (seed);
    }
};

/** A window-sized stage with its own style sheet (seeded as asked) that holds the widgets under
    test, painted in the scheme's background; it deletes what it holds. */
struct Stage : juce::Component
{
    explicit Stage (int width = 600, int height = 400, juce::Colour seed = StyleSheet::defaultSeedColour())
    {
        sheet.setSeedColour (seed);
        setLookAndFeel (&sheet);
        setSize (width, height);
    }
    ~Stage() override
    {
        deleteAllChildren();
        setLookAndFeel (nullptr);
    }
    void paint (juce::Graphics& g) override { g.fillAll (findColour (StyleColourIds::backgroundColourId)); }

    /** Adds a widget (owned from here on) at the bounds given. */
    template <typename Widget>
    Widget& add (Widget* w, juce::Rectangle<int> bounds)
    {
        addAndMakeVisible (w);
        w->setBounds (bounds);
        return *w;
    }

    StyleSheet sheet;
};

/** The topmost visible desktop window named `name` (JUCE names its pop-up menus "menu"), or
    null. */
juce::Component* findDesktopComponent (const juce::String& name);

/** The visible pop-up menu windows on the desktop, oldest (the top menu) first. */
std::vector<juce::Component*> menuWindows();

/** The row of an open pop-up menu whose text (custom items: their title) is `text`, searched
    in every open menu window, newest first; null when none shows it. */
juce::Component* findMenuRow (const juce::String& text);

/** Moves the pointer onto a menu row (which opens its submenu) through the row's window. */
void hoverMenuRow (juce::Component& row);

/** Chooses a menu row with the pointer, as a user does: moves onto it, then clicks it. */
void clickMenuRow (juce::Component& row);

/** One picture of the open menu windows side by side, oldest first, on black. */
juce::Image menuWindowsSideBySide();

/** The topmost desktop window of a type, or null. */
template <typename Type>
Type* findOnDesktop()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = dynamic_cast<Type*> (desktop.getComponent (i)))
            return c;
    return nullptr;
}

/** A window snapshot (X11WindowFinder::capture) as an opaque image; a null image when the shot is
    empty. */
juce::Image toImage (const quenvar::test::WindowShot& shot);

/** Runs xdotool (real pointer and key events from the X server) on this process's display. True
    when it ran and succeeded; its output goes to `output` when given. */
bool xdotool (const juce::StringArray& arguments, juce::String* output = nullptr);

/** True when xdotool is installed (scripts/deps.sh installs it). */
bool hasXdotool();

/** The first component below `root`, at any depth, with that component ID; null when none has. */
juce::Component* findComponentById (juce::Component& root, const juce::String& id);

/** A test panel that owns the widgets it holds and deletes them with itself. */
struct OwningPanel : juce::Component
{
    ~OwningPanel() override { deleteAllChildren(); }
};

/** A test module's effect panel, width × height, with a knob on `param` (component ID "knob") at
    `knobBounds`; the caller may add more widgets to it. */
OwningPanel* makeKnobPanel (MidiParam* param, juce::Rectangle<int> knobBounds, int width, int height);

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

/** Ends what an editor test opened, as a host does: the open menus, the window, the editor, then
    the product (or module); the messages they leave behind run before it returns. */
template <typename Editor, typename Product>
void closeProductEditor (std::unique_ptr<TestWindow>& window, std::unique_ptr<Editor>& editor, std::unique_ptr<Product>& product)
{
    juce::PopupMenu::dismissAllActiveMenus();
    window.reset();
    editor.reset();
    product.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}
} // namespace quenvar::uitest

/*
 * Supports UI tests that run widgets on a real X display. It puts components in desktop windows,
 * finds and drives JUCE pop-up menus by sending pointer events through their window peers, and
 * grabs what the screen shows to compare it pixel by pixel with a fresh drawing. It also saves
 * PNGs in the build's screenshot folder and runs xdotool. SharedDataTest and TestWindow each hold
 * the process's shared data while they live, and TestWindow keeps the editor-painted flag set
 * until it is destroyed. The menu helpers read the desktop list again on every call, because menu
 * windows come and go as rows are hovered and chosen.
 */
#include "tests/common/UiTestSupport.h"

#include "tests/common/ScreenGrab.h"
#include "tests/common/X11WindowFinder.h"

#include "engine/MySharedData.h"
#include "ui/MV_Slider.h"

#include <cstdlib>

namespace quenvar::uitest
{
void SharedDataTest::SetUp()
{
    QuenvarTest::SetUp();
    shared = getSharedData();
}

void SharedDataTest::TearDown()
{
    // The test's own reference is dropped before the base class tears down, not after it.
    shared.reset();
    QuenvarTest::TearDown();
}

OwningPanel* makeKnobPanel (MidiParam* param, juce::Rectangle<int> knobBounds, int width, int height)
{
    // The panel owns the knob through OwningPanel's deleteAllChildren, and the caller owns the
    // panel. The "knob" ID is what findComponentById looks for.
    auto* panel = new OwningPanel();
    auto* knob = new MV_Slider (param);
    knob->setComponentID ("knob");
    panel->addAndMakeVisible (knob);
    knob->setBounds (knobBounds);
    panel->setSize (width, height);
    return panel;
}

juce::File screenshotFile (const juce::String& name)
{
    // QUENVAR_BUILD_DIR is fixed at compile time. If createDirectory fails, nothing reports it
    // here; the stream in saveImage then fails to open and saveImage returns false.
    auto folder = juce::File (QUENVAR_BUILD_DIR).getChildFile ("screenshots");
    folder.createDirectory();
    return folder.getChildFile (name);
}

bool saveImage (const juce::Image& image, const juce::String& name)
{
    auto file = screenshotFile (name);
    // A JUCE FileOutputStream on an existing file appends to it, so the old file is removed first
    // to get a fresh PNG.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

bool saveSnapshot (juce::Component& component, const juce::String& name)
{
    return saveImage (component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f), name);
}

int largestChannelDifference (const juce::Image& a, const juce::Image& b)
{
    // Only a's size is walked, and b is read at the same coordinates, so both images must be the
    // same size. Alpha is ignored. For example, (10, 20, 30) against (12, 15, 30) gives 5, from
    // the green channel.
    int largest = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            largest = juce::jmax (largest, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                  std::abs (p.getBlue() - q.getBlue()));
        }
    return largest;
}

std::pair<int, juce::Point<int>> pixelsUnlikeDrawing (const juce::Image& shown, const juce::Image& drawn,
                                                      juce::Rectangle<int> area, int tolerance, bool evenPatchesOnly)
{
    // A channel that differs by exactly `by` does not count. In evenAround, every pixel of the 5 x
    // 5 block centred on (x, y) in the drawing must lie within 3 of the centre in each channel.
    auto differ = [] (juce::Colour a, juce::Colour b, int by) {
        return std::abs (a.getRed() - b.getRed()) > by || std::abs (a.getGreen() - b.getGreen()) > by
               || std::abs (a.getBlue() - b.getBlue()) > by;
    };
    auto evenAround = [&] (int x, int y) {
        const auto c = drawn.getPixelAt (x, y);
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (differ (c, drawn.getPixelAt (x + dx, y + dy), 3))
                    return false;
        return true;
    };

    std::pair<int, juce::Point<int>> unlike { 0, {} };
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (differ (shown.getPixelAt (x, y), drawn.getPixelAt (x, y), tolerance) && (! evenPatchesOnly || evenAround (x, y)))
                if (unlike.first++ == 0)
                    unlike.second = { x, y };
    return unlike;
}

juce::Image grabScreen (juce::Rectangle<int> area)
{
    // The image is at least 1 x 1, so an empty area still gives a usable image, and it starts
    // cleared to black. If the grab returns any other pixel count than width × height, the image
    // stays all black. Pixels come as 0xRRGGBB and are made opaque.
    juce::Image image (juce::Image::RGB, juce::jmax (1, area.getWidth()), juce::jmax (1, area.getHeight()), true);
    const auto pixels = grabScreenPixels (area.getX(), area.getY(), area.getWidth(), area.getHeight());
    if (pixels.size() == (size_t) (area.getWidth() * area.getHeight()))
        for (int row = 0; row < area.getHeight(); ++row)
            for (int column = 0; column < area.getWidth(); ++column)
                image.setPixelAt (column, row, juce::Colour (0xff000000 | pixels[(size_t) (row * area.getWidth() + column)]));
    return image;
}

juce::Component* findDesktopComponent (const juce::String& name)
{
    auto& desktop = juce::Desktop::getInstance();
    // The search runs from the last desktop index down to the first, so the latest match in JUCE's
    // desktop list wins.
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == name && c->isVisible())
            return c;
    return nullptr;
}

std::vector<juce::Component*> menuWindows()
{
    std::vector<juce::Component*> windows;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == "menu" && c->isVisible())
            windows.push_back (c);
    return windows;
}

namespace
{
/** The last row below `parent` showing `text`: a section header of the same text comes before
    its item. */
juce::Component* findRowIn (juce::Component& parent, const juce::String& text)
{
    // The search is depth first and overwrites `found`, so the last match in child order wins. A
    // child whose title matches is not searched further.
    juce::Component* found = nullptr;
    for (auto* child : parent.getChildren())
    {
        if (auto* handler = child->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text)
            found = child;
        else if (auto* inner = findRowIn (*child, text))
            found = inner;
    }
    return found;
}

/** Sends a pointer event to a menu row through its window's peer, the pointer first put there
    (menus follow the pointer's screen position, not the events alone). */
void sendToRow (juce::Component& row, bool click)
{
    // The menu window goes as soon as a choice is made: each event looks for it again.
    juce::Component::SafePointer<juce::Component> window (row.getTopLevelComponent());
    const auto centre = row.getScreenBounds().getCentre();
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition (centre.toFloat());
    // Each event adds 10 ms to the start time, so the events carry strictly increasing timestamps.
    auto time = juce::Time::currentTimeMillis();
    const auto send = [&] (juce::ModifierKeys mods) {
        auto* peer = window != nullptr ? window->getPeer() : nullptr;
        if (peer == nullptr)
            return;
        // The global modifiers are set to match each event, so code that reads
        // ModifierKeys::currentModifiers sees the same button state that the event carries.
        juce::ModifierKeys::currentModifiers = mods;
        // The screen centre of the row is turned into the peer component's local coordinates,
        // because handleMouseEvent takes a point relative to the peer.
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peer->getComponent().getLocalPoint (nullptr, centre.toFloat()), mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time += 10);
    };
    // A menu takes no choice in its first quarter second (the release of the click that opened
    // it must not choose).
    send ({});
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    if (click)
    {
        // A press, then a release with no buttons: one left click at the row's centre.
        send (juce::ModifierKeys::leftButtonModifier);
        send ({});
    }
}
} // namespace

juce::Component* findMenuRow (const juce::String& text)
{
    auto windows = menuWindows();
    // Windows are searched newest first, so a submenu's row is found before a row of the same text
    // in its parent menu.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (auto* row = findRowIn (**it, text))
            return row;
    return nullptr;
}

void hoverMenuRow (juce::Component& row)
{
    sendToRow (row, false);
}

void clickMenuRow (juce::Component& row)
{
    sendToRow (row, true);
}

juce::Image menuWindowsSideBySide()
{
    const auto windows = menuWindows();
    int width = 0, height = 0;
    for (auto* w : windows)
    {
        // Each window adds its width plus a 4-pixel gap. For example, windows 200 × 300 and 150 ×
        // 120 give a canvas of 358 × 300, trailing gap included.
        width += w->getWidth() + 4;
        height = juce::jmax (height, w->getHeight());
    }
    juce::Image canvas (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true);
    juce::Graphics g (canvas);
    g.fillAll (juce::Colours::black);
    int x = 0;
    for (auto* w : windows)
    {
        g.drawImageAt (w->createComponentSnapshot (w->getLocalBounds()), x, 0);
        x += w->getWidth() + 4;
    }
    return canvas;
}

juce::Image toImage (const quenvar::test::WindowShot& shot)
{
    if (shot.pixels.empty())
        return {};
    // The pixel vector is read as width × height values, row by row.
    juce::Image image (juce::Image::RGB, shot.width, shot.height, false);
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            image.setPixelAt (x, y, juce::Colour (0xff000000 | shot.pixels[(size_t) (y * shot.width + x)]));
    return image;
}

bool xdotool (const juce::StringArray& arguments, juce::String* output)
{
    juce::ChildProcess process;
    juce::StringArray command { "xdotool" };
    command.addArray (arguments);
    if (! process.start (command))
        return false;
    // The output is read until the process closes it, and only then does the code wait for the
    // exit. The result is true only when the process ends within 10 s with exit code 0. `output`
    // is filled even when the run fails.
    const auto text = process.readAllProcessOutput();
    if (output != nullptr)
        *output = text;
    return process.waitForProcessToFinish (10000) && process.getExitCode() == 0;
}

bool hasXdotool()
{
    return juce::File ("/usr/bin/xdotool").existsAsFile();
}

juce::Component* findComponentById (juce::Component& root, const juce::String& id)
{
    // The search is pre-order: a child's own ID is checked before its subtree, and earlier
    // siblings' subtrees before later siblings. `root` itself is never checked.
    for (auto* child : root.getChildren())
    {
        if (child->getComponentID() == id)
            return child;
        if (auto* found = findComponentById (*child, id))
            return found;
    }
    return nullptr;
}

TestWindow::TestWindow (juce::Component& c, int x, int y)
    : content (c), shared (getSharedData())
{
    // The flag is set before the content goes on the desktop, so its first paint already sees it.
    shared->editorPainted = true;
    content.setTopLeftPosition (x, y);
    content.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    content.setVisible (true);

    // A process whose windows have never held the focus is not the active application, and its
    // pop-up menus close as soon as they open: the window takes the focus before any test runs.
    content.toFront (true);
    // For up to 5 s, the window is brought to the front again and messages run in 10 ms slices
    // until the peer has focus and the process is in the foreground. On timeout, construction
    // simply ends.
    const auto until = juce::Time::getMillisecondCounter() + 5000;
    while (! (content.getPeer() != nullptr && content.getPeer()->isFocused() && juce::Process::isForegroundProcess())
           && juce::Time::getMillisecondCounter() < until)
    {
        content.toFront (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
}

TestWindow::~TestWindow()
{
    // contentAlive becomes null if the content was deleted first, and only then is
    // removeFromDesktop skipped. The flag is cleared either way.
    if (contentAlive != nullptr)
        content.removeFromDesktop();
    shared->editorPainted = false;
}

juce::ComponentPeer& TestWindow::peer() const
{
    // The content must still be on the desktop, since its peer is dereferenced without a check.
    return *content.getPeer();
}
} // namespace quenvar::uitest

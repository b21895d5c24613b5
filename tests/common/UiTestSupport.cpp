#include "tests/common/UiTestSupport.h"

#include "tests/common/X11WindowFinder.h"

#include "engine/MySharedData.h"

namespace quenvar::uitest
{
void SharedDataTest::SetUp()
{
    QuenvarTest::SetUp();
    shared = getSharedData();
}

void SharedDataTest::TearDown()
{
    shared.reset();
    QuenvarTest::TearDown();
}

juce::File screenshotFile (const juce::String& name)
{
    auto folder = juce::File (QUENVAR_BUILD_DIR).getChildFile ("screenshots");
    folder.createDirectory();
    return folder.getChildFile (name);
}

bool saveImage (const juce::Image& image, const juce::String& name)
{
    auto file = screenshotFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

bool saveSnapshot (juce::Component& component, const juce::String& name)
{
    return saveImage (component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f), name);
}

juce::Component* findDesktopComponent (const juce::String& name)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == name && c->isVisible())
            return c;
    return nullptr;
}

juce::Image toImage (const quenvar::test::WindowShot& shot)
{
    if (shot.pixels.empty())
        return {};
    juce::Image image (juce::Image::RGB, shot.width, shot.height, false);
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            image.setPixelAt (x, y, juce::Colour (0xff000000 | shot.pixels[(size_t) (y * shot.width + x)]));
    return image;
}

juce::Component* findComponentById (juce::Component& root, const juce::String& id)
{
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
    shared->editorPainted = true;
    content.setTopLeftPosition (x, y);
    content.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    content.setVisible (true);

    // A process whose windows have never held the focus is not the active application, and its
    // pop-up menus close as soon as they open: the window takes the focus before any test runs.
    content.toFront (true);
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
    if (contentAlive != nullptr)
        content.removeFromDesktop();
    shared->editorPainted = false;
}

juce::ComponentPeer& TestWindow::peer() const
{
    return *content.getPeer();
}
} // namespace quenvar::uitest

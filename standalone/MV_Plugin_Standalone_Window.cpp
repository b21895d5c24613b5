#include "standalone/MV_Plugin_Standalone_Window.h"

#include "editor/AP_Editor.h"
#include "engine/MySharedData.h"
#include "ui/StyleColourIds.h"

MV_Plugin_Standalone_Window::MV_Plugin_Standalone_Window (juce::AudioProcessor& processor)
    : juce::DocumentWindow (processor.getName(), juce::Colours::black, juce::DocumentWindow::allButtons),
      sharedData (getSharedData())
{
    editor.reset (processor.createEditorIfNeeded());

    setTitleBarHeight (20);
    setResizable (true, false);

    const auto width = juce::jmax (editor != nullptr ? editor->getWidth() : 0, 500);
    const auto height = juce::jmax (editor != nullptr ? editor->getHeight() : 0, 200);
    setWantsKeyboardFocus (true);

    if (editor != nullptr)
        setContentNonOwned (editor.get(), true);

    // Set after the content so that a small editor still gets a window of at least 500 x 200.
    centreWithSize (juce::jmax (getWidth(), width), juce::jmax (getHeight(), height));
    // A stored size from a larger screen (or another screen set-up) is reduced to this one's.
    fitIntoUsableArea();
    setVisible (true);
}

MV_Plugin_Standalone_Window::~MV_Plugin_Standalone_Window()
{
    clearContentComponent();
    if (editor != nullptr)
        if (auto* owner = editor->getAudioProcessor())
            owner->editorBeingDeleted (editor.get());
    editor.reset();
    sharedData.reset();
}

void MV_Plugin_Standalone_Window::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

void MV_Plugin_Standalone_Window::paint (juce::Graphics& g)
{
    auto& lookAndFeel = getLookAndFeel();
    g.fillAll (lookAndFeel.findColour (StyleColourIds::backgroundColourId));

    // The title bar goes over the fill (the framework's own window painting would fill the window
    // again with the window's black first): title text centred in the space the buttons leave.
    const auto titleBar = getTitleBarArea();
    if (titleBar.isEmpty())
        return;

    auto spaceStart = 6, spaceEnd = titleBar.getWidth() - 6;
    for (const auto* button : { getMinimiseButton(), getMaximiseButton(), getCloseButton() })
        if (button != nullptr)
            spaceEnd = juce::jmin (spaceEnd, button->getX() - button->getX() / 8);

    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (titleBar);
    g.setOrigin (titleBar.getPosition());
    lookAndFeel.drawDocumentWindowTitleBar (*this, g, titleBar.getWidth(), titleBar.getHeight(),
                                            spaceStart, juce::jmax (0, spaceEnd - spaceStart), nullptr, false);
}

//==================================================================================================
// Size

juce::Rectangle<int> MV_Plugin_Standalone_Window::usableArea() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    if (const auto* display = displays.getDisplayForRect (getScreenBounds()))
        return display->userArea;
    if (const auto* primary = displays.getPrimaryDisplay())
        return primary->userArea;
    return {};
}

double MV_Plugin_Standalone_Window::editorAspect() const
{
    if (auto* constrainer = editor->getConstrainer(); constrainer != nullptr && constrainer->getFixedAspectRatio() > 0.0)
        return constrainer->getFixedAspectRatio();
    return (double) editor->getWidth() / (double) editor->getHeight();
}

int MV_Plugin_Standalone_Window::largestEditorWidthFitting (juce::Rectangle<int> area)
{
    if (editor == nullptr || editor->getWidth() <= 0 || editor->getHeight() <= 0)
        return 0;

    const auto border = getContentComponentBorder();
    const auto roomW = area.getWidth() - border.getLeftAndRight();
    const auto roomH = area.getHeight() - border.getTopAndBottom();

    // The editor's height follows its width at the layout's aspect ratio, plus a few pixels of
    // its own below the layout: the current size gives both.
    const auto aspect = editorAspect();
    const auto extraH = juce::jmax (0, editor->getHeight() - (int) ((double) editor->getWidth() / aspect));
    return juce::jmax (0, juce::jmin (roomW, (int) ((double) (roomH - extraH) * aspect)));
}

void MV_Plugin_Standalone_Window::setEditorWidth (int width)
{
    if (editor == nullptr || width <= 0)
        return;
    if (auto* constrainer = editor->getConstrainer())
        width = juce::jmax (width, constrainer->getMinimumWidth());
    editor->setSize (width, (int) ((double) width / editorAspect()));
}

int MV_Plugin_Standalone_Window::smallestFullViewWidth() const
{
    // Below its layout's own size the editor shows its panel alone: no top bar, no controls, no
    // way back to them.
    if (auto* shell = dynamic_cast<AP_Editor*> (editor.get()))
        return shell->getLayout().getWidth();
    return 0;
}

void MV_Plugin_Standalone_Window::fitIntoUsableArea()
{
    const auto area = usableArea();
    if (editor == nullptr || area.isEmpty() || fitting)
        return;

    const juce::ScopedValueSetter<bool> guard (fitting, true);
    // The editor settles its own height after each size; a few rounds make sure that the window
    // it gives fits. Fitting never takes the editor below its full view: on a screen smaller than
    // that the window stays at the full view's smallest size.
    for (int round = 0; round < 4 && (getWidth() > area.getWidth() || getHeight() > area.getHeight()); ++round)
    {
        const auto width = juce::jmax (smallestFullViewWidth(), largestEditorWidthFitting (area) - round * 2);
        if (width <= 0 || width >= editor->getWidth())
            break;
        setEditorWidth (width);
    }
    // On screen: the whole window inside the area, or, when it is larger, its title bar and top
    // left corner in the area's top left.
    setTopLeftPosition (juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - getWidth()), getX()),
                        juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - getHeight()), getY()));
}

void MV_Plugin_Standalone_Window::maximiseButtonPressed()
{
    if (editor == nullptr)
        return;

    if (const auto before = sizeBeforeMaximising)
    {
        sizeBeforeMaximising.reset();
        setEditorWidth (before->getWidth() - getContentComponentBorder().getLeftAndRight());
        setTopLeftPosition (before->getPosition());
        fitIntoUsableArea();
        return;
    }

    const auto area = usableArea();
    const auto width = juce::jmax (smallestFullViewWidth(), largestEditorWidthFitting (area));
    if (width <= 0)
        return;
    sizeBeforeMaximising = getBounds();
    setEditorWidth (width);
    fitIntoUsableArea();
    setCentrePosition (area.getCentre());
    fitIntoUsableArea();
}

void MV_Plugin_Standalone_Window::childBoundsChanged (juce::Component* child)
{
    juce::DocumentWindow::childBoundsChanged (child);
    if (child != nullptr && child == editor.get())
        fitIntoUsableArea();
}

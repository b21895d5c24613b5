#pragma once

#include <JuceHeader.h>

#include <memory>
#include <optional>

class MySharedData;

/** The program's main window: shows the processor's editor, at least 500 x 200, resizing itself
    to the editor whenever the editor changes size, and never larger than the usable area of its
    display (the editor is made smaller, at its own aspect ratio, when a stored size, a drag or the
    maximise button would take the window past it). Closing it quits the program. Message thread. */
class MV_Plugin_Standalone_Window final : public juce::DocumentWindow
{
public:
    explicit MV_Plugin_Standalone_Window (juce::AudioProcessor& processor);

    /** Removes and deletes the editor, then lets the shared data go. */
    ~MV_Plugin_Standalone_Window() override;

    /** Asks the application to quit. */
    void closeButtonPressed() override;

    /** Fills the window with the look-and-feel's background colour and draws the title bar (the
        processor's name) over it. */
    void paint (juce::Graphics& g) override;

    /** Toggles between the largest editor size whose window fits the display's usable area and
        the size the window had before. */
    void maximiseButtonPressed() override;

    /** Follows the editor's size, then makes the editor smaller when the window would not fit. */
    void childBoundsChanged (juce::Component* child) override;

    /** True while the window is at the size the maximise button gave it. */
    [[nodiscard]] bool isMaximised() const noexcept { return sizeBeforeMaximising.has_value(); }

    /** The editor shown; null when the processor has none. */
    [[nodiscard]] juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

private:
    /** The usable area (without task bars) of the display the window is on. */
    [[nodiscard]] juce::Rectangle<int> usableArea() const;
    /** The editor's width over its height without the few pixels below its layout. */
    [[nodiscard]] double editorAspect() const;
    /** The largest editor width whose window fits `area`, at the editor's aspect ratio. */
    [[nodiscard]] int largestEditorWidthFitting (juce::Rectangle<int> area);
    /** Sets the editor's width (its height follows from its aspect ratio). */
    void setEditorWidth (int width);
    /** The least editor width that still shows the whole editor (0 for another kind of editor). */
    [[nodiscard]] int smallestFullViewWidth() const;
    void fitIntoUsableArea();

    std::optional<juce::Rectangle<int>> sizeBeforeMaximising;
    bool fitting = false;
    std::shared_ptr<MySharedData> sharedData;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MV_Plugin_Standalone_Window)
};

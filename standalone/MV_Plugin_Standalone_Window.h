#pragma once

#include <JuceHeader.h>

#include <memory>

class MySharedData;

/** The program's main window: shows the processor's editor, at least 500 x 200, resizing itself
    to the editor whenever the editor changes size. Closing it quits the program. Message thread. */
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

    /** The editor shown; null when the processor has none. */
    [[nodiscard]] juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

private:
    std::shared_ptr<MySharedData> sharedData;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MV_Plugin_Standalone_Window)
};

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quenvar::test
{
/** A host's window around a hosted plug-in's editor, on the display under a title. */
struct HostWindow : juce::Component
{
    HostWindow (juce::AudioProcessorEditor& e, const juce::String& title) : editor (e)
    {
        setName (title);
        addAndMakeVisible (editor);
        setSize (editor.getWidth(), editor.getHeight());
        setTopLeftPosition (60, 60);
        addToDesktop (0);
        setVisible (true);
    }
    ~HostWindow() override
    {
        removeChildComponent (&editor);
        removeFromDesktop();
    }
    void childBoundsChanged (juce::Component*) override { setSize (editor.getWidth(), editor.getHeight()); }

    juce::AudioProcessorEditor& editor;
};

// Test builds only: the framework lets a caller run its loop only where modal loops are permitted
// (benchmarks run the host's loop through bench/HostLoop.h).
#if JUCE_MODAL_LOOPS_PERMITTED
/** Takes the editor off the host's window, then runs the message loop a little while the editor
    still lives: the framework's embedding of the plug-in's window posts calls to itself as it
    hears of that window's moves, and one still queued when the editor goes would run on a deleted
    object. */
inline void closeHostWindow (std::unique_ptr<HostWindow>& window)
{
    window.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
}
#endif
} // namespace quenvar::test

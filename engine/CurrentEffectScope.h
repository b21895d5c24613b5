#pragma once

#include <JuceHeader.h>

class InternalPlugin;

/** Makes a module the calling thread's current effect for the scope's lifetime, so that modules
    constructed meanwhile on this thread take it as their parent. Closing the scope restores the
    thread's previous current effect; scopes nest. Any thread (the reference is thread-local). */
class CurrentEffectScope
{
public:
    /** Opens the scope on a module (null makes the thread's current effect empty). */
    explicit CurrentEffectScope (InternalPlugin* module);

    /** Restores the effect that was current when the scope was opened. */
    ~CurrentEffectScope();

    /** The calling thread's current effect; null when none or when it has been deleted. */
    [[nodiscard]] static InternalPlugin* getCurrentEffect();

private:
    juce::WeakReference<InternalPlugin> module;
    /** The scope this one is nested in on the same thread, or null. */
    const CurrentEffectScope* const outer;

    JUCE_DECLARE_NON_COPYABLE (CurrentEffectScope)
    JUCE_PREVENT_HEAP_ALLOCATION
};

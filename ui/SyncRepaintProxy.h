#pragma once

#include <JuceHeader.h>

#include "ui/FrameBudget.h"

#include <memory>

class MySharedData;

/** Gives a component that cannot derive from SyncRepaintComponent the same paced repainting: on
    every vertical blank of the target, at most framesPerSecond repaints a second, none while the
    target or an ancestor is disabled, none while the administrator's "No Graph Painting"
    switch is on, and only in the frames the process's FrameBudget lets animation take part in.
    Held as a member of (or base of) the target. Message thread. */
class SyncRepaintProxy
{
public:
    /** Attaches to the target's vertical blank; the target is not owned and must outlive this. */
    explicit SyncRepaintProxy (juce::Component* targetToRepaint);
    ~SyncRepaintProxy();

    /** One vertical blank at `timeSeconds`. */
    void handleVBlank (double timeSeconds);

    /** When the last repaint was asked for (seconds; 0 before any). */
    [[nodiscard]] double getLastRepaintTime() const noexcept { return lastRepaintTime; }

    void setFramesPerSecond (float fps) noexcept { framesPerSecond = fps; }

private:
    juce::VBlankAttachment vblank;
    double lastRepaintTime = 0.0;
    juce::Component* target;
    float framesPerSecond = 40.0f;
    FrameBudget::Client frameBudget { FrameBudget::Work::animation };
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SyncRepaintProxy)
};

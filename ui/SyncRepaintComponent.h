#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/EdgeFadeFilter.h"
#include "ui/FrameBudget.h"

/** Base of graphs and editors that animate: repaints itself on the display's vertical blank, at
    most framesPerSecond times a second, never while it or an ancestor is disabled (an explicit
    repaint still works), and only in the frames the process's FrameBudget lets animation take
    part in (a frame it skips comes on a later blank). Subclasses may fade their edges with
    `edgeFade`, shown through an EdgeFadedPicture (and then call ensureEdgeFadeTemplate).
    Message thread. */
class SyncRepaintComponent : public ColorShiftingComponent
{
public:
    SyncRepaintComponent();
    ~SyncRepaintComponent() override;

    /** One vertical blank at `nowSeconds` (high-resolution clock): repaints when enabled and a
        frame interval has passed since the last repaint it asked for, or a quarter of one when
        another animated component made its frame on this blank; in either case only when the
        frame budget admits it. */
    void handleVBlank (double nowSeconds);

    /** When the last repaint was asked for (seconds, high-resolution clock; 0 before any). */
    [[nodiscard]] double getLastRepaintTime() const noexcept { return lastRepaintTime; }

    /** Repaint ceiling, per second. */
    void setFramesPerSecond (float fps) noexcept { framesPerSecond = fps; }

    /** Whether the component is on the screen, as isShowing says, but asking the display server
        whether its window is minimised at most twice a second (isShowing asks every time, which
        costs a round trip to the server on every frame). */
    [[nodiscard]] bool isShowingForFrames();

protected:
    /** A frame is due (called by handleVBlank at most framesPerSecond times a second while the
        component is enabled): repaints the whole component. A subclass that knows which part of
        its picture changes, or that it does not change at all, repaints only that. */
    virtual void frameDue() { repaint(); }

    EdgeFadeFilter edgeFade { 0.03f };

private:
    juce::VBlankAttachment vblank;
    double lastRepaintTime = 0.0;
    float framesPerSecond = 40.0f;
    FrameBudget::Client frameBudget { FrameBudget::Work::animation };
    // The window's minimised state as last asked, for which window and when.
    const juce::ComponentPeer* checkedPeer = nullptr;
    double minimisedCheckTime = 0.0;
    bool minimised = false;
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SyncRepaintComponent)
};

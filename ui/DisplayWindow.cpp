/*
 * Shows a short notice centred on screen that shrinks and fades, then deletes itself. The
 * constructor sizes it and starts a 50 ms timer. The first tick puts it on the desktop and starts
 * a 2-second animation; later ticks advance the fade drawn in paint. The tick that finds the
 * animation over stops the timer and deletes the window, so each one is made with new and left to
 * itself. liveWindows counts those not yet deleted.
 */
#include "ui/DisplayWindow.h"

#include "ui/StyleColourIds.h"

namespace
{
int liveWindows = 0;
}

DisplayWindow::DisplayWindow (const juce::String& textToShow, int /*flag*/)
    : text (textToShow)
{
    setName ("Notice");
    ++liveWindows;
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    setAlwaysOnTop (true);
    // Width grows 15 px per character: a 10-character text gives 230 × 60.
    centreWithSize (text.length() * 15 + 80, 60);
    setVisible (true);
    startTimer (50);
}

DisplayWindow::~DisplayWindow()
{
    stopTimer();
    animator.cancelAllAnimations (false);
    --liveWindows;
}

int DisplayWindow::getNumLiveWindows() noexcept
{
    return liveWindows;
}

void DisplayWindow::timerCallback()
{
    if (! shown)
    {
        shown = true;
        addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);

        const auto b = getBounds();
        // The target is the middle of the area at half size with alpha 0: a 230 × 60 window ends
        // as 115 × 30, offset by 57 and 15.
        animator.animateComponent (this, { b.getX() + b.getWidth() / 4, b.getY() + b.getHeight() / 4, b.getWidth() / 2, b.getHeight() / 2 },
                                   0.0f, 2000, false, 0.1, 1.0);
        return;
    }

    ticks += 1.0f;

    if (! animator.isAnimating (this))
    {
        stopTimer();
        delete this;
    }
}

void DisplayWindow::paint (juce::Graphics& g)
{
    auto& lf = getLookAndFeel();
    // a falls from 1 to 0 over 15 ticks, about 750 ms at 50 ms a tick, dimming the fill; b rotates
    // the hues by up to 0.2 and reaches 0 as the fade ends.
    const auto a = juce::jlimit (0.0f, 1.0f, 1.0f - ticks / 15.0f);
    const auto b = 0.2f * a;

    // Colours of the look-and-feel where it defines them, framework colours otherwise.
    const auto outline = lf.isColourSpecified (StyleColourIds::outlineColourId) ? lf.findColour (StyleColourIds::outlineColourId) : lf.findColour (juce::ResizableWindow::backgroundColourId);
    const auto strong = lf.isColourSpecified (StyleColourIds::strongColourId) ? lf.findColour (StyleColourIds::strongColourId) : juce::Colours::grey;
    const auto textColour = lf.isColourSpecified (StyleColourIds::textColourId) ? lf.findColour (StyleColourIds::textColourId) : juce::Colours::white;

    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto base = outline.withRotatedHue (b);
    g.setGradientFill (juce::ColourGradient (base.withMultipliedBrightness (0.8f * a), w / 3.0f, h / 3.0f,
                                             base.withMultipliedBrightness (0.5f * a), w, h, true));
    g.fillAll();

    const auto frame = strong.withRotatedHue (b);
    g.setGradientFill (juce::ColourGradient (frame, w / 3.0f, h / 3.0f, frame.withMultipliedBrightness (1.6f), w, h, true));
    g.drawRect (getLocalBounds(), 1);

    g.setColour (textColour.withRotatedHue (b));
    g.setFont (juce::Font (h / 2.0f, juce::Font::bold));
    g.drawFittedText (text, getLocalBounds(), juce::Justification::centred, 1, 0.1f);
}

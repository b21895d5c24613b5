/*
 * Paints the wash that lights a panel from the top centre of its monitor, and a rounded panel fill
 * with a bevel. drawLightShading centres a radial gradient just outside the component, on the side
 * that faces that point. CachedLightShading keeps the wash in an image and remakes it only when
 * the component's size, pixel scale, screen place, monitor or outline colour differs from the last
 * remake.
 */
#include "ui/PanelShading.h"

#include "ui/StyleColourIds.h"

#include <cmath>

namespace
{
// The usable area of the display that holds `screen`, or the bounds of all displays together when
// no display is found for it.
juce::Rectangle<int> monitorAreaOf (juce::Rectangle<int> screen)
{
    auto monitor = juce::Desktop::getInstance().getDisplays().getTotalBounds (true);
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (screen))
        monitor = display->userArea;
    return monitor;
}
} // namespace

void drawLightShading (juce::Graphics& g, juce::Component& c)
{
    const auto base = c.findColour (StyleColourIds::outlineColourId).interpolatedWith (juce::Colours::white, 0.33f);

    const auto screen = c.getScreenBounds();
    const auto monitor = monitorAreaOf (screen);

    const auto dx = ((float) screen.getX() + (float) screen.getWidth() * 0.5f) - (float) (monitor.getX() + monitor.getWidth() / 2);
    const auto cy = (float) screen.getY() + (float) screen.getHeight() * 0.5f;
    // dx is the offset of the component's centre from the monitor's centre line, and cy is its
    // height on the screen. For a centred component dx is 0, atan2 gives pi and the angle becomes
    // 2 pi, so the point below lies straight above the centre.
    const auto angle = std::atan2 (dx, -cy) + juce::MathConstants<float>::pi;

    const auto local = c.getLocalBounds();
    // r puts the lit point a quarter beyond the nearer edge, and the gradient's radius is R times
    // root two. For 100 by 40, r = 25 and R = 45, giving a radius near 64.
    const auto r = 1.25f * (float) juce::jmin (local.getHeight() / 2, local.getWidth() / 2);
    const auto R = 0.9f * (float) juce::jmax (local.getHeight() / 2, local.getWidth() / 2);

    const juce::Point<float> p ((float) (local.getX() + local.getWidth() / 2) + std::sin (angle) * r,
                                (float) (local.getY() + local.getHeight() / 2) - std::cos (angle) * r);

    juce::ColourGradient gradient (base.withAlpha (0.05f), p, base.withAlpha (0.05f).withBrightness (0.0f),
                                   p + juce::Point<float> (R, R), true);
    // Clear from 0.4 to 0.6 of the radius, so the glint and the shadow stay two separate faint
    // bands.
    gradient.addColour (0.4, juce::Colours::transparentBlack);
    gradient.addColour (0.6, juce::Colours::transparentBlack);
    g.setGradientFill (gradient);
    g.fillAll();
}

void CachedLightShading::draw (juce::Graphics& g, juce::Component& c)
{
    const auto screen = c.getScreenBounds();
    const auto monitor = monitorAreaOf (screen);
    const auto colour = c.findColour (StyleColourIds::outlineColourId);
    if (c.getWidth() <= 0 || c.getHeight() <= 0)
        return;

    // Drawn at the pixel density it is shown at, so that a scaled editor copies its pixels.
    const auto scale = PixelScaledImage::scaleOf (g);
    if (! image.matches (c.getLocalBounds(), scale) || screen != screenBounds || monitor != monitorArea || colour != outline)
    {
        screenBounds = screen;
        monitorArea = monitor;
        outline = colour;
        auto into = image.remake (c.getLocalBounds(), scale);
        drawLightShading (*into, c);
    }

    // At full strength whatever the caller last drew with: an image is drawn at the opacity of
    // the current colour, which would make the wash follow whatever was drawn before it.
    const juce::Graphics::ScopedSaveState saved (g);
    g.setOpacity (1.0f);
    image.draw (g);
}

void fillRoundedPanel (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour colour)
{
    g.setColour (colour);
    g.fillRoundedRectangle (r.reduced (1.0f), 4.0f);

    // The hue turns with the panel's x position over 15000, for example 0.02 at x = 300, so panels
    // side by side differ slightly in tint.
    const auto c1 = colour.withMultipliedBrightness (1.35f).withRotatedHue (r.getX() / 15000.0f);
    const auto c2 = colour.withMultipliedBrightness (0.75f).withRotatedHue ((r.getX() + r.getWidth()) / 15000.0f);
    const juce::Point<float> from (r.getWidth() * 0.2f, r.getHeight() * 0.2f);
    const juce::Point<float> to (r.getWidth() * 0.9f, r.getHeight() * 0.9f);

    g.setGradientFill (juce::ColourGradient (c1, from, c2, to, true));
    g.drawRoundedRectangle (r.reduced (1.5f), 4.0f, 1.5f);

    g.setGradientFill (juce::ColourGradient (c2, from, c1, to, true));
    g.drawRoundedRectangle (r.reduced (0.75f), 4.0f, 1.5f);
}

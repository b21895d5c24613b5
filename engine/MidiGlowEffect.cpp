/*
 * Blurs a copy of the control's pixels into a glow, draws it tinted, then draws the control and a
 * faint tint over everything.
 */
#include "engine/MidiGlowEffect.h"

void MidiGlowEffect::applyEffect (juce::Image& image, juce::Graphics& g, float scaleFactor, float alpha)
{
    juce::Image glowImage (image.getFormat(), image.getWidth(), image.getHeight(), true);

    // The kernel size grows with the display scale: glowSize 2 at scale 2 gives 8; it never drops
    // below 1.
    juce::ImageConvolutionKernel blur (juce::jmax (1, juce::roundToInt (scaleFactor * glowSize * 2.0f)));
    blur.createGaussianBlur (glowSize);
    blur.rescaleAllValues (glowSize);
    blur.applyToImage (glowImage, image, image.getBounds());

    g.setColour (glowColour.withMultipliedAlpha (alpha));
    g.drawImageAt (glowImage, 0, 0, true);

    g.setOpacity (alpha);
    g.drawImageAt (image, 0, 0);

    const auto washAlpha = juce::jmin (glowColour.getFloatAlpha(), 0.2f);
    if (washAlpha > 0.0f)
    {
        g.setColour (glowColour.withAlpha (washAlpha));
        g.fillAll();
    }
}

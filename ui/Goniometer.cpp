/*
 * Draws a stereo scope one frame at a time. Each drawGraph call pulls the ready samples of both
 * queues and fades the target image by the feedback factor. It then draws the other image into the
 * target, rotated and zoomed about the centre, and strokes the left-against-right path over it,
 * colouring each point by its level. Rotation, zoom and feedback drift at random while the shared
 * play head is on beat 1, and the smoothed averageLevel tints the path's gradient.
 */
#include "ui/Goniometer.h"

#include "engine/MySharedData.h"
#include "ui/StyleColourIds.h"

#include <cmath>

using namespace StyleColourIds;

Goniometer::Goniometer (LockFreeQueue::Ptr left, LockFreeQueue::Ptr right)
    : XY_Graph (nullptr, -1, -1),
      leftQueue (std::move (left)),
      rightQueue (std::move (right))
{
    // Both sample arrays start with 200 silent samples, so they already hold a block before the
    // first read.
    leftSamples.insertMultiple (0, 0.0f, 200);
    rightSamples.insertMultiple (0, 0.0f, 200);
    setColourShift (0.5f, 1.4f);
    setOpaque (true);
}

Goniometer::~Goniometer() = default;

void Goniometer::paint (juce::Graphics& g)
{
    g.fillAll (findColour (deepColourId));
}

void Goniometer::drawGraph()
{
    if (! isReadyToDraw() || leftQueue == nullptr || rightQueue == nullptr)
        return;

    const auto n = leftQueue->getNumReady();
    // Fewer than 20 ready left samples leaves the previous frame as it is; the count comes from
    // the left queue alone.
    if (n < 20)
        return;

    updateColours();

    if (leftSamples.size() < n)
        leftSamples.resize (n);
    if (rightSamples.size() < n)
        rightSamples.resize (n);
    leftQueue->readIntoRing (leftSamples, 0);
    rightQueue->readIntoRing (rightSamples, 0);

    if (getSharedDataRef().playHead.getBeatInBar() == 1)
    {
        // Each step moves rotation and zoom by at most 0.01 and feedback by at most 0.05 either
        // way, kept inside their ranges; this runs on every drawn frame while the beat is 1.
        rotation = juce::jlimit (-0.05f, 0.05f, rotation + 0.01f - 0.02f * random->nextFloat());
        zoom = juce::jlimit (0.95f, 1.5f, zoom + 0.01f - 0.02f * random->nextFloat());
        feedback = juce::jlimit (0.5f, 0.99f, feedback + 0.05f - 0.1f * random->nextFloat());
    }

    auto& target = images[displayIndex ? 0 : 1];
    const auto& source = images[displayIndex ? 1 : 0];
    const auto W = (float) target.getWidth(), H = (float) target.getHeight();
    target.multiplyAllAlphas (feedback);

    const auto base = findColour (textColourId);
    juce::Path path;
    for (int i = 0; i < n; ++i)
    {
        auto l = i < leftSamples.size() ? leftSamples.getUnchecked (i) : 0.0f;
        auto r = i < rightSamples.size() ? rightSamples.getUnchecked (i) : 0.0f;
        // Samples beyond any sane level (or not numbers) would overflow the pixel maths.
        l = std::isfinite (l) ? juce::jlimit (-1000.0f, 1000.0f, l) : 0.0f;
        r = std::isfinite (r) ? juce::jlimit (-1000.0f, 1000.0f, r) : 0.0f;

        // Puts a sample of zero at the centre and ±2 at the edges: with W = 200 and l = 1, px = 50
        // + 100 = 150.
        const auto px = (int) (l * W / 4.0f) - (int) (-W / 2.0f);
        const auto py = (int) (r * H / 4.0f) - (int) (-H / 2.0f);
        if (i == 0)
            path.startNewSubPath ((float) px, (float) py);
        else
            path.lineTo ((float) px, (float) py);

        const auto level = std::abs (0.5f * l) + std::abs (0.5f * r);
        const auto dB = level > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (level)) : -100.0f;
        // c maps -100..0 dB onto 0..1: l = r = 0.1 gives level 0.1, which is -20 dB, so c = 0.8.
        const auto c = juce::jlimit (0.0f, 1.0f, (dB + 100.0f) / 100.0f);
        target.setPixelAt (px, py, base.withRotatedHue (0.5f * c).withSaturation (0.6f * std::sqrt (c) + 0.4f).withAlpha (1.0f));
        averageLevel = averageLevel * 0.996f + c * 0.004f;
    }

    const auto s = base.withRotatedHue (averageLevel * 0.6f + 0.05f)
                       .withBrightness (averageLevel * 0.75f + 0.25f)
                       .withSaturation (averageLevel);
    juce::ColourGradient gradient (s.withAlpha (0.5f), W / 2.0f, H / 2.0f, s.withRotatedHue (0.1f).withAlpha (0.1f), 0.0f, 0.0f, true);
    gradient.addColour (averageLevel * 0.2f + 0.4f, s.withRotatedHue (0.1f).withAlpha (0.3f));

    juce::Graphics g (target);
    g.setOpacity (0.7f);
    const auto transform = juce::AffineTransform::rotation (rotation * juce::MathConstants<float>::halfPi, W / 2.0f, H / 2.0f)
                               .scaled (zoom, zoom, W / 2.0f, H / 2.0f);
    g.drawImageTransformed (source, transform, false);
    g.setOpacity (1.0f);
    g.setGradientFill (gradient);
    g.strokePath (path, juce::PathStrokeType (2.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

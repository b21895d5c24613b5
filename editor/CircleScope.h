#pragma once

#include <JuceHeader.h>

#include "editor/ScopeTrace.h"
#include "ui/PixelScaledImage.h"
#include "ui/SyncRepaintComponent.h"

class QuenvarProcessor;

/** The product panel's animated background: the product's output, drawn as a spinning curve
    (each sample at the radius of its value), over a feedback trail of the earlier frames that
    rotates and zooms about a wandering centre. Its colour, decay, zoom and rotation wander
    freely while the transport is stopped and only on the first beat of each bar while it plays.

    It is opaque: its picture (the editor's background, the trail and the vignette over them) is
    composed once per frame where the frame changed it, and a paint only copies it, so neither a
    frame nor a repaint of what lies over it draws what lies under it again. In a scaled editor the
    picture is also kept at the screen's pixel density, resampled once per frame where it changed
    instead of on every paint. Message thread; the
    output strip's scope queue is filled by the audio thread. */
class CircleScope : public SyncRepaintComponent
{
public:
    explicit CircleScope (QuenvarProcessor* processor);
    ~CircleScope() override;

    /** The picture of the last frame (composed anew first when the colours or size changed). */
    void paint (juce::Graphics& g) override;

    /** One frame of the scope: advanceFrame, then the picture composed again where it changed
        and that area repainted. Returns the area. */
    juce::Rectangle<int> makeFrame();

    /** One frame of the trail: the wandering, the newest samples, the trail. Returns the area of
        the component whose picture changed (the picture the last frame showed and the one this
        frame shows, wherever either is not fully transparent). */
    juce::Rectangle<int> advanceFrame();

    /** Frames a second at the most (the synchronised repaint's pace). */
    static constexpr double maxFramesPerSecond = 40.0;
    void resized() override;

    /** The source of the scope's wandering (the system's random generator until replaced; not
        owned, it must outlive the scope). */
    void setRandom (juce::Random& source) noexcept { random = &source; }

    [[nodiscard]] juce::Colour getColour() const noexcept { return colour; }
    [[nodiscard]] float getDecay() const noexcept { return decay; }
    [[nodiscard]] float getZoom() const noexcept { return zoom; }
    [[nodiscard]] float getRotation() const noexcept { return rotation; }
    [[nodiscard]] float getSpin() const noexcept { return spin; }
    [[nodiscard]] juce::Point<float> getCentre() const noexcept { return { centreX, centreY }; }

    /** The image the next frame draws into (null until the scope is larger than 40 × 10). */
    [[nodiscard]] const juce::Image& getBackImage() const noexcept { return images[backIndex ? 0 : 1]; }

protected:
    /** Makes the next frame (makeFrame) while the scope is on the screen. */
    void frameDue() override;

private:
    /** Component pixels that show the image pixels of `area`. */
    [[nodiscard]] juce::Rectangle<int> toComponentArea (juce::Rectangle<int> area, const juce::Image& image) const;

    /** Composes the picture again within `area` (all of it when the colours or the size changed
        since it was composed). */
    void compose (juce::Rectangle<int> area);
    /** Draws the vignette and the picture without a trail anew for these colours. */
    void updateRest (juce::Colour background, juce::Colour deep);

    [[nodiscard]] float next() { return random->nextFloat(); }

    QuenvarProcessor* processor;
    ScopeTrace::State trace;
    juce::Colour colour { juce::Colours::darkblue };
    float samples[512] {};
    juce::AffineTransform transform;
    float hueDrift = 0.0f;
    float saturation = 0.3f;
    float rotation = 0.03f;
    float decay = 0.75f;
    float zoom = 0.03f;
    float spin = 0.2f;
    float centreX = 0.5f, centreY = 0.5f;
    juce::Image images[2];
    bool backIndex = false;
    /** Where each image holds pixels that are not fully transparent. */
    juce::Rectangle<int> lit[2];
    juce::Image vignette;
    /** The picture without a trail (the vignette over the background), and its colours. */
    juce::Image rest;
    juce::Colour restBackground, vignetteColour;
    /** What paint shows. */
    juce::Image picture;
    /** The picture at the pixel density of the scaled context it was last shown in, and the part
        of the picture (component pixels) composed since it was brought up to date. */
    PixelScaledImage shown;
    juce::Rectangle<int> shownStale;
    juce::Random* random = &juce::Random::getSystemRandom();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CircleScope)
};

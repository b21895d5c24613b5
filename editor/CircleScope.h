#pragma once

#include <JuceHeader.h>

#include "editor/ScopeTrace.h"
#include "ui/SyncRepaintComponent.h"

class QuenvarProcessor;

/** The product panel's animated background: the product's output, drawn as a spinning curve
    (each sample at the radius of its value), over a feedback trail of the earlier frames that
    rotates and zooms about a wandering centre. Its colour, decay, zoom and rotation wander
    freely while the transport is stopped and only on the first beat of each bar while it plays.
    Message thread; the output strip's scope queue is filled by the audio thread. */
class CircleScope : public SyncRepaintComponent
{
public:
    explicit CircleScope (QuenvarProcessor* processor);
    ~CircleScope() override;

    /** The frame last made: the trail's picture and the vignette over it (on the editor's
        background while opaque). */
    void paint (juce::Graphics& g) override;

    /** Makes one frame (advanceFrame) and draws it into `g` as paint does. */
    void drawFrame (juce::Graphics& g);

    /** One frame of the scope: the wandering, the newest samples, the trail. Returns the area of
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
    /** Makes the next frame and repaints only what it changed: everything over the scope is
        drawn again wherever the scope repaints, and the trail usually covers a small part of it. */
    void frameDue() override;

private:
    /** Component pixels that show the image pixels of `area`. */
    [[nodiscard]] juce::Rectangle<int> toComponentArea (juce::Rectangle<int> area, const juce::Image& image) const;
    void drawImageArea (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area);
    void drawVignette (juce::Graphics& g);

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
    juce::Colour vignetteColour;
    juce::Random* random = &juce::Random::getSystemRandom();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CircleScope)
};

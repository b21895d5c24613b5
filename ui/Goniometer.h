#pragma once

#include <JuceHeader.h>

#include "dsp/LockFreeQueue.h"
#include "ui/XY_Graph.h"

/** Stereo scope: plots the samples of a left and a right queue against each other, over a
    rotating, zooming feedback trail of the earlier frames, coloured by level. It binds no
    parameters of its own (an owner may bind two, which makes it a pad as well). Its view drifts
    on the first beat of every bar of the shared transport. Message thread; the queues are filled
    by an audio thread. */
class Goniometer : public XY_Graph
{
public:
    /** A scope on two queues (either may be null: then it draws nothing). */
    Goniometer (LockFreeQueue::Ptr left, LockFreeQueue::Ptr right);
    ~Goniometer() override;

    /** Moves the queues' ready samples into a new frame (nothing below 20 ready). */
    void drawGraph() override;

    void paint (juce::Graphics& g) override;

    /** The source of the view's drift (the system's random generator until replaced; not
        owned, it must outlive the scope). */
    void setRandom (juce::Random& source) noexcept { random = &source; }

    [[nodiscard]] float getZoom() const noexcept { return zoom; }
    [[nodiscard]] float getRotation() const noexcept { return rotation; }
    [[nodiscard]] float getFeedback() const noexcept { return feedback; }
    [[nodiscard]] float getAverageLevel() const noexcept { return averageLevel; }

protected:
    [[nodiscard]] bool wantsImagesFor (int w, int h) const override { return w >= 100 && h >= 100; }
    /** Its points and feedback are image pixels: a scaled editor stretches them as drawn. */
    [[nodiscard]] bool keepsImagesAtDisplayDensity() const override { return false; }

private:
    LockFreeQueue::Ptr leftQueue, rightQueue;
    juce::Array<float> leftSamples, rightSamples;
    float averageLevel = 0.0f;
    float zoom = 1.05f;
    float rotation = 0.0f;
    float feedback = 0.75f;
    juce::Random* random = &juce::Random::getSystemRandom();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Goniometer)
};

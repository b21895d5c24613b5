#pragma once

#include <juce_dsp/juce_dsp.h>

#include "dsp/filters/FilterMath.h"
#include "dsp/filters/FilterMode.h"
#include "dsp/filters/FilterParamDescriptor.h"

#include <array>

/** One creative filter design ("topology") for one channel. The stereo engine holds one
    instance per channel and a third for the response display.

    Life cycle: construct (controls at their defaults, the instance passes or silences its input
    as its class says until the first setParameters), prepare, then setParameters / processSample.
    Every operation runs on the thread that drives the instance; processSample, setParameters,
    the update functions and setFilterMode never allocate. */
class FilterTopology
{
public:
    FilterTopology();
    virtual ~FilterTopology() = default;

    /** Stores the sample rate and what derives from it, then clears the signal state. May
        allocate (delay lines); never on the audio thread. */
    virtual void prepare (const juce::dsp::ProcessSpec& spec) = 0;

    /** Clears the signal state (integrators, delay lines, envelopes), not the controls. */
    virtual void reset() noexcept = 0;

    /** One sample of one channel. Never returns a non-finite value. */
    virtual float processSample (float x) noexcept = 0;

    /** The four controls: the cutoff in Hz, then the second, third and fourth control in the
        units of the topology's descriptors (mainParams outside the shelving modes 5, 6, 7 and
        11, shelfParams in them). */
    virtual void setParameters (float newCutoff, float second, float third, float fourth) noexcept = 0;

    /** Recomputes the per-sample coefficients from the stored controls. */
    virtual void updateCoefficients() noexcept = 0;

    /** Recomputes the slower layout of a cascade (stage count, per-stage gains). */
    virtual void updateCascade() noexcept {}

    /** Makes the next setParameters also run the cascade update. */
    virtual void requestFullUpdate() noexcept {}

    /** Linear magnitude of the present response at hz for the given sample rate (1 for a rate
        of 0 or less). Reads only the stored controls and coefficients. */
    [[nodiscard]] virtual float getMagnitudeForFrequency (float hz, float sampleRate) const noexcept = 0;

    /** Retunes a pitched topology (the combs); others ignore it. */
    virtual void setTargetPitch (float /*hz*/) noexcept {}

    /** Stores the response mode (any int; see FilterMode) and updates what depends on it. */
    virtual void setFilterMode (int newMode) noexcept
    {
        mode = newMode;
        updateCoefficients();
    }

    /** True for the topologies whose third control morphs the response. */
    [[nodiscard]] virtual bool supportsMorph() const noexcept { return false; }

    void setFilterMode (FilterMode m) noexcept { setFilterMode ((int) m); }
    [[nodiscard]] int getFilterMode() const noexcept { return mode; }

    /** 0 for a left (or display) instance, 1 for a right one; topologies with a stereo spread
        offset their cutoff by it. Takes effect at the next cascade update. */
    void setStereoSide (float side) noexcept { stereoSide = side; }

    /** The four controls limited to the legal ranges of the present mode's descriptors (a NaN
        takes the control's default). What the engine hands to setParameters. */
    [[nodiscard]] std::array<float, 4> limitToDescriptors (const std::array<float, 4>& controls) const noexcept;

    /** Descriptors of the four controls outside and inside the shelving modes. */
    [[nodiscard]] const std::array<FilterParamDescriptor, 4>& getMainParams() const noexcept { return mainParams; }
    [[nodiscard]] const std::array<FilterParamDescriptor, 4>& getShelfParams() const noexcept { return shelfParams; }

protected:
    /** Sets the mode-mix weights to 0. */
    void clearWeights() noexcept;

    /** Fills the mode-mix weights with the state-variable family's table (modes 0, 1, 8 and
        above 11 low-pass, 9 half input plus half band, 10 notch, 11 all three shelves). */
    void setStateVariableWeights (int m) noexcept;

    /** The complex response of one two-pole stage mixed by the mode weights, at the normalised
        frequency r (warped frequency / stage gain), with damping R (the stage's k is 2R), shelf
        gain G, and the band output scaled by bandScale (2R for the unity-peak band). */
    [[nodiscard]] filtermath::Complex mixedStage (double r, double R, double G, double bandScale) const noexcept;

    int mode = 1;
    std::array<float, 8> stageG {};
    std::array<float, 8> stageDamping { 0.707f };
    std::array<float, 8> stageGain { 1.0f };

    // A two-pole stage's result is wDry x + (wLow + wLowShelf (G - 1)) low
    // + (wBand + wBandShelf (G - 1)) band + (wHigh + wHighShelf (G - 1)) high, G its shelf gain.
    double wDry = 0.0, wLow = 0.0, wBand = 0.0, wHigh = 0.0;
    double wLowShelf = 0.0, wBandShelf = 0.0, wHighShelf = 0.0;

    std::array<FilterParamDescriptor, 4> mainParams;
    std::array<FilterParamDescriptor, 4> shelfParams;
    float stereoSide = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterTopology)
};

#pragma once

#include "dsp/filters/FilterTopology.h"

/** A cascade of up to eight state-variable sections (single precision) with Butterworth-spaced
    damping, a continuous section count, the resonance shared out over the sections, per-section
    shelving and a morph control that blends the response continuously in modes 9 (low, band,
    high), 10 (high, notch, low) and 11 (low shelf, peak, high shelf).

    Controls: cutoff Hz; second: resonance 0.01 .. 10 (boost in dB in modes 5, 6, 7, 11);
    third: morph 0 .. 100 % (in the shelving modes it also lowers the sections' damping);
    fourth: slope 12 .. 96 dB per octave. The section layout follows every 64th setParameters
    call, or the next one after requestFullUpdate or a mode change. */
class MorphFilter final : public FilterTopology
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float x) noexcept override;
    void setParameters (float newCutoff, float second, float third, float fourth) noexcept override;
    void updateCoefficients() noexcept override;
    void updateCascade() noexcept override;
    void requestFullUpdate() noexcept override { updateCounter = 0; }
    [[nodiscard]] float getMagnitudeForFrequency (float hz, float rate) const noexcept override;
    void setFilterMode (int newMode) noexcept override;
    [[nodiscard]] bool supportsMorph() const noexcept override { return true; }

    [[nodiscard]] int getActiveSections() const noexcept { return activeSections; }
    [[nodiscard]] float getSectionDamping (int k) const noexcept { return sectionDampingR[(size_t) juce::jlimit (0, 7, k)]; }

private:
    void fillWeights() noexcept;

    int updateCounter = 0;
    int updateInterval = 64;
    std::array<float, 8> sectionQ { 0.707f };
    std::array<float, 8> sectionBandWeight {};
    float inverseSectionCount = 1.0f;
    int activeSections = 1;
    float sampleRateF = 44100.0f;
    float inverseSampleRate = 1.0f / 44100.0f;
    float maxCutoff = 21609.0f;
    std::array<float, 8> s1 {}, s2 {};
    float cutoff = 1000.0f;
    float resonance = 0.707f;
    float sectionCount = 1.0f;
    float morph = 0.0f;
    float boost = 0.0f;
    float layoutDry = 0.0f; // the dry weight the layout was built with
    std::array<float, 8> sectionBlend {}, sectionG {}, sectionShelfGain { 1.0f }, sectionDampingR {},
        sectionDampingSum {}, sectionNorm { 1.0f }, sectionLowWeight {}, sectionBandWeight2R {},
        sectionHighWeight {};
};

/*
 * Holds the control descriptions and the output mix that the filter topologies share. The mode
 * picks the descriptor set that limitToDescriptors clamps controls against. It also picks the
 * weights that setStateVariableWeights puts on the dry signal and on a two-pole stage's low, band
 * and high outputs. mixedStage folds those weights into one complex response, so the weights must
 * be set for the current mode before it is called.
 */
#include "dsp/filters/FilterTopology.h"

FilterTopology::FilterTopology()
{
    // Non-shelving modes use cutoff, resonance, drive and slope; centres 2000 and 2 skew cutoff
    // and resonance, and -1 marks drive and slope as linear.
    mainParams = { { { "Cutoff", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz",
                       "Cutoff Frequency\nDetermines the center frequency of the filter. Lower values sound darker, higher values brighter." },
                     { "Res", 0.01f, 10.0f, 0.707f, 2.0f, "",
                       "Resonance\nEmphasizes frequencies around the cutoff. Higher values create a more pronounced peak that can self-oscillate." },
                     { "Drive", 0.0f, 100.0f, 0.0f, -1.0f, "%",
                       "Drive\nAdds saturation and harmonic distortion to the filter output. Higher values increase warmth and grit." },
                     { "Slope", 12.0f, 96.0f, 12.0f, -1.0f, "dB",
                       "Slope\nControls the steepness of the filter roll-off. Higher values provide sharper attenuation beyond the cutoff frequency." } } };
    // Shelving modes swap resonance and drive for a boost in dB centred on 0 and a shape
    // percentage.
    shelfParams = { { { "Cutoff", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz",
                        "Cutoff Frequency\nDetermines the center frequency of the shelving filter." },
                      { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB",
                        "Boost/Cut\nShelving boost or cut at the cutoff frequency. Positive values amplify, negative values attenuate." },
                      { "Shape", 0.0f, 100.0f, 0.0f, -1.0f, "%",
                        "Shape\nAdjusts the contour of the shelving curve. Higher values create a steeper transition around the cutoff." },
                      { "Slope", 12.0f, 96.0f, 12.0f, -1.0f, "dB",
                        "Slope\nControls the steepness of the shelving filter roll-off." } } };
}

std::array<float, 4> FilterTopology::limitToDescriptors (const std::array<float, 4>& controls) const noexcept
{
    const auto& d = filtermath::isShelvingMode (mode) ? shelfParams : mainParams;
    std::array<float, 4> limited;
    for (size_t i = 0; i < 4; ++i)
        limited[i] = std::isnan (controls[i]) ? d[i].defaultValue : juce::jlimit (d[i].min, d[i].max, controls[i]);
    return limited;
}

void FilterTopology::clearWeights() noexcept
{
    wDry = wLow = wBand = wHigh = wLowShelf = wBandShelf = wHighShelf = 0.0;
}

void FilterTopology::setStateVariableWeights (int m) noexcept
{
    clearWeights();
    // Every weight is cleared first, so only the chosen outputs sound. Shelf weights are scaled by
    // G - 1 in mixedStage, so mode 5 gives 1 + (G - 1) low: G at DC and 1 far above the cutoff.
    switch (m)
    {
        case 2: wHigh = 1.0; break;
        case 3: wBand = 1.0; break;
        // Low plus high is (1 - r^2) / den, which is zero at r = 1, so this pair notches at the
        // stage frequency.
        case 4:
        case 10:
            wLow = 1.0;
            wHigh = 1.0;
            break;
        case 5:
            wDry = 1.0;
            wLowShelf = 1.0;
            break;
        case 6:
            wDry = 1.0;
            wHighShelf = 1.0;
            break;
        case 7:
            wDry = 1.0;
            wBandShelf = 1.0;
            break;
        // Mode 9 takes the band output fully and half of each of low and high.
        case 9:
            wLow = 0.5;
            wBand = 1.0;
            wHigh = 0.5;
            break;
        case 11:
            wDry = 1.0;
            wLowShelf = 1.0;
            wBandShelf = 1.0;
            wHighShelf = 1.0;
            break;
        // Modes 0, 1, 8 and any unlisted value run as low-pass.
        default: wLow = 1.0; break;
    }
}

filtermath::Complex FilterTopology::mixedStage (double r, double R, double G, double bandScale) const noexcept
{
    // The damping k is 2 R, so R is half of 1 / Q.
    const auto s = filtermath::stageResponse (r, 2.0 * R);
    // At r = 1 the band output is 1 / (2 R), so mode 7 peaks at 1 + (G - 1) bandScale / (2 R).
    // When bandScale equals 2 R, low plus scaled band plus high sums to 1, and mode 11 becomes a
    // flat gain G.
    return wDry + (wLow + wLowShelf * (G - 1.0)) * s.low
           + (wBand + wBandShelf * (G - 1.0)) * bandScale * s.band
           + (wHigh + wHighShelf * (G - 1.0)) * s.high;
}

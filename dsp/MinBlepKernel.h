#pragma once

#include <JuceHeader.h>

#include <vector>

/** Builds one band-limited step residual: a minimum-phase band-limited step, 1 at its start and
    falling towards 0, resampled to a chosen cut-off (lower cut-offs give longer curves).

    Every kernel of the module starts from the same master step of 161 points, built once by the
    first kernel constructed (thread-safe) and never rebuilt, so kernels with equal settings
    always yield identical points. Plain value type; any thread. */
class MinBlepKernel
{
public:
    /** Factor 8, 10 zero crossings, cut-off 0.5; the points are a copy of the master step. */
    MinBlepKernel();

    /** Sets the cut-off (fraction of the master step's band; below 0.001 becomes 0.001, above 1
        becomes 1, a non-finite value becomes 1) and resamples the points to it. */
    void setCutoff (float newCutoff);

    /** Resamples the master step to int (masterLength / (cutoff x 0.5 x factor)) points (at
        least 1) by linear interpolation. */
    void resample();

    /** Oversampling factor used by the resampling (8 after construction). */
    float factor = 8.0f;
    /** Zero crossings of the windowed sinc each side (10 after construction). */
    int zeroCrossings = 10;

    [[nodiscard]] float getCutoff() const noexcept { return cutoff; }
    [[nodiscard]] int getNumPoints() const noexcept { return points.getNumSamples(); }
    /** The kernel's current points (getNumPoints() of them). */
    [[nodiscard]] const float* getPoints() const noexcept { return points.getReadPointer (0); }

    /** The module's master step (161 points, starting at exactly 1), built on first use. */
    [[nodiscard]] static const std::vector<float>& getMasterStep();

    /** Direct discrete Fourier transform of n complex values, in place, O(n^2). */
    static void dft (int n, std::vector<double>& re, std::vector<double>& im);
    /** Direct inverse transform divided by n, in place. */
    static void inverseDft (int n, std::vector<double>& re, std::vector<double>& im);
    /** Real cepstrum of n real values: inverse transform of the log magnitude spectrum. */
    [[nodiscard]] static std::vector<double> realCepstrum (int n, const std::vector<double>& values);
    /** Minimum-phase impulse of a folded cepstrum of n values. */
    [[nodiscard]] static std::vector<double> minimumPhase (int n, const std::vector<double>& folded);

private:
    [[nodiscard]] static std::vector<float> buildMasterStep (float factor, int zeroCrossings);

    float cutoff = 0.5f;
    juce::AudioBuffer<float> points;

    JUCE_LEAK_DETECTOR (MinBlepKernel)
};

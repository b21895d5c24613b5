// Sound check between two builds of the product: renders the same input through every
// configuration, and compares two sets of renders.
//
//   quenvar_sound_check render DIR [PART]   writes one raw file per case into DIR (only the cases
//                                           whose names contain PART, when given)
//   quenvar_sound_check compare DIR_A DIR_B prints, per case, how far B's output is from A's
//
// Cases named "exact" (stereo width 0, so nothing random is involved) compare sample by sample:
// the RMS of the difference relative to the RMS of A's output, in dB. Cases named "spectral"
// (the widener at other widths turns each bin by a random angle drawn per instance) compare the
// left channel sample by sample (it keeps every phase) and the magnitude spectra of both
// channels per octave band from 250 Hz, averaged over a 20-second render of noise: the largest
// band difference in dB.
// Cases named "exact_widener_core" run the widener's spectral core alone with a fixed seed for
// its random angles, so that two builds can be compared sample by sample at any width.
// The first half second (fade-in, widener latency) is left out of every comparison.
#include "bench/ProductRig.h"

#include "dsp/SpectralWidener.h"
#include "dsp/WindowedFft.h"

#include <JuceHeader.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
using quenvar::bench::Configuration;

struct Case
{
    Configuration configuration;
    double rate;
    int block;
    float width; // host-normalised; 0 gives an exact case
};

constexpr double renderSeconds = 6.0;
constexpr double spectralSeconds = 20.0;
constexpr double skippedSeconds = 0.5;

juce::String caseName (const Case& c)
{
    auto name = juce::String (quenvar::bench::configurationName (c.configuration)).replaceCharacter (' ', '_').removeCharacters ("+");
    return (c.width == 0.0f ? "exact_" : "spectral_") + name + "_" + juce::String ((int) c.rate) + "_"
           + juce::String (c.block) + "_w" + juce::String (c.width, 2);
}

std::vector<Case> cases()
{
    std::vector<Case> list;
    const struct
    {
        double rate;
        int block;
    } settings[] = { { 48000.0, 512 }, { 44100.0, 64 }, { 96000.0, 2048 } };
    for (const auto& s : settings)
    {
        for (int k = 0; k < (int) Configuration::numConfigurations; ++k)
            list.push_back ({ (Configuration) k, s.rate, s.block, 0.0f });

        for (auto k : { Configuration::widener, Configuration::allOn })
            list.push_back ({ k, s.rate, s.block, 0.5f });
    }
    list.push_back ({ Configuration::allOn, 48000.0, 512, 1.0f });
    return list;
}

/** The widener's spectral core alone, with a fixed seed for its random phases, so that two
    builds turn every bin alike and compare sample by sample at any width. */
struct CoreCase
{
    float width, minHz, maxHz;
    double rate;
    int block;
};

const CoreCase coreCases[] = {
    { 0.5f, 200.0f, 8000.0f, 96000.0, 1024 },
    { 1.0f, 20.0f, 20000.0f, 96000.0, 1024 },
    { 1.0f, 20.0f, 20000.0f, 88200.0, 128 },
    { 0.3f, 20.0f, 20000.0f, 192000.0, 4096 },
};

juce::String coreCaseName (const CoreCase& c)
{
    return "exact_widener_core_" + juce::String ((int) c.rate) + "_" + juce::String (c.block) + "_w"
           + juce::String (c.width, 2) + "_" + juce::String ((int) c.minHz) + "-" + juce::String ((int) c.maxHz);
}

void renderCore (const juce::File& dir)
{
    for (const auto& c : coreCases)
    {
        WindowedFft fft;
        fft.setSize (SpectralWidener::frameSizeForBlock (c.block));
        SpectralWidener widener (fft, 17);
        widener.prepare ({ c.rate, (juce::uint32) c.block, 2 });
        SpectralWidener::Settings settings;
        settings.width = c.width;
        settings.minHz = c.minHz;
        settings.maxHz = c.maxHz;

        auto audio = quenvar::bench::makeSource (c.rate, renderSeconds);
        const auto length = audio.getNumSamples();
        for (int start = 0; start + c.block <= length; start += c.block)
            widener.process (audio.getWritePointer (0, start), audio.getWritePointer (1, start), c.block, settings);

        auto file = dir.getChildFile (coreCaseName (c) + ".f32");
        file.deleteFile();
        juce::FileOutputStream out (file);
        for (int ch = 0; ch < 2; ++ch)
            out.write (audio.getReadPointer (ch), sizeof (float) * (size_t) length);
    }
}

int render (const juce::File& dir, const juce::String& only)
{
    dir.createDirectory();
    if (only.isEmpty())
        renderCore (dir);
    for (const auto& c : cases())
    {
        if (only.isNotEmpty() && ! caseName (c).contains (only))
            continue;
        auto product = quenvar::bench::makeProduct (c.configuration, c.rate, c.block, c.width);
        // The spectral cases play noise alone for long enough that its band powers are steady,
        // below the output limiter (which would tie the left channel to the random right one).
        const auto spectral = c.width != 0.0f;
        const auto source = quenvar::bench::makeSource (c.rate, spectral ? spectralSeconds : renderSeconds, spectral);
        const auto length = source.getNumSamples();
        juce::AudioBuffer<float> output (2, length);
        output.clear(); // a last partial block stays silent
        juce::AudioBuffer<float> buffer (2, c.block);
        juce::MidiBuffer midi;

        for (int start = 0; start + c.block <= length; start += c.block)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, source, ch, start, c.block);
            product->processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, start, buffer, ch, 0, c.block);
        }

        auto file = dir.getChildFile (caseName (c) + ".f32");
        file.deleteFile();
        juce::FileOutputStream out (file);
        for (int ch = 0; ch < 2; ++ch)
            out.write (output.getReadPointer (ch), sizeof (float) * (size_t) length);
        quenvar::bench::destroyProduct (product);
    }
    return 0;
}

std::vector<float> readChannel (const juce::File& file, int channel)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    const auto length = data.getSize() / sizeof (float) / 2;
    std::vector<float> x (length);
    std::memcpy (x.data(), static_cast<const float*> (data.getData()) + (size_t) channel * length, length * sizeof (float));
    return x;
}

/** RMS of (b - a) relative to the RMS of a, in dB, from sample `from` on. */
double differenceDb (const std::vector<float>& a, const std::vector<float>& b, size_t from)
{
    double diff = 0.0, ref = 0.0;
    for (size_t i = from; i < std::min (a.size(), b.size()); ++i)
    {
        diff += ((double) b[i] - a[i]) * ((double) b[i] - a[i]);
        ref += (double) a[i] * a[i];
    }
    if (diff == 0.0)
        return -999.0;
    return 10.0 * std::log10 (diff / std::max (ref, 1.0e-30));
}

/** Average power per octave band (from 250 Hz up to 0.9 x Nyquist), Hann frames of 4096. */
std::vector<double> bandPowers (const std::vector<float>& x, size_t from, double rate)
{
    constexpr int order = 12, n = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> frame (2 * n);
    std::vector<double> binPower (n / 2 + 1, 0.0);

    for (size_t start = from; start + n <= x.size(); start += n / 2)
    {
        for (int i = 0; i < n; ++i)
            frame[(size_t) i] = x[start + (size_t) i] * 0.5f * (1.0f - std::cos (2.0f * juce::MathConstants<float>::pi * (float) i / n));
        std::fill (frame.begin() + n, frame.end(), 0.0f);
        fft.performFrequencyOnlyForwardTransform (frame.data(), true);
        for (int k = 0; k <= n / 2; ++k)
            binPower[(size_t) k] += (double) frame[(size_t) k] * frame[(size_t) k];
    }

    std::vector<double> bands;
    for (double low = 250.0; low * 2.0 < rate * 0.45; low *= 2.0)
    {
        const auto high = low * 2.0;
        double sum = 0.0;
        for (int k = (int) std::ceil (low * n / rate); k < (int) std::ceil (high * n / rate) && k <= n / 2; ++k)
            sum += binPower[(size_t) k];
        bands.push_back (sum);
    }
    return bands;
}

double largestBandDifferenceDb (const std::vector<float>& a, const std::vector<float>& b, size_t from, double rate)
{
    const auto pa = bandPowers (a, from, rate), pb = bandPowers (b, from, rate);
    double worst = 0.0;
    for (size_t i = 0; i < std::min (pa.size(), pb.size()); ++i)
        if (pa[i] > 0.0 && pb[i] > 0.0)
            worst = std::max (worst, std::abs (10.0 * std::log10 (pb[i] / pa[i])));
    return worst;
}

int compare (const juce::File& dirA, const juce::File& dirB)
{
    std::printf ("%-48s %10s %10s %15s %15s\n", "case", "L diff dB", "R diff dB", "L bands max dB", "R bands max dB");
    for (const auto& c : coreCases)
    {
        const auto name = coreCaseName (c);
        const auto fa = dirA.getChildFile (name + ".f32"), fb = dirB.getChildFile (name + ".f32");
        if (! fa.existsAsFile() || ! fb.existsAsFile())
        {
            std::printf ("%-48s missing\n", name.toRawUTF8());
            continue;
        }
        const auto from = (size_t) (c.rate * skippedSeconds);
        std::printf ("%-48s %10.1f %10.1f\n", name.toRawUTF8(), differenceDb (readChannel (fa, 0), readChannel (fb, 0), from),
                     differenceDb (readChannel (fa, 1), readChannel (fb, 1), from));
    }

    for (const auto& c : cases())
    {
        const auto name = caseName (c);
        const auto fa = dirA.getChildFile (name + ".f32"), fb = dirB.getChildFile (name + ".f32");
        if (! fa.existsAsFile() || ! fb.existsAsFile())
        {
            std::printf ("%-48s missing\n", name.toRawUTF8());
            continue;
        }

        const auto from = (size_t) (c.rate * skippedSeconds);
        const auto al = readChannel (fa, 0), bl = readChannel (fb, 0);
        const auto ar = readChannel (fa, 1), br = readChannel (fb, 1);
        const auto dl = differenceDb (al, bl, from), dr = differenceDb (ar, br, from);
        if (c.width == 0.0f)
            std::printf ("%-48s %10.1f %10.1f\n", name.toRawUTF8(), dl, dr);
        else
            std::printf ("%-48s %10.1f %10s %15.3f %15.3f\n", name.toRawUTF8(), dl, "(random)",
                         largestBandDifferenceDb (al, bl, from, c.rate), largestBandDifferenceDb (ar, br, from, c.rate));
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::StringArray args (argv + 1, argc - 1);
    if ((args.size() == 2 || args.size() == 3) && args[0] == "render")
    {
        quenvar::bench::initialiseForProduct();
        return render (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]), args[2]);
    }
    if (args.size() == 3 && args[0] == "compare")
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        return compare (cwd.getChildFile (args[1]), cwd.getChildFile (args[2]));
    }

    std::fprintf (stderr, "usage: %s render DIR [CASE_SUBSTRING] | compare DIR_A DIR_B\n", argv[0]);
    return 2;
}

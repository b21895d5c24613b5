#pragma once

#include <JuceHeader.h>

#include <memory>

namespace quenvar::bench
{
/** The product configurations that the processing benchmark and the sound check play. */
enum class Configuration : int
{
    ringModulator = 0, ///< the carrier alone (flanger, chorus and widener off)
    flanger,           ///< ring modulator and flanger
    chorus,            ///< ring modulator and chorus
    widener,           ///< ring modulator and stereo widener
    allOn,             ///< ring modulator, flanger, chorus and widener
    allOnModulated,    ///< all on, with four LFOs and an envelope follower linked to controls
    numConfigurations
};

/** Short label of a configuration ("ring modulator", "all on", ...). */
const char* configurationName (Configuration configuration);

/** Keeps JUCE initialised for the whole process (the product's shared objects then live across
    benchmark runs) and, on first use, lets the wavetable renderer publish the sine table that
    the carrier and the LFOs play, so every run plays the same table a user hears. Call it on the
    main thread before building a product. */
void initialiseForProduct();

/** The product from the plug-in factory, set up as a configuration, prepared at sampleRate for
    host blocks of blockSize, stereo. Stereo width is set when width >= 0 (host-normalised
    0 .. 1). */
std::unique_ptr<juce::AudioProcessor> makeProduct (Configuration configuration, double sampleRate, int blockSize,
                                                   float width = -1.0f);

/** Releases a product's resources and destroys it. */
void destroyProduct (std::unique_ptr<juce::AudioProcessor>& product);

/** A stereo buffer of seconds of deterministic noise (amplitude 0.3) mixed with a few sines, the
    source that both tools play; with noiseOnly, noise alone at a level that never reaches the
    output limiter. */
juce::AudioBuffer<float> makeSource (double sampleRate, double seconds, bool noiseOnly = false);
} // namespace quenvar::bench

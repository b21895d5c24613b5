#pragma once

#include <JuceHeader.h>

#include <memory>

/** Opens audio files that may be damaged or hostile (downloads, packs, scanned folders) with the
    framework's readers. Its WAV reader takes the sizes of the metadata chunks unchecked: an
    80-byte file whose "smpl" chunk claims 16 MB made it allocate 1.2 GB and spend over a minute
    filling its metadata (a 2 GB claim would take all memory for hours), and chunks that claim
    more than the file holds make it step through gigabytes of nothing. So the chunks of a RIFF
    or RF64 file are walked first: each one but the sound data must fit in the file, and the
    chunks whose every few bytes become several metadata entries ("smpl", "cue ") must be small.
    Any thread except the audio thread. */
class SafeAudioFileReader
{
public:
    /** Largest "smpl" or "cue " chunk accepted (bytes): some 2700 loops or cue points. */
    static constexpr juce::uint32 maxCountedChunkBytes = 64 * 1024;

    /** Most chunks walked in one file. */
    static constexpr int maxChunks = 4096;

    /** A reader for the file from the formats; null when it is not a regular file, when its
        chunks fail the checks above or when no format opens it. */
    [[nodiscard]] static std::unique_ptr<juce::AudioFormatReader> open (juce::AudioFormatManager& formats, const juce::File& file);

    /** True unless the file is a RIFF or RF64 file whose chunks fail the checks above (other
        files are left to their readers). */
    [[nodiscard]] static bool hasSafeChunks (const juce::File& file);

private:
    SafeAudioFileReader() = delete;
};

#include "engine/SafeAudioFileReader.h"

#include "engine/LocalFiles.h"

bool SafeAudioFileReader::hasSafeChunks (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    char head[12] {};
    if (in.read (head, 12) != 12)
        return true; // too short to be read as RIFF by anyone
    const juce::String kind (head, 4);
    if ((kind != "RIFF" && kind != "RF64") || juce::String (head + 8, 4) != "WAVE")
        return true;

    const auto total = in.getTotalLength();
    for (int n = 0; n < maxChunks; ++n)
    {
        const auto position = in.getPosition();
        if (total - position < 8)
            return true; // the end, or padding too short for a chunk

        char id[4] {};
        in.read (id, 4);
        const auto length = (juce::uint32) in.readInt();
        const juce::String type (id, 4);

        // The sound data may run past the end of a cut recording; the reader stops at the end.
        if (type == "data")
            return true;

        const auto left = total - position - 8;
        if ((juce::int64) length > left)
            return false;
        if ((type == "smpl" || type == "cue ") && length > maxCountedChunkBytes)
            return false;

        if (! in.setPosition (position + 8 + length + (length & 1)))
            return false;
    }
    return false;
}

std::unique_ptr<juce::AudioFormatReader> SafeAudioFileReader::open (juce::AudioFormatManager& formats, const juce::File& file)
{
    // Opening a FIFO or a device would hold the caller for good.
    if (! isRegularFile (file) || ! hasSafeChunks (file))
        return nullptr;
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

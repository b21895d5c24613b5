#pragma once

#include <JuceHeader.h>

/** Progressive JPEG fixtures: a soft ramp written in the usual progressive scans, then its last
    scan repeated. Every scan is a pass over the picture's coefficients, so a file of a few
    kilobytes can ask for thousands of passes. Also the same picture in one scan, and JPEGs padded
    with markers before their end. */
namespace scanheavyjpeg
{
/** A width x height progressive JPEG whose last scan appears `extraScans` more times. */
[[nodiscard]] juce::MemoryBlock make (int width, int height, int extraScans);

/** A width x height baseline (one scan) JPEG of the same picture. */
[[nodiscard]] juce::MemoryBlock makeBaseline (int width, int height);

/** Where withMarkers puts its markers. */
enum class Place
{
    beforeTheLastScan, ///< before the start-of-scan marker of the last scan
    beforeTheEnd       ///< between the last scan and the end-of-image marker
};

/** The JPEG with `markerBytes` bytes of restart markers (outside any scan, so each is read as a
    marker of its own) at that place: a reader that reads on past them goes through each. */
[[nodiscard]] juce::MemoryBlock withMarkers (const juce::MemoryBlock& jpeg, size_t markerBytes, Place place);

/** The number of scans (start-of-scan markers) in JPEG data. */
[[nodiscard]] int countScans (const juce::MemoryBlock& jpeg);
} // namespace scanheavyjpeg

#pragma once

#include <JuceHeader.h>

/** Progressive JPEG fixtures: a flat grey picture written in the usual progressive scans, then
    its last scan repeated. Every scan is a pass over the picture's coefficients, so a file of a
    few kilobytes can ask for thousands of passes. */
namespace scanheavyjpeg
{
/** A width x height progressive JPEG whose last scan appears `extraScans` more times. */
[[nodiscard]] juce::MemoryBlock make (int width, int height, int extraScans);

/** The number of scans (start-of-scan markers) in JPEG data. */
[[nodiscard]] int countScans (const juce::MemoryBlock& jpeg);
} // namespace scanheavyjpeg

#pragma once

#include <JuceHeader.h>

#include <utility>
#include <vector>

namespace quenvar::test
{
/** Writes a zip archive of (entry name, content) pairs; names starting with "link" are marked as
    symbolic links in the central directory, as a Unix zip tool stores them (the content is the
    link's target). Returns true when the file was written. */
bool writeArchive (const juce::File& file, const std::vector<std::pair<juce::String, juce::String>>& entries);
} // namespace quenvar::test

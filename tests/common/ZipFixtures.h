#pragma once

// Zip archives built for tests, and the byte patches that make them lie about names, sizes and
// entry kinds as damaged or hostile archives do.
#include <JuceHeader.h>

#include <functional>
#include <utility>
#include <vector>

namespace quenvar::test
{
/** One entry of a fixture archive: its name, content and deflate level (0 stores it). */
struct FixtureEntry
{
    juce::String name;
    juce::MemoryBlock content;
    int level = 0;
};

/** An entry holding the text as UTF-8, stored. */
[[nodiscard]] FixtureEntry textEntry (const juce::String& name, const juce::String& text);

/** An entry of `size` zero bytes, deflated: a few kilobytes in the archive. */
[[nodiscard]] FixtureEntry zerosEntry (const juce::String& name, size_t size);

/** The bytes of a zip archive of the entries (empty when it could not be built). */
[[nodiscard]] juce::MemoryBlock buildArchive (const std::vector<FixtureEntry>& entries);

/** Visits the header and name bytes of every local header and central directory entry. */
void forEachHeader (juce::MemoryBlock& data, const std::function<void (juce::uint8* header, bool central, juce::uint8* name, int nameLength)>& visit);

/** Replaces one byte value by another in every stored name (both copies of each name). */
void replaceInNames (juce::MemoryBlock& data, juce::uint8 from, juce::uint8 to);

/** Makes the archive declare another uncompressed size for the entry of that name. */
void declareSize (juce::MemoryBlock& data, const juce::String& entryName, juce::uint32 size);

/** Marks entries whose names start with "link" as symbolic links in the central directory, as
    a Unix zip tool stores them (their content being the link's target). */
void markLinks (juce::MemoryBlock& data);

/** Writes a zip archive of (entry name, content) pairs, stored, with markLinks applied. Returns
    true when the file was written. */
bool writeArchive (const juce::File& file, const std::vector<std::pair<juce::String, juce::String>>& entries);
} // namespace quenvar::test

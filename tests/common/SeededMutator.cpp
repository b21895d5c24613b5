/*
 * Applies a random number of edits, drawn from a seeded juce::Random, to a byte copy of the input
 * and returns the copy. Each round picks one kind of edit. With Shifts::none only the first three
 * kinds run, and they never change the length. The snippet kind can be drawn only when snippets
 * are given. Each kind that needs bytes does nothing on too short an input, so empty input can
 * still grow through inserts.
 */
#include "tests/common/SeededMutator.h"

#include <vector>

juce::MemoryBlock SeededMutator::mutate (const juce::MemoryBlock& input, const juce::StringArray& snippets, Shifts shifts, int maxChanges)
{
    static constexpr juce::uint8 edgeBytes[] = { 0x00, 0x01, 0x7f, 0x80, 0xff, 0xe9, 0xc3, '.', '/', '\\', '<', '>', '&', ';', '"', '\'', ':' };
    static constexpr juce::uint32 edgeWords[] = { 0, 1, 0x7f, 0xff, 0xffff, 0x7fffffff, 0x80000000u, 0xffffffffu, 0xfffe, 100, 1u << 20 };

    std::vector<juce::uint8> bytes (static_cast<const juce::uint8*> (input.getData()),
                                    static_cast<const juce::uint8*> (input.getData()) + input.getSize());
    // Picks a random index below the current size; on empty bytes it gives 0, which is only valid
    // as an insert position.
    const auto place = [&] { return bytes.empty() ? (size_t) 0 : (size_t) random.nextInt ((int) bytes.size()); };

    // Gives between 1 and maxChanges edits; a maxChanges of 0 or less still gives exactly one.
    const auto changes = 1 + random.nextInt (juce::jmax (1, maxChanges));
    for (int i = 0; i < changes; ++i)
    {
        // Kinds 0 to 2 keep every offset; 3 to 6 move bytes; 7 is drawn only when snippets exist.
        const auto kinds = shifts == Shifts::none ? 3 : (snippets.isEmpty() ? 7 : 8);
        switch (random.nextInt (kinds))
        {
            case 0: // flip a bit
                if (! bytes.empty())
                    bytes[place()] ^= (juce::uint8) (1 << random.nextInt (8));
                break;
            case 1: // an edge byte
                if (! bytes.empty())
                    bytes[place()] = edgeBytes[random.nextInt ((int) std::size (edgeBytes))];
                break;
            case 2: // a field set to an edge value
                if (bytes.size() >= 4)
                {
                    // Keeps room for four bytes; for example, with a size of 10, at is 0 to 6, so
                    // a 4-byte write ends at index 9 at most.
                    const auto at = (size_t) random.nextInt ((int) bytes.size() - 3);
                    const auto value = edgeWords[random.nextInt ((int) std::size (edgeWords))];
                    const auto width = random.nextBool() ? 2 : 4;
                    for (int b = 0; b < width; ++b)
                        bytes[at + (size_t) b] = (juce::uint8) (value >> (8 * b));
                }
                break;
            case 3: // insert a byte
                bytes.insert (bytes.begin() + (std::ptrdiff_t) place(), (juce::uint8) random.nextInt (256));
                break;
            case 4: // remove a run
                if (! bytes.empty())
                {
                    const auto at = place();
                    // Clamped to the bytes left after at, so a run near the end is shorter.
                    const auto n = juce::jmin ((size_t) (1 + random.nextInt (16)), bytes.size() - at);
                    bytes.erase (bytes.begin() + (std::ptrdiff_t) at, bytes.begin() + (std::ptrdiff_t) (at + n));
                }
                break;
            case 5: // duplicate a run
                if (! bytes.empty())
                {
                    const auto at = place();
                    const auto n = juce::jmin ((size_t) (1 + random.nextInt (64)), bytes.size() - at);
                    const std::vector<juce::uint8> run (bytes.begin() + (std::ptrdiff_t) at, bytes.begin() + (std::ptrdiff_t) (at + n));
                    // The copied run goes in at a second, independently drawn place, not next to
                    // its source.
                    bytes.insert (bytes.begin() + (std::ptrdiff_t) place(), run.begin(), run.end());
                }
                break;
            case 6: // cut the end off
                // Happens only one time in four, so inputs are rarely cut short.
                if (! bytes.empty() && random.nextInt (4) == 0)
                    bytes.resize (place());
                break;
            default: // a snippet
            {
                const auto& snippet = snippets[random.nextInt (snippets.size())];
                const auto* text = snippet.toRawUTF8();
                bytes.insert (bytes.begin() + (std::ptrdiff_t) place(), text, text + snippet.getNumBytesAsUTF8());
                break;
            }
        }
    }
    return juce::MemoryBlock (bytes.data(), bytes.size());
}

/*
 * Caches knob pictures by key in a hash map, each stamped with a use counter that every lookup
 * advances. add sums the pixel bytes, and once past the budget, shrink drops the entries with the
 * oldest stamps.
 */
#include "ui/KnobImageCache.h"
#include "ui/SharedWhileHeld.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
std::size_t bytesOf (const juce::Image& image) noexcept
{
    // Counts four bytes a pixel, whatever the image's format.
    return image.isValid() ? (std::size_t) image.getWidth() * (std::size_t) image.getHeight() * 4u : 0u;
}

std::size_t bitsOf (float f) noexcept
{
    // Takes a float's bit pattern as a hash part.
    juce::uint32 bits = 0;
    std::memcpy (&bits, &f, sizeof (bits));
    return bits;
}
} // namespace

bool KnobImageCache::Key::operator== (const Key& other) const noexcept
{
    return kind == other.kind && colour == other.colour && angleIndex == other.angleIndex && width == other.width
           && height == other.height && x == other.x && y == other.y && size == other.size;
}

std::size_t KnobImageCache::KeyHash::operator() (const Key& key) const noexcept
{
    std::size_t h = (std::size_t) key.kind;
    for (const auto part : { (std::size_t) key.colour, (std::size_t) key.angleIndex, (std::size_t) key.width, (std::size_t) key.height,
                             bitsOf (key.x), bitsOf (key.y), bitsOf (key.size) })
        h = h * 1000003u ^ part;
    return h;
}

juce::Image KnobImageCache::lookUp (const Key& key)
{
    ++uses;
    auto found = entries.find (key);
    if (found == entries.end())
        return {};
    found->second.lastUse = uses;
    return found->second.image;
}

juce::Image KnobImageCache::add (const Key& key, juce::Image image)
{
    bytes += bytesOf (image);
    entries[key] = { image, uses };
    if (bytes > budgetBytes)
        shrink();
    return image;
}

void KnobImageCache::shrink()
{
    std::vector<std::pair<juce::uint64, Key>> byAge;
    byAge.reserve (entries.size());
    for (const auto& [key, entry] : entries)
        byAge.emplace_back (entry.lastUse, key);
    std::sort (byAge.begin(), byAge.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    for (const auto& [lastUse, key] : byAge)
    {
        // Stops at three quarters of the budget (36 MiB of 48) or at an entry stamped with the
        // current count. That keeps the picture just added by find, since its lookup and add share
        // one count.
        if (bytes <= budgetBytes / 4u * 3u || lastUse == uses)
            break;
        auto found = entries.find (key);
        bytes -= bytesOf (found->second.image);
        entries.erase (found);
    }
}

std::shared_ptr<KnobImageCache> KnobImageCache::get()
{
    return sharedWhileHeld<KnobImageCache>();
}

#pragma once

#include <JuceHeader.h>

#include <cstddef>
#include <memory>
#include <unordered_map>

/** Knob pictures rendered once and shared by every slider of the process: a slider whose value
    moves to another angle, or whose colour changes, looks its pictures up here instead of
    rendering them again. Each picture is known by what it shows (its kind, tint, angle index and
    the geometry it was rendered for); the least recently used ones go when the pictures outgrow
    the budget. One per process, shared while any slider holds it. Message thread. */
class KnobImageCache
{
public:
    /** What a picture shows: two pictures with equal keys hold the same pixels. */
    struct Key
    {
        enum class Kind
        {
            body,
            glow
        };

        Kind kind = Kind::body;
        juce::uint32 colour = 0;
        int angleIndex = 0;
        /** The rendering's geometry (zero where the kind has none of its own). */
        int width = 0, height = 0;
        float x = 0.0f, y = 0.0f, size = 0.0f;

        bool operator== (const Key& other) const noexcept;
    };

    /** The picture for `key`, made by `render` (a callable returning a juce::Image) when the
        cache does not hold it. */
    template <typename Render>
    [[nodiscard]] juce::Image find (const Key& key, Render&& render)
    {
        if (auto found = lookUp (key); found.isValid())
            return found;
        return add (key, render());
    }

    /** Bytes of pixels held, and the most it keeps after a picture is added. */
    [[nodiscard]] std::size_t getBytes() const noexcept { return bytes; }
    [[nodiscard]] int getNumImages() const noexcept { return (int) entries.size(); }
    static constexpr std::size_t budgetBytes = 48u * 1024u * 1024u;

    /** The live cache, or a new one when every holder has gone. Message thread. */
    [[nodiscard]] static std::shared_ptr<KnobImageCache> get();

private:
    struct KeyHash
    {
        std::size_t operator() (const Key& key) const noexcept;
    };
    struct Entry
    {
        juce::Image image;
        juce::uint64 lastUse = 0;
    };

    /** The held picture for `key` (marked as just used), or a null image. */
    [[nodiscard]] juce::Image lookUp (const Key& key);
    /** Holds `image` for `key` and returns it. */
    juce::Image add (const Key& key, juce::Image image);
    /** Drops the least recently used pictures until three quarters of the budget are held. */
    void shrink();

    std::unordered_map<Key, Entry, KeyHash> entries;
    std::size_t bytes = 0;
    juce::uint64 uses = 0;
};

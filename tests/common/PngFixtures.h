#pragma once

#include <JuceHeader.h>

/** PNG fixtures written with libpng itself, in any of its layouts (grey, palette, 1 to 16 bits,
    interlaced, with or without colour-space chunks), which the framework's own writer (8-bit RGB
    and RGBA only) cannot make. */
namespace pngfixture
{
/** How the samples are stored. */
enum class Layout
{
    grey,
    greyAlpha,
    rgb,
    rgba,
    palette
};

/** What the file says about its colour space. */
enum class ColourSpace
{
    unsaid, ///< neither gAMA nor sRGB: a reader assumes its default (linear for 16 bits)
    srgb,   ///< an sRGB chunk
    linear  ///< a gAMA chunk of 1.0
};

/** One kind of PNG. */
struct Kind
{
    const char* label;
    Layout layout;
    int bitDepth;
    bool interlaced = false;
    ColourSpace colourSpace = ColourSpace::unsaid;
    /** A tRNS chunk: alpha for the palette's entries, or one transparent grey or colour that
        the picture holds. */
    bool transparency = false;
};

/** A width x height PNG of that kind whose samples cover their whole range (seeded noise, so
    the same arguments give the same file). */
[[nodiscard]] juce::MemoryBlock make (int width, int height, const Kind& kind, int seed = 1);

/** A picture at the reader's limits that takes long to read: 4096 x 4096 pixels, 16-bit RGBA,
    interlaced, a soft ramp down the picture that compresses to well under a megabyte. Made once
    a process. */
[[nodiscard]] const juce::MemoryBlock& slowToRead();

/** The PNG with `count` empty image data chunks before its first one, as a hostile file pads
    its image data: libpng reads through all of them before the first row comes out. */
[[nodiscard]] juce::MemoryBlock withEmptyImageChunks (const juce::MemoryBlock& png, int count);

/** A 1 x 1 grey PNG (sample 0x80) whose compressed image data goes on after its row: another
    `tailMegabytes` megabytes of zeros, in a file of about a thousandth of that. */
[[nodiscard]] juce::MemoryBlock withLongTail (int tailMegabytes);

/** The PNG with `count` colour profiles (iCCP chunks) after its header, each a well-formed ICC
    profile of `profileBytes` (a multiple of 4, at least 132) for the picture's colour type that
    libpng takes (not one it knows for sRGB): its header, no tags, a kilobyte of noise, zeros.
    A profile of megabytes compresses to a few kilobytes, and libpng inflates every one it is
    given. */
[[nodiscard]] juce::MemoryBlock withColourProfiles (const juce::MemoryBlock& png, int count, juce::uint32 profileBytes);
} // namespace pngfixture

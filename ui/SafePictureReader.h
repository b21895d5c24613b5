#pragma once

#include <JuceHeader.h>

/** Reads pictures that may be damaged or hostile (news pictures from downloads, files named in
    replies) into images, PNG and JPEG only.

    The framework's own decoders are not used for them: they size their buffers from the header
    before reading a pixel (a file of a few bytes can declare a million by a million pixels),
    and with the system's libpng and libjpeg their error handlers return where the libraries
    expect them never to, so any damaged PNG or JPEG takes the process down. Here the libraries'
    errors end the read, and nothing is allocated before the declared size has been checked
    against the limits. Any thread except the audio thread. */
class SafePictureReader
{
public:
    /** Longest side accepted, in pixels. */
    static constexpr int maxSide = 8192;

    /** Most pixels accepted (64 MB as ARGB). */
    static constexpr juce::int64 maxPixels = (juce::int64) 4096 * 4096;

    /** Largest file read (bytes). */
    static constexpr juce::int64 maxFileBytes = 32 * 1024 * 1024;

    /** The picture of PNG or JPEG data within the limits, as ARGB (premultiplied, as the
        framework keeps it); a null image when the data is neither, too large or damaged. */
    [[nodiscard]] static juce::Image decode (const void* data, size_t size);

    /** The picture of a PNG or JPEG file of at most maxFileBytes; a null image otherwise. */
    [[nodiscard]] static juce::Image loadFrom (const juce::File& file);

    /** True when a picture of that size is accepted. */
    [[nodiscard]] static bool isWithinLimits (juce::int64 width, juce::int64 height) noexcept;

private:
    SafePictureReader() = delete;
};

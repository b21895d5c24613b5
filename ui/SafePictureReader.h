#pragma once

#include <JuceHeader.h>

#include <atomic>

/** Reads pictures that may be damaged or hostile (news pictures from downloads, files named in
    replies) into images, PNG and JPEG only.

    The framework's own decoders are not used for them: they size their buffers from the header
    before reading a pixel (a file of a few bytes can declare a million by a million pixels),
    and with the system's libpng and libjpeg their error handlers return where the libraries
    expect them never to, so any damaged PNG or JPEG takes the process down. Here the libraries'
    errors end the read, and nothing is allocated before the declared size has been checked
    against the limits. A progressive JPEG is read scan by scan before its first row comes out,
    and a small file can repeat a scan thousands of times (each one a pass over every pixel): one
    with more scans than a real picture uses is refused as damaged, and the read stops there.
    Nothing the pixels do not need is inflated beyond a small bound: of a PNG's colour profiles
    libpng sees only the first, and only a small one, and no PNG or JPEG is read on after its
    last row further than an ordinary file's end.

    A read can take a second or more even within the limits: the interface reads pictures on
    PictureDecoder's worker, never on the message thread. Any thread except the audio thread. */
class SafePictureReader
{
public:
    /** Longest side accepted, in pixels. */
    static constexpr int maxSide = 8192;

    /** Most pixels accepted (64 MB as ARGB). */
    static constexpr juce::int64 maxPixels = (juce::int64) 4096 * 4096;

    /** Largest file read (bytes). */
    static constexpr juce::int64 maxFileBytes = 32 * 1024 * 1024;

    /** Most scans of a JPEG read; one more makes the file damaged. Real progressive pictures
        use about ten. */
    static constexpr int maxScans = 100;

    /** How a read ended. */
    enum class Verdict
    {
        decoded,      ///< the picture is there
        refused,      ///< neither PNG nor JPEG, too large, damaged, or a file that cannot be read
        tooManyScans, ///< a JPEG with more than maxScans scans: damaged, read no further
        stopped       ///< the caller asked the read to stop before it ended
    };

    /** A read's picture (null unless decoded), how it ended, and the JPEG scans read. */
    struct Result
    {
        juce::Image image;
        Verdict verdict = Verdict::refused;
        int scansRead = 0;
    };

    /** Reads PNG or JPEG data within the limits, as ARGB (premultiplied, as the framework keeps
        it). The read stops soon after `stop` turns true: it is checked before each row (of each
        interlace pass of a PNG, and each scan of a JPEG), each time libpng or libjpeg reads on
        in the data (which they also do for long between two rows, and a JPEG after its last
        one), and while the rows are copied out. */
    [[nodiscard]] static Result read (const void* data, size_t size, const std::atomic<bool>* stop = nullptr);

    /** Reads a PNG or JPEG file of at most maxFileBytes, as read() does. */
    [[nodiscard]] static Result readFile (const juce::File& file, const std::atomic<bool>* stop = nullptr);

    /** The picture of PNG or JPEG data within the limits; a null image when the data is neither,
        too large or damaged. */
    [[nodiscard]] static juce::Image decode (const void* data, size_t size);

    /** The picture of a PNG or JPEG file of at most maxFileBytes; a null image otherwise. */
    [[nodiscard]] static juce::Image loadFrom (const juce::File& file);

    /** True when a picture of that size is accepted. */
    [[nodiscard]] static bool isWithinLimits (juce::int64 width, juce::int64 height) noexcept;

private:
    SafePictureReader() = delete;
};

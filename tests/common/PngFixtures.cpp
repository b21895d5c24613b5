#include "tests/common/PngFixtures.h"

#include <csetjmp>
#include <cstring>
#include <functional>
#include <vector>

#include <png.h>
#include <zlib.h>

namespace pngfixture
{
namespace
{
int colourTypeOf (Layout layout)
{
    switch (layout)
    {
        case Layout::grey: return PNG_COLOR_TYPE_GRAY;
        case Layout::greyAlpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
        case Layout::rgb: return PNG_COLOR_TYPE_RGB;
        case Layout::rgba: return PNG_COLOR_TYPE_RGB_ALPHA;
        case Layout::palette: return PNG_COLOR_TYPE_PALETTE;
    }
    return PNG_COLOR_TYPE_GRAY;
}

int channelsOf (Layout layout)
{
    switch (layout)
    {
        case Layout::grey:
        case Layout::palette: return 1;
        case Layout::greyAlpha: return 2;
        case Layout::rgb: return 3;
        case Layout::rgba: return 4;
    }
    return 1;
}

/** The Adam7 passes: first column and row, and the steps between them. */
constexpr int passX[] { 0, 4, 0, 2, 0, 1, 0 }, passStepX[] { 8, 8, 4, 4, 2, 2, 1 };
constexpr int passY[] { 0, 0, 4, 0, 2, 0, 1 }, passStepY[] { 8, 8, 8, 4, 4, 2, 2 };

/** What the writer needs beside the rows: plain data, as it crosses libpng's error jump. */
struct Picture
{
    int width = 0, height = 0;
    Kind kind {};
    int compressionLevel = 6;
    std::vector<png_color> palette;
    std::vector<png_byte> paletteAlpha;
    png_color_16 transparentColour {};
    /** Fills `count` pixels of row y, from column `firstX` on in steps of `stepX` (the pixels
        of one interlace pass, or the whole row), in the file's byte order: one byte a sample
        below 8 bits, two (big-endian) at 16. */
    std::function<void (int y, int firstX, int stepX, int count, png_bytep row)> fillRow;
};

extern "C" void writeToMemory (png_structp png, png_bytep data, size_t length)
{
    static_cast<juce::MemoryOutputStream*> (png_get_io_ptr (png))->write (data, length);
}

extern "C" void flushNothing (png_structp) {}

bool writePng (png_structp png, png_infop info, const Picture& picture, png_bytep row, juce::MemoryOutputStream& out)
{
    if (setjmp (png_jmpbuf (png)) != 0)
        return false;

    const auto& kind = picture.kind;
    png_set_write_fn (png, &out, writeToMemory, flushNothing);
    png_set_compression_level (png, picture.compressionLevel);
    png_set_filter (png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR (png, info, (png_uint_32) picture.width, (png_uint_32) picture.height, kind.bitDepth, colourTypeOf (kind.layout),
                  kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (kind.colourSpace == ColourSpace::srgb)
        png_set_sRGB (png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    else if (kind.colourSpace == ColourSpace::linear)
        png_set_gAMA_fixed (png, info, PNG_FP_1);
    if (kind.layout == Layout::palette)
        png_set_PLTE (png, info, picture.palette.data(), (int) picture.palette.size());
    if (kind.transparency)
    {
        if (kind.layout == Layout::palette)
            png_set_tRNS (png, info, picture.paletteAlpha.data(), (int) picture.paletteAlpha.size(), nullptr);
        else
            png_set_tRNS (png, info, nullptr, 0, &picture.transparentColour);
    }
    png_write_info (png, info);
    if (kind.bitDepth < 8)
        png_set_packing (png);

    // The rows of each pass are written as the file holds them: libpng's own interlacing would
    // have every pass take whole rows, seven times the work for the large fixture.
    const auto passes = kind.interlaced ? 7 : 1;
    for (int pass = 0; pass < passes; ++pass)
    {
        const auto x0 = kind.interlaced ? passX[pass] : 0, dx = kind.interlaced ? passStepX[pass] : 1;
        const auto y0 = kind.interlaced ? passY[pass] : 0, dy = kind.interlaced ? passStepY[pass] : 1;
        const auto count = (picture.width - x0 + dx - 1) / dx;
        if (count <= 0 || y0 >= picture.height)
            continue; // an empty pass is not in the file
        for (int y = y0; y < picture.height; y += dy)
        {
            picture.fillRow (y, x0, dx, count, row);
            png_write_row (png, row);
        }
    }
    png_write_end (png, info);
    return true;
}

juce::MemoryBlock write (const Picture& picture)
{
    auto png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    auto info = png != nullptr ? png_create_info_struct (png) : nullptr;
    juce::MemoryOutputStream out;
    const auto bytesPerSample = picture.kind.bitDepth == 16 ? 2 : 1;
    std::vector<png_byte> row ((size_t) picture.width * (size_t) channelsOf (picture.kind.layout) * (size_t) bytesPerSample);
    const auto written = info != nullptr && writePng (png, info, picture, row.data(), out);
    png_destroy_write_struct (&png, &info);
    jassert (written);
    return written ? out.getMemoryBlock() : juce::MemoryBlock();
}

void putBigEndian (std::vector<png_byte>& out, juce::uint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back ((png_byte) (value >> shift));
}

void putChunk (std::vector<png_byte>& out, const char* type, const std::vector<png_byte>& body)
{
    putBigEndian (out, (juce::uint32) body.size());
    const auto start = out.size();
    out.insert (out.end(), type, type + 4);
    out.insert (out.end(), body.begin(), body.end());
    putBigEndian (out, (juce::uint32) crc32 (0, out.data() + start, (uInt) (out.size() - start)));
}

/** Compresses `bytes` into `out` and ends the output on a byte with the compressor's history
    cleared, so that the output can follow any other such piece. */
void deflatePiece (z_stream& stream, const std::vector<png_byte>& bytes, std::vector<png_byte>& out)
{
    stream.next_in = const_cast<png_bytep> (bytes.data());
    stream.avail_in = (uInt) bytes.size();
    png_byte buffer[1 << 14];
    do
    {
        stream.next_out = buffer;
        stream.avail_out = sizeof (buffer);
        deflate (&stream, Z_FULL_FLUSH);
        out.insert (out.end(), buffer, buffer + (sizeof (buffer) - stream.avail_out));
    } while (stream.avail_out == 0);
}

void putSample (png_bytep& at, int bitDepth, int value)
{
    if (bitDepth == 16)
        *at++ = (png_byte) (value >> 8);
    *at++ = (png_byte) value;
}
} // namespace

juce::MemoryBlock make (int width, int height, const Kind& kind, int seed)
{
    juce::Random random (seed);
    const auto maxSample = (1 << kind.bitDepth) - 1;
    const auto channels = channelsOf (kind.layout);

    // The samples, one int each, drawn before the rows are written (interlaced writes visit
    // rows several times).
    std::vector<int> samples ((size_t) width * (size_t) height * (size_t) channels);
    for (auto& s : samples)
        s = random.nextInt (maxSample + 1);

    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.kind = kind;
    if (kind.layout == Layout::palette)
        for (int i = 0; i <= maxSample; ++i)
        {
            picture.palette.push_back ({ (png_byte) random.nextInt (256), (png_byte) random.nextInt (256), (png_byte) random.nextInt (256) });
            picture.paletteAlpha.push_back ((png_byte) random.nextInt (256));
        }
    // The first pixel's colour is the transparent one, so that the picture holds it.
    picture.transparentColour.gray = (png_uint_16) samples[0];
    if (channels >= 3)
    {
        picture.transparentColour.red = (png_uint_16) samples[0];
        picture.transparentColour.green = (png_uint_16) samples[1];
        picture.transparentColour.blue = (png_uint_16) samples[2];
    }

    picture.fillRow = [&samples, width, channels, bitDepth = kind.bitDepth] (int y, int firstX, int stepX, int count, png_bytep row) {
        for (int i = 0, x = firstX; i < count; ++i, x += stepX)
        {
            const auto* s = samples.data() + ((size_t) y * (size_t) width + (size_t) x) * (size_t) channels;
            for (int c = 0; c < channels; ++c)
                putSample (row, bitDepth, s[c]);
        }
    };
    return write (picture);
}

const juce::MemoryBlock& slowToRead()
{
    static const juce::MemoryBlock data = [] {
        Picture picture;
        picture.width = 4096;
        picture.height = 4096;
        picture.kind = { "slow", Layout::rgba, 16, true };
        picture.compressionLevel = 1;
        // Soft ramps down the picture, each row one colour: the rows cost nothing to make and
        // compress well, while reading still converts every pixel.
        picture.fillRow = [] (int y, int, int, int count, png_bytep row) {
            png_byte pixel[8];
            auto* at = pixel;
            putSample (at, 16, (y * 16) & 0xffff);
            putSample (at, 16, 0xffff - ((y * 16) & 0xffff));
            putSample (at, 16, (y * 8) & 0xffff);
            putSample (at, 16, 0x8000 + ((y * 3) & 0x7fff));
            for (int i = 0; i < count; ++i)
                std::memcpy (row + (size_t) i * 8, pixel, 8);
        };
        return write (picture);
    }();
    return data;
}

juce::MemoryBlock withEmptyImageChunks (const juce::MemoryBlock& png, int count)
{
    const auto* bytes = static_cast<const png_byte*> (png.getData());
    size_t firstImageChunk = 8;
    while (firstImageChunk + 12 <= png.getSize() && std::memcmp (bytes + firstImageChunk + 4, "IDAT", 4) != 0)
    {
        const auto* length = bytes + firstImageChunk;
        firstImageChunk += 12 + (((size_t) length[0] << 24) | ((size_t) length[1] << 16) | ((size_t) length[2] << 8) | length[3]);
    }

    std::vector<png_byte> empty;
    putChunk (empty, "IDAT", {});
    juce::MemoryBlock out (png.getSize() + empty.size() * (size_t) count);
    auto* at = static_cast<png_byte*> (out.getData());
    std::memcpy (at, bytes, firstImageChunk);
    at += firstImageChunk;
    for (int i = 0; i < count; ++i, at += empty.size())
        std::memcpy (at, empty.data(), empty.size());
    std::memcpy (at, bytes + firstImageChunk, png.getSize() - firstImageChunk);
    return out;
}

juce::MemoryBlock withColourProfiles (const juce::MemoryBlock& png, int count, juce::uint32 profileBytes)
{
    jassert (profileBytes >= 132 && profileBytes % 4 == 0);
    const auto* bytes = static_cast<const png_byte*> (png.getData());
    const auto colour = (bytes[8 + 8 + 9] & PNG_COLOR_MASK_COLOR) != 0; // the header's colour type

    std::vector<png_byte> profile;
    const auto put = [&profile] (std::initializer_list<juce::uint32> words) {
        for (const auto w : words)
            putBigEndian (profile, w);
    };
    put ({ profileBytes, 0, 0x02100000, 0x6d6e7472 /* mntr */, colour ? 0x52474220u /* RGB */ : 0x47524159u /* GRAY */,
           0x58595a20 /* XYZ */, 0, 0, 0, 0x61637370 /* acsp */, 0, 0, 0, 0, 0, 0, 0 /* perceptual */,
           0x0000f6d6, 0x00010000, 0x0000d32d /* D50 */ });
    profile.resize (profileBytes, 0); // the rest of the header, a tag count of 0, then zeros
    // A kilobyte of noise after the header: libpng takes no profile whose chunk is shorter than
    // 92 bytes, which one of zeros alone may compress to.
    juce::Random random (profileBytes);
    for (size_t i = 132; i < juce::jmin ((size_t) profileBytes, (size_t) 132 + 1024); ++i)
        profile[i] = (png_byte) random.nextInt (256);

    std::vector<png_byte> body { 'p', 'r', 'o', 'f', 'i', 'l', 'e', 0, 0 };
    auto compressedBytes = compressBound ((uLong) profile.size());
    const auto start = body.size();
    body.resize (start + compressedBytes);
    compress2 (body.data() + start, &compressedBytes, profile.data(), (uLong) profile.size(), Z_BEST_COMPRESSION);
    body.resize (start + compressedBytes);

    std::vector<png_byte> chunk;
    putChunk (chunk, "iCCP", body);
    constexpr size_t afterHeader = 8 + 12 + 13;
    juce::MemoryBlock out (bytes, afterHeader);
    for (int i = 0; i < count; ++i)
        out.append (chunk.data(), chunk.size());
    out.append (bytes + afterHeader, png.getSize() - afterHeader);
    return out;
}

juce::MemoryBlock withLongTail (int tailMegabytes)
{
    z_stream stream {};
    deflateInit (&stream, Z_BEST_COMPRESSION);
    const std::vector<png_byte> row { 0, 0x80 }, zeros ((size_t) 1 << 20, 0);
    std::vector<png_byte> data, megabyte;
    deflatePiece (stream, row, data);
    deflatePiece (stream, zeros, megabyte);
    deflateEnd (&stream);

    // Each compressed megabyte stands alone, so one of them repeated makes the rest.
    auto checksum = adler32 (adler32 (0, nullptr, 0), row.data(), (uInt) row.size());
    const auto megabyteChecksum = adler32 (adler32 (0, nullptr, 0), zeros.data(), (uInt) zeros.size());
    for (int i = 0; i < tailMegabytes; ++i)
    {
        data.insert (data.end(), megabyte.begin(), megabyte.end());
        checksum = adler32_combine (checksum, megabyteChecksum, (z_off_t) zeros.size());
    }
    data.push_back (0x03); // an empty last block
    data.push_back (0x00);
    putBigEndian (data, (juce::uint32) checksum);

    std::vector<png_byte> out { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a }, header;
    putBigEndian (header, 1);
    putBigEndian (header, 1);
    header.insert (header.end(), { 8, PNG_COLOR_TYPE_GRAY, 0, 0, 0 });
    putChunk (out, "IHDR", header);
    putChunk (out, "IDAT", data);
    putChunk (out, "IEND", {});
    return { out.data(), out.size() };
}
} // namespace pngfixture

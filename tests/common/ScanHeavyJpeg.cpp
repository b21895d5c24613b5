#include "tests/common/ScanHeavyJpeg.h"

#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace scanheavyjpeg
{
namespace
{
juce::MemoryBlock encode (int width, int height, bool progressive)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error (&errors);
    jpeg_create_compress (&info);

    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest (&info, &out, &outSize);
    info.image_width = (JDIMENSION) width;
    info.image_height = (JDIMENSION) height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults (&info);
    if (progressive)
        jpeg_simple_progression (&info);
    jpeg_start_compress (&info, TRUE);

    // A soft diagonal ramp: every scan carries a little data, as in a real picture.
    std::vector<JSAMPLE> row ((size_t) width * 3);
    while (info.next_scanline < info.image_height)
    {
        for (int x = 0; x < width; ++x)
        {
            const auto v = (JSAMPLE) ((x + (int) info.next_scanline) * 255 / (width + height));
            row[(size_t) x * 3] = v;
            row[(size_t) x * 3 + 1] = (JSAMPLE) (255 - v);
            row[(size_t) x * 3 + 2] = 128;
        }
        JSAMPROW rows[] { row.data() };
        jpeg_write_scanlines (&info, rows, 1);
    }
    jpeg_finish_compress (&info);
    jpeg_destroy_compress (&info);

    juce::MemoryBlock data (out, outSize);
    std::free (out);
    return data;
}

/** Offsets of the start-of-scan markers. Entropy-coded data escapes 0xff, so every 0xff 0xda
    is a marker. */
std::vector<size_t> scanOffsets (const juce::MemoryBlock& jpeg)
{
    std::vector<size_t> offsets;
    const auto* p = static_cast<const juce::uint8*> (jpeg.getData());
    for (size_t i = 2; i + 1 < jpeg.getSize(); ++i)
        if (p[i] == 0xff && p[i + 1] == 0xda)
            offsets.push_back (i);
    return offsets;
}
} // namespace

juce::MemoryBlock make (int width, int height, int extraScans)
{
    const auto plain = encode (width, height, true);
    const auto offsets = scanOffsets (plain);
    jassert (! offsets.empty());

    // The last scan runs from its marker to the end-of-image marker (the file's last two bytes).
    const auto lastScan = offsets.back();
    const auto end = plain.getSize() - 2;
    juce::MemoryBlock heavy (plain.getData(), end);
    for (int i = 0; i < extraScans; ++i)
        heavy.append (static_cast<const char*> (plain.getData()) + lastScan, end - lastScan);
    heavy.append (static_cast<const char*> (plain.getData()) + end, 2);
    return heavy;
}

juce::MemoryBlock makeBaseline (int width, int height)
{
    return encode (width, height, false);
}

juce::MemoryBlock withMarkers (const juce::MemoryBlock& jpeg, size_t markerBytes, Place place)
{
    // The end-of-image marker is the file's last two bytes.
    const auto at = place == Place::beforeTheEnd ? jpeg.getSize() - 2 : scanOffsets (jpeg).back();
    juce::MemoryBlock out (jpeg.getData(), at);
    std::vector<juce::uint8> markers (markerBytes & ~(size_t) 1);
    for (size_t i = 0; i < markers.size(); i += 2)
    {
        markers[i] = 0xff;
        markers[i + 1] = (juce::uint8) (0xd0 + (i / 2) % 8); // RST0 to RST7 in turn
    }
    out.append (markers.data(), markers.size());
    out.append (static_cast<const char*> (jpeg.getData()) + at, jpeg.getSize() - at);
    return out;
}

int countScans (const juce::MemoryBlock& jpeg)
{
    return (int) scanOffsets (jpeg).size();
}
} // namespace scanheavyjpeg

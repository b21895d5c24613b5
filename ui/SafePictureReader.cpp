#include "ui/SafePictureReader.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace
{
juce::Image decodePng (const void* data, size_t size)
{
    // libpng's simplified reader keeps its errors to itself and reports them as a failed call.
    png_image png;
    std::memset (&png, 0, sizeof (png));
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory (&png, data, size) == 0)
        return {};

    if (! SafePictureReader::isWithinLimits (png.width, png.height))
    {
        png_image_free (&png);
        return {};
    }

    png.format = PNG_FORMAT_RGBA;
    const auto width = (int) png.width, height = (int) png.height;
    juce::HeapBlock<juce::uint8> rgba ((size_t) width * (size_t) height * 4);
    if (png_image_finish_read (&png, nullptr, rgba.get(), 0, nullptr) == 0)
    {
        png_image_free (&png);
        return {};
    }

    juce::Image image (juce::Image::ARGB, width, height, false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        const auto* src = rgba.get() + (size_t) y * (size_t) width * 4;
        for (int x = 0; x < width; ++x, src += 4)
        {
            auto* p = reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y));
            p->setARGB (src[3], src[0], src[1], src[2]);
            p->premultiply();
        }
    }
    return image;
}

/** libjpeg's errors jump back here instead of ending the process (its default) or returning
    into the library (which then runs on with damaged state). */
struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

extern "C" void jpegErrorExit (j_common_ptr info)
{
    std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1);
}

extern "C" void jpegMessage (j_common_ptr) {}

/** Called by libjpeg before each row of input it takes in, also while jpeg_start_decompress
    reads every scan of a progressive file: ends the read (through the error jump) past the scan
    cap or when the caller asks it to stop. */
struct JpegProgress
{
    jpeg_progress_mgr manager;
    const std::atomic<bool>* stop = nullptr;
    SafePictureReader::Verdict ended = SafePictureReader::Verdict::refused;
};

extern "C" void jpegProgress (j_common_ptr common)
{
    auto* progress = reinterpret_cast<JpegProgress*> (common->progress);
    if (! common->is_decompressor)
        return;

    const auto* info = reinterpret_cast<j_decompress_ptr> (common);
    if (info->input_scan_number > SafePictureReader::maxScans)
        progress->ended = SafePictureReader::Verdict::tooManyScans;
    else if (progress->stop != nullptr && progress->stop->load())
        progress->ended = SafePictureReader::Verdict::stopped;
    else
        return;
    std::longjmp (reinterpret_cast<JpegErrors*> (common->err)->jump, 1);
}

/** Decompression state and the rows read so far: plain data only, as it crosses the jumps. */
struct JpegRead
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    JpegProgress progress;
    bool created = false;
};

bool readJpegHeader (JpegRead& read, const void* data, size_t size)
{
    read.info.err = jpeg_std_error (&read.errors.manager);
    read.errors.manager.error_exit = jpegErrorExit;
    read.errors.manager.output_message = jpegMessage;
    if (setjmp (read.errors.jump) != 0)
        return false;

    jpeg_create_decompress (&read.info);
    read.created = true;
    read.progress.manager.progress_monitor = jpegProgress;
    read.info.progress = &read.progress.manager;
    jpeg_mem_src (&read.info, static_cast<const unsigned char*> (data), (unsigned long) size);
    if (jpeg_read_header (&read.info, TRUE) != JPEG_HEADER_OK)
        return false;
    read.info.out_color_space = JCS_RGB;
    return true;
}

bool readJpegPixels (JpegRead& read, juce::uint8* rgb, size_t rowBytes, JDIMENSION height)
{
    if (setjmp (read.errors.jump) != 0)
        return false;

    jpeg_start_decompress (&read.info);
    if (read.info.output_components != 3 || (size_t) read.info.output_width * 3 > rowBytes || read.info.output_height != height)
        return false;

    while (read.info.output_scanline < read.info.output_height)
    {
        JSAMPROW row = rgb + (size_t) read.info.output_scanline * rowBytes;
        if (jpeg_read_scanlines (&read.info, &row, 1) != 1)
            return false;
    }
    jpeg_finish_decompress (&read.info);
    return true;
}

SafePictureReader::Result decodeJpeg (const void* data, size_t size, const std::atomic<bool>* stop)
{
    JpegRead read;
    std::memset (&read.info, 0, sizeof (read.info));
    read.progress.stop = stop;

    bool ok = readJpegHeader (read, data, size) && SafePictureReader::isWithinLimits (read.info.image_width, read.info.image_height);

    SafePictureReader::Result result;
    if (ok)
    {
        const auto width = (int) read.info.image_width, height = (int) read.info.image_height;
        const auto rowBytes = (size_t) width * 3;
        juce::HeapBlock<juce::uint8> rgb (rowBytes * (size_t) height);
        ok = readJpegPixels (read, rgb.get(), rowBytes, (JDIMENSION) height);

        if (ok)
        {
            result.image = juce::Image (juce::Image::ARGB, width, height, false);
            result.verdict = SafePictureReader::Verdict::decoded;
            const juce::Image::BitmapData pixels (result.image, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < height; ++y)
            {
                const auto* src = rgb.get() + (size_t) y * rowBytes;
                for (int x = 0; x < width; ++x, src += 3)
                    reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y))->setARGB (0xff, src[0], src[1], src[2]);
            }
        }
        else
        {
            result.verdict = read.progress.ended;
        }
    }

    if (read.created)
    {
        result.scansRead = read.info.input_scan_number;
        jpeg_destroy_decompress (&read.info);
    }
    return result;
}
} // namespace

bool SafePictureReader::isWithinLimits (juce::int64 width, juce::int64 height) noexcept
{
    return width > 0 && height > 0 && width <= maxSide && height <= maxSide && width * height <= maxPixels;
}

SafePictureReader::Result SafePictureReader::read (const void* data, size_t size, const std::atomic<bool>* stop)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    if (data == nullptr || size < 8)
        return {};

    static constexpr juce::uint8 pngSignature[8] { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    if (std::memcmp (bytes, pngSignature, 8) == 0)
    {
        Result result;
        result.image = decodePng (data, size);
        result.verdict = result.image.isValid() ? Verdict::decoded : Verdict::refused;
        return result;
    }
    if (bytes[0] == 0xff && bytes[1] == 0xd8)
        return decodeJpeg (data, size, stop);
    return {};
}

SafePictureReader::Result SafePictureReader::readFile (const juce::File& file, const std::atomic<bool>* stop)
{
    juce::FileInputStream in (file);
    if (! in.openedOk() || in.getTotalLength() > maxFileBytes)
        return {};

    juce::MemoryBlock data;
    if (in.readIntoMemoryBlock (data, maxFileBytes + 1) > (size_t) maxFileBytes)
        return {};
    return read (data.getData(), data.getSize(), stop);
}

juce::Image SafePictureReader::decode (const void* data, size_t size)
{
    return read (data, size).image;
}

juce::Image SafePictureReader::loadFrom (const juce::File& file)
{
    return readFile (file).image;
}

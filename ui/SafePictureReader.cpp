#include "ui/SafePictureReader.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <zlib.h>

namespace
{
/** Premultiplies a row of RGBA bytes into the image's ARGB row. */
void putRgbaRow (const juce::Image::BitmapData& pixels, int y, const juce::uint8* rgba)
{
    for (int x = 0; x < pixels.width; ++x, rgba += 4)
    {
        auto* p = reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y));
        p->setARGB (rgba[3], rgba[0], rgba[1], rgba[2]);
        p->premultiply();
    }
}

bool stopAsked (const std::atomic<bool>* stop)
{
    return stop != nullptr && stop->load (std::memory_order_relaxed);
}

/** Calls `convertRow` for each row of a decoded picture, unless `stop` turns true first (the
    copy of a large picture takes a while too); false when it did. */
template <typename ConvertRow>
bool forEachRow (int height, const std::atomic<bool>* stop, ConvertRow&& convertRow)
{
    for (int y = 0; y < height; ++y)
    {
        if (stopAsked (stop))
            return false;
        convertRow (y);
    }
    return true;
}

/** A stretch of the file that libpng is handed. */
struct Piece
{
    size_t offset = 0, length = 0;
};

/** Largest colour profile libpng is handed, uncompressed. It inflates every profile it is given
    whole (up to 8 MB each, however small the picture), and uses one at most. */
constexpr juce::uint32 maxProfileBytes = 1024 * 1024;

juce::uint32 readBigEndian (const juce::uint8* p)
{
    return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | p[3];
}

/** The length a colour profile (the body of an iCCP chunk: a name, its end, the compression
    method, then the zlib stream) gives in its first four bytes, which are all that is inflated
    here; 0 when the chunk cannot tell (libpng then stops at the same place). */
juce::uint32 declaredProfileLength (const juce::uint8* body, size_t length)
{
    const auto* nameEnd = static_cast<const juce::uint8*> (std::memchr (body, 0, juce::jmin (length, (size_t) 80)));
    if (nameEnd == nullptr || (size_t) (nameEnd - body) + 2 >= length)
        return 0;

    z_stream stream {};
    if (inflateInit (&stream) != Z_OK)
        return 0;
    juce::uint8 head[4] {};
    stream.next_in = const_cast<juce::uint8*> (nameEnd + 2);
    stream.avail_in = (uInt) (length - (size_t) (nameEnd + 2 - body));
    stream.next_out = head;
    stream.avail_out = sizeof (head);
    while (stream.avail_out > 0 && stream.avail_in > 0 && inflate (&stream, Z_NO_FLUSH) == Z_OK)
    {
    }
    const auto complete = stream.avail_out == 0;
    inflateEnd (&stream);
    return complete ? readBigEndian (head) : 0;
}

/** What libpng is handed of a PNG: all of it, less the colour profiles (iCCP chunks, all before
    the image data) after the first, and the first too when it is larger than maxProfileBytes.
    Only a profile that libpng knows for sRGB changes the pixels (all of those are a few
    kilobytes), and a file has one profile at most: one of many large ones made libpng inflate
    each (25 ms apiece) to no end. */
std::vector<Piece> pngPiecesToRead (const juce::uint8* data, size_t size)
{
    std::vector<Piece> pieces;
    size_t from = 0, at = 8;
    bool profileSeen = false;
    while (size - at >= 12)
    {
        const auto length = (size_t) readBigEndian (data + at);
        const auto* type = data + at + 4;
        if (length > size - at - 12 || std::memcmp (type, "IDAT", 4) == 0)
            break;

        const auto end = at + 12 + length;
        if (std::memcmp (type, "iCCP", 4) == 0)
        {
            const auto kept = ! profileSeen && declaredProfileLength (data + at + 8, length) <= maxProfileBytes;
            profileSeen = true;
            if (! kept)
            {
                if (at > from)
                    pieces.push_back ({ from, at - from });
                from = end;
            }
        }
        at = end;
    }
    pieces.push_back ({ from, size - from });
    return pieces;
}

/** libpng's state and where its reads stand: plain data only, as it crosses the error jumps. */
struct PngRead
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    const juce::uint8* data = nullptr;
    const Piece* pieces = nullptr;
    size_t numPieces = 0, piece = 0, positionInPiece = 0;
    const std::atomic<bool>* stop = nullptr;
    bool stopped = false;
    png_uint_32 height = 0;
    bool interlaced = false, readingRows = false, rowsComplete = false;
    size_t bytesAfterRows = 0;
};

/** What libpng may read once the last row is in: it reads the image data 8 kB at a time, and an
    ordinary file's end (the rest of the piece that held the last row, the checksums) fits in
    two such pieces. */
constexpr size_t maxBytesAfterRows = 16 * 1024;

bool allRowsRead (const PngRead& read)
{
    return png_get_current_pass_number (read.png) >= 7
           || (! read.interlaced && png_get_current_row_number (read.png) >= read.height);
}

extern "C" void pngReadData (png_structp png, png_bytep out, size_t length)
{
    auto* read = static_cast<PngRead*> (png_get_io_ptr (png));
    // libpng also spends long outside the rows, in one call: skipping chunks before the first
    // row, or inflating data that goes on after the last. It asks for the file a few kilobytes
    // at a time, so a stop asked meanwhile ends the read here.
    if (stopAsked (read->stop))
    {
        read->stopped = true;
        png_error (png, "stopped");
    }
    // Once the last row is in, libpng reads on to the end of the compressed data and inflates
    // all of it: a few bytes in an ordinary file, gigabytes from a small hostile one. The picture
    // needs none of it, so the read ends a little past where an ordinary file ends (whose end is
    // still checked) and takes the picture as it is.
    if (read->readingRows && allRowsRead (*read))
    {
        read->bytesAfterRows += length;
        if (read->bytesAfterRows > maxBytesAfterRows)
        {
            read->rowsComplete = true;
            png_error (png, "image data goes on");
        }
    }
    while (length > 0)
    {
        if (read->piece >= read->numPieces)
            png_error (png, "cut short");
        const auto& piece = read->pieces[read->piece];
        const auto n = juce::jmin (length, piece.length - read->positionInPiece);
        std::memcpy (out, read->data + piece.offset + read->positionInPiece, n);
        out += n;
        length -= n;
        read->positionInPiece += n;
        if (read->positionInPiece == piece.length)
        {
            ++read->piece;
            read->positionInPiece = 0;
        }
    }
}

/** libpng's errors jump back to the read instead of printing and jumping through the default
    handler; its warnings are of no use here. */
extern "C" void pngError (png_structp png, png_const_charp)
{
    png_longjmp (png, 1);
}

extern "C" void pngWarning (png_structp, png_const_charp) {}

/** Reads the header, and only the chunks the pixels need: the rest is never decompressed. */
bool readPngHeader (PngRead& read)
{
    if (setjmp (png_jmpbuf (read.png)) != 0)
        return false;

    static const png_byte pixelChunks[] = { 'b', 'K', 'G', 'D', 0, 'c', 'H', 'R', 'M', 0, 'g', 'A', 'M', 'A', 0,
                                            'i', 'C', 'C', 'P', 0, 's', 'B', 'I', 'T', 0, 's', 'R', 'G', 'B', 0 };
    png_set_keep_unknown_chunks (read.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_keep_unknown_chunks (read.png, PNG_HANDLE_CHUNK_AS_DEFAULT, pixelChunks, (int) sizeof (pixelChunks) / 5);
    png_set_benign_errors (read.png, 1);
    png_set_read_fn (read.png, &read, pngReadData);
    png_read_info (read.png, read.info);
    return true;
}

/** Asks libpng for 8-bit sRGB RGBA rows, as its simplified reader (png_image_finish_read with
    PNG_FORMAT_RGBA) makes them: palettes, low bit depths and transparent colours expanded, grey
    made colour, an opaque alpha added where there is none, and 16-bit samples taken as linear
    unless the file says otherwise (gAMA, sRGB). Returns the number of interlace passes. */
int askForSrgbRgba (png_structp png, png_infop info)
{
    const auto colourType = png_get_color_type (png, info);
    const auto sixteenBits = png_get_bit_depth (png, info) == 16;
    const auto hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid (png, info, PNG_INFO_tRNS) != 0;

    png_set_expand (png);
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0)
        png_set_gray_to_rgb (png);
    if (sixteenBits)
        png_set_scale_16 (png);

    // The first call only sets the file's gamma where the file gives none.
    png_set_alpha_mode_fixed (png, PNG_ALPHA_PNG, sixteenBits ? PNG_GAMMA_LINEAR : PNG_DEFAULT_sRGB);
    if (! hasAlpha)
        png_set_add_alpha (png, 0xff, PNG_FILLER_AFTER);
    png_set_alpha_mode_fixed (png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);

    const auto passes = png_set_interlace_handling (png);
    png_read_update_info (png, info);
    return passes;
}

/** Reads the rows into `rgba` (width * 4 bytes a row), every pass of an interlaced picture, and
    ends at the row where the read's `stop` turns true. */
bool readPngRows (PngRead& read, juce::uint8* rgba, int height)
{
    if (setjmp (png_jmpbuf (read.png)) != 0)
        return read.rowsComplete;

    const auto passes = askForSrgbRgba (read.png, read.info);
    const auto rowBytes = (size_t) png_get_image_width (read.png, read.info) * 4;
    if (png_get_bit_depth (read.png, read.info) != 8 || png_get_channels (read.png, read.info) != 4
        || png_get_rowbytes (read.png, read.info) != rowBytes)
        return false;

    read.height = png_get_image_height (read.png, read.info);
    read.interlaced = png_get_interlace_type (read.png, read.info) != PNG_INTERLACE_NONE;
    read.readingRows = true;
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y)
        {
            if (stopAsked (read.stop))
            {
                read.stopped = true;
                return false;
            }
            png_read_row (read.png, rgba + (size_t) y * rowBytes, nullptr);
        }
    return true;
}

SafePictureReader::Result decodePng (const void* data, size_t size, const std::atomic<bool>* stop)
{
    SafePictureReader::Result result;
    PngRead read;
    read.data = static_cast<const juce::uint8*> (data);
    const auto pieces = pngPiecesToRead (read.data, size);
    read.pieces = pieces.data();
    read.numPieces = pieces.size();
    read.stop = stop;
    read.png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (read.png == nullptr)
        return result;
    read.info = png_create_info_struct (read.png);

    if (read.info != nullptr && readPngHeader (read)
        && SafePictureReader::isWithinLimits (png_get_image_width (read.png, read.info), png_get_image_height (read.png, read.info)))
    {
        const auto width = (int) png_get_image_width (read.png, read.info);
        const auto height = (int) png_get_image_height (read.png, read.info);
        juce::HeapBlock<juce::uint8> rgba ((size_t) width * (size_t) height * 4);
        if (readPngRows (read, rgba.get(), height))
        {
            juce::Image image (juce::Image::ARGB, width, height, false);
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
            read.stopped = ! forEachRow (height, stop, [&] (int y) { putRgbaRow (pixels, y, rgba.get() + (size_t) y * (size_t) width * 4); });
            if (! read.stopped)
            {
                result.image = image;
                result.verdict = SafePictureReader::Verdict::decoded;
            }
        }
    }
    if (read.stopped)
        result.verdict = SafePictureReader::Verdict::stopped;

    png_destroy_read_struct (&read.png, &read.info, nullptr);
    return result;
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

/** The file, handed to libjpeg a few kilobytes at a time, and the stop asked for each time:
    libjpeg also spends long between two calls of the progress monitor (reading through markers
    that follow the last scan, say), but never long on a few kilobytes. */
struct JpegSource
{
    jpeg_source_mgr manager;
    const JOCTET* data = nullptr;
    size_t size = 0, position = 0;
    const std::atomic<bool>* stop = nullptr;
};

/** Bytes handed to libjpeg at a time. */
constexpr size_t jpegPieceBytes = 4096;

/** The end marker libjpeg is handed when the file ends without one, as its memory source does. */
const JOCTET fakeEndOfImage[] { 0xff, JPEG_EOI };

extern "C" void jpegInitSource (j_decompress_ptr) {}
extern "C" void jpegTermSource (j_decompress_ptr) {}

extern "C" boolean jpegFillInput (j_decompress_ptr info)
{
    auto* source = reinterpret_cast<JpegSource*> (info->src);
    if (source->stop != nullptr && source->stop->load())
    {
        reinterpret_cast<JpegProgress*> (info->progress)->ended = SafePictureReader::Verdict::stopped;
        std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1);
    }

    if (source->position >= source->size)
    {
        WARNMS (info, JWRN_JPEG_EOF);
        source->manager.next_input_byte = fakeEndOfImage;
        source->manager.bytes_in_buffer = sizeof (fakeEndOfImage);
        return TRUE;
    }

    const auto n = juce::jmin (jpegPieceBytes, source->size - source->position);
    source->manager.next_input_byte = source->data + source->position;
    source->manager.bytes_in_buffer = n;
    source->position += n;
    return TRUE;
}

extern "C" void jpegSkipInput (j_decompress_ptr info, long numBytes)
{
    auto& manager = info->src;
    while (numBytes > (long) manager->bytes_in_buffer)
    {
        numBytes -= (long) manager->bytes_in_buffer;
        jpegFillInput (info);
    }
    if (numBytes > 0)
    {
        manager->next_input_byte += numBytes;
        manager->bytes_in_buffer -= (size_t) numBytes;
    }
}

/** Decompression state and the rows read so far: plain data only, as it crosses the jumps. */
struct JpegRead
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    JpegProgress progress;
    JpegSource source;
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

    auto& source = read.source.manager;
    source.init_source = jpegInitSource;
    source.fill_input_buffer = jpegFillInput;
    source.skip_input_data = jpegSkipInput;
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = jpegTermSource;
    source.next_input_byte = nullptr;
    source.bytes_in_buffer = 0;
    read.source.data = static_cast<const JOCTET*> (data);
    read.source.size = size;
    read.info.src = &source;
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
    // Not jpeg_finish_decompress: it reads on through whatever follows the last row to the end
    // marker (megabytes of markers in a hostile file), though no pixel depends on it.
    return true;
}

SafePictureReader::Result decodeJpeg (const void* data, size_t size, const std::atomic<bool>* stop)
{
    JpegRead read;
    std::memset (&read.info, 0, sizeof (read.info));
    read.progress.stop = stop;
    read.source.stop = stop;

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
            juce::Image image (juce::Image::ARGB, width, height, false);
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
            const auto converted = forEachRow (height, stop, [&] (int y) {
                const auto* src = rgb.get() + (size_t) y * rowBytes;
                for (int x = 0; x < width; ++x, src += 3)
                    reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y))->setARGB (0xff, src[0], src[1], src[2]);
            });
            if (converted)
                result.image = image;
            result.verdict = converted ? SafePictureReader::Verdict::decoded : SafePictureReader::Verdict::stopped;
        }
        else
        {
            result.verdict = read.progress.ended;
        }
    }
    else if (read.progress.ended == SafePictureReader::Verdict::stopped)
    {
        result.verdict = SafePictureReader::Verdict::stopped;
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
        return decodePng (data, size, stop);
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

#include "tests/common/PngFixtures.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/SeededMutator.h"
#include "tests/common/ScanHeavyJpeg.h"
#include "ui/SafePictureReader.h"

#include <thread>

#include <dlfcn.h>
#include <png.h>
#include <pthread.h>
#include <time.h>
#include <zlib.h>

namespace
{
thread_local juce::int64 bytesInflatedOnThisThread = 0;
} // namespace

// Every inflate of this test executable (libpng's among them) passes through here, so that a
// test can count what a read had inflated: the work a hostile file makes, without timing it.
extern "C" int inflate (z_streamp stream, int flush)
{
    using Inflate = int (*) (z_streamp, int);
    static const auto zlibInflate = reinterpret_cast<Inflate> (::dlsym (RTLD_NEXT, "inflate"));
    const auto before = stream->total_out;
    const auto result = zlibInflate (stream, flush);
    bytesInflatedOnThisThread += (juce::int64) (stream->total_out - before);
    return result;
}

namespace
{
/** A picture with soft edges and half-transparent parts, so that alpha and colour both matter. */
juce::Image makePicture (int w, int h, bool alpha)
{
    juce::Image image (alpha ? juce::Image::ARGB : juce::Image::RGB, w, h, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2050a0), 0.0f, 0.0f, juce::Colour (0x40f0a020), (float) w, (float) h, false));
    g.fillEllipse (2.0f, 2.0f, (float) w - 4.0f, (float) h - 4.0f);
    g.setColour (juce::Colours::white);
    g.drawLine (0.0f, (float) h, (float) w, 0.0f, 3.0f);
    return image;
}

juce::MemoryBlock encode (juce::ImageFileFormat& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    EXPECT_TRUE (format.writeImageToStream (image, out));
    return out.getMemoryBlock();
}

/** The largest difference of any channel of any pixel (premultiplied ARGB). */
int largestDifference (const juce::Image& a, const juce::Image& b)
{
    int largest = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y).getPixelARGB(), q = b.getPixelAt (x, y).getPixelARGB();
            largest = juce::jmax (largest, std::abs (p.getAlpha() - q.getAlpha()), std::abs (p.getRed() - q.getRed()),
                                  juce::jmax (std::abs (p.getGreen() - q.getGreen()), std::abs (p.getBlue() - q.getBlue())));
        }
    return largest;
}
/** The picture as libpng's simplified reader gives it (8-bit sRGB RGBA, the reader's way before
    it read row by row), premultiplied as the reader premultiplies; null when it refuses the data. */
juce::Image simplifiedRead (const juce::MemoryBlock& data)
{
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory (&png, data.getData(), data.getSize()) == 0)
        return {};
    png.format = PNG_FORMAT_RGBA;
    std::vector<juce::uint8> rgba (PNG_IMAGE_SIZE (png));
    if (png_image_finish_read (&png, nullptr, rgba.data(), 0, nullptr) == 0)
    {
        png_image_free (&png);
        return {};
    }

    juce::Image image (juce::Image::ARGB, (int) png.width, (int) png.height, false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    const auto* src = rgba.data();
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x, src += 4)
        {
            auto* p = reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y));
            p->setARGB (src[3], src[0], src[1], src[2]);
            p->premultiply();
        }
    return image;
}

/** Where two images of one size first differ in their stored (premultiplied) pixels; empty
    when they are the same. */
std::string firstDifference (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = *reinterpret_cast<const juce::PixelARGB*> (pa.getPixelPointer (x, y));
            const auto q = *reinterpret_cast<const juce::PixelARGB*> (pb.getPixelPointer (x, y));
            if (p.getNativeARGB() != q.getNativeARGB())
                return "pixel " + std::to_string (x) + "," + std::to_string (y) + ": " + juce::String::toHexString ((int) p.getNativeARGB()).toStdString()
                       + " instead of " + juce::String::toHexString ((int) q.getNativeARGB()).toStdString();
        }
    return {};
}

/** How a read on another thread ended that was asked to stop some time after it began. */
struct StoppedRead
{
    SafePictureReader::Result result;
    double endedAfterStopMs = 0.0; ///< negative when it ended before
    /** The reader thread's own CPU time from the stop to its end (negative when it ended
        before): unlike the time on the clock, a busy machine that keeps the thread waiting for
        a core adds nothing to it. */
    double workedAfterStopMs = 0.0;
};

double threadCpuMs (clockid_t clock)
{
    timespec t {};
    if (clock_gettime (clock, &t) != 0)
        return -1.0;
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

StoppedRead readAndStopAfter (const juce::MemoryBlock& data, int delayMs)
{
    std::atomic<bool> stop { false };
    StoppedRead read;
    std::atomic<double> endedAt { 0.0 };
    std::atomic<double> workedAtEnd { 0.0 };
    std::thread reader ([&] {
        read.result = SafePictureReader::read (data.getData(), data.getSize(), &stop);
        endedAt = juce::Time::getMillisecondCounterHiRes();
        workedAtEnd = threadCpuMs (CLOCK_THREAD_CPUTIME_ID);
    });
    juce::Thread::sleep (delayMs);
    clockid_t readerClock {};
    const auto workedAtStop = pthread_getcpuclockid (reader.native_handle(), &readerClock) == 0 ? threadCpuMs (readerClock) : -1.0;
    const auto askedAt = juce::Time::getMillisecondCounterHiRes();
    stop = true;
    reader.join();
    read.endedAfterStopMs = endedAt.load() - askedAt;
    // A thread that has ended has no clock left to read.
    read.workedAfterStopMs = workedAtStop < 0.0 ? -1.0 : workedAtEnd.load() - workedAtStop;
    return read;
}
} // namespace

class SafePictureReaderTest : public QuenvarTest
{
};

TEST_F (SafePictureReaderTest, GoodPicturesDecodeAsTheFrameworkDecodesThem)
{
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.9f);

    struct Case
    {
        const char* label;
        juce::MemoryBlock data;
    };
    const Case cases[] = {
        { "PNG with alpha", encode (png, makePicture (97, 41, true)) },
        { "PNG without alpha", encode (png, makePicture (64, 64, false)) },
        { "JPEG", encode (jpeg, makePicture (120, 33, false)) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto ours = SafePictureReader::decode (c.data.getData(), c.data.getSize());
        const auto theirs = juce::ImageFileFormat::loadFrom (c.data.getData(), c.data.getSize());
        ASSERT_TRUE (ours.isValid());
        ASSERT_EQ (ours.getBounds(), theirs.getBounds());
        EXPECT_LE (largestDifference (ours, theirs), 1);
    }
}

TEST_F (SafePictureReaderTest, DamagedPicturesDecodeToNothingOrAPictureWithinTheLimits)
{
    // Seeded mutations of small pictures: bit flips, edge values in the size fields, cut ends.
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    const juce::MemoryBlock seeds[] = { encode (png, makePicture (40, 24, true)), encode (png, makePicture (16, 16, false)),
                                        encode (jpeg, makePicture (40, 24, false)) };

    SeededMutator mutator (0x5eed2035);
    int decoded = 0;
    for (int round = 0; round < 1500; ++round)
    {
        const auto& seed = seeds[round % 3];
        const auto data = mutator.mutate (seed, {}, round % 2 == 0 ? SeededMutator::Shifts::none : SeededMutator::Shifts::allowed);
        const auto image = SafePictureReader::decode (data.getData(), data.getSize());
        if (image.isValid())
        {
            ++decoded;
            EXPECT_TRUE (SafePictureReader::isWithinLimits (image.getWidth(), image.getHeight()));
        }
    }
    // Some mutations leave a readable picture: the decoders were reached, not only refused.
    EXPECT_GT (decoded, 0);
}

TEST_F (SafePictureReaderTest, AProgressiveJpegWithMoreScansThanTheCapIsRefusedAndReadNoFurther)
{
    const auto plain = scanheavyjpeg::make (96, 64, 0);
    const auto ownScans = scanheavyjpeg::countScans (plain);
    ASSERT_GT (ownScans, 2);
    ASSERT_LT (ownScans, SafePictureReader::maxScans / 2);

    using Verdict = SafePictureReader::Verdict;
    struct Case
    {
        const char* label;
        int extraScans;
        Verdict verdict;
    };
    const Case cases[] = {
        { "its own scans", 0, Verdict::decoded },
        { "scans up to the cap", SafePictureReader::maxScans - ownScans, Verdict::decoded },
        { "one scan past the cap", SafePictureReader::maxScans - ownScans + 1, Verdict::tooManyScans },
        { "two thousand scans more", 2000, Verdict::tooManyScans },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto data = scanheavyjpeg::make (96, 64, c.extraScans);
        ASSERT_EQ (scanheavyjpeg::countScans (data), ownScans + c.extraScans);

        const auto result = SafePictureReader::read (data.getData(), data.getSize());
        EXPECT_EQ (result.verdict, c.verdict);
        EXPECT_EQ (result.image.isValid(), c.verdict == Verdict::decoded);
        // Refused, the read ended at the cap, not after the file's last scan.
        EXPECT_LE (result.scansRead, SafePictureReader::maxScans + 1);
        if (c.verdict == Verdict::decoded)
        {
            EXPECT_EQ (result.image.getBounds(), juce::Rectangle<int> (0, 0, 96, 64));
            EXPECT_EQ (result.scansRead, ownScans + c.extraScans);
        }
    }
}

TEST_F (SafePictureReaderTest, AReadStopsWhenAskedAndReadsOnOtherwise)
{
    struct Case
    {
        const char* label;
        juce::MemoryBlock data;
    };
    const Case cases[] = {
        { "progressive JPEG", scanheavyjpeg::make (64, 64, 20) },
        { "interlaced 16-bit PNG", pngfixture::make (40, 30, { "interlaced 16-bit RGBA", pngfixture::Layout::rgba, 16, true }) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        std::atomic<bool> stop { true };
        const auto stopped = SafePictureReader::read (c.data.getData(), c.data.getSize(), &stop);
        EXPECT_EQ (stopped.verdict, SafePictureReader::Verdict::stopped);
        EXPECT_FALSE (stopped.image.isValid());

        stop = false;
        EXPECT_EQ (SafePictureReader::read (c.data.getData(), c.data.getSize(), &stop).verdict, SafePictureReader::Verdict::decoded);
    }
}

TEST_F (SafePictureReaderTest, PngsOfEveryLayoutDecodeAsLibpngsSimplifiedReaderDecodesThem)
{
    // The reader reads PNGs row by row, so that a read can stop; its pixels are those of
    // libpng's simplified reader, which it used before: the same expansions, and 16-bit samples
    // taken as linear unless the file names its colour space, turned into sRGB.
    using pngfixture::ColourSpace;
    using pngfixture::Layout;
    const pngfixture::Kind kinds[] = {
        { "8-bit RGBA", Layout::rgba, 8 },
        { "8-bit RGB", Layout::rgb, 8 },
        { "8-bit RGB with a transparent colour", Layout::rgb, 8, false, ColourSpace::unsaid, true },
        { "8-bit RGBA with a gamma of 1", Layout::rgba, 8, false, ColourSpace::linear },
        { "8-bit grey", Layout::grey, 8 },
        { "8-bit grey and alpha", Layout::greyAlpha, 8 },
        { "1-bit grey", Layout::grey, 1 },
        { "2-bit grey with a transparent grey", Layout::grey, 2, false, ColourSpace::unsaid, true },
        { "4-bit grey", Layout::grey, 4 },
        { "8-bit palette with alpha", Layout::palette, 8, false, ColourSpace::unsaid, true },
        { "4-bit palette", Layout::palette, 4 },
        { "1-bit palette with alpha", Layout::palette, 1, false, ColourSpace::unsaid, true },
        { "16-bit RGBA", Layout::rgba, 16 },
        { "16-bit RGBA in sRGB", Layout::rgba, 16, false, ColourSpace::srgb },
        { "16-bit RGBA with a gamma of 1", Layout::rgba, 16, false, ColourSpace::linear },
        { "16-bit RGB", Layout::rgb, 16 },
        { "16-bit RGB with a transparent colour", Layout::rgb, 16, false, ColourSpace::unsaid, true },
        { "16-bit grey", Layout::grey, 16 },
        { "16-bit grey and alpha", Layout::greyAlpha, 16 },
        { "16-bit grey with a transparent grey", Layout::grey, 16, false, ColourSpace::unsaid, true },
        { "interlaced 8-bit RGBA", Layout::rgba, 8, true },
        { "interlaced 8-bit RGB", Layout::rgb, 8, true },
        { "interlaced 16-bit RGBA", Layout::rgba, 16, true },
        { "interlaced 16-bit RGBA in sRGB", Layout::rgba, 16, true, ColourSpace::srgb },
        { "interlaced 16-bit grey and alpha", Layout::greyAlpha, 16, true },
        { "interlaced 2-bit palette with alpha", Layout::palette, 2, true, ColourSpace::unsaid, true },
    };
    const juce::Rectangle<int> sizes[] = { { 37, 29 }, { 1, 1 }, { 6, 5 } };

    for (const auto& kind : kinds)
        for (const auto& size : sizes)
        {
            SCOPED_TRACE (std::string (kind.label) + " " + size.toString().toStdString());
            const auto data = pngfixture::make (size.getWidth(), size.getHeight(), kind);
            // An interlaced picture is held to its twin written without interlacing (the same
            // samples): libpng 1.6.39's simplified reader puts rows of interlaced 16-bit
            // pictures in the wrong places (an even row shows the odd row above it), which the
            // row-by-row reader does not copy.
            auto flat = kind;
            flat.interlaced = false;
            const auto reference = simplifiedRead (pngfixture::make (size.getWidth(), size.getHeight(), flat));
            ASSERT_TRUE (reference.isValid());

            const auto ours = SafePictureReader::read (data.getData(), data.getSize());
            ASSERT_EQ (ours.verdict, SafePictureReader::Verdict::decoded);
            ASSERT_EQ (ours.image.getBounds(), reference.getBounds());
            EXPECT_EQ (firstDifference (ours.image, reference), "");
        }

    // The colour space changes the pixels, so the cases above tell the readers' handling of it.
    const auto unsaid = pngfixture::make (37, 29, { "16-bit RGBA", Layout::rgba, 16 });
    const auto srgb = pngfixture::make (37, 29, { "16-bit RGBA in sRGB", Layout::rgba, 16, false, ColourSpace::srgb });
    EXPECT_NE (firstDifference (SafePictureReader::decode (unsaid.getData(), unsaid.getSize()),
                                SafePictureReader::decode (srgb.getData(), srgb.getSize())),
               "");
}

TEST_F (SafePictureReaderTest, APngIsReadWithoutTheImageDataThatGoesOnAfterItsLastRow)
{
    // A file of a few megabytes, well within the limits, whose compressed image data goes on for
    // gigabytes after its one row: libpng inflates all of that once the last row is in (ten
    // seconds and more on the shared picture worker, minutes for a file at the size limit),
    // though the picture needs none of it.
    const auto data = pngfixture::withLongTail (4096);
    ASSERT_LE ((juce::int64) data.getSize(), SafePictureReader::maxFileBytes);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto inflatedBefore = bytesInflatedOnThisThread;
    const auto result = SafePictureReader::read (data.getData(), data.getSize());
    const auto inflated = bytesInflatedOnThisThread - inflatedBefore;
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0); // a bound on a hang
    // Past its one row, a few megabytes at most: once the last row is in, libpng inflates all
    // the data it has taken in, and a piece of zeros inflates to 1,000 times its size.
    EXPECT_LE (inflated, (juce::int64) 2 * 1024 * 1024) << "inflated " << inflated / 1024 << " KiB";
    ASSERT_EQ (result.verdict, SafePictureReader::Verdict::decoded);
    ASSERT_EQ (result.image.getBounds(), juce::Rectangle<int> (0, 0, 1, 1));
    EXPECT_EQ (result.image.getPixelAt (0, 0), juce::Colour (0xff808080));

    // The short end of an ordinary file is still read: one cut in its last checksum is refused.
    const auto good = pngfixture::make (64, 48, { "8-bit RGBA", pngfixture::Layout::rgba, 8 });
    const auto cut = juce::MemoryBlock (good.getData(), good.getSize() - 13); // IEND and a byte
    ASSERT_EQ (SafePictureReader::read (good.getData(), good.getSize()).verdict, SafePictureReader::Verdict::decoded);
    EXPECT_EQ (SafePictureReader::read (cut.getData(), cut.getSize()).verdict, SafePictureReader::Verdict::refused);
}

TEST_F (SafePictureReaderTest, ASlowPngReadAskedToStopPartWayEndsAtOnce)
{
    // Pictures that take a second or more to read: asked to stop part way, the read ends within
    // a bound far below that (a bound on a hang), also where the time goes outside the rows.
    struct Case
    {
        const char* label;
        juce::MemoryBlock data;
    };
    const Case cases[] = {
        { "a large interlaced 16-bit picture", pngfixture::slowToRead() },
        // libpng reads through the padding before the first row comes out.
        { "a small picture whose image data is padded with six million empty chunks",
          pngfixture::withEmptyImageChunks (pngfixture::make (64, 48, { "8-bit RGBA", pngfixture::Layout::rgba, 8 }), 6000000) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto read = readAndStopAfter (c.data, 100);
        EXPECT_EQ (read.result.verdict, SafePictureReader::Verdict::stopped) << "the read had ended before it was asked to stop";
        EXPECT_LT (read.endedAfterStopMs, 250.0);
    }
}

TEST_F (SafePictureReaderTest, APngFullOfColourProfilesInflatesLittleMoreThanItsPixelsAndDecodesAsLibpngsSimplifiedReader)
{
    // libpng inflates every colour profile it is given, up to 8 MB each (about 25 ms apiece),
    // though only the first one can count. A file of a thousand, well within the size limit,
    // held the picture worker for half a minute for an 8 x 8 picture.
    using pngfixture::Layout;
    constexpr juce::uint32 small = 4096, large = 7999996;
    constexpr juce::int64 allowance = 2 * 1024 * 1024;

    const auto rgba8 = pngfixture::make (8, 8, { "8-bit RGBA", Layout::rgba, 8 });
    const auto rgba16 = pngfixture::make (37, 29, { "16-bit RGBA", Layout::rgba, 16 });
    const auto grey16 = pngfixture::make (37, 29, { "16-bit grey", Layout::grey, 16 });
    const auto smallThenLarge = [] (const juce::MemoryBlock& png) {
        auto data = pngfixture::withColourProfiles (png, 1, small);
        const auto rest = pngfixture::withColourProfiles (png, 999, large);
        // The small profile's chunk, then the large ones and the rest of the picture.
        constexpr size_t afterHeader = 8 + 12 + 13;
        data.setSize (data.getSize() - (png.getSize() - afterHeader));
        data.append (static_cast<const char*> (rest.getData()) + afterHeader, rest.getSize() - afterHeader);
        return data;
    };

    struct Case
    {
        const char* label;
        juce::MemoryBlock data;
        juce::MemoryBlock reference; // what libpng's simplified reader is held to
    };
    const Case cases[] = {
        { "a small profile, 8-bit RGBA", pngfixture::withColourProfiles (rgba8, 1, small), pngfixture::withColourProfiles (rgba8, 1, small) },
        { "a small profile, 16-bit RGBA", pngfixture::withColourProfiles (rgba16, 1, small), pngfixture::withColourProfiles (rgba16, 1, small) },
        { "a small profile, 16-bit grey", pngfixture::withColourProfiles (grey16, 1, small), pngfixture::withColourProfiles (grey16, 1, small) },
        { "a thousand large profiles", pngfixture::withColourProfiles (rgba8, 1000, large), rgba8 },
        { "a small profile, then 999 large ones", smallThenLarge (rgba16), pngfixture::withColourProfiles (rgba16, 1, small) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ASSERT_LE ((juce::int64) c.data.getSize(), SafePictureReader::maxFileBytes);

        const auto before = bytesInflatedOnThisThread;
        const auto ours = SafePictureReader::read (c.data.getData(), c.data.getSize());
        const auto inflated = bytesInflatedOnThisThread - before;

        ASSERT_EQ (ours.verdict, SafePictureReader::Verdict::decoded);
        const auto reference = simplifiedRead (c.reference);
        ASSERT_EQ (ours.image.getBounds(), reference.getBounds());
        EXPECT_EQ (firstDifference (ours.image, reference), "");
        // The image data holds at most 8 bytes a pixel and one a row.
        const auto pixelBytes = (juce::int64) reference.getWidth() * reference.getHeight() * 8 + reference.getHeight();
        EXPECT_LE (inflated, pixelBytes + allowance) << "inflated " << inflated / 1024 << " KiB";
    }
}

TEST_F (SafePictureReaderTest, AJpegAskedToStopInTheMarkersBeforeItsEndEndsWithin20Milliseconds)
{
    // 30 MB of restart markers outside any scan, which libjpeg reads through one by one without a
    // call to the progress monitor: those before the end marker after the last row of a
    // baseline picture (a tenth of a second and more), all of them before the first row of a
    // progressive one.
    struct Case
    {
        const char* label;
        juce::MemoryBlock data;
    };
    constexpr size_t markerBytes = 30 * 1024 * 1024;
    using scanheavyjpeg::Place;
    const Case cases[] = {
        { "baseline, before the end", scanheavyjpeg::withMarkers (scanheavyjpeg::makeBaseline (64, 48), markerBytes, Place::beforeTheEnd) },
        { "progressive, before the last scan", scanheavyjpeg::withMarkers (scanheavyjpeg::make (64, 48, 0), markerBytes, Place::beforeTheLastScan) },
        { "progressive, before the end", scanheavyjpeg::withMarkers (scanheavyjpeg::make (64, 48, 0), markerBytes, Place::beforeTheEnd) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto whole = SafePictureReader::read (c.data.getData(), c.data.getSize());
        ASSERT_EQ (whole.verdict, SafePictureReader::Verdict::decoded);
        EXPECT_EQ (whole.image.getBounds(), juce::Rectangle<int> (0, 0, 64, 48));

        // The few rows are long read by then, the markers not (they take 50 ms and more).
        const auto read = readAndStopAfter (c.data, 10);
        EXPECT_LT (read.workedAfterStopMs, 20.0);
        EXPECT_TRUE (read.result.verdict == SafePictureReader::Verdict::stopped || read.result.verdict == SafePictureReader::Verdict::decoded);
    }
}

#include "tests/common/QuenvarTest.h"
#include "tests/common/SeededMutator.h"
#include "tests/common/ScanHeavyJpeg.h"
#include "ui/SafePictureReader.h"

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

TEST_F (SafePictureReaderTest, AJpegReadStopsWhenAskedAndReadsOnOtherwise)
{
    const auto data = scanheavyjpeg::make (64, 64, 20);
    std::atomic<bool> stop { true };
    const auto stopped = SafePictureReader::read (data.getData(), data.getSize(), &stop);
    EXPECT_EQ (stopped.verdict, SafePictureReader::Verdict::stopped);
    EXPECT_FALSE (stopped.image.isValid());

    stop = false;
    EXPECT_EQ (SafePictureReader::read (data.getData(), data.getSize(), &stop).verdict, SafePictureReader::Verdict::decoded);
}

#include "tests/common/QuenvarTest.h"
#include "tests/common/ScanHeavyJpeg.h"
#include "ui/PictureDecoder.h"

#include <memory>
#include <vector>

namespace
{
/** What one component was handed: the width of each picture (0 for none) and how its read ended. */
struct Answers
{
    std::vector<std::pair<int, SafePictureReader::Verdict>> list;

    PictureDecoder::Delivery take()
    {
        return [this] (const SafePictureReader::Result& r) { list.emplace_back (r.image.getWidth(), r.verdict); };
    }
};

class PictureDecoderTest : public QuenvarTest
{
protected:
    juce::File write (const juce::String& name, const juce::MemoryBlock& data)
    {
        const auto file = userRoot.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
        return file;
    }

    juce::File png (const juce::String& name, int width)
    {
        juce::Image image (juce::Image::RGB, width, 10, true);
        image.clear (image.getBounds(), juce::Colours::orange);
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return write (name, out.getMemoryBlock());
    }

    juce::SharedResourcePointer<PictureDecoder> decoder;
};
} // namespace

TEST_F (PictureDecoderTest, EachComponentGetsItsLatestRequestOnlyAndAGoneOneNothing)
{
    using Verdict = SafePictureReader::Verdict;
    const auto slow = write ("slow.jpg", scanheavyjpeg::make (1024, 1024, 400));
    const auto small = png ("small.png", 30);
    const auto other = png ("other.png", 50);

    // A: a slow picture, then a small one: only the small one is handed over.
    juce::Component a;
    Answers fromA;
    decoder->decodeFile (a, slow, fromA.take());
    decoder->decodeFile (a, small, fromA.take());

    // B: gone before its picture is read.
    Answers fromB;
    {
        juce::Component b;
        decoder->decodeFile (b, other, fromB.take());
    }

    // C: asks, then cancels.
    juce::Component c;
    Answers fromC;
    decoder->decodeFile (c, other, fromC.take());
    decoder->cancel (c);

    // D: a damaged picture is handed over as refused, beside the others.
    juce::Component d;
    Answers fromD;
    decoder->decodeFile (d, slow, fromD.take());

    ASSERT_TRUE (pumpUntil ([&] { return ! fromA.list.empty() && ! fromD.list.empty(); }, 30000));
    pumpFor (200);
    EXPECT_EQ (fromA.list, (std::vector<std::pair<int, Verdict>> { { 30, Verdict::decoded } }));
    EXPECT_TRUE (fromB.list.empty());
    EXPECT_TRUE (fromC.list.empty());
    EXPECT_EQ (fromD.list, (std::vector<std::pair<int, Verdict>> { { 0, Verdict::tooManyScans } }));

    // A component made at a freed component's address is not taken for it.
    auto e = std::make_unique<juce::Component>();
    Answers fromE;
    decoder->decodeFile (*e, other, fromE.take());
    e.reset();
    auto f = std::make_unique<juce::Component>();
    Answers fromF;
    decoder->decodeFile (*f, small, fromF.take());
    ASSERT_TRUE (pumpUntil ([&] { return ! fromF.list.empty(); }, 5000));
    pumpFor (100);
    EXPECT_TRUE (fromE.list.empty());
    EXPECT_EQ (fromF.list, (std::vector<std::pair<int, Verdict>> { { 30, Verdict::decoded } }));
}

#include "engine/SharedConstants.h"
#include "tests/online/WebServiceTest.h"
#include "tests/common/UiTestSupport.h"
#include "tests/common/PngFixtures.h"
#include "tests/common/ScanHeavyJpeg.h"
#include "ui/ImageBox.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

#include <sys/stat.h>

namespace
{
/** A news picture of a size: a dusk gradient with a sun and a caption. */
juce::Image makePicture (int w = 800, int h = 300)
{
    juce::Image image (juce::Image::RGB, w, h, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff203a70), 0.0f, 0.0f, juce::Colour (0xffe0704a), 0.0f, (float) h, false));
    g.fillAll();
    g.setColour (juce::Colour (0xfff8d060));
    g.fillEllipse ((float) w * 0.62f, (float) h * 0.45f, (float) h * 0.45f, (float) h * 0.45f);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font ((float) h * 0.17f, juce::Font::bold));
    g.drawText ("New sounds", w / 20, h / 10, w, h / 4, juce::Justification::centredLeft);
    return image;
}

juce::MemoryBlock pngOf (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

/** The big-endian bytes of a number at a position. */
void putBigEndian (juce::MemoryBlock& data, size_t at, juce::uint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        data[at + (size_t) i] = (char) (juce::uint8) (value >> (8 * (bytes - 1 - i)));
}

/** A small PNG whose header declares another size (its checksum made to match), as a hostile
    picture of a few hundred bytes claims millions of pixels. */
juce::MemoryBlock pngDeclaring (juce::uint32 width, juce::uint32 height)
{
    auto data = pngOf (makePicture (64, 4));
    putBigEndian (data, 16, width, 4);
    putBigEndian (data, 20, height, 4);
    const auto* p = static_cast<const juce::uint8*> (data.getData());
    juce::uint32 crc = 0xffffffff;
    for (size_t i = 12; i < 29; ++i) // the chunk's type and data
    {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    putBigEndian (data, 29, crc ^ 0xffffffffu, 4);
    return data;
}

/** A small JPEG whose frame header declares another size. */
juce::MemoryBlock jpegDeclaring (juce::uint32 width, juce::uint32 height)
{
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream (makePicture (64, 16), out);
    auto data = out.getMemoryBlock();
    const auto* p = static_cast<const juce::uint8*> (data.getData());
    for (size_t i = 2; i + 9 < data.getSize(); ++i)
        if (p[i] == 0xff && p[i + 1] == 0xc0)
        {
            putBigEndian (data, i + 5, height, 2);
            putBigEndian (data, i + 7, width, 2);
            break;
        }
    return data;
}

/** A panel in the style sheet's colours holding one image box, as the news list does. */
struct NewsPanel : juce::Component
{
    NewsPanel()
    {
        setLookAndFeel (&sheet);
        addAndMakeVisible (box);
        setSize (340, 140);
        box.setBounds (10, 10, 320, 120);
    }
    ~NewsPanel() override { setLookAndFeel (nullptr); }
    void paint (juce::Graphics& g) override { g.fillAll (findColour (StyleColourIds::backgroundColourId)); }

    StyleSheet sheet;
    ImageBox box;
};

class ImageBoxTest : public WebServiceTest
{
protected:
    void SetUp() override
    {
        WebServiceTest::SetUp();
        service->setFile ("/news/sunset_picture.png", pngOf (makePicture()));
    }

    juce::String address (const juce::String& path) const { return at (path).toString (false); }

    /** Pumps until the box neither downloads nor reads a picture. */
    bool settle (const ImageBox& box, int timeoutMs = 5000)
    {
        return pumpUntil ([&] { return ! box.isLoading() && ! box.isDecoding(); }, timeoutMs);
    }

    /** The box as drawn, in its panel. */
    static juce::Image snapshot (NewsPanel& panel)
    {
        return panel.createComponentSnapshot (panel.box.getBounds(), true, 1.0f);
    }

    /** The number of pixels that differ between two images of one size. */
    static int differingPixels (const juce::Image& a, const juce::Image& b)
    {
        int count = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    ++count;
        return count;
    }
};
} // namespace

TEST_F (ImageBoxTest, OneDownloadThenThePictureAndANewBoxLoadsFromTheCache)
{
    NewsPanel panel;
    quenvar::uitest::TestWindow window (panel);
    const auto empty = snapshot (panel);

    panel.box.setImage (address ("news/sunset_picture.png"));
    EXPECT_TRUE (panel.box.isLoading());
    ASSERT_TRUE (pumpUntil ([&] { return panel.box.getSource().isValid(); }, 5000));
    EXPECT_EQ (panel.box.getSource().getWidth(), 800);
    EXPECT_EQ (service->getLog ("/news/sunset_picture.png").size(), 1u);
    EXPECT_TRUE (userDownloadsFolder().getChildFile ("news/sunset picture.png").existsAsFile());

    // The shorter sides match: 320 x 120 shows the 800 x 300 picture at 320 x 120.
    EXPECT_EQ (panel.box.getDisplayImage().getWidth(), 320);
    EXPECT_EQ (panel.box.getDisplayImage().getHeight(), 120);
    pumpFor (100);
    const auto shown = snapshot (panel);
    EXPECT_GT (differingPixels (shown, empty), 320 * 120 / 2);
    EXPECT_TRUE (quenvar::uitest::saveImage (shown, "image-box-picture.png"));

    // The same address again does nothing; another box takes the cache file without asking.
    panel.box.setImage (address ("news/sunset_picture.png"));
    ImageBox second;
    second.setSize (100, 100);
    second.setImage (address ("news/sunset_picture.png"));
    EXPECT_FALSE (second.isLoading());
    ASSERT_TRUE (settle (second));
    EXPECT_TRUE (second.getSource().isValid());
    pumpFor (300);
    EXPECT_EQ (service->getLog ("/news/sunset_picture.png").size(), 1u);
}

TEST_F (ImageBoxTest, WhileLoadingTheBoxShowsDotsAndThenThePicture)
{
    service->setFile ("/news/slow.png", pngOf (makePicture()));
    service->setFault ("/news/slow.png", Fault::pauseMidBody);

    NewsPanel panel;
    quenvar::uitest::TestWindow window (panel);
    panel.box.setImage (address ("news/slow.png"));
    ASSERT_TRUE (pumpUntil ([&] { return ! service->getLog ("/news/slow.png").empty(); }, 5000));
    pumpFor (200);
    ASSERT_TRUE (panel.box.isLoading());

    const auto loading = snapshot (panel);
    NewsPanel idle;
    const auto blank = snapshot (idle);
    EXPECT_GT (differingPixels (loading, blank), 20); // the dots
    EXPECT_TRUE (quenvar::uitest::saveImage (loading, "image-box-loading.png"));

    // Once the rest arrives, the box shows the picture.
    service->releaseStalls();
    EXPECT_TRUE (pumpUntil ([&] { return panel.box.getSource().isValid() && ! panel.box.isLoading(); }, 5000));
    EXPECT_TRUE (userDownloadsFolder().getChildFile ("news/slow.png").existsAsFile());
}

TEST_F (ImageBoxTest, FailedDownloadsLeaveTheBackground)
{
    service->setFault ("/news/missing.png", Fault::notFound);
    service->setReply ("/news/words.png", "not a picture");

    for (const auto* path : { "news/missing.png", "news/words.png" })
    {
        SCOPED_TRACE (path);
        NewsPanel panel;
        panel.box.setImage (address (path));
        ASSERT_TRUE (pumpUntil ([&] { return ! panel.box.isLoading(); }, 5000));
        pumpFor (100);
        EXPECT_FALSE (panel.box.getSource().isValid());
        EXPECT_FALSE (panel.box.getDisplayImage().isValid());

        // Given again, nothing is asked; after another address it is asked again.
        const auto asked = service->getLog ("/" + juce::String (path)).size();
        EXPECT_EQ (asked, 1u);
        panel.box.setImage (address (path));
        panel.box.setImage ({});
        panel.box.setImage (address (path));
        ASSERT_TRUE (pumpUntil ([&] { return ! panel.box.isLoading(); }, 5000));
        pumpFor (100);
        // A cached file that is no picture stays and is read again; a missing one is fetched again.
        EXPECT_EQ (service->getLog ("/" + juce::String (path)).size(), juce::String (path).contains ("missing") ? 2u : 1u);
    }
    EXPECT_FALSE (userDownloadsFolder().getChildFile ("news/missing.png").exists());
}

TEST_F (ImageBoxTest, LocalPathsOnlyInsideTheDataRootsAndOnlyRegularFiles)
{
    const auto picture = pngOf (makePicture());
    const auto inside = userRoot.getChildFile ("Pictures/inside.png");
    ASSERT_TRUE (inside.getParentDirectory().createDirectory());
    ASSERT_TRUE (inside.replaceWithData (picture.getData(), picture.getSize()));
    const auto outside = userRoot.getParentDirectory().getChildFile ("outside.png");
    ASSERT_TRUE (outside.replaceWithData (picture.getData(), picture.getSize()));
    const auto linkedOut = userRoot.getChildFile ("Pictures/linked.png");
    ASSERT_TRUE (outside.createSymbolicLink (linkedOut, true));
    const auto fifo = userRoot.getChildFile ("Pictures/pipe.png");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto cachedFifo = userDownloadsFolder().getChildFile ("news/pipe.png");
    ASSERT_TRUE (cachedFifo.getParentDirectory().createDirectory());
    ASSERT_EQ (::mkfifo (cachedFifo.getFullPathName().toRawUTF8(), 0600), 0);

    struct Case
    {
        juce::String text;
        bool shows;
    };
    const Case cases[] = {
        { inside.getFullPathName(), true },
        { outside.getFullPathName(), false },
        { linkedOut.getFullPathName(), false },
        { fifo.getFullPathName(), false },
        { address ("news/pipe.png"), false },
        { "/etc/hostname", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        ImageBox box;
        box.setSize (100, 100);
        const auto start = juce::Time::getMillisecondCounter();
        box.setImage (c.text);
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 500u);
        EXPECT_FALSE (box.isLoading());
        ASSERT_TRUE (settle (box));
        EXPECT_EQ (box.getSource().isValid(), c.shows);
    }
    EXPECT_TRUE (service->getLog().empty());

    // A square box shows a 400 x 200 picture at twice its side by its side, from the top left,
    // and repeats it below.
    const auto wide = userRoot.getChildFile ("Pictures/wide.png");
    const auto widePng = pngOf (makePicture (400, 200));
    ASSERT_TRUE (wide.replaceWithData (widePng.getData(), widePng.getSize()));
    ImageBox square;
    square.setSize (100, 100);
    square.setImage (wide.getFullPathName());
    ASSERT_TRUE (settle (square));
    EXPECT_EQ (square.getDisplayImage().getBounds(), juce::Rectangle<int> (0, 0, 200, 100));

    // Text that is neither an address nor an absolute path leaves the picture as it is.
    ImageBox box;
    box.setSize (100, 100);
    box.setImage (inside.getFullPathName());
    ASSERT_TRUE (settle (box));
    box.setImage ("Pictures/inside.png");
    EXPECT_TRUE (box.getSource().isValid());
    box.setImage ({});
    EXPECT_FALSE (box.getSource().isValid());
}

TEST_F (ImageBoxTest, PicturesThatDeclareHugeSizesOrAreNoPngOrJpegLoadNothing)
{
    // A GIF's header: 60000 x 60000 pixels, nothing more.
    const juce::uint8 gifHeader[] { 'G', 'I', 'F', '8', '9', 'a', 0x60, 0xea, 0x60, 0xea, 0, 0, 0, ',', 0, 0, 0, 0, 0x60, 0xea, 0x60, 0xea, 0 };
    const juce::MemoryBlock gif (gifHeader, sizeof (gifHeader));
    auto truncated = pngOf (makePicture());
    truncated.setSize (40);

    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        bool shows;
    };
    const Case cases[] = {
        { "good.jpg", jpegDeclaring (64, 16), true },
        { "million.png", pngDeclaring (1000000, 1000000), false },
        { "tall.png", pngDeclaring (64, 100000), false },
        { "square.png", pngDeclaring (8000, 8000), false },
        { "huge.jpg", jpegDeclaring (65000, 65000), false },
        { "gif.png", gif, false },
        { "truncated.png", truncated, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = userRoot.getChildFile ("Pictures").getChildFile (c.name);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (c.data.getData(), c.data.getSize()));
        ImageBox box;
        box.setSize (320, 120);
        box.setImage (file.getFullPathName());
        ASSERT_TRUE (settle (box));
        EXPECT_EQ (box.getSource().isValid(), c.shows);
    }

    // Downloaded, the same: the box stays empty.
    const auto bomb = pngDeclaring (1000000, 1000000);
    service->setFile ("/news/bomb.png", bomb);
    NewsPanel panel;
    panel.box.setImage (address ("news/bomb.png"));
    ASSERT_TRUE (pumpUntil ([&] { return userDownloadsFolder().getChildFile ("news/bomb.png").existsAsFile() && ! panel.box.isLoading(); }, 5000));
    pumpFor (100);
    EXPECT_FALSE (panel.box.getSource().isValid());
}

TEST_F (ImageBoxTest, AThinPictureKeepsItsScaleWithinABoundedImage)
{
    // Scaled so that its shorter side fills the box's, a 2 x 8000 picture would be 120 x 480000.
    const auto thin = userRoot.getChildFile ("Pictures/thin.png");
    ASSERT_TRUE (thin.getParentDirectory().createDirectory());
    const auto tall = pngOf (makePicture (2, 8000));
    ASSERT_TRUE (thin.replaceWithData (tall.getData(), tall.getSize()));
    const auto wideFile = userRoot.getChildFile ("Pictures/wide.png");
    const auto wide = pngOf (makePicture (8000, 2));
    ASSERT_TRUE (wideFile.replaceWithData (wide.getData(), wide.getSize()));

    ImageBox box;
    box.setSize (320, 120);
    box.setImage (thin.getFullPathName());
    ASSERT_TRUE (settle (box));
    ASSERT_TRUE (box.getSource().isValid());
    EXPECT_EQ (box.getDisplayImage().getWidth(), 120);
    EXPECT_EQ (box.getDisplayImage().getHeight(), 120);

    box.setImage (wideFile.getFullPathName());
    ASSERT_TRUE (settle (box));
    ASSERT_TRUE (box.getSource().isValid());
    // Scaled by 60, cut to the whole source pixels that cover the widest kept width.
    EXPECT_GE (box.getDisplayImage().getWidth(), ImageBox::maxDisplayWidth);
    EXPECT_LE (box.getDisplayImage().getWidth(), ImageBox::maxDisplayWidth + 60);
    EXPECT_EQ (box.getDisplayImage().getHeight(), 120);
}

TEST_F (ImageBoxTest, AScanHeavyNewsPictureNeverHoldsTheMessageThread)
{
    // A progressive JPEG of 4096 x 4096 pixels whose last scan repeats 200 times: tens of
    // kilobytes that ask for seconds of decoding, and for about a second even when the reading
    // stops at the scan cap.
    service->setFile ("/news/heavy.jpg", scanheavyjpeg::make (4096, 4096, 200));

    NewsPanel panel;
    quenvar::uitest::TestWindow window (panel);
    pumpFor (100);
    const auto empty = snapshot (panel);

    // Gaps between the callbacks of a 10 ms timer show how long the message thread was held; the
    // same timer notes that the box has begun reading the picture.
    struct GapMeter : juce::Timer
    {
        explicit GapMeter (const ImageBox& b) : box (b) {}
        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (last > 0.0)
                longest = juce::jmax (longest, now - last);
            last = now;
            sawReading = sawReading || box.isDecoding();
        }
        const ImageBox& box;
        double last = 0.0, longest = 0.0;
        bool sawReading = false;
    } meter (panel.box);

    meter.startTimer (10);
    panel.box.setImage (address ("news/heavy.jpg"));
    EXPECT_TRUE (pumpUntil ([&] { return meter.sawReading && ! panel.box.isDecoding() && ! panel.box.isLoading(); }, 30000));
    pumpFor (100);
    meter.stopTimer();

    EXPECT_LT (meter.longest, 1000.0);
    // Refused as damaged: the box shows its plain background.
    EXPECT_FALSE (panel.box.getSource().isValid());
    EXPECT_EQ (differingPixels (snapshot (panel), empty), 0);
}

TEST_F (ImageBoxTest, EveryBoxOfAFullPageGetsItsPictureWhenTheWorkerIsBusy)
{
    // More boxes than the shared worker queues at once (news, pack tiles and profile pictures
    // together): a box whose read was turned away asks again rather than staying empty.
    const auto picture = pngOf (makePicture (1600, 600));
    const auto file = userRoot.getChildFile ("Pictures/page.png");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithData (picture.getData(), picture.getSize()));

    std::vector<std::unique_ptr<ImageBox>> boxes;
    for (int i = 0; i < PictureDecoder::maxWaiting + 16; ++i)
    {
        boxes.push_back (std::make_unique<ImageBox>());
        boxes.back()->setBounds (0, 0, 160, 60);
        boxes.back()->setImage (file.getFullPathName());
    }

    EXPECT_TRUE (pumpUntil ([&] { return std::none_of (boxes.begin(), boxes.end(), [] (const auto& b) { return b->isDecoding(); }); }, 60000));
    for (size_t i = 0; i < boxes.size(); ++i)
        EXPECT_EQ (boxes[i]->getSource().getWidth(), 1600) << "box " << i;
}

TEST_F (ImageBoxTest, ClosingTheLastBoxWhileItsPngIsReadDoesNotWaitForThePicture)
{
    // Within the reader's limits, and a second or more of reading: the box closes on the message
    // thread (a host's, in a plug-in), which the close of the last box must not hold meanwhile.
    const auto file = userRoot.getChildFile ("Pictures/slow.png");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithData (pngfixture::slowToRead().getData(), pngfixture::slowToRead().getSize()));

    auto box = std::make_unique<ImageBox>();
    box->setImage (file.getFullPathName());
    ASSERT_TRUE (box->isDecoding());
    ASSERT_EQ (juce::SharedResourcePointer<PictureDecoder>().getReferenceCount(), 2) << "the box is not the last holder of the picture worker";
    pumpFor (100); // the read is under way (it takes a second or so)

    const auto start = juce::Time::getMillisecondCounterHiRes();
    box.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 250.0);
    pumpFor (50);

    // A box made afterwards reads its picture with a worker of its own.
    ImageBox next;
    next.setBounds (0, 0, 160, 60);
    const auto small = pngOf (makePicture (160, 60));
    const auto smallFile = userRoot.getChildFile ("Pictures/small.png");
    ASSERT_TRUE (smallFile.replaceWithData (small.getData(), small.getSize()));
    next.setImage (smallFile.getFullPathName());
    EXPECT_TRUE (settle (next));
    EXPECT_EQ (next.getSource().getWidth(), 160);
}

/*
 * Shows one picture whose file is read on a shared worker. setImage sorts its text into empty, web
 * address or absolute path. A web address with no cache file goes to the box's web client, and
 * each file goes through loadPicture to the decoder. pictureRead and changeListenerCallback bring
 * results back, and resized rescales the source into display. A 100 ms timer repaints the loading
 * dots, retries a read the worker turned away and stops once nothing is pending.
 */
#include "ui/ImageBox.h"

#include "engine/LocalFiles.h"
#include "engine/SharedConstants.h"
#include "ui/PanelShading.h"
#include "ui/StyleColourIds.h"
#include "ui/UrlToLocalFile.h"

ImageBox::ImageBox()
{
    setInterceptsMouseClicks (false, false);
    web.addChangeListener (this);
}

ImageBox::~ImageBox()
{
    // Cancels any read for this box before it goes, since the decoder's callback captures this.
    decoder->cancel (*this);
    web.removeChangeListener (this);
    stopTimer();
}

void ImageBox::loadPicture (const juce::File& file)
{
    source = {};
    decoding = false;
    turnedAway = juce::File();
    decoder->cancel (*this);
    // The earlier picture and any pending or turned-away read are already dropped here, so a file
    // that is not accepted leaves no source picture.
    if (! isRegularFile (file) || ! liesInsideDataRoots (file))
        return;

    decoding = true;
    decoder->decodeFile (*this, file, [this, file] (const SafePictureReader::Result& result) { pictureRead (file, result); });
    startTimer (100);
}

void ImageBox::pictureRead (const juce::File& file, const SafePictureReader::Result& result)
{
    if (result.verdict == SafePictureReader::Verdict::stopped)
    {
        // Turned away by a busy worker: the dots stay and the timer asks again.
        turnedAway = file;
        return;
    }
    decoding = false;
    source = result.image;
    // Rescales the new source to the box before the repaint shows it.
    resized();
    repaint();
}

bool ImageBox::isLoading() const
{
    return web.getNumRequestsInFlight() > 0;
}

void ImageBox::setImage (const juce::String& text)
{
    if (text == current)
        return;
    current = text;

    if (text.isEmpty())
    {
        decoder->cancel (*this);
        decoding = false;
        turnedAway = juce::File();
        source = {};
    }
    else if (juce::URL::isProbablyAWebsiteURL (text))
    {
        const auto cached = urlToLocalFile (juce::URL (text), DownloadRoots::userOnly);
        if (cached.exists())
        {
            loadPicture (cached);
        }
        else
        {
            decoder->cancel (*this);
            decoding = false;
            turnedAway = juce::File();
            web.downloadNow (text);
            source = {};
            startTimer (100);
        }
    }
    else if (juce::File::isAbsolutePath (text))
    {
        loadPicture (juce::File (text));
    }

    resized();
    repaint();
}

void ImageBox::changeListenerCallback (juce::ChangeBroadcaster* broadcaster)
{
    if (broadcaster != &web)
        return;

    // Only the picture of the address shown now: a download of an earlier address that ends late
    // is dropped.
    const auto wanted = juce::URL::isProbablyAWebsiteURL (current) ? urlToLocalFile (juce::URL (current), DownloadRoots::userOnly)
                                                                    : juce::File();

    for (const auto& response : web.getResponses())
    {
        // Only responses naming an absolute local picture path are taken, and every other response
        // stays with the client. A picture file that is not the current address's cache file is
        // still removed, so a late download is discarded.
        if (! response.url.toString (false).startsWith ("file") || ! juce::File::isAbsolutePath (response.text))
            continue;

        const juce::File file (response.text);
        if (! imageFileExtensions.contains (file.getFileExtension(), true))
            continue;

        if (file == wanted)
            loadPicture (file);
        web.removeResponse (response);
    }

    resized();
    repaint();
}

void ImageBox::resized()
{
    if (source.isValid() && ! getLocalBounds().isEmpty())
    {
        // k scales the source's shorter side onto the box's shorter side: a 300×100 box and a
        // 400×80 picture give k = 1.25, so 80 rows become 100.
        const auto k = (double) juce::jmin (getHeight(), getWidth()) / (double) juce::jmin (source.getHeight(), source.getWidth());

        // The scaled picture is drawn from the top edge, so rows below the box never show, and
        // only a bounded width is kept for the horizontal anchor: a thin picture scaled so its
        // shorter side fills the box would otherwise take gigabytes.
        const auto maxWidth = juce::jmax (getWidth(), maxDisplayWidth);
        // A 10000×10 picture in a 200×200 box gives k = 20: only 205 columns (4096 / 20, rounded
        // up) and all 10 rows are kept, rescaled to 4100×200 instead of 200000×200.
        const auto part = source.getBounds().withSize (juce::jmin (source.getWidth(), (int) std::ceil (maxWidth / k)),
                                                       juce::jmin (source.getHeight(), (int) std::ceil (getHeight() / k)));
        const auto shown = part == source.getBounds() ? source : source.getClippedImage (part);
        display = shown.rescaled (juce::jmax (1, (int) (part.getWidth() * k)), juce::jmax (1, (int) (part.getHeight() * k)),
                                  juce::Graphics::mediumResamplingQuality);
    }
    else
    {
        display = {};
    }
}

void ImageBox::timerCallback()
{
    if (turnedAway != juce::File())
        loadPicture (juce::File (turnedAway)); // a copy: the read clears the member first
    repaint();
    // The timer runs only while a download or a read is pending, and the dots need its repaints to
    // animate.
    if (! isLoading() && ! decoding)
        stopTimer();
}

void ImageBox::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (StyleColourIds::panelColourId));

    if (display.isValid())
    {
        g.setFillType (juce::FillType (display, juce::AffineTransform::translation ((float) (int) tileOffset, 0.0f)));
        g.fillRect (getLocalBounds());
    }
    else if (isLoading() || decoding)
    {
        // c counts thirds of the current second, 0 to 2, so two to four dots show, brighter as
        // they grow (0.7 to about 0.83).
        const auto c = juce::Time::getCurrentTime().getMilliseconds() / 334;
        g.setColour (findColour (StyleColourIds::textColourId).withMultipliedBrightness ((float) c * 0.2f / 3.0f + 0.7f));
        g.setFont (juce::Font (20.0f));
        g.drawText (".." + juce::String::repeatedString (".", c), 0, 0, getWidth(), getHeight() * 2 / 3,
                    juce::Justification::centred, true);
    }

    drawLightShading (g, *this);
}

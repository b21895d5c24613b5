#pragma once

#include <JuceHeader.h>

#include "online/API_Adaptor.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/PictureDecoder.h"

/** Shows one picture, given as a web address or a local file path, scaled so its shorter side
    fills the box's shorter side and tiled from the top-left corner. A web picture comes from its
    cache file (urlToLocalFile) when it was fetched before and is otherwise downloaded through the
    box's own web client, while animated dots show. Only regular files inside the data roots are
    ever opened, so a path from a reply can neither block the box (a FIFO) nor show any other
    file, and only PNG and JPEG pictures of a bounded size (SafePictureReader). Pictures are read
    on the shared picture worker (PictureDecoder): the box shows its dots until the picture
    arrives, and its plain background when the picture is refused. Ignores mouse clicks. Message
    thread. */
class ImageBox : public ColorShiftingComponent,
                 public juce::ChangeListener,
                 private juce::Timer
{
public:
    ImageBox();
    ~ImageBox() override;

    /** Shows the picture of a web address or absolute local path; nothing happens when it is the
        one given last. The picture shown before goes at once; the new one comes when it has been
        read. Empty text clears the picture; other text leaves it as it is. */
    void setImage (const juce::String& addressOrPath);

    /** The address or path given last. */
    [[nodiscard]] const juce::String& getCurrent() const noexcept { return current; }

    /** The picture as loaded (null while none is shown) and as scaled for the box. */
    [[nodiscard]] const juce::Image& getSource() const noexcept { return source; }
    [[nodiscard]] const juce::Image& getDisplayImage() const noexcept { return display; }

    /** True while the box's web client has a download in hand (the dots show then). */
    [[nodiscard]] bool isLoading() const;

    /** True from a picture file's request until its reading has ended (the dots show then). */
    [[nodiscard]] bool isDecoding() const noexcept { return decoding; }

    /** The box's web client. */
    [[nodiscard]] API_Adaptor& getWebClient() noexcept { return web; }

    /** Takes a finished download of the current address from the web client. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Horizontal anchor of the tiled picture, in pixels. */
    float tileOffset = 0.0f;

    /** Widest scaled picture kept when it is wider than the box (pixels); the rest is cut. */
    static constexpr int maxDisplayWidth = 4096;

private:
    void timerCallback() override;

    /** Reads the picture of a file on the worker when it is a regular file inside the data roots;
        otherwise, and until it arrives, no picture shows. */
    void loadPicture (const juce::File& file);

    /** Takes a finished read of a file. */
    void pictureRead (const juce::File& file, const SafePictureReader::Result& result);

    juce::SharedResourcePointer<PictureDecoder> decoder;
    API_Adaptor web;
    juce::Image source { juce::Image::ARGB, 400, 80, true };
    juce::Image display;
    juce::String current;
    /** A file whose read the busy worker turned away: asked again at the next timer tick. */
    juce::File turnedAway;
    bool decoding = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageBox)
};

#pragma once

#include <JuceHeader.h>

#include "engine/MidiParam.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/ControlGesture.h"
#include "ui/PanelShading.h"
#include "ui/SyncRepaintComponent.h"

#include <memory>
#include <utility>
#include <vector>

class InternalPlugin;

/** Base of the product's pads and scopes. It keeps two off-screen images, has a subclass draw its
    content into one of them (drawGraph) whenever something changed, and shows them alternately
    through a child canvas that repaints in step with the display. Bound to two parameters of an
    effect module it is an XY pad: a press and drag set the horizontal and vertical parameters,
    and a ball with a trail of recent modulated positions marks where they are. Message thread;
    the parameters' modulation figures and history are read as the audio thread publishes them. */
class XY_Graph : public ColorShiftingComponent
{
public:
    /** Binds xParam and yParam to the module's parameters at the two indices when the module
        exists and neither index is -1 (null for an index past the end of its list). */
    XY_Graph (InternalPlugin* module, int xParamIndex, int yParamIndex);
    ~XY_Graph() override;

    /** The visible surface: repaints at most 40 times a second on the display's vertical blank,
        fades its edges (its edge fade applied in its paint, to the part it repaints), and lets
        presses through to the graph. */
    class GraphCanvas : public SyncRepaintComponent
    {
    public:
        explicit GraphCanvas (XY_Graph& owner);
        ~GraphCanvas() override;

        void paint (juce::Graphics& g) override;

        /** Keeps the faded picture between paints: a paint that something else asked for (an
            animated background behind the canvas) shows the picture as it is, and only what the
            canvas itself repaints is drawn again. Off at first; the canvas draws what every paint
            covers. */
        void setKeepsPicture (bool shouldKeep);
        [[nodiscard]] bool keepsPicture() const noexcept;

        /** The light-and-shadow wash over the canvas, drawn once per size and place. */
        CachedLightShading shading;

    protected:
        /** Repaints unless the graph's picture is still and the ball, its trail and what hides
            them are as last painted. */
        void frameDue() override;

    private:
        class PictureKeeper;

        /** Draws the picture anew over `area` (canvas pixels) at `scale` physical pixels a pixel. */
        void renderPicture (juce::Rectangle<int> area, float scale);
        /** Draws the picture into `g`, whose physical pixels are `scale` a pixel. */
        void showPicture (juce::Graphics& g, float scale) const;

        XY_Graph& owner;
        /** The picture at the physical scale, faded where it was drawn. */
        juce::Image picture;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphCanvas)
    };

    //==============================================================================================
    // Hooks of the subclasses

    /** Draws the content into images[! displayIndex]. */
    virtual void drawGraph() = 0;

    /** Whether this frame draws: false while the graph or an ancestor is disabled or the owner
        module is switched off; true with a parameter missing; otherwise when both parameters are
        enabled. */
    [[nodiscard]] virtual bool needsRedraw();

    /** Draws the info overlay over the image (nothing here). */
    virtual void drawInfo (juce::Graphics&) {}

    /** True when drawGraph would leave both images as they are (false here: a graph draws anew
        every frame unless it says otherwise). May bring the graph's colours up to date first. */
    [[nodiscard]] virtual bool hasStillContent() { return false; }

    /** The area (canvas pixels) outside which image 0 or 1 is fully transparent (all of the
        canvas here). A new frame repaints only where the image shown and the one to show hold
        something. */
    [[nodiscard]] virtual juce::Rectangle<int> getContentArea (bool index) const;

    /** Pixel to parameter proportion and back (clamped to 0..1). */
    [[nodiscard]] virtual float xFromPixel (float px) const;
    [[nodiscard]] virtual float yFromPixel (float py) const;
    [[nodiscard]] virtual float pixelFromX (float x) const;
    [[nodiscard]] virtual float pixelFromY (float y) const;

    //==============================================================================================

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    /** One frame of the canvas: with `newFrame` the content is drawn anew when it needs to be and
        the double buffer turns, and the ball is drawn where the parameters are now; without, the
        last frame is shown again as it was, its ball included, and nothing of what the graph
        takes the screen to show changes. */
    void paintCanvas (juce::Graphics& g, bool newFrame = true);

    /** Draws the ball, its trail and the link to the unmodulated marker (canvas pixels). */
    void drawBall (juce::Graphics& g);

    /** Where drawBall draws (canvas pixels): the trail's discs with their age (0 oldest, towards
        1 newest), the unmodulated marker and the modulated ball. Not valid without both
        parameters or with an empty graph. */
    struct BallPlaces
    {
        std::vector<std::pair<juce::Point<float>, float>> trail;
        juce::Point<float> unmodulated, modulated;
        juce::Colour trailColour, linkColour;
        bool valid = false;
    };
    [[nodiscard]] BallPlaces getBallPlaces();

    /** The area (canvas pixels) that everything drawBall draws for these places lies in. */
    [[nodiscard]] static juce::Rectangle<int> getBallArea (const BallPlaces& places);

    /** Everything besides the images that the canvas's picture shows: the ball and its trail
        (where the unmodulated and modulated markers are, in the picture's pixels, and the
        parameters' histories and colours), whether they are drawn, and the info overlay. Two
        states whose markers lie less than a pixel apart are equal. */
    struct PictureState
    {
        float values[4] {};
        int histories[2] {};
        juce::uint32 colours[5] {};
        bool modulated[2] {};
        bool ball = false, info = false, painting = false;

        bool operator== (const PictureState& other) const noexcept;
        bool operator!= (const PictureState& other) const noexcept { return ! operator== (other); }
    };
    [[nodiscard]] PictureState getPictureState();

    /** Repaints the canvas, once, where its next frame differs from the picture it last painted:
        nowhere while the content is still (or frozen, while nothing is to be redrawn) and the
        picture state unchanged; the union of the ball's last and new places when only the ball
        moved; all of it otherwise; and wherever an earlier paint could not reach what it changed.
        The paint that follows makes the frame; no other paint does (see takeAskedFrame). */
    void repaintCanvasForFrame();

    /** What the next frame repaints besides what it changes itself (canvas pixels). */
    [[nodiscard]] juce::Rectangle<int> getDirtyArea() const noexcept { return dirtyArea; }

    /** Image 0 or 1 of the double buffer, and which one the canvas shows (drawGraph draws into
        the other). */
    [[nodiscard]] const juce::Image& getImage (bool index) const noexcept { return images[index ? 1 : 0]; }
    [[nodiscard]] bool getDisplayIndex() const noexcept { return displayIndex; }

    /** The canvas. */
    [[nodiscard]] GraphCanvas& getCanvas() const noexcept { return *canvas; }

    /** The bound parameters (an owner may bind others later by assigning them). */
    juce::WeakReference<MidiParam> xParam, yParam;

    /** Draw the ball and trail over the image. */
    bool showBall = true;

    /** Follows the info button's toggle state. */
    bool showInfo = true;

    /** Last measured frame rate of the debug overlay. */
    float framesPerSecond = 0.0f;

protected:
    /** Whether a graph of w × h gets new images when resized (above 40 × 10 here). */
    [[nodiscard]] virtual bool wantsImagesFor (int w, int h) const;

    /** Replaces both images by cleared ones of the size imageSize gives, in `fill`. */
    void resizeImages (juce::Colour fill);

    /** Whether the canvas is all that this graph paints, besides its children (false here): a
        translucent graph (alpha below 1) that says so, while no other child shows, is painted
        without the framework's transparency layer, its canvas showing its picture at the graph's
        opacity. */
    [[nodiscard]] virtual bool paintsOnlyThroughCanvas() const { return false; }

    /** Whether the images follow the pixel density the canvas shows them at (true here): a
        scaled editor then copies their pixels instead of stretching them on every paint. A
        subclass whose drawing is made of image pixels keeps them at the graph's own size. */
    [[nodiscard]] virtual bool keepsImagesAtDisplayDensity() const { return true; }

    /** The images' size for the graph's size at imageScale: min (w × scale, 1280) ×
        min (h × scale, 720). */
    [[nodiscard]] juce::Rectangle<int> imageSize() const noexcept;

    /** Graph pixels to the pixels of images of imageSize (what a subclass draws through). */
    [[nodiscard]] juce::AffineTransform toImagePixels() const noexcept;

    /** An area of the graph in the images' pixels: the smallest integer area that holds it. */
    [[nodiscard]] juce::Rectangle<int> toImagePixels (juce::Rectangle<int> area) const noexcept;

    /** A marker (filled circle of 10 pixels and its outline) at normalised (nx, ny). */
    void drawMarker (juce::Graphics& g, float nx, float ny, juce::Colour c) const;

    juce::WeakReference<InternalPlugin> owner;
    /** Physical pixels a pixel in the paint of the canvas's last frame. */
    float pixelScale = 1.0f;
    /** Image pixels a graph pixel (below the cap): the pixel scale the images were made for. */
    float imageScale = 1.0f;
    double lastFrameTime = 0.0;
    juce::Image images[2];
    bool displayIndex = false;
    bool hasImage = false;
    juce::TextButton infoButton { "i" };

private:
    class OpacityPainter;

    /** True while the graph's paint would draw nothing but its canvas (see paintsOnlyThroughCanvas). */
    [[nodiscard]] bool showsOnlyCanvas() const;

    /** Whether the canvas's paint now makes a new frame (draws the content anew and turns the
        double buffer): only the first paint after a frame asked for one (repaintCanvasForFrame,
        in the frames the budget admits), and the very first paint. Any other paint (of what lies
        behind or over the canvas, or a snapshot that never reaches the screen) shows the picture
        of the last frame: a paint that turned the buffer off the screen would leave the screen
        without what the last frame took, while the graph believed it shown. */
    [[nodiscard]] bool takeAskedFrame() noexcept;

    /** True when the images would be made anew for a paint at this pixel scale. */
    [[nodiscard]] bool wantsImagesAtScale (float scale) const;

    /** Makes the images anew at the pixel scale of this paint when they are at another one (what
        they held is kept, resampled once, so that a frozen graph still shows it). */
    void matchImagesToScale (float scale);

    /** Draws the ball, its trail and the link for these places (nothing when not valid). */
    void drawBallAt (juce::Graphics& g, const BallPlaces& places) const;

    /** Shows an image of the double buffer over the whole canvas in `g`: stretched to it, or,
        while the canvas draws its picture and the image has the picture's size, its pixels copied
        into the picture's area (which is cleared then, and an image drawn over cleared pixels
        leaves its own). */
    void showImage (juce::Graphics& g, const juce::Image& image) const;

    std::unique_ptr<GraphCanvas> canvas;
    /** The opacity at which the canvas shows its picture: the graph's alpha in a paint that leaves
        out the transparency layer, 1 otherwise. */
    float canvasOpacity = 1.0f;
    /** The canvas's picture and the area of it (cleared) that the paint in progress draws (null
        outside the canvas's drawing of its picture). */
    juce::Image* pictureTarget = nullptr;
    juce::Rectangle<int> pictureArea;

    // The parameters a press holds and the gestures it began: ended at the release, and only
    // these; ended too as soon as the pad stops showing, after which the drag writes no more.
    ControlGesture gestureX { *this }, gestureY { *this };
    bool frozenCopyMade = false;
    bool frameAsked = false;
    bool shownIndex = false;
    PictureState paintedState;
    /** The ball as the last frame drew it (not valid when it drew none). */
    BallPlaces shownBall;
    /** Where the picture may show the ball and its trail of an earlier paint (empty when none). */
    juce::Rectangle<int> paintedBallArea;
    /** What the next frame repaints besides what it changes itself: what a paint changed but did
        not reach (its clip was smaller), gathered until that frame asks for one repaint. */
    juce::Rectangle<int> dirtyArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XY_Graph)
};

#include "ui/XY_Graph.h"

#include "engine/InternalPlugin.h"
#include "engine/MySharedData.h"
#include "engine/ParameterValueObject.h"
#include "ui/EdgeFadeFilter.h"
#include "ui/PanelShading.h"
#include "ui/StyleColourIds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

using namespace StyleColourIds;

namespace
{
/** The colour a parameter is shown in: that of the parameter it follows, recursively, else its
    own. */
juce::Colour displayColour (MidiParam& param)
{
    auto* p = &param;
    for (int depth = 0; depth < 16 && p->getLinkedParam() != nullptr; ++depth)
        p = p->getLinkedParam();
    return p->getColour();
}

float largerMagnitude (const ParameterValueObject& v)
{
    return juce::jmax (std::abs (v.modulationMax.load (std::memory_order_relaxed)),
                       std::abs (v.modulationMin.load (std::memory_order_relaxed)));
}

int historyCount (const ParameterValueObject& v)
{
    return juce::jmax (0, (int) v.historyIndex.load (std::memory_order_relaxed));
}

float historyEntry (const ParameterValueObject& v, int k)
{
    return historyCount (v) == 0 ? 0.0f : v.modulationHistory[k].load (std::memory_order_relaxed);
}

float clamp01 (float v)
{
    return juce::jlimit (0.0f, 1.0f, v);
}

} // namespace

//==================================================================================================

XY_Graph::GraphCanvas::GraphCanvas (XY_Graph& o)
    : owner (o)
{
    setInterceptsMouseClicks (false, false);
    setOpaque (false);
    ensureEdgeFadeTemplate (getSharedDataRef());
}

XY_Graph::GraphCanvas::~GraphCanvas()
{
    // The framework lets go of the kept picture as the canvas leaves its parent, after the
    // picture itself is gone.
    setCachedComponentImage (nullptr);
}

/** The canvas's picture as the framework's image of the component: the framework tells it what
    the canvas repaints itself, and every other paint just shows it. */
class XY_Graph::GraphCanvas::PictureKeeper : public juce::CachedComponentImage
{
public:
    explicit PictureKeeper (GraphCanvas& c) : canvas (c) {}

    void paint (juce::Graphics& g) override
    {
        const auto newScale = g.getInternalContext().getPhysicalPixelScaleFactor();
        const auto scaled = canvas.getLocalBounds() * newScale;
        if (newScale != scale || canvas.picture.getBounds() != scaled.withZeroOrigin())
            invalid = canvas.getLocalBounds();
        scale = newScale;

        if (! invalid.isEmpty())
        {
            canvas.renderPicture (invalid, scale);
            invalid = {};
        }
        canvas.showPicture (g, scale);
    }

    bool invalidateAll() override
    {
        invalid = canvas.getLocalBounds();
        return true;
    }

    bool invalidate (const juce::Rectangle<int>& area) override
    {
        invalid = invalid.getUnion (area.getIntersection (canvas.getLocalBounds()));
        return true;
    }

    void releaseResources() override
    {
        canvas.picture = {};
        invalid = canvas.getLocalBounds();
    }

private:
    GraphCanvas& canvas;
    /** What the canvas repainted since the picture was last drawn (canvas pixels). */
    juce::Rectangle<int> invalid;
    float scale = 0.0f;
};

void XY_Graph::GraphCanvas::setKeepsPicture (bool shouldKeep)
{
    if (shouldKeep != keepsPicture())
        setCachedComponentImage (shouldKeep ? new PictureKeeper (*this) : nullptr);
}

bool XY_Graph::GraphCanvas::keepsPicture() const noexcept
{
    return dynamic_cast<PictureKeeper*> (getCachedComponentImage()) != nullptr;
}

void XY_Graph::GraphCanvas::paint (juce::Graphics& g)
{
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    renderPicture (g.getClipBounds(), scale);
    showPicture (g, scale);
}

void XY_Graph::GraphCanvas::renderPicture (juce::Rectangle<int> clip, float scale)
{
    // The edge fade, as a component effect would apply it (the picture drawn into an image of
    // the canvas at the physical scale, faded, drawn back at that scale), but only where this
    // paint draws: an effect would draw and fade the whole canvas for every repaint, however
    // small. A pixel more around it, which resampling at a fractional place may read.
    const auto scaled = getLocalBounds() * scale;
    if (scaled.isEmpty())
        return;
    if (picture.getWidth() != scaled.getWidth() || picture.getHeight() != scaled.getHeight())
        picture = juce::Image (juce::Image::ARGB, scaled.getWidth(), scaled.getHeight(), true);

    const auto toPicture = juce::AffineTransform::scale ((float) scaled.getWidth() / (float) getWidth(),
                                                         (float) scaled.getHeight() / (float) getHeight());
    const auto area = clip.toFloat().transformedBy (toPicture).getSmallestIntegerContainer().expanded (2).getIntersection (
        picture.getBounds());
    if (area.isEmpty())
        return;

    // Whatever overlaps the canvas repaints it too, and a snapshot paints it off the screen: only
    // the paint a frame asked for draws a new one, the others show the last frame again.
    const auto newFrame = owner.takeAskedFrame();
    picture.clear (area);
    {
        const juce::ScopedValueSetter<juce::Image*> target (owner.pictureTarget, &picture);
        const juce::ScopedValueSetter<juce::Rectangle<int>> targetArea (owner.pictureArea, area);
        juce::Graphics p (picture);
        p.reduceClipRegion (area);
        p.addTransform (toPicture);
        owner.paintCanvas (p, newFrame);
    }
    edgeFade.fadeArea (picture, area);
}

void XY_Graph::GraphCanvas::showPicture (juce::Graphics& g, float scale) const
{
    if (picture.isNull())
        return;
    const juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::scale (1.0f / scale));
    g.setOpacity (owner.canvasOpacity);
    // The picture has the context's pixels: only a move is left, which a canvas lying between
    // pixels (an editor scaled between the integer scales) rounds to the nearest whole pixel
    // instead of resampling the whole picture for it.
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageAt (picture, 0, 0);
}

void XY_Graph::GraphCanvas::frameDue()
{
    owner.repaintCanvasForFrame();
}

//==================================================================================================

/** Paints a translucent graph whose canvas is all it shows without the framework's transparency
    layer: the canvas draws its picture at the graph's opacity. The layer would be a cleared image
    the picture is copied into (its pixels over transparent ones are its own) and that is then
    drawn at the opacity, so the screen gets the same pixels, without a layer to make, clear and
    blend on every paint. Anything else showing (the subclass's children, the debug overlay) is
    painted through the layer as before. */
class XY_Graph::OpacityPainter : public juce::CachedComponentImage
{
public:
    explicit OpacityPainter (XY_Graph& g) : graph (g) {}

    void paint (juce::Graphics& g) override
    {
        const auto alpha = graph.getAlpha();
        if (alpha >= 1.0f || alpha <= 0.0f || ! graph.showsOnlyCanvas())
        {
            graph.paintEntireComponent (g, false);
            return;
        }
        const juce::ScopedValueSetter<float> opacity (graph.canvasOpacity, alpha);
        graph.paintEntireComponent (g, true);
    }

    // Nothing is kept: every repaint reaches the screen as it would without this.
    bool invalidateAll() override { return true; }
    bool invalidate (const juce::Rectangle<int>&) override { return true; }
    void releaseResources() override {}

private:
    XY_Graph& graph;
};

bool XY_Graph::showsOnlyCanvas() const
{
    if (! paintsOnlyThroughCanvas() || getSharedDataRef().showDebug.load())
        return false;
    for (auto* child : getChildren())
        if (child != canvas.get() && child->isVisible())
            return false;
    return true;
}

//==================================================================================================

XY_Graph::XY_Graph (InternalPlugin* module, int xParamIndex, int yParamIndex)
    : owner (module)
{
    if (module != nullptr && xParamIndex != -1 && yParamIndex != -1)
    {
        xParam = xParamIndex >= 0 && xParamIndex < module->getNumParams() ? module->params[xParamIndex] : nullptr;
        yParam = yParamIndex >= 0 && yParamIndex < module->getNumParams() ? module->params[yParamIndex] : nullptr;
    }

    for (auto& image : images)
        image = juce::Image (juce::Image::ARGB, 500, 500, true);

    infoButton.setClickingTogglesState (true);
    infoButton.setToggleState (true, juce::dontSendNotification);
    infoButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffd3d3d3));
    infoButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff555555));
    addChildComponent (infoButton);
    infoButton.onClick = [this] {
        showInfo = infoButton.getToggleState();
        repaint();
    };

    canvas = std::make_unique<GraphCanvas> (*this);
    addAndMakeVisible (*canvas);
    setCachedComponentImage (new OpacityPainter (*this));
}

XY_Graph::~XY_Graph()
{
    // A graph closed while the mouse holds it ends what its press began (the held gestures'
    // own destructors): an open gesture would hold off every other writer of the parameter.
    // The canvas paints through this graph: it goes first.
    canvas.reset();
}

bool XY_Graph::needsRedraw()
{
    if (! isEnabled())
        return false;

    if (auto* module = owner.get())
        if (module->getEnableParam().getPlainValue() == 0.0f)
            return false;

    auto* x = xParam.get();
    auto* y = yParam.get();
    if (x == nullptr || y == nullptr)
        return true;

    return x->isEnabled() && y->isEnabled();
}

float XY_Graph::xFromPixel (float px) const
{
    return clamp01 (px / (float) getWidth());
}

float XY_Graph::yFromPixel (float py) const
{
    return clamp01 (1.0f - py / (float) getHeight());
}

float XY_Graph::pixelFromX (float x) const
{
    return (float) getWidth() * clamp01 (x);
}

float XY_Graph::pixelFromY (float y) const
{
    return (float) getHeight() * (1.0f - clamp01 (y));
}

//==================================================================================================
// The pad

void XY_Graph::mouseDown (const juce::MouseEvent& e)
{
    // A press that comes before the last one's release ends what that one began.
    gestureX.end();
    gestureY.end();

    auto* x = xParam.get();
    if (x == nullptr)
        return;

    gestureX.begin (*x);
    x->setNormalisedValue (xFromPixel (e.position.x), Notify::yes, 0.0);

    if (auto* y = yParam.get())
    {
        gestureY.begin (*y);
        y->setNormalisedValue (yFromPixel (e.position.y), Notify::yes, 0.0);
    }
}

void XY_Graph::mouseDrag (const juce::MouseEvent& e)
{
    setMouseCursor (juce::MouseCursor::NoCursor);

    // What the press holds: nothing once the drag was cut short (the pad hidden or taken off its
    // window) or a second pointer's release ended it, since a write outside a gesture would reach
    // the host as one of its own.
    auto* x = gestureX.get();
    if (x == nullptr)
        return;

    x->setNormalisedValue (xFromPixel (e.position.x), Notify::yes, 0.0);
    if (auto* y = gestureY.get())
        y->setNormalisedValue (yFromPixel (e.position.y), Notify::yes, 0.0);
}

void XY_Graph::mouseUp (const juce::MouseEvent&)
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    // Only what the press began: a gesture another widget holds on the same value stays open.
    gestureX.end();
    gestureY.end();
}

//==================================================================================================
// Drawing

bool XY_Graph::PictureState::operator== (const PictureState& other) const noexcept
{
    // Places within a pixel of each other look the same.
    const auto near = [] (float a, float b) { return std::abs (a - b) < 1.0f; };
    return std::equal (std::begin (values), std::end (values), std::begin (other.values), near)
           && std::equal (std::begin (histories), std::end (histories), std::begin (other.histories))
           && std::equal (std::begin (colours), std::end (colours), std::begin (other.colours))
           && std::equal (std::begin (modulated), std::end (modulated), std::begin (other.modulated)) && ball == other.ball
           && info == other.info && painting == other.painting;
}

XY_Graph::PictureState XY_Graph::getPictureState()
{
    PictureState state;
    state.painting = ! getSharedDataRef().noGraphPainting.load();
    state.info = showInfo;
    state.ball = showBall && needsRedraw();
    state.colours[0] = findColour (accentColourId).getARGB();

    auto* xp = xParam.get();
    auto* yp = yParam.get();
    if (! state.ball || xp == nullptr || yp == nullptr)
        return state;

    // Where the markers are, in the picture's pixels.
    const auto xValue = xp->getValue(), yValue = yp->getValue();
    state.values[0] = pixelFromX (xValue) * pixelScale;
    state.values[1] = pixelFromY (yValue) * pixelScale;
    state.values[2] = pixelFromX (clamp01 (xValue + xp->getModulationOffset())) * pixelScale;
    state.values[3] = pixelFromY (clamp01 (yValue + yp->getModulationOffset())) * pixelScale;
    state.colours[1] = displayColour (*xp).getARGB();
    state.colours[2] = displayColour (*yp).getARGB();
    if (auto* xv = xp->getValueObject())
    {
        state.histories[0] = historyCount (*xv);
        state.colours[3] = xv->getColour().getARGB();
        state.modulated[0] = largerMagnitude (*xv) != 0.0f;
    }
    if (auto* yv = yp->getValueObject())
    {
        state.histories[1] = historyCount (*yv);
        state.colours[4] = yv->getColour().getARGB();
        state.modulated[1] = largerMagnitude (*yv) != 0.0f;
    }
    return state;
}

void XY_Graph::repaintCanvasForFrame()
{
    const auto bounds = canvas->getLocalBounds();
    auto area = dirtyArea;
    dirtyArea = {};

    // The next frame shows the other image in place of the one shown: where either holds
    // something (everywhere else both are clear).
    const auto still = hasImage && (needsRedraw() ? hasStillContent() : frozenCopyMade);
    if (! hasImage)
        area = bounds;
    else if (! still)
        area = area.getUnion (getContentArea (shownIndex).getUnion (getContentArea (displayIndex)));

    const auto state = getPictureState();
    if (state != paintedState)
    {
        // Only the ball and its trail moved: where they were and where they are now.
        const auto sameLook = state.ball && paintedState.ball && state.info == paintedState.info
                              && state.painting == paintedState.painting
                              && std::equal (std::begin (state.colours), std::end (state.colours), std::begin (paintedState.colours));
        area = area.getUnion (sameLook ? getBallArea (getBallPlaces()).getUnion (paintedBallArea) : bounds);
    }

    area = area.getIntersection (bounds);
    if (! area.isEmpty())
    {
        frameAsked = true;
        canvas->repaint (area);
    }
}

bool XY_Graph::takeAskedFrame() noexcept
{
    const auto asked = frameAsked || ! hasImage;
    frameAsked = false;
    return asked;
}

juce::Rectangle<int> XY_Graph::getContentArea (bool) const
{
    return getLocalBounds();
}

void XY_Graph::paintCanvas (juce::Graphics& g, bool newFrame)
{
    if (! newFrame)
    {
        // The last frame again, the ball where it drew it: this paint may never reach the screen
        // (a snapshot), so it changes nothing of what the graph takes the screen to show.
        if (canvas->getPeer() == nullptr || getSharedDataRef().noGraphPainting.load())
            return;
        // Shown at another pixel density than its images have (the editor was scaled): the next
        // frame makes them at this one, even while the content stands still.
        if (wantsImagesAtScale (juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor())))
            dirtyArea = canvas->getLocalBounds();
        if (hasImage)
            showImage (g, images[shownIndex ? 1 : 0]);
        drawBallAt (g, shownBall);
        if (showInfo)
            drawInfo (g);
        canvas->shading.draw (g, *canvas);
        return;
    }

    // What this paint shows besides the images (read before drawing, so a change while drawing
    // makes the next frame paint again).
    pixelScale = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    matchImagesToScale (pixelScale);
    paintedState = getPictureState();
    shownBall = {};

    // A ball an earlier paint drew where this one does not reach stays there: the next frame
    // repaints it.
    const auto clip = g.getClipBounds();
    if (! clip.contains (paintedBallArea))
        dirtyArea = dirtyArea.getUnion (paintedBallArea);
    paintedBallArea = {};

    if (canvas->getPeer() == nullptr || getSharedDataRef().noGraphPainting.load())
        return;

    const auto redraw = needsRedraw();
    if (redraw || ! hasImage)
    {
        // A new frame drawn short of what it changes (a paint that reaches only part of the
        // canvas) leaves the rest showing the older image: the next frame repaints that.
        const auto changed = getContentArea (displayIndex).getUnion (getContentArea (! displayIndex));
        if (hasImage && ! clip.contains (changed) && ! hasStillContent())
            dirtyArea = dirtyArea.getUnion (changed);
        drawGraph();
        hasImage = true;
        frozenCopyMade = false;
    }
    else if (! frozenCopyMade)
    {
        // A frozen graph shows one picture whichever buffer is up; the copy is made once per
        // freeze, since the first image does not change while frozen.
        images[1] = images[0].createCopy();
        frozenCopyMade = true;
    }

    if (hasImage)
    {
        showImage (g, images[displayIndex ? 1 : 0]);
        shownIndex = displayIndex;
    }

    if (redraw && showBall)
        drawBall (g);

    if (showInfo)
        drawInfo (g);

    if (redraw)
        displayIndex = ! displayIndex;

    canvas->shading.draw (g, *canvas);
}

void XY_Graph::showImage (juce::Graphics& g, const juce::Image& image) const
{
    if (pictureTarget != nullptr && image.getBounds() == pictureTarget->getBounds() && image.getFormat() == pictureTarget->getFormat())
    {
        // Pixel for pixel onto transparent ones: the blend would give the image's own pixels.
        const auto area = pictureArea.getIntersection (image.getBounds());
        if (area.isEmpty())
            return;
        const juce::Image::BitmapData from (image, area.getX(), area.getY(), area.getWidth(), area.getHeight());
        juce::Image::BitmapData to (*pictureTarget, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                    juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < area.getHeight(); ++y)
            std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) (area.getWidth() * from.pixelStride));
        return;
    }
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImage (image, 0, 0, canvas->getWidth(), canvas->getHeight(), 0, 0, image.getWidth(), image.getHeight(), false);
}

void XY_Graph::drawMarker (juce::Graphics& g, float nx, float ny, juce::Colour c) const
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    if (w < 10.0f || h < 10.0f)
        return;

    const juce::Rectangle<float> r (w * nx - 5.0f, (1.0f - ny) * h - 5.0f, 10.0f, 10.0f);
    g.setColour (c.withMultipliedAlpha (0.6f));
    g.fillEllipse (r);
    g.setColour (c);
    g.drawEllipse (r, 1.3f);
}

XY_Graph::BallPlaces XY_Graph::getBallPlaces()
{
    BallPlaces places;
    auto* xp = xParam.get();
    auto* yp = yParam.get();
    if (xp == nullptr || yp == nullptr)
        return places;

    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto xValue = xp->getValue(), yValue = yp->getValue();
    const auto x = clamp01 (xValue + xp->getModulationOffset());
    const auto y = clamp01 (yValue + yp->getModulationOffset());

    // The trail: the newest 48 entries of the two histories, older ones larger and fainter.
    auto* xv = xp->getValueObject();
    auto* yv = yp->getValueObject();
    if (xv != nullptr && yv != nullptr && (historyCount (*xv) > 0 || historyCount (*yv) > 0))
    {
        const auto n = juce::jmax (historyCount (*xv), historyCount (*yv));
        const auto ax = largerMagnitude (*xv), ay = largerMagnitude (*yv);
        const auto base = ax == 0.0f ? yv->getColour()
                        : ay == 0.0f ? xv->getColour()
                                     : xv->getColour().interpolatedWith (yv->getColour(), 0.5f);
        places.trailColour = juce::Colour::fromHSV (base.getHue(), base.getSaturation(), 0.75f * base.getLightness(), 1.0f);

        const auto count = juce::jmin (n, 48);
        constexpr auto size = ParameterValueObject::historySize;
        for (int i = 0; i < count; ++i)
        {
            const auto k = ((n + i - count) % size + size) % size;
            const auto c = historyEntry (*xv, k);
            const auto b = historyEntry (*yv, k);
            if (c == 0.0f && b == 0.0f)
                continue;

            const auto t = (float) i / (float) count;
            places.trail.push_back ({ { pixelFromX (clamp01 (x + c)), pixelFromY (clamp01 (y + b)) }, t });
        }
    }

    places.unmodulated = { pixelFromX (xValue), pixelFromY (yValue) };
    places.modulated = { pixelFromX (x), pixelFromY (y) };
    places.linkColour = displayColour (*xp).interpolatedWith (displayColour (*yp), 0.5f);
    places.valid = w > 0.0f && h > 0.0f;
    return places;
}

juce::Rectangle<int> XY_Graph::getBallArea (const BallPlaces& places)
{
    if (! places.valid)
        return {};
    // The largest trail disc is 2.9 × 16 pixels wide; a marker with its outline 12.
    auto area = juce::Rectangle<float> (places.unmodulated, places.modulated).expanded (8.0f);
    for (const auto& point : places.trail)
        area = area.getUnion (juce::Rectangle<float> (point.first, point.first).expanded (24.0f));
    return area.getSmallestIntegerContainer();
}

void XY_Graph::drawBall (juce::Graphics& g)
{
    const auto places = getBallPlaces();
    if (! places.valid)
        return;
    const auto area = getBallArea (places).getIntersection (canvas->getLocalBounds());
    paintedBallArea = paintedBallArea.getUnion (area);
    // The ball may have moved since the frame asked for this paint's area: what lies outside the
    // clip is not drawn now, and the next frame repaints it even if nothing moves any more.
    if (! g.getClipBounds().contains (area))
        dirtyArea = dirtyArea.getUnion (area);

    shownBall = places;
    drawBallAt (g, places);
}

void XY_Graph::drawBallAt (juce::Graphics& g, const BallPlaces& places) const
{
    if (! places.valid)
        return;

    const auto w = (float) getWidth(), h = (float) getHeight();
    for (const auto& [p, t] : places.trail)
    {
        const auto s = (1.0f - t) * 0.4f + 2.5f;
        const auto alpha = t * 0.08f + 0.02f;
        const std::pair<float, float> rings[] = { { 16.0f, 0.3f }, { 11.0f, 0.6f }, { 7.0f, 0.85f }, { 4.0f, 1.0f } };
        for (const auto& [diameter, share] : rings)
        {
            const auto d = s * diameter;
            g.setColour (places.trailColour.withAlpha (alpha * share));
            g.fillEllipse (p.x - d * 0.5f, p.y - d * 0.5f, d, d);
        }
    }

    const auto ux = places.unmodulated.x / w, uy = 1.0f - places.unmodulated.y / h;
    drawMarker (g, ux, uy, findColour (accentColourId));

    const auto mx = places.modulated.x / w, my = 1.0f - places.modulated.y / h;
    const juce::Point<float> a (w * ux, (1.0f - uy) * h), b (w * mx, (1.0f - my) * h);
    const auto d = a.getDistanceFrom (b);

    const auto linkColour = places.linkColour.withMultipliedAlpha (0.33f * juce::jlimit (0.0f, 1.0f, (d - 8.0f) * 0.125f));

    if (d > 14.0f)
    {
        const auto direction = (b - a) / d;
        g.setColour (linkColour);
        g.drawLine ({ a + direction * 7.0f, b - direction * 7.0f }, 1.0f);
    }
    if (d > 8.0f)
        drawMarker (g, mx, my, linkColour);
}

void XY_Graph::paintOverChildren (juce::Graphics& g)
{
    // The debug switch first: whether the graph is showing asks the display server, on every
    // paint of a graph that animates.
    if (! getSharedDataRef().showDebug.load() || getWidth() < 50 || getHeight() < 50 || ! isShowing())
        return;

    if (! isMouseButtonDown())
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        framesPerSecond = (float) (1000.0 / juce::jmax (1.0e-3, now - lastFrameTime));
        lastFrameTime = now;
    }

    if (framesPerSecond > 1.0f)
    {
        g.setColour (juce::Colours::white);
        g.setFont (30.0f);
        g.drawText ("FPS " + juce::String ((int) framesPerSecond), juce::Rectangle<int> (10, 35, 100, 30),
                    juce::Justification::centredLeft, true);
    }
}

bool XY_Graph::wantsImagesFor (int w, int h) const
{
    return w > 40 && h > 10;
}

juce::Rectangle<int> XY_Graph::imageSize() const noexcept
{
    return { juce::jmin (juce::roundToInt ((float) getWidth() * imageScale), 1280),
             juce::jmin (juce::roundToInt ((float) getHeight() * imageScale), 720) };
}

juce::AffineTransform XY_Graph::toImagePixels() const noexcept
{
    const auto size = imageSize();
    return juce::AffineTransform::scale ((float) size.getWidth() / (float) juce::jmax (1, getWidth()),
                                         (float) size.getHeight() / (float) juce::jmax (1, getHeight()));
}

juce::Rectangle<int> XY_Graph::toImagePixels (juce::Rectangle<int> area) const noexcept
{
    return area.toFloat().transformedBy (toImagePixels()).getSmallestIntegerContainer().getIntersection (imageSize());
}

void XY_Graph::resizeImages (juce::Colour fill)
{
    const auto size = imageSize();
    for (auto& image : images)
    {
        image = juce::Image (juce::Image::ARGB, juce::jmax (1, size.getWidth()), juce::jmax (1, size.getHeight()), false);
        image.clear (image.getBounds(), fill);
    }
    frozenCopyMade = false;
}

bool XY_Graph::wantsImagesAtScale (float scale) const
{
    return keepsImagesAtDisplayDensity() && std::abs (scale - imageScale) >= 0.001f && wantsImagesFor (getWidth(), getHeight());
}

void XY_Graph::matchImagesToScale (float scale)
{
    if (! wantsImagesAtScale (scale))
        return;

    imageScale = scale;
    const auto size = imageSize();
    for (auto& image : images)
    {
        juce::Image scaled (juce::Image::ARGB, juce::jmax (1, size.getWidth()), juce::jmax (1, size.getHeight()), true);
        if (image.isValid())
        {
            juce::Graphics g (scaled);
            g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
            g.drawImage (image, scaled.getBounds().toFloat());
        }
        image = scaled;
    }
    frozenCopyMade = false;
}

void XY_Graph::resized()
{
    if (wantsImagesFor (getWidth(), getHeight()))
        resizeImages (findColour (backgroundColourId));

    canvas->setBounds (getLocalBounds());
    canvas->toBack();
    infoButton.setBounds (0, 0, 20, 20);
}

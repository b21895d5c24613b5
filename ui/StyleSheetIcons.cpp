/*
 * Builds the style sheet's icon drawables from fixed path geometry: createIcons sets the path of
 * each icon that getShownIcons lists, and getShownIcons pairs those icons with display names. Most
 * shapes are made from filled line segments and polylines built by the helpers below, then handed
 * to setIcon with a fill, a stroke fill and a stroke thickness. An icon with a transparent stroke
 * is drawn by its fill alone. The faders and noise shapes take their values from iconRandom, which
 * setIconRandomSource can replace, so they change on each rebuild unless that source repeats
 * itself.
 */
#include "ui/StyleSheet.h"

#include <optional>

// The icon set: small vector shapes in their own nominal boxes, with fill, stroke fill and
// stroke thickness. Rebuilt whole on every re-seed, so icons drawn in the text colour follow it.

namespace
{
using Pt = juce::Point<float>;
// Arc angles in JUCE run clockwise from 12 o'clock, so 0 is straight up and pi / 2 points right.
constexpr auto pi = juce::MathConstants<float>::pi;

// Returns the segment as a filled rectangle `thickness` wide, not as a stroked line, so it shows
// even on icons whose stroke is transparent.
juce::Path segment (float x1, float y1, float x2, float y2, float thickness)
{
    juce::Path p;
    p.addLineSegment ({ x1, y1, x2, y2 }, thickness);
    return p;
}

// Same as segment, but appended to an existing path; each call adds its own closed subpath, so
// segments never join into corners.
void addSegment (juce::Path& p, float x1, float y1, float x2, float y2, float thickness)
{
    p.addLineSegment ({ x1, y1, x2, y2 }, thickness);
}

/** Whether a polyline ends where it is, or closes back to its first point. */
enum class PathEnd
{
    open,
    closed
};

// The first point starts a new subpath, so a polyline never connects to what the path already
// holds; closing adds the edge back to the first point, so a closed two-point polyline is a line
// drawn there and back.
void addPolyline (juce::Path& p, std::initializer_list<Pt> points, PathEnd end)
{
    bool first = true;
    for (auto pt : points)
    {
        if (first)
            p.startNewSubPath (pt);
        else
            p.lineTo (pt);
        first = false;
    }
    if (end == PathEnd::closed)
        p.closeSubPath();
}

juce::Path polyline (std::initializer_list<Pt> points, PathEnd end)
{
    juce::Path p;
    addPolyline (p, points, end);
    return p;
}

/** Sets path, fill, stroke fill (kept at the framework's default, opaque black, when not
    given) and stroke thickness. */
void setIcon (juce::DrawablePath& icon, const juce::Path& path, const juce::FillType& fill,
              std::optional<juce::FillType> strokeFill, float thickness)
{
    icon.setPath (path);
    icon.setFill (fill);
    icon.setStrokeFill (strokeFill.value_or (juce::FillType (juce::Colours::black)));
    icon.setStrokeThickness (thickness);
}

// A transparent stroke fill: with it only the path's fill is drawn, whatever the thickness.
const juce::FillType none { juce::Colours::transparentBlack };
} // namespace

// The pointers stay valid across rebuilds, because createIcons changes these same member objects
// in place rather than replacing them.
std::vector<std::pair<juce::String, juce::DrawablePath*>> StyleSheet::getShownIcons()
{
    return {
        { "metaKnob", &metaKnobIcon },
        { "knob", &knobIcon },
        { "lightning", &lightningIcon },
        { "play", &playIcon },
        { "crossRed", &crossRedIcon },
        { "download", &downloadIcon },
        { "folderPlus", &folderPlusIcon },
        { "folder", &folderIcon },
        { "close", &closeIcon },
        { "cycle", &cycleIcon },
        { "mute", &muteIcon },
        { "swap", &swapIcon },
        { "squares", &squaresIcon },
        { "list", &listIcon },
        { "listOn", &listOnIcon },
        { "menu", &menuIcon },
        { "stack", &stackIcon },
        { "home", &homeIcon },
        { "homeOn", &homeOnIcon },
        { "globe", &globeIcon },
        { "globeOn", &globeOnIcon },
        { "piano", &pianoIcon },
        { "speaker", &speakerIcon },
        { "grid", &gridIcon },
        { "add", &addIcon },
        { "modulator", &modulatorIcon },
        { "faders", &fadersIcon },
        { "flask", &flaskIcon },
        { "search", &searchIcon },
        { "adsr", &adsrIcon },
        { "mixer", &mixerIcon },
        { "noise", &noiseIcon },
        { "sine", &sineIcon },
        { "colours", &coloursIcon },
        { "gear", &gearIcon },
        { "link", &linkIcon },
        { "redo", &redoIcon },
        { "steps", &stepsIcon },
        { "follower", &followerIcon },
        { "curve", &curveIcon },
    };
}

// A null source falls back to the system generator. createIcons draws from the source in a fixed
// order: four values for faders, then forty for noise. A source that replays one sequence
// therefore rebuilds the same shapes.
void StyleSheet::setIconRandomSource (std::function<float()> source)
{
    iconRandom = source != nullptr ? std::move (source)
                                   : [] { return juce::Random::getSystemRandom().nextFloat(); };
}

void StyleSheet::createIcons()
{
    // The palette entry is read once here; the close, squares and add icons keep that colour until
    // the next rebuild.
    const auto p8 = palette[8];

    {
        // The pointer runs from just above the circle's top toward its centre; the arc below
        // leaves a 90° gap around 12 o'clock for it.
        juce::Path knob = segment (5.0f, -0.5f, 5.0f, 4.0f, 1.0f);
        // Moving to the arc's own start point (45° left of 12 o'clock) keeps addArc from drawing a
        // connector from the pointer's end, since addArc continues the current subpath.
        knob.startNewSubPath (Pt (5.0f, 5.0f).getPointOnCircumference (5.0f, -pi / 4.0f));
        // Runs from -45° back to -315°, counter-clockwise through 9, 6 and 3 o'clock, on the
        // circle of radius 5 centred at (5, 5).
        knob.addArc (0.0f, 0.0f, 10.0f, 10.0f, -pi / 4.0f, -7.0f * pi / 4.0f);
        setIcon (metaKnobIcon, knob, juce::Colours::gold, none, 1.0f);
        setIcon (knobIcon, knob, juce::Colours::grey, none, 1.0f);
    }

    setIcon (lightningIcon, polyline ({ { 5, 0 }, { 0, 8 }, { 6, 8 }, { 0, 16 } }, PathEnd::closed),
             juce::Colours::lightblue, juce::FillType (juce::Colours::lightblue.withAlpha (0.3f)), 2.0f);

    setIcon (playIcon, polyline ({ { 0, 0 }, { 0, 40 }, { 35, 20 } }, PathEnd::closed),
             juce::Colours::green, juce::FillType (juce::Colours::darkgreen), 3.0f);

    {
        juce::Path cross = segment (0, 0, 20, 20, 1.0f);
        addSegment (cross, 0, 20, 20, 0, 1.0f);
        setIcon (crossRedIcon, cross, juce::Colours::red, none, 3.0f);
    }

    {
        juce::Path download;
        // A shaft from y 0 to y 7 with a head 2 wide and 1.5 long, ending at the top of the tray.
        download.addArrow ({ 5.0f, 0.0f, 5.0f, 7.0f }, 1.0f, 2.0f, 1.5f);
        // An open tray: left side, bottom and right side, with no top.
        addPolyline (download, { { 0, 7 }, { 0, 10 }, { 10, 10 }, { 10, 7 } }, PathEnd::open);
        setIcon (downloadIcon, download, juce::Colours::white, none, 1.0f);
    }

    {
        // The repeated (0, 3) ends the outline where it began, so closing adds no further edge.
        const auto folder = polyline ({ { 0, 3 }, { 3, 0 }, { 8, 0 }, { 11, 3 }, { 20, 3 }, { 20, 20 }, { 0, 20 }, { 0, 3 } }, PathEnd::closed);
        // The outline is copied before the plus is added, so folderIcon keeps only the outline.
        auto plus = folder;
        addSegment (plus, 5, 12, 15, 12, 1.5f);
        addSegment (plus, 10, 7, 10, 17, 1.5f);
        setIcon (folderPlusIcon, plus, juce::Colours::white, none, 1.5f);
        setIcon (folderIcon, folder, juce::Colours::white, none, 1.5f);
    }

    {
        // The stroke fill is left at the framework's black.
        juce::Path close = polyline ({ { 0, 0 }, { 25, 25 } }, PathEnd::closed);
        // Each diagonal is a closed two-point subpath that encloses nothing, so the icon shows
        // through its 6-unit stroke.
        addPolyline (close, { { 0, 25 }, { 25, 0 } }, PathEnd::closed);
        setIcon (closeIcon, close, p8, std::nullopt, 6.0f);
    }

    {
        juce::Path cycle;
        cycle.addEllipse (0.0f, 0.0f, 20.0f, 20.0f);
        // Arrowheads on the circle's right and left sides, one pointing down and one pointing up,
        // reaching 3 units outside the 20-unit box.
        cycle.addTriangle (17.0f, 10.0f, 23.0f, 10.0f, 20.0f, 14.0f);
        cycle.addTriangle (-3.0f, 10.0f, 3.0f, 10.0f, 0.0f, 6.0f);
        setIcon (cycleIcon, cycle, juce::Colours::yellowgreen, none, 3.0f);
    }

    {
        juce::Path mute;
        mute.addEllipse (0.0f, 0.0f, 20.0f, 20.0f);
        addSegment (mute, 5, 15, 15, 5, 1.0f);
        setIcon (muteIcon, mute, juce::Colours::red, none, 3.0f);
    }

    {
        // Two horizontal bars, each with a short hook: the top bar's hook rises at the left end,
        // and the bottom bar's hook drops at the right end.
        juce::Path swap = segment (0, 5, 20, 5, 1.0f);
        addSegment (swap, 20, 0, 0, 0, 1.0f);
        addSegment (swap, 0, 0, 5, -3, 1.0f);
        addSegment (swap, 20, 5, 15, 8, 1.0f);
        // A vertical gradient, light at y 0 and dark at y 20, across both bars.
        const juce::ColourGradient gradient (juce::Colours::grey.withBrightness (0.8f), 0.0f, 0.0f,
                                             juce::Colours::grey.withBrightness (0.2f), 0.0f, 20.0f, false);
        // std::nullopt leaves an opaque black stroke, 1 unit thick, around each filled bar.
        setIcon (swapIcon, swap, juce::FillType (gradient), std::nullopt, 1.0f);
    }

    {
        juce::Path squares;
        squares.addRectangle (0.0f, 0.0f, 20.0f, 20.0f);
        squares.addRectangle (5.0f, 5.0f, 10.0f, 10.0f);
        setIcon (squaresIcon, squares, p8, none, 1.0f);
    }

    {
        juce::Path list;
        // Rows at y 0, 8 and 16, each a 1-unit dot followed by a line from x 5 to x 20.
        for (auto y : { 0.0f, 8.0f, 16.0f })
        {
            addSegment (list, 0, y, 1, y, 2.0f);
            addSegment (list, 5, y, 20, y, 2.0f);
        }
        // list and listOn share one path and differ only in colour, as do home and homeOn, and
        // globe and globeOn.
        setIcon (listIcon, list, juce::Colours::grey, none, 4.0f);
        setIcon (listOnIcon, list, juce::Colours::gold, none, 4.0f);
    }

    {
        juce::Path menu;
        for (auto y : { 0.0f, 10.0f, 20.0f })
            addSegment (menu, 0, y, 25, y, 4.0f);
        setIcon (menuIcon, menu, juce::Colours::lightblue, none, 1.5f);
    }

    {
        juce::Path stack;
        // The front card is a 20-unit square starting at y 10. The segments add the top and right
        // edges of two cards, one shifted up and right by 5 and one by 10.
        stack.addRectangle (0.0f, 10.0f, 20.0f, 20.0f);
        addSegment (stack, 5, 5, 25, 5, 1.0f);
        addSegment (stack, 25, 5, 25, 25, 1.0f);
        addSegment (stack, 10, 0, 30, 0, 1.0f);
        addSegment (stack, 30, 0, 30, 20, 1.0f);
        setIcon (stackIcon, stack, juce::Colours::grey, juce::FillType (juce::Colours::grey.withAlpha (0.33f)), 2.0f);
    }

    {
        const auto house = polyline ({ { 3, 8 }, { 10, 2 }, { 17, 8 }, { 17, 17 }, { 13, 17 }, { 13, 12 }, { 7, 12 }, { 7, 17 }, { 3, 17 } }, PathEnd::closed);
        setIcon (homeIcon, house, juce::Colours::grey.withAlpha (0.6f), none, 2.0f);
        setIcon (homeOnIcon, house, juce::Colours::lightblue, none, 2.0f);
    }

    {
        juce::Path globe;
        // A disc 16 across, centred at (10, 10), with an equator, a central meridian and an 8-wide
        // ellipse that adds two more meridians.
        globe.addEllipse (2.0f, 2.0f, 16.0f, 16.0f);
        addPolyline (globe, { { 2, 10 }, { 18, 10 } }, PathEnd::open);
        addPolyline (globe, { { 10, 2 }, { 10, 18 } }, PathEnd::open);
        globe.addEllipse (6.0f, 2.0f, 8.0f, 16.0f);
        setIcon (globeIcon, globe, juce::Colours::grey.withAlpha (0.6f), none, 2.0f);
        setIcon (globeOnIcon, globe, juce::Colours::lightblue, none, 2.0f);
    }

    {
        juce::Path piano;
        // Three 8 × 15 keys side by side; the black keys are 4-wide segments over the joins at x 8
        // and x 16, running 6 units down from the top.
        for (auto x : { 0.0f, 8.0f, 16.0f })
            piano.addRectangle (x, 0.0f, 8.0f, 15.0f);
        addSegment (piano, 8, 0, 8, 6, 4.0f);
        addSegment (piano, 16, 0, 16, 6, 4.0f);
        setIcon (pianoIcon, piano, juce::Colours::lightgreen, none, 1.0f);
    }

    setIcon (speakerIcon, polyline ({ { 2.5f, 3 }, { 0, 3 }, { 0, 7 }, { 2.5f, 7 }, { 6, 10 }, { 6, 0 } }, PathEnd::closed),
             juce::Colours::salmon, juce::FillType (juce::Colours::salmon.withBrightness (0.5f)), 1.5f);

    {
        juce::Path grid;
        grid.addRoundedRectangle (0.0f, 0.0f, 15.0f, 15.0f, 2.0f);
        // The inner lines at 5 and 10 in each direction are inset to run from 2 to 13, so they
        // stop short of the rounded corners.
        for (auto v : { 5.0f, 10.0f })
        {
            addSegment (grid, v, 2, v, 13, 0.5f);
            addSegment (grid, 2, v, 13, v, 0.5f);
        }
        setIcon (gridIcon, grid, juce::Colours::lightgrey, none, 1.0f);
    }

    {
        juce::Path add = segment (10.0f, 5.0f, 10.0f, 15.0f, 1.0f);
        addSegment (add, 5.0f, 10.0f, 15.0f, 10.0f, 1.0f);
        // Empty subpaths at opposite corners of a 20-unit box draw nothing but widen the path's
        // bounds, so the 10-unit plus stays centred with a margin when the icon is fitted to its
        // bounds.
        add.startNewSubPath (0.0f, 0.0f);
        add.startNewSubPath (20.0f, 20.0f);
        // A stroke thickness of 0 leaves the fill alone to draw the plus.
        setIcon (addIcon, add, p8, juce::FillType (p8), 0.0f);
    }

    {
        juce::Path mod = polyline ({ { 10, 0 }, { 13, 2 }, { 16, 20 }, { 13, 22 }, { 7, 22 }, { 4, 20 }, { 7, 2 } }, PathEnd::closed);
        // A closed two-point subpath: the diagonal from (10, 16) to (2, 2) shows only through the
        // gold stroke.
        addPolyline (mod, { { 10, 16 }, { 2, 2 } }, PathEnd::closed);
        setIcon (modulatorIcon, mod, juce::Colours::gold, juce::FillType (juce::Colours::gold.withAlpha (0.5f)), 1.33f);
    }

    {
        juce::Path faders;
        for (auto x : { 5.0f, 10.0f, 15.0f, 20.0f })
        {
            // The fader handle height is truncated to whole units, so a draw in [0, 1) gives 2 to
            // 17; for example, 0.5 gives 16 × 0.5 + 2 = 10.
            const auto r = (float) (int) (16.0f * iconRandom() + 2.0f);
            addSegment (faders, x, 0, x, 20, 1.0f);
            addSegment (faders, x - 1.5f, r, x + 1.5f, r, 1.0f);
        }
        setIcon (fadersIcon, faders, juce::Colours::silver, none, 1.2f);
    }

    {
        // The stem segment below is rotated along with the body by the 30° turn about the box
        // centre (10, 10).
        juce::Path flask = polyline ({ { 8, 2 }, { 6, 0 }, { 14, 0 }, { 12, 2 }, { 14, 7 }, { 16, 14 }, { 4, 14 }, { 4, 12 } }, PathEnd::closed);
        addSegment (flask, 10, 14, 10, 20, 2.0f);
        flask.applyTransform (juce::AffineTransform::rotation (pi / 6.0f, 10.0f, 10.0f));
        setIcon (flaskIcon, flask, juce::Colours::white, none, 1.5f);
    }

    {
        juce::Path search;
        search.addEllipse (0.0f, 0.0f, 10.0f, 10.0f);
        // The handle is a segment as wide as the icon's stroke: a bare line encloses nothing, and
        // the fill showed of it only what the renderer's rounding left, which changes with the
        // icon's place on the pixel grid and with the area being repainted (a faint line, nothing,
        // or a notch in the disc).
        addSegment (search, 8, 8, 15, 15, 1.0f);
        setIcon (searchIcon, search, juce::Colours::white, none, 1.0f);
    }

    // Attack to the top at x 2.5, decay to half height, sustain to x 10, then release to the base.
    setIcon (adsrIcon, polyline ({ { 0, 10 }, { 2.5f, 0 }, { 6, 5 }, { 10, 5 }, { 15, 10 } }, PathEnd::open),
             juce::Colours::orange, none, 1.0f);

    {
        juce::Path mixer;
        for (auto x : { 5.0f, 12.0f, 19.0f, 26.0f })
            addSegment (mixer, x, 0, x, 15, 1.0f);
        // Each track's knob height is fixed, unlike the handles of the faders icon.
        const float knobs[][2] = { { 5, 5 }, { 12, 13 }, { 19, 8 }, { 26, 10 } };
        for (const auto& k : knobs)
            addSegment (mixer, k[0] - 2, k[1], k[0] + 2, k[1], 4.0f);
        setIcon (mixerIcon, mixer, juce::Colours::lightgrey, none, 2.0f);
    }

    {
        // The waveform chooser gives its copy its own fill and thickness.
        juce::Path noise;
        noise.startNewSubPath (0.0f, 0.0f);
        // Forty points at x 0 to 39, with heights in [-100, 100) for draws in [0, 1), and then a
        // return to height 0 at x 41.
        for (int j = 0; j < 40; ++j)
            noise.lineTo ((float) j, 200.0f * iconRandom() - 100.0f);
        noise.lineTo (41.0f, 0.0f);
        // A source that keeps returning one value draws a flat line, which cannot be stretched
        // to a height.
        if (noise.getBounds().getHeight() > 0.0f)
            noise.scaleToFit (0.0f, 0.0f, 200.0f, 100.0f, false);
        // Only the path is set here. When it had any height, scaleToFit stretched it to 200 × 100
        // without keeping its proportions.
        noiseIcon.setPath (noise);
    }

    {
        juce::Path sine;
        sine.startNewSubPath (0.0f, 0.0f);
        // i runs from 0 to 40 in steps of 2 while x = j runs from 0 to 20, so one full period
        // spans 21 points; i = 10 gives x 5 and y = 10 × sin(π/2) = 10.
        for (int i = 0, j = 0; i <= 40; i += 2, ++j)
            sine.lineTo ((float) j, 10.0f * std::sin ((float) i * pi / 20.0f));
        // Empty subpaths 2 units beyond the wave's ±10 pad the bounds vertically without drawing
        // anything.
        sine.startNewSubPath (0.0f, 12.0f);
        sine.startNewSubPath (0.0f, -12.0f);
        setIcon (sineIcon, sine, juce::Colours::white, none, 1.5f);
    }

    {
        juce::Path square;
        square.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
        const juce::FillType gradient (juce::ColourGradient (juce::Colours::red, 0.0f, 0.0f, juce::Colours::blue, 10.0f, 10.0f, false));
        // The same gradient both fills and strokes the square, so the 2-unit outline continues the
        // red-to-blue blend.
        setIcon (coloursIcon, square, gradient, gradient, 2.0f);
    }

    {
        juce::Path gear;
        // Starts at the top of the outer circle, which is where the first arc begins.
        gear.startNewSubPath (10.0f, 0.0f);
        for (int i = 0; i < 10; ++i)
        {
            // Ten 36° arcs alternate between radius 10 and radius 7; each continues the subpath,
            // so the radial steps between the two radii form five teeth.
            const auto radius = i % 2 == 0 ? 10.0f : 7.0f;
            gear.addCentredArc (10.0f, 10.0f, radius, radius, 0.0f,
                                2.0f * pi * (float) i / 10.0f, 2.0f * pi * (float) (i + 1) / 10.0f, false);
        }
        gear.closeSubPath();
        gear.addEllipse (7.5f, 7.5f, 5.0f, 5.0f);
        setIcon (gearIcon, gear, juce::Colours::grey, juce::FillType (juce::Colours::grey.withAlpha (0.6f)), 1.2f);
    }

    {
        // Two chain rings, each open toward the other, joined by a bar.
        juce::Path link;
        link.addArc (0.0f, 5.0f, 10.0f, 10.0f, pi * 0.25f, pi * 1.75f, true);
        link.addArc (5.0f, 0.0f, 10.0f, 10.0f, pi * 1.25f, pi * 2.75f, true);
        addSegment (link, 5, 10, 10, 5, 2.0f);
        setIcon (linkIcon, link, juce::Colours::lightblue.brighter (1.2f), none, 1.75f);
        // Replaces the stroke type to get curved joints and rounded ends; PathStrokeType carries
        // its own thickness, so 1.75 is given again here.
        linkIcon.setStrokeType (juce::PathStrokeType (1.75f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    {
        juce::Path redo;
        // A clockwise 270° arc from 6 o'clock through 9 and 12 o'clock to 3 o'clock, ending at
        // (20, 10), where the triangle's tip points down.
        redo.addArc (0.0f, 0.0f, 20.0f, 20.0f, -pi, pi * 0.5f, true);
        redo.addTriangle (17.0f, 10.0f, 20.0f, 16.0f, 23.0f, 10.0f);
        setIcon (redoIcon, redo, juce::Colours::lightgreen, none, 4.0f);
    }

    {
        juce::Path steps;
        // Four bars 2 wide standing on y 10, with heights 5, 8, 7 and 4.
        steps.addRectangle (0.0f, 5.0f, 2.0f, 5.0f);
        steps.addRectangle (2.0f, 2.0f, 2.0f, 8.0f);
        steps.addRectangle (4.0f, 3.0f, 2.0f, 7.0f);
        steps.addRectangle (6.0f, 6.0f, 2.0f, 4.0f);
        setIcon (stepsIcon, steps, juce::Colours::lightgreen, juce::FillType (juce::Colours::green), 1.0f);
    }

    setIcon (followerIcon,
             polyline ({ { 0, 10 }, { 2, 6 }, { 4, 8 }, { 6, 4 }, { 8, 2 }, { 10, 5 }, { 12, 3 }, { 14, 8 }, { 16, 10 } }, PathEnd::open),
             juce::Colours::lightgrey.withAlpha (0.8f), none, 1.0f);

    {
        juce::Path curve = polyline ({ { 0, 12 }, { 4, 6 }, { 8, 8 }, { 12, 2 } }, PathEnd::open);
        // Dots 2 across, centred on the line's vertices (4, 6) and (8, 8).
        curve.addEllipse (3.0f, 5.0f, 2.0f, 2.0f);
        curve.addEllipse (7.0f, 7.0f, 2.0f, 2.0f);
        setIcon (curveIcon, curve, juce::Colours::lightblue, none, 1.0f);
    }
}

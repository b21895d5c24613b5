#pragma once

// A hosted editor in a host's window, and pictures of it compared as a musician would look at
// them. Framework headers only: hosts built on the library and hosts built on JUCE's modules as
// installed both use it.
#include "tests/common/WindowShotImage.h"
#include "tests/common/X11WindowFinder.h"
#include "tests/targets/HostWindow.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace quenvar::test
{
/** Pixels of two shots of one size that differ by more than a tolerance in a channel, and the box
    around them (-1 pixels when the shots cannot be compared). */
struct ShotDifference
{
    int pixels = 0;
    juce::Rectangle<int> box;
};

/** The parts of an editor's window that move on their own while the music is silent (the circle
    scope and the wave graph beside it), in the window's pixels at this width: they are left out
    of a comparison of what the controls show. */
inline juce::RectangleList<int> animatedAreas (int width)
{
    const auto scale = (float) width / 628.0f;
    juce::RectangleList<int> areas;
    areas.add (juce::Rectangle<float> (18.0f, 24.0f, 410.0f, 408.0f).transformedBy (juce::AffineTransform::scale (scale)).getSmallestIntegerContainer());
    areas.add (juce::Rectangle<float> (430.0f, 24.0f, 198.0f, 104.0f).transformedBy (juce::AffineTransform::scale (scale)).getSmallestIntegerContainer());
    return areas;
}

/** The pixels of `a` and `b` outside `leftOut` that differ by more than `tolerance` in a channel. */
inline ShotDifference compareShots (const juce::Image& a, const juce::Image& b, int tolerance = 24, const juce::RectangleList<int>& leftOut = {})
{
    ShotDifference d;
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
    {
        d.pixels = -1;
        return d;
    }
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            if (leftOut.containsPoint ({ x, y }))
                continue;
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            if (std::abs (p.getRed() - q.getRed()) > tolerance || std::abs (p.getGreen() - q.getGreen()) > tolerance
                || std::abs (p.getBlue() - q.getBlue()) > tolerance)
            {
                ++d.pixels;
                d.box = d.box.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : d.box.getUnion ({ x, y, 1, 1 });
            }
        }
    return d;
}
#if JUCE_MODAL_LOOPS_PERMITTED
/** An editor of a hosted instance in a host window of this title, at this width (its height from
    the layout's proportions), taken off the window and deleted as a host does. */
struct OpenEditor
{
    OpenEditor (juce::AudioPluginInstance& i, const juce::String& t, int width) : instance (i), title (t)
    {
        editor.reset (instance.createEditorIfNeeded());
        if (editor == nullptr)
            return;
        window = std::make_unique<HostWindow> (*editor, title);
        editor->setSize (width, (int) std::lround (width * 449.0 / 628.0));
    }

    ~OpenEditor()
    {
        closeHostWindow (window);
        if (editor != nullptr)
            instance.editorBeingDeleted (editor.get());
        editor.reset();
    }

    /** What the window shows now (empty when it is not on the display). */
    juce::Image shot (X11WindowFinder& x11) const
    {
        const auto id = x11.findViewableWindow (title.toStdString());
        return id == 0u ? juce::Image() : imageOf (x11.capture (id));
    }

    juce::AudioPluginInstance& instance;
    juce::String title;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<HostWindow> window;
};
#endif
} // namespace quenvar::test

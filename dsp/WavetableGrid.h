#pragma once

#include <JuceHeader.h>

#include "dsp/LargePageAllocator.h"

#include <memory>
#include <vector>

/** A band-limited wavetable: frames of one cycle each, at 11 band-limit levels.

    Level 0 has the most overtones, level 10 the fewest. Sample s of frame f at level k lives at
    index (f + k x numFrames) x samplesPerFrame + s. Shared by reference count; once published by
    the WavetableManager it never changes, so readers on any thread use it without locks. */
struct WavetableGrid
{
    /** How grids are shared once published: immutable, reference-counted. */
    using Ptr = std::shared_ptr<const WavetableGrid>;

    static constexpr int numLevels = 11;
    static constexpr int defaultSamplesPerFrame = 2048;
    static constexpr int maxFrames = 256;

    /** Sets both counts and replaces the data by zeroed storage for all 11 levels. Counts below 1
        become 1; frames above maxFrames become maxFrames. */
    void setSize (int newSamplesPerFrame, int newNumFrames);

    /** First sample of a frame at a level (both clamped into range); nullptr without data. */
    [[nodiscard]] const float* getFrame (int frame, int level) const noexcept;
    [[nodiscard]] float* getFrame (int frame, int level) noexcept;

    /** True when data holds numLevels x numFrames x samplesPerFrame samples. */
    [[nodiscard]] bool hasData() const noexcept;

    /** Large-page storage: a grid of megabytes is filled with a few page faults. */
    std::vector<float, LargePageAllocator<float>> data;
    int samplesPerFrame = defaultSamplesPerFrame;
    int numFrames = maxFrames;
    /** Set once the grid is completely rendered. */
    bool ready = false;

    JUCE_LEAK_DETECTOR (WavetableGrid)
};

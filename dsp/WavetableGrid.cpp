/*
 * Sizes and indexes the flat sample store of a WavetableGrid. setSize replaces the storage with
 * zeroed samples for every level, and both getFrame overloads return a pointer only while the
 * store's size matches the counts, so setSize must run before any frame is read or written.
 */
#include "dsp/WavetableGrid.h"

void WavetableGrid::setSize (int newSamplesPerFrame, int newNumFrames)
{
    samplesPerFrame = juce::jmax (1, newSamplesPerFrame);
    numFrames = juce::jlimit (1, maxFrames, newNumFrames);
    // The old samples go when fresh leaves scope after the swap.
    decltype (data) fresh ((size_t) numLevels * (size_t) numFrames * (size_t) samplesPerFrame, 0.0f);
    data.swap (fresh);
}

bool WavetableGrid::hasData() const noexcept
{
    return samplesPerFrame > 0 && numFrames > 0
           && data.size() == (size_t) numLevels * (size_t) numFrames * (size_t) samplesPerFrame;
}

const float* WavetableGrid::getFrame (int frame, int level) const noexcept
{
    if (! hasData())
        return nullptr;

    frame = juce::jlimit (0, numFrames - 1, frame);
    level = juce::jlimit (0, numLevels - 1, level);
    // Example: frame 3 at level 2 with 256 frames of 2048 samples starts at (3 + 2 × 256) × 2048 =
    // 1054720.
    return data.data() + (size_t) (frame + level * numFrames) * (size_t) samplesPerFrame;
}

float* WavetableGrid::getFrame (int frame, int level) noexcept
{
    // Shares the const lookup; the cast only restores the constness this non-const grid already
    // had.
    return const_cast<float*> (static_cast<const WavetableGrid&> (*this).getFrame (frame, level));
}

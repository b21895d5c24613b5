#include "dsp/DelayRingMemory.h"
#include "dsp/BackgroundPageMapper.h"
#include "dsp/MapPagesForWriting.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
 #include <sys/mman.h>
#endif

namespace
{
/** Zeroed memory of `bytes`, freed when the last owner lets go. Anonymous memory comes from the
    system zeroed and unmapped; elsewhere calloc gives the zeros. */
std::shared_ptr<float> allocateZeroed (std::size_t bytes)
{
#if defined(__linux__)
    auto* data = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        throw std::bad_alloc();
    return std::shared_ptr<float> (static_cast<float*> (data), [bytes] (float* p) { munmap (p, bytes); });
#else
    auto* data = static_cast<float*> (std::calloc (bytes, 1));
    if (data == nullptr)
        throw std::bad_alloc();
    return std::shared_ptr<float> (data, [] (float* p) { std::free (p); });
#endif
}
} // namespace

void DelayRingMemory::prepare (int channels, int samples, int headSamples, int tailSamples)
{
    channels = juce::jmax (1, channels);
    samples = juce::jmax (1, samples);

    if (block != nullptr && ring.getNumChannels() == channels && ring.getNumSamples() == samples)
    {
        clear();
        return;
    }

    const auto total = (std::size_t) channels * (std::size_t) samples;
    block = allocateZeroed (total * sizeof (float));

    std::vector<float*> channelPointers ((size_t) channels);
    for (int c = 0; c < channels; ++c)
        channelPointers[(size_t) c] = block.get() + (std::size_t) c * (std::size_t) samples;
    ring = juce::AudioBuffer<float> (channelPointers.data(), channels, samples);
    untouched = true;

    // Each channel's head and tail now; the whole block behind them (what is mapped already is
    // passed over quickly).
    headSamples = juce::jlimit (0, samples, headSamples);
    tailSamples = juce::jlimit (0, samples, tailSamples);
    for (auto* channel : channelPointers)
    {
        mapPagesForWriting (channel, sizeof (float) * (std::size_t) headSamples);
        mapPagesForWriting (channel + samples - tailSamples, sizeof (float) * (std::size_t) tailSamples);
    }

    BackgroundPageMapper::map (block, block.get(), total * sizeof (float));
}

void DelayRingMemory::clear() noexcept
{
    if (! untouched)
        ring.clear();
    untouched = true; // all zero again, until the next block writes
}

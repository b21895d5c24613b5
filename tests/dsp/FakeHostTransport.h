#pragma once

#include <JuceHeader.h>

namespace quenvar::test
{
/** A host play head whose position a test sets directly; copied into the shared internal
    transport with CustomPlayHead::syncFrom. */
struct FakeHostTransport : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;

    /** A 4/4 transport at 120 bpm, playing (or stopped) at a ppq position. */
    static FakeHostTransport at (double ppq, bool playing)
    {
        FakeHostTransport host;
        host.info.setIsPlaying (playing);
        host.info.setPpqPosition (ppq);
        host.info.setBpm (120.0);
        host.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        return host;
    }
};
} // namespace quenvar::test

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
};
} // namespace quenvar::test

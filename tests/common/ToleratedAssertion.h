#pragma once

#include <JuceHeader.h>

namespace quenvar::test
{
/** While it lives, a JUCE assertion whose message contains `location` (a "file:line" of JUCE's
    own code) is logged but fails no test. Only for advisory checks that JUCE itself copes with
    and that the code under test cannot avoid; say why where it is used. */
class ScopedToleratedAssertion
{
public:
    explicit ScopedToleratedAssertion (juce::String location);
    ~ScopedToleratedAssertion();

private:
    juce::String location;
};

/** True when a logged assertion message is tolerated at the moment. Any thread. */
bool isToleratedAssertion (const juce::String& message);
} // namespace quenvar::test

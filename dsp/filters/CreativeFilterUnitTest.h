#pragma once

#include <juce_dsp/juce_dsp.h>

class CreativeFilterEngine;

/** The creative filter library's self-test ("CreativeFilter", category "Drovalin"). One static
    instance registers itself with the framework's list of tests; it runs only under a
    juce::UnitTestRunner started for the purpose. It drives the engine through its public
    operations only: impulses, constants and sines, checking finiteness, levels, fades, control
    snapping and that the displayed response matches the processed level. */
class CreativeFilterUnitTest final : public juce::UnitTest
{
public:
    CreativeFilterUnitTest();

    void runTest() override;

    /** The registered instance. */
    static CreativeFilterUnitTest& instance();

private:
    void checkResponse (int index, int mode, float cutoff, float resonance, float drive, float order,
                        std::initializer_list<std::pair<float, float>> checks, double sampleRate, int length);
    void checkDefaultResponse (int index);
    void checkResponseSweep (int index);
    void checkBasicSanity (int index);
    double measureResponseError (CreativeFilterEngine& engine, float frequency, double sampleRate, int length);
};

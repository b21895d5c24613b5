/*
 * Checks what MidiParam shows: the modulation colour it takes from a parameter linked on a master
 * module, how many value-menu entries its names give, and colour and history reads from one thread
 * while another thread renders modulation and changes the colour.
 */
#include "tests/common/QuenvarTest.h"
#include "tests/engine/ParamTestSupport.h"
#include "tests/engine/TestModule.h"

#include <atomic>
#include <cmath>
#include <thread>

using quenvar::test::linearRange;
using quenvar::test::TestModule;

class ParamDisplayServicesTest : public QuenvarTest
{
};

TEST_F (ParamDisplayServicesTest, ModulationColourIsTheLinkedParametersOwn)
{
    TestModule master;
    master.setAsMasterProcessor (true);

    MidiParam nested ("Depth", linearRange (0.0f, 1.0f));
    // The proxy wraps nested; refreshLinkedParam on nested finds it among the master module's
    // params.
    auto* proxy = new MidiParam ("Chorus Depth", &nested);
    master.params.add (proxy);
    nested.setColour (juce::Colours::red);
    proxy->setColour (juce::Colours::blue);

    // Until the link is refreshed, nested shows its own red.
    EXPECT_EQ (nested.getModColour(), juce::Colours::red) << "not linked yet";
    nested.refreshLinkedParam();
    ASSERT_EQ (nested.getLinkedParam(), proxy);
    EXPECT_EQ (nested.getModColour(), juce::Colours::blue);
    EXPECT_EQ (proxy->getModColour(), juce::Colours::blue);

    // With false, removeObject leaves deletion to the test, so the proxy is gone before the next
    // refresh and nested falls back to red.
    master.params.removeObject (proxy, false);
    delete proxy;
    nested.refreshLinkedParam();
    EXPECT_EQ (nested.getModColour(), juce::Colours::red);
}

TEST_F (ParamDisplayServicesTest, ValueMenuHasOneEntryPerName)
{
    MidiParam p ("Rate", linearRange (0.0f, 1.0f));
    EXPECT_EQ (p.getNumMenuEntries(), 0);
    p.setValueNames ({ "off", "1/16", "1/8" }, ValueNameReading::value);
    // Three names give three entries, where no names gave none.
    EXPECT_EQ (p.getNumMenuEntries(), 3);
}

TEST_F (ParamDisplayServicesTest, ColourAndHistoryAreReadWhileTheAudioThreadWrites)
{
    // The audio thread blends the colour and fills the history ring while a display reads both
    // without a lock (ThreadSanitizer builds check the accesses).
    MidiParam p ("Swept", linearRange (0.0f, 1.0f));
    auto* vo = p.getValueObject();
    // Buffers for 512 samples cover each 256-sample block.
    vo->prepareModulation (512);
    vo->setSampleModulation (true);
    vo->ensureModulationBuffers();
    std::vector<float> ramp (256);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i / 256.0f;

    std::atomic<bool> done { false };
    std::thread audio ([&] {
        for (int block = 0; block < 2000; ++block)
        {
            vo->prepareSampleModulation (256);
            // A 0 to 1 ramp at depth 0.5 is added each block, so the rendered values stay finite
            // and the history index moves forward.
            vo->addSampleModulation (ramp.data(), 256, 0.5f);
            vo->renderSampleModulation (256);
            p.setColour (juce::Colour::fromHSV ((float) (block % 100) / 100.0f, 1.0f, 1.0f, 1.0f));
        }
        done = true;
    });

    float sum = 0.0f;
    while (! done.load())
    {
        const auto index = vo->historyIndex.load (std::memory_order_relaxed);
        // The double modulo keeps the slot in range even if the index read is negative: -1 gives
        // the last slot.
        sum += vo->modulationHistory[(index % ParameterValueObject::historySize + ParameterValueObject::historySize)
                                     % ParameterValueObject::historySize]
                   .load (std::memory_order_relaxed);
        // Every colour written has full alpha, so every read must show 255.
        EXPECT_EQ (p.getColour().getAlpha(), 255);
    }
    audio.join();
    EXPECT_TRUE (std::isfinite (sum));
    EXPECT_GT (vo->historyIndex.load(), 0);
}

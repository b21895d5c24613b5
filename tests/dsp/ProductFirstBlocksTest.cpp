// The first product of a fresh process plays, from its first block on, what a product plays once
// the module's process-wide set-up (wavetables, step tables, shared data) has settled: whatever a
// block reads is ready when the preparation returns, not some time later.
#include "tests/common/QuenvarTest.h"

#include "dsp/QuenvarProcessor.h"
#include "dsp/WavetableManager.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int numBlocks = 24;

/** Where the child process writes what it played (raw floats, left then right per block). */
const char* const outputVariable = "QUENVAR_FIRST_BLOCKS_OUTPUT";

/** A product from the factory, set up alike in both processes: the carrier at the bottom of its
    range with its phase warped (the stand-in sine of a missing table plays no warp of its own),
    flanger and chorus on (their LFOs read tables too); the widener stays off, since its random
    phases differ from instance to instance. Prepared, then fed numBlocks blocks of two sines at
    once, with no message loop running in between: nothing posted for later can help. Returns
    both channels of every block. */
std::vector<float> playFirstBlocks()
{
    std::unique_ptr<juce::AudioProcessor> product (createPluginFilter());
    auto& params = product->getParameters();
    params[QuenvarProcessor::carrierFreqIndex]->setValueNotifyingHost (0.0f);
    params[QuenvarProcessor::carrierSkewIndex]->setValueNotifyingHost (0.9f);
    params[QuenvarProcessor::flangerEnableIndex]->setValueNotifyingHost (1.0f);
    params[QuenvarProcessor::chorusEnableIndex]->setValueNotifyingHost (1.0f);

    product->prepareToPlay (rate, blockSize);

    std::vector<float> played;
    juce::MidiBuffer midi;
    for (int block = 0; block < numBlocks; ++block)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            const auto t = (double) (block * blockSize + i) / rate;
            buffer.setSample (0, i, 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 3000.0 * t));
            buffer.setSample (1, i, 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 700.0 * t));
        }
        product->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            played.insert (played.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
    }

    product->releaseResources();
    return played;
}

class ProductFirstBlocksTest : public QuenvarTest
{
};
} // namespace

TEST_F (ProductFirstBlocksTest, AFreshProcessPlaysFromItsFirstBlockWhatASettledOnePlays)
{
    // The fresh side: the first product of a new process of this test executable.
    const auto recording = userRoot.getChildFile ("first-blocks.raw");
    ::setenv (outputVariable, recording.getFullPathName().toRawUTF8(), 1);
    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const bool started = child.start (juce::StringArray { self, "--gtest_filter=ProductFirstBlocksTest.ChildPlaysTheFirstBlocksOfAFreshProcess" });
    ::unsetenv (outputVariable);
    ASSERT_TRUE (started);
    const auto childOutput = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (60000));
    ASSERT_EQ (child.getExitCode(), 0u) << childOutput;

    juce::MemoryBlock bytes;
    ASSERT_TRUE (recording.loadFileAsData (bytes)) << childOutput;
    const auto* freshSamples = static_cast<const float*> (bytes.getData());
    const std::vector<float> fresh (freshSamples, freshSamples + bytes.getSize() / sizeof (float));

    // The settled side: this process once every table playback reads is published and a product
    // has played and gone.
    const auto manager = WavetableManager::getInstance();
    manager->startWhenSafe();
    manager->requestAlgorithmic (0);
    ASSERT_TRUE (pumpUntil ([&] { return manager->findPublishedShape (0) != nullptr; }, 30000));
    (void) playFirstBlocks();
    pumpFor (300);
    const auto settled = playFirstBlocks();

    ASSERT_EQ (fresh.size(), settled.size());
    double energy = 0.0, worst = 0.0;
    size_t worstAt = 0;
    for (size_t i = 0; i < settled.size(); ++i)
    {
        energy += (double) settled[i] * settled[i];
        const auto difference = std::abs ((double) fresh[i] - settled[i]);
        if (difference > worst)
        {
            worst = difference;
            worstAt = i;
        }
    }
    EXPECT_GT (energy / (double) settled.size(), 1.0e-4) << "the product plays something";
    EXPECT_LT (worst, 1.0e-6) << "block " << worstAt / (2 * blockSize) << ", channel " << (worstAt / blockSize) % 2
                              << ", sample " << worstAt % blockSize;
}

// Run only as the child of the test above, which names the file to write in the environment.
TEST_F (ProductFirstBlocksTest, ChildPlaysTheFirstBlocksOfAFreshProcess)
{
    const auto* path = std::getenv (outputVariable);
    if (path == nullptr)
        GTEST_SKIP() << "the child process of AFreshProcessPlaysFromItsFirstBlockWhatASettledOnePlays";

    const auto played = playFirstBlocks();
    juce::File file (juce::String::fromUTF8 (path));
    ASSERT_TRUE (file.replaceWithData (played.data(), played.size() * sizeof (float)));
}

// The render thread, audio-thread reads, icon-thread drawing and message-thread requests all at
// once. Run under ThreadSanitizer (a build configured with -DQUENVAR_SANITIZE=thread) this is
// the check that they share nothing unsafely.
#include "dsp/WaveGenerator.h"
#include "dsp/WavetableManager.h"
#include "tests/common/QuenvarTest.h"

#include <atomic>
#include <thread>

class WavetableConcurrencyTest : public QuenvarTest
{
};

TEST_F (WavetableConcurrencyTest, RenderingReadingAndRequestingTogether)
{
    auto carrier = std::make_shared<WaveGenerator>();
    auto lfo = std::make_shared<WaveGenerator>();
    // This is the generators' own manager, separate from own. allRendered also waits for it to
    // publish every shape, so the generators' requests have to finish too.
    auto shared = carrier->getManager();
    WavetableManager own; // a second renderer whose thread surely renders during the test

    // A small file to import while everything else runs.
    const auto file = userRoot.getChildFile ("import.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (file.createOutputStream().release(), 48000.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        // 3 × 2048 samples, which the check at the end expects to import as 3 frames.
        juce::AudioBuffer<float> buffer (1, 3 * 2048);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (0, i, std::sin ((float) i * 0.01f));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    // These are shared with the worker threads and read only after both have been joined.
    std::atomic<bool> running { true };
    std::atomic<int> nonFinite { 0 };
    std::atomic<long> audioBlocks { 0 };

    std::thread audio ([&] {
        WaveGenerator* generators[] = { carrier.get(), lfo.get() };
        float phase = 0.0f;
        while (running)
        {
            for (auto* gen : generators)
            {
                // The table is fetched once per block and passed to each of its 64 sample calls,
                // while the main loop keeps replacing tables.
                const auto table = gen->getWavetable();
                for (int i = 0; i < 64; ++i)
                {
                    // The phase advances 0.05 rad per sample and is wrapped back into [0, 2π).
                    phase = std::fmod (phase + 0.05f, juce::MathConstants<float>::twoPi);
                    const float v = gen->sample (table, phase, i % 3 == 0 ? 1.0f : 1.7f);
                    if (! std::isfinite (v))
                        ++nonFinite;
                }
                gen->setDisplayPhase (phase);
                gen->setFrequency (0.05f);
                (void) gen->getNextPhaseAngle();
            }

            // This reads own's published shapes while its render thread may still be publishing
            // them. A shape not yet published gives nullptr and is skipped.
            for (int type = 0; type < WavetableManager::numShapes; ++type)
                if (const auto* published = own.findPublishedShape (type))
                    if (! std::isfinite (carrier->sample (*published, phase, 1.0f)))
                        ++nonFinite;

            ++audioBlocks;
        }
    });

    std::thread icons ([&] {
        juce::AudioBuffer<float> buffer;
        while (running)
            for (int type = 0; type < 5; ++type)
            {
                carrier->renderDisplayCycle (buffer, 128, type);
                (void) lfo->sampleAt (1.0f, 1.0f);
            }
    });

    own.startWhenSafe();
    for (int type = 0; type < WavetableManager::numShapes; ++type)
        own.requestAlgorithmic (type);
    own.queueRequest ({ "imported", WavetableManager::Source::audioFile, 0, file.getFullPathName() });

    const auto allRendered = [&] {
        for (int type = 0; type < WavetableManager::numShapes; ++type)
            if (own.findPublishedShape (type) == nullptr || shared->findPublishedShape (type) == nullptr)
                return false;
        // numShapes + 1 is every algorithmic shape plus the imported file. Repeated requests for a
        // shape already rendered must not raise this count.
        return own.getNumRendered() == WavetableManager::numShapes + 1;
    };

    // Generous: a sanitizer build renders many times slower.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 300000.0;
    // Each round changes the generators' settings while both threads read them, until everything
    // is published or 300 s pass.
    for (int round = 0; ! allRendered() && juce::Time::getMillisecondCounterHiRes() < deadline; ++round)
    {
        const int type = round % WavetableManager::numShapes;
        carrier->setWaveType (type);
        lfo->setWaveType ((type + 3) % WavetableManager::numShapes);
        // The skew cycles from -1.0 to 1.0 in steps of 0.1. For example, round 25 gives 4 / 10 - 1
        // = -0.6.
        carrier->setSkew ((float) (round % 21) / 10.0f - 1.0f);
        lfo->setBlepOvertoneDepth ((float) (round % 101));
        carrier->setToneOffset ((float) (round % 25));
        lfo->updateWavetable();
        own.requestAlgorithmic (type);
        (void) own.getTable ("imported");

        // A state round trip from carrier into lfo while the audio and icon threads use both.
        juce::ValueTree state ("WaveGenProcessor");
        carrier->saveState (state);
        lfo->loadState (state);

        // This runs the message loop between rounds.
        pumpFor (20);
    }

    EXPECT_TRUE (allRendered());
    // The threads keep running for a while against the final tables.
    pumpFor (100);
    // This stops both thread loops. They are joined before the counters are read.
    running = false;
    audio.join();
    icons.join();

    EXPECT_GT (audioBlocks.load(), 0);
    EXPECT_EQ (nonFinite.load(), 0);
    // 3 × 2048 samples become 3 frames of 2048.
    EXPECT_EQ (own.getTable ("imported")->numFrames, 3);
}

// The product plays on an audio thread while the message thread adds, retypes and removes
// modulators, links them to the product's controls and to its strips, edits sequence steps and
// curve points, and hands it saved sessions to load; a host thread saves meanwhile. Meant to be
// run under ThreadSanitizer too, where it must report nothing:
//
//   cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUENVAR_TESTS=ON -DQUENVAR_SANITIZE=thread
//   cmake --build build/tsan --target dsp_tests -j3
//   cd build/tsan && xvfb-run -a ./tests/dsp_tests --gtest_filter='ProductModulationConcurrency*'
//
// In every build it checks that nothing crashes, the output stays finite and the audio thread
// neither allocates nor frees anything (so nothing is destroyed there).
#include "editor/ToggleModLink.h"
#include "dsp/QuenvarProcessor.h"
#include "engine/CurveMod.h"
#include "engine/MetaMod.h"
#include "engine/SeqMod.h"
#include "engine/WaveGenMod.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/ModulatorEdits.h"
#include "tests/common/QuenvarTest.h"
#include "tests/dsp/ProductSetUp.h"

#include <atomic>
#include <cmath>
#include <map>
#include <thread>
#include <vector>

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 256;

std::unique_ptr<QuenvarProcessor> makeProduct()
{
    auto product = makeMasterProductWithEveryEffectOn();
    product->setPlayConfigDetails (2, 2, fs, blockSize);
    product->prepareToPlay (fs, blockSize);
    return product;
}

/** New references to a list's modulators, taken under its lock (the load thread changes it). */
std::vector<AutoMod::Ptr> modulatorsOf (InternalPlugin::ModList& list)
{
    const juce::ScopedLock sl (list.getLock());
    std::vector<AutoMod::Ptr> result;
    for (int i = 0; i < list.size(); ++i)
        result.push_back (list[i]);
    return result;
}

/** A session to load: modulators of several kinds linked to controls and strips. */
juce::MemoryBlock sessionWith (const std::vector<int>& kinds, float linkScalar)
{
    auto source = makeProduct();
    for (auto kind : kinds)
        if (auto* mod = source->addMod (kind))
        {
            mod->addLink (source->params[QuenvarProcessor::flangerFIndex], linkScalar);
            mod->addLink (&source->getOutputStrip().volume, -linkScalar);
            if (auto* seq = dynamic_cast<SeqMod*> (mod))
                seq->fillSteps (0.5f);
        }
    source->addMetaMod()->addLink (source->params[QuenvarProcessor::mixIndex], linkScalar);
    juce::MemoryBlock state;
    source->getStateInformation (state);
    return state;
}

class ProductModulationConcurrency : public QuenvarTest
{
};
} // namespace

TEST_F (ProductModulationConcurrency, ProductPlaysWhileModulatorsLinksStepsCurvesAndSessionsChange)
{
    const juce::MemoryBlock sessions[] = {
        sessionWith ({ ModType::lfo, ModType::seq, ModType::curve }, 0.4f),
        sessionWith ({ ModType::env, ModType::adsr, ModType::audio, ModType::lfo, ModType::seq }, -0.3f),
    };

    auto product = makeProduct();
    product->addMod (ModType::lfo)->addLink (product->params[QuenvarProcessor::flangerFIndex], 0.5f);
    product->addMetaMod()->addLink (product->params[QuenvarProcessor::mixIndex], 0.5f);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };
    std::atomic<std::int64_t> allocations { 0 }, deallocations { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        for (int b = 0; ! stop.load(); ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, 0.7f * std::sin (0.05f * (float) (b * blockSize + i)));

            const quenvar::test::AllocationCounter counter;
            product->processBlock (buffer, midi);
            if (b >= 20)
            {
                allocations += counter.count();
                deallocations += counter.deallocations();
            }
            if (! quenvar::test::allFinite (buffer))
                finite = false;
            blocks.fetch_add (1);
        }
    });

    // A host saving its session from a thread of its own.
    std::atomic<int> saves { 0 };
    std::thread saver ([&] {
        while (! stop.load())
        {
            juce::MemoryBlock state;
            product->getStateInformation (state);
            saves.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
    });

    const auto targets = std::array<MidiParam*, 6> { product->params[QuenvarProcessor::flangerFIndex],
                                                     product->params[QuenvarProcessor::mixIndex],
                                                     product->params[QuenvarProcessor::chorusDepthIndex],
                                                     product->params[QuenvarProcessor::carrierFreqIndex],
                                                     &product->getOutputStrip().volume,
                                                     &product->getInputStrip().pan };
    const auto kinds = std::array<int, 8> { ModType::blank, ModType::lfo, ModType::env, ModType::adsr,
                                            ModType::seq, ModType::curve, ModType::audio, ModType::midi };

    juce::Random random (4321);
    int loads = 0;
    const auto end = juce::Time::getMillisecondCounter() + 3000;
    auto nextLoad = juce::Time::getMillisecondCounter() + 250;
    for (int round = 1; juce::Time::getMillisecondCounter() < end; ++round)
    {
        const auto mods = modulatorsOf (product->getMods());
        const auto action = random.nextInt (8);

        if (action == 0 && mods.size() < 12)
            product->addMod (kinds[(size_t) random.nextInt (7)]);
        else if (action == 1)
            product->removeMod (random.nextInt ((int) mods.size()));
        else if (action == 2)
            product->setModType (random.nextInt ((int) mods.size()), kinds[(size_t) random.nextInt (8)]);
        else if ((action == 3 || action == 4) && ! mods.empty())
        {
            auto& mod = mods[(size_t) random.nextInt ((int) mods.size())];
            auto* target = targets[(size_t) random.nextInt ((int) targets.size())];
            if (random.nextBool())
                toggleModLink (target, mod.get(), juce::ModifierKeys::shiftModifier);
            else if (mod->getNumLinks() > 0)
                mod->setLinkScalar (random.nextInt (mod->getNumLinks()), random.nextFloat() * 2.0f - 1.0f);
            else
                mod->addLink (target, 0.3f);
        }
        else if (action == 5 && mods.size() >= 2)
        {
            // One modulator linked to another's own control: that one may be retyped or removed
            // (and destroyed on this thread) while the audio thread still plays the link.
            auto& from = mods[(size_t) random.nextInt ((int) mods.size())];
            auto& to = mods[(size_t) random.nextInt ((int) mods.size())];
            if (from != to)
                toggleModLink (&to->rangeParam, from.get(), juce::ModifierKeys::shiftModifier);
        }
        else
        {
            for (auto& mod : mods)
                editStepsOrCurveAtRandom (*mod, random);
        }

        for (auto& knob : modulatorsOf (product->getMetaMods()))
            if (auto* meta = dynamic_cast<MetaMod*> (knob.get()))
                meta->metaParam.setPlainValue (random.nextFloat() * 200.0f - 100.0f);

        // Now and then the host hands over a session, which loads on the load thread while the
        // edits go on.
        if (juce::Time::getMillisecondCounter() >= nextLoad)
        {
            const auto& session = sessions[loads++ % 2];
            product->setStateInformation (session.getData(), (int) session.getSize());
            nextLoad = juce::Time::getMillisecondCounter() + 200 + (juce::uint32) random.nextInt (200);
        }

        if (round % 8 == 0)
            pumpFor (1);
    }

    EXPECT_TRUE (pumpUntil ([&] { return ! product->isLoadingOrSaving(); }, 10000));
    // Everything removed goes once the audio thread has let go of it.
    EXPECT_TRUE (pumpUntil ([&] { return product->getReleasePool().size() == 0; }, 5000))
        << product->getReleasePool().size() << " objects still held";
    stop = true;
    audio.join();
    saver.join();

    EXPECT_GE (loads, 3);
    EXPECT_GT (saves.load(), 10);
    EXPECT_GT (blocks.load(), 100);
    EXPECT_TRUE (finite.load()) << "the output stayed finite";
    EXPECT_EQ (allocations.load(), 0) << "the audio thread allocated";
    EXPECT_EQ (deallocations.load(), 0) << "the audio thread destroyed something (a modulator, a state, a link)";

    // The link counts still match the links there are.
    std::map<const ParameterValueObject*, int> counted;
    for (auto* list : { &product->getMods(), &product->getMetaMods() })
        for (auto& mod : modulatorsOf (*list))
            for (const auto& link : mod->getLinks())
                if (auto* p = link.target.get())
                    ++counted[p->getValueObject()];
    for (auto* target : targets)
    {
        const auto* vo = target->getValueObject();
        EXPECT_EQ (vo->linkCount.load(), counted[vo]) << target->getName (100);
    }
    for (auto& mod : modulatorsOf (product->getMods()))
    {
        const auto* vo = mod->rangeParam.getValueObject();
        EXPECT_EQ (vo->linkCount.load(), counted[vo]) << "a modulator's own control";
    }
}

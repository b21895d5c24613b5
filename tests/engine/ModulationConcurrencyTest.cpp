// The audio thread runs blocks while the message thread adds, retypes and removes modulators and
// links and edits sequence steps and curve points, and a host thread saves the state meanwhile.
// Meant to be run under ThreadSanitizer too, where it must report nothing:
//
//   cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUENVAR_TESTS=ON -DQUENVAR_SANITIZE=thread
//   cmake --build build/tsan --target engine_tests -j4
//   cd build/tsan && TSAN_OPTIONS="halt_on_error=1" xvfb-run -a ./tests/engine_tests --gtest_filter='ModulationConcurrency*'
//
// In an ordinary build it checks that nothing crashes and that the audio thread neither allocates
// nor frees anything (so nothing is destroyed there).
#include "editor/ToggleModLink.h"
#include "engine/MetaMod.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/ModulatorEdits.h"
#include "tests/common/QuenvarTest.h"
#include "tests/engine/TestModule.h"

#include <atomic>
#include <thread>

namespace
{
class ModulationConcurrency : public QuenvarTest
{
};
} // namespace

TEST_F (ModulationConcurrency, AudioThreadRunsWhileTheMessageThreadEditsListsLinksStepsAndCurves)
{
    quenvar::test::TestModule module;
    for (int i = 0; i < 4; ++i)
        module.params.add (new MidiParam ("p" + juce::String (i), juce::NormalisableRange<float> (0.0f, 1.0f)));
    module.setAsMasterProcessor (true);
    module.registerParameters();
    module.effectGain = 1.0f;
    module.prepareToPlay (48000.0, 256);

    auto* knob = static_cast<MetaMod*> (module.addMetaMod());
    knob->addLink (module.params[3], 0.5f);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<std::int64_t> allocations { 0 }, deallocations { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        for (int b = 0; ! stop.load(); ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, 0.7f * std::sin (0.05f * (float) (b * 256 + i)));

            const quenvar::test::AllocationCounter counter;
            module.processBlock (buffer, midi);
            if (b >= 20)
            {
                allocations += counter.count();
                deallocations += counter.deallocations();
            }
            blocks.fetch_add (1);
        }
    });

    // A host saving its session from a thread of its own while the links change.
    std::atomic<int> saves { 0 };
    std::thread saver ([&] {
        while (! stop.load())
        {
            juce::MemoryBlock block;
            module.getStateInformation (block);
            saves.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    juce::Random random (1234);
    const auto end = juce::Time::getMillisecondCounter() + 3000;
    int round = 0;
    while (juce::Time::getMillisecondCounter() < end)
    {
        ++round;
        auto& mods = module.getMods();
        const auto action = random.nextInt (8);
        const auto kinds = std::array<int, 8> { ModType::blank, ModType::lfo, ModType::env, ModType::adsr,
                                                ModType::seq, ModType::curve, ModType::audio, ModType::midi };

        if (action == 0 && mods.size() < 12)
            module.addMod (kinds[(size_t) random.nextInt (7)]);
        else if (action == 1)
            module.removeMod (random.nextInt (mods.size()));
        else if (action == 2)
            module.setModType (random.nextInt (mods.size()), kinds[(size_t) random.nextInt (8)]);
        else if (action == 3 || action == 4)
        {
            auto* mod = mods[random.nextInt (mods.size())].get();
            auto* param = random.nextBool() ? module.params[random.nextInt (4)] : &module.getOutputStrip().volume;
            if (random.nextBool())
                toggleModLink (param, mod, juce::ModifierKeys::shiftModifier);
            else if (mod->getNumLinks() > 0)
                mod->setLinkScalar (random.nextInt (mod->getNumLinks()), random.nextFloat() * 2.0f - 1.0f);
            else
                mod->addLink (param, 0.3f);
        }
        else
        {
            for (auto* mod : mods)
                editStepsOrCurveAtRandom (*mod, random);
        }

        knob->metaParam.setPlainValue (random.nextFloat() * 200.0f - 100.0f);
        if (round % 16 == 0)
            pumpFor (1);
    }

    stop = true;
    audio.join();
    saver.join();
    EXPECT_GT (saves.load(), 10);

    EXPECT_GT (blocks.load(), 100);
    EXPECT_EQ (allocations.load(), 0) << "the audio thread allocated";
    EXPECT_EQ (deallocations.load(), 0) << "the audio thread destroyed something (a modulator, a state, a parameter)";

    for (int i = 0; i < module.params.size(); ++i)
        EXPECT_TRUE (std::isfinite (module.params[i]->getPlainValue())) << i;

    // The link counts still match the links there are.
    std::map<ParameterValueObject*, int> counted;
    for (auto* list : { &module.getMods(), &module.getMetaMods() })
        for (auto* mod : *list)
            for (const auto& link : mod->getLinks())
                if (auto* p = link.target.get())
                    ++counted[p->getValueObject()];
    for (int i = 0; i < 4; ++i)
    {
        auto* vo = module.params[i]->getValueObject();
        EXPECT_EQ (vo->linkCount.load(), counted[vo]) << i;
    }

    for (auto* list : { &module.getMods(), &module.getMetaMods() })
        for (auto* mod : *list)
            mod->clearLinks();
}

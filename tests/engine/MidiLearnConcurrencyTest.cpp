// An audio thread feeds learned MIDI to parameters while the message thread reads and edits them.
// Meant to be run under ThreadSanitizer, where it must report nothing:
//
//   cd /work/main
//   cmake -S . -B build/params-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUENVAR_TESTS=ON -DQUENVAR_SANITIZE=thread
//   cmake --build build/params-tsan --target engine_tests -j8
//   cd build/params-tsan
//   TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" xvfb-run -a ./tests/engine_tests --gtest_filter='MidiLearnConcurrency*'
//
// In an ordinary build it checks the same behaviour without the race detector.
#include "tests/common/QuenvarTest.h"
#include "tests/engine/ParamTestSupport.h"

#include "engine/MidiParam.h"

#include <atomic>
#include <cmath>
#include <thread>

using juce::MidiMessage;
using quenvar::test::linearRange;
using quenvar::test::ParameterHost;

namespace
{
class MidiLearnConcurrency : public QuenvarTest
{
};
} // namespace

TEST_F (MidiLearnConcurrency, AudioThreadLearnedMidiWhileTheMessageThreadReadsAndEdits)
{
    ParameterHost host;
    constexpr int numParams = 4;
    std::vector<MidiParam*> params;

    for (int i = 0; i < numParams; ++i)
    {
        auto& p = host.add (new MidiParam ("p" + juce::String (i), linearRange (0.0f, 100.0f)));
        p.addMapEntry (MidiMapEntry (MidiMessage::controllerEvent (1, 20 + i, 0), juce::String()));
        params.push_back (&p);
    }

    params[1]->buttonMode = ButtonMode::toggle;
    params[1]->addMapEntry (MidiMapEntry (MidiMessage::noteOn (1, 60, (juce::uint8) 127), juce::String()));
    params[2]->addMapEntry (MidiMapEntry (MidiMessage::controllerEvent (1, 52, 0), juce::String()));
    params[2]->setFine (MidiMessage::controllerEvent (1, 52, 0), true);

    std::atomic<int> callbacks { 0 };
    for (auto* p : params)
        p->onValueChange = [&callbacks] { callbacks.fetch_add (1); };

    // Every buffer the audio thread will use is built beforehand (building one allocates).
    std::vector<juce::MidiBuffer> buffers (64);
    for (int b = 0; b < (int) buffers.size(); ++b)
    {
        for (int i = 0; i < numParams; ++i)
            buffers[(size_t) b].addEvent (MidiMessage::controllerEvent (1, 20 + i, (b * 7 + i * 13) % 128), i);

        buffers[(size_t) b].addEvent (MidiMessage::controllerEvent (1, 52, (b * 5) % 128), 8);
        buffers[(size_t) b].addEvent (b % 2 == 0 ? MidiMessage::noteOn (1, 60, (juce::uint8) 100) : MidiMessage::noteOff (1, 60), 9);
        buffers[(size_t) b].addEvent (MidiMessage::controllerEvent (2, 90 + b % 4, 64), 10); // learnable while waiting
    }

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&] {
        int b = 0;
        while (running.load())
        {
            for (auto* p : params)
                p->handleMidi (buffers[(size_t) b], {}, p->getValue());

            // What the block road does with the values meanwhile.
            for (auto* p : params)
            {
                auto* vo = p->getValueObject();
                vo->blockModulationSum.store (0.0f);
                vo->publishModulationOffset();
                (void) p->getPlainValue();
            }

            b = (b + 1) % (int) buffers.size();
            blocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    const auto end = juce::Time::getMillisecondCounter() + 1500;
    int round = 0;

    while (juce::Time::getMillisecondCounter() < end)
    {
        auto& editedParam = *params[(size_t) (round % numParams)];

        // Widget writes and gestures.
        editedParam.beginGesture();
        editedParam.setNormalisedValue ((float) (round % 10) / 10.0f, Notify::yes, 0.0);
        editedParam.endGesture();
        editedParam.setValue ((float) (round % 7) / 7.0f);

        // Reads of everything the audio thread writes.
        for (auto* p : params)
        {
            (void) p->getValue();
            (void) p->getPlainValue();
            (void) p->getModulationOffset();
            (void) p->isModulationActive();
            (void) p->getLastMidiTime();
            const juce::ScopedLock sl (p->getParamStateLock());
            (void) p->paramState.getProperty ("value");
        }

        // Learning edits on the last parameter, which the audio thread learns into.
        auto& learner = *params.back();
        switch (round % 4)
        {
            case 0: learner.startMidiLearn(); break;
            case 1: (void) learner.getMidiMap().size(); break;
            case 2: learner.setFine (MidiMessage::controllerEvent (1, 23, 0), round % 8 == 2); break;
            case 3:
                if (round % 16 == 3)
                {
                    learner.clearMap();
                    learner.addMapEntry (MidiMapEntry (MidiMessage::controllerEvent (1, 23, 0), juce::String()));
                }
                break;
            default: break;
        }

        editedParam.setInverted (round % 5 == 0);
        pumpFor (2);
        ++round;
    }

    running = false;
    audio.join();

    for (auto* p : params)
        p->drainAudioEvents();

    pumpFor (50);

    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (callbacks.load(), 0);

    // The last learned mappings were taken over by the message thread and stored.
    EXPECT_GE (params.back()->getMidiMap().size(), 1);

    for (auto* p : params)
    {
        EXPECT_FALSE (p->isInGesture()) << p->getIdentifier();
        EXPECT_TRUE (std::isfinite (p->getPlainValue()));
        EXPECT_TRUE (p->paramState.hasProperty ("value")) << p->getIdentifier();
    }

    // Host gestures stayed balanced.
    EXPECT_EQ (host.count (ParameterHost::Event::begin), host.count (ParameterHost::Event::end));
}

TEST_F (MidiLearnConcurrency, SettingsLoadReadsMapsWhileTheMessageThreadBuildsTriggerMenus)
{
    MidiParam p ("Depth", linearRange (0.0f, 100.0f));

    // Stored maps with more entries each time, so the list keeps growing while menus are built.
    std::vector<juce::ValueTree> stored;
    for (int n = 1; n <= 60; ++n)
    {
        juce::ValueTree settings ("settings");
        auto map = settings.getOrCreateChildWithName ("Depth", nullptr).getOrCreateChildWithName ("midiMap", nullptr);
        for (int i = 0; i < n; ++i)
            map.appendChild (juce::ValueTree ("mapEntry").setProperty ("type", "Control", nullptr).setProperty ("channel", 1 + i % 16, nullptr).setProperty ("number", i, nullptr), nullptr);
        stored.push_back (settings);
    }

    std::atomic<bool> loading { true };
    std::thread loader ([&] {
        for (auto& settings : stored)
            p.readMap (settings);
        loading = false;
    });

    int menus = 0;
    while (loading.load() || menus == 0)
    {
        const auto menu = p.getTriggerMenu();
        EXPECT_GE (menu.getNumItems(), 3);
        ++menus;
    }
    loader.join();

    EXPECT_EQ (p.getMappingDescriptions().size(), 60);
    pumpFor (20);
}

#pragma once

#include "tests/common/UiTestSupport.h"
#include "tests/engine/TestModule.h"

#include <JuceHeader.h>

#include <memory>

namespace quenvar::test
{
/** A master test module with three parameters of its own, "Alpha", "Beta" and "Gamma" (Gamma
    takes audio-rate modulation), prepared at 48 kHz. */
inline std::unique_ptr<TestModule> makeEditedModule()
{
    auto module = std::make_unique<TestModule>();
    for (const auto* name : { "Alpha", "Beta", "Gamma" })
    {
        auto* param = module->params.add (new MidiParam (name, juce::NormalisableRange<float> (0.0f, 1.0f)));
        param->setName (name, HostName::replace);
    }
    module->params[2]->getValueObject()->setSampleModulation (true);
    module->setAsMasterProcessor (true);
    module->registerParameters();
    module->effectGain = 1.0f;
    module->prepareToPlay (48000.0, 256);
    return module;
}

/** Plays blocks of a swelling sine through a module (a sine whose level rises from 0 to 0.5
    over 40 blocks, again and again), so that its modulators have something to follow, and calls
    `between` every 8 blocks (to let the message loop run). */
template <typename Between>
void playSwellingSine (InternalPlugin& module, int numBlocks, Between&& between)
{
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < numBlocks; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (ch, i, 0.5f * std::sin ((float) (block * 256 + i) * 0.002f) * (float) (block % 40) / 40.0f);
        module.processBlock (buffer, midi);
        if (block % 8 == 0)
            between();
    }
}

/** Chooses item k (1 = first) of the pop-up menu that is open, with the arrow and return keys
    sent through a window's peer (a key press reaches the open menu, which is modal). */
inline void chooseMenuItem (juce::ComponentPeer& peer, int k)
{
    for (int i = 0; i < k; ++i)
        peer.handleKeyPress (juce::KeyPress (juce::KeyPress::downKey));
    peer.handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
}
} // namespace quenvar::test

// Modulators of every kind, linked to controls of the running product, change what it plays.
#include "editor/ToggleModLink.h"
#include "dsp/QuenvarProcessor.h"
#include "dsp/WavetableManager.h"
#include "engine/ADSRMod.h"
#include "engine/AudioMod.h"
#include "engine/CurveMod.h"
#include "engine/EnvFollMod.h"
#include "engine/MetaMod.h"
#include "engine/SeqMod.h"
#include "engine/WaveGenMod.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/QuenvarTest.h"
#include "tests/dsp/ProductSetUp.h"

#include <cmath>
#include <functional>

namespace
{
constexpr double fs = 48000.0;
constexpr int block = 480;

MidiParam* findParam (QuenvarProcessor& product, const juce::String& displayName)
{
    for (auto* p : product.params)
        if (p->getDisplayName() == displayName)
            return p;
    return nullptr;
}

/** Plays two seconds of a 220 Hz sine (amplitude 0.9) and returns the left channel. */
std::vector<float> play (QuenvarProcessor& product, int blocks = 200)
{
    // Only the left channel is kept: 200 blocks of 480 give 96000 samples, two seconds at 48 kHz.
    std::vector<float> out;
    juce::MidiBuffer midi;
    // Carries the sine's phase across blocks, so sample n of the whole run is always
    // 0.9·sin(2π·220·n/fs) and the input has no seams at block boundaries.
    int64_t position = 0;
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> buffer (2, block);
        for (int i = 0; i < block; ++i)
        {
            const auto v = 0.9f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * (double) (position + i) / fs);
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        position += block;
        // The master's whole road runs in place on the buffer, so what is appended next is the
        // processed output.
        product.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
    }
    return out;
}

/** RMS of the difference between two runs over their second half, relative to the first's RMS. */
float relativeDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    double diff = 0.0, ref = 0.0;
    // Only the second half is counted, leaving out the start (fade-ins, settling): for 96000
    // samples that is indices 48000 to 95999, the last second. b must hold at least as many
    // samples as a.
    for (size_t i = a.size() / 2; i < a.size(); ++i)
    {
        diff += (double) (a[i] - b[i]) * (a[i] - b[i]);
        ref += (double) a[i] * a[i];
    }
    // A silent reference gives 0 rather than a division by zero. Example: a difference energy of
    // 0.01 against a reference energy of 1 gives sqrt(0.01) = 0.1, i.e. 10 %.
    return ref > 0.0 ? (float) std::sqrt (diff / ref) : 0.0f;
}

std::unique_ptr<QuenvarProcessor> makeProduct()
{
    auto product = std::make_unique<QuenvarProcessor>();
    // Master with its host parameters registered, as a host holds it; unlike
    // makeMasterProductWithEveryEffectOn only the flanger is switched on below.
    product->setAsMasterProcessor (true);
    product->registerParameters();
    product->setPlayConfigDetails (2, 2, fs, block);
    product->prepareToPlay (fs, block);
    // Every product built here, the reference included, has the flanger on, so a link to "Flanger
    // F" is heard and the dry run differs from the modulated ones only by the modulators.
    findParam (*product, "Flanger Enable")->setNormalisedValue (1.0f, Notify::yes, 0.0);
    return product;
}
} // namespace

class ProductModulationTest : public QuenvarTest
{
};

TEST_F (ProductModulationTest, LfoOnFlangerFAndFollowerOnMixAreHeard)
{
    // The reference has no modulators; every run below is measured against its output.
    auto reference = makeProduct();
    const auto dry = play (*reference);

    // An LFO sweeping the flanger's rate.
    auto withLfo = makeProduct();
    auto* lfo = dynamic_cast<WaveGenMod*> (withLfo->addMod (ModType::lfo));
    ASSERT_NE (lfo, nullptr);
    lfo->freqParam.setPlainValue (5.0f);
    lfo->ampParam.setPlainValue (100.0f);
    // Scalar 1 links the LFO at full depth; with amplitude 100 it sweeps the flanger's rate as far
    // as the link allows.
    lfo->addLink (findParam (*withLfo, "Flanger F"), 1.0f);
    const auto swept = play (*withLfo);
    EXPECT_GT (relativeDifference (dry, swept), 0.05f);
    // The offset is read after the last block, so it shows the link still applied at the end of
    // playing.
    EXPECT_NE (findParam (*withLfo, "Flanger F")->getModulationOffset(), 0.0f);

    // An envelope follower pulling "Mix" down while the input is loud: towards the dry input.
    auto withFollower = makeProduct();
    auto* follower = dynamic_cast<EnvFollMod*> (withFollower->addMod (ModType::env));
    ASSERT_NE (follower, nullptr);
    follower->addLink (findParam (*withFollower, "Mix"), -1.0f);
    const auto followed = play (*withFollower);
    // A stricter bound than the LFO's: pulling "Mix" towards the dry input takes away much of the
    // processed sound rather than only moving a rate.
    EXPECT_GT (relativeDifference (dry, followed), 0.3f);
    EXPECT_LT (findParam (*withFollower, "Mix")->getPlainValue(), 20.0f);
}

TEST_F (ProductModulationTest, EveryKindLinkedToAControlChangesTheOutput)
{
    auto reference = makeProduct();
    const auto dry = play (*reference);

    // A label for failure messages plus a factory; std::function lets lambdas with different
    // bodies share one array.
    struct Case
    {
        const char* kind;
        std::function<AutoMod*(QuenvarProcessor&)> make;
    };
    const Case cases[] = {
        { "LFO", [] (QuenvarProcessor& p) { return p.addMod (ModType::lfo); } },
        { "ENV", [] (QuenvarProcessor& p) { return p.addMod (ModType::env); } },
        { "ADSR", [] (QuenvarProcessor& p) { return p.addMod (ModType::adsr); } },
        { "SEQ", [] (QuenvarProcessor& p) {
             auto* seq = static_cast<SeqMod*> (p.addMod (ModType::seq));
             // Fills the steps with 0.8 so the sequence has a value to carry to its link.
             seq->fillSteps (0.8f);
             return seq;
         } },
        { "CURVE", [] (QuenvarProcessor& p) { return p.addMod (ModType::curve); } },
        { "META", [] (QuenvarProcessor& p) {
             auto* knob = static_cast<MetaMod*> (p.addMetaMod());
             // A meta knob's own value is what it passes on; 80 gives its link something to move.
             knob->metaParam.setPlainValue (80.0f);
             return knob;
         } },
    };

    for (const auto& c : cases)
    {
        // A fresh product per kind, so links from earlier cases never add up in the measurement.
        auto product = makeProduct();
        auto* mod = c.make (*product);
        ASSERT_NE (mod, nullptr) << c.kind;
        // Pulling "Mix" (at 100 %) down towards the dry input.
        mod->addLink (findParam (*product, "Mix"), -1.0f);
        const auto out = play (*product);
        EXPECT_GT (relativeDifference (dry, out), 0.05f) << c.kind;
    }

    // The audio modulator reaches controls that render per sample: the output strip's volume.
    auto product = makeProduct();
    auto* audio = dynamic_cast<AudioMod*> (product->addMod (ModType::audio));
    ASSERT_NE (audio, nullptr);
    audio->rangeParam.setPlainValue (0.0f); // rectified: the input's level turns the volume down
    audio->addLink (&product->getOutputStrip().volume, -1.0f);
    const auto out = play (*product);
    EXPECT_GT (relativeDifference (dry, out), 0.05f) << "AUDIO";
}

TEST_F (ProductModulationTest, ProductsDestroyedWithLiveLinksGoCleanly)
{
    // Modulators of several kinds linked to the product's controls, to the sub-effects' own
    // parameters behind them and to each other, left linked when the product goes.
    for (int round = 0; round < 12; ++round)
    {
        auto product = makeProduct();
        auto* first = dynamic_cast<WaveGenMod*> (product->addMod (ModType::lfo));
        ASSERT_NE (first, nullptr);
        first->addLink (findParam (*product, "Flanger F"), 0.5f);
        // Linked through the editor's toggle, with no modifier keys, rather than through addLink,
        // so both ways of linking are destroyed live.
        toggleModLink (findParam (*product, "Chorus Depth"), first, {});

        auto* follower = product->addMod (ModType::env);
        ASSERT_NE (follower, nullptr);
        follower->addLink (findParam (*product, "Mix"), -0.3f);
        // The follower modulates the LFO's frequency and, on the next line, the LFO modulates the
        // follower's attack: each modulator is a target of the other when the product goes.
        follower->addLink (&first->freqParam, 0.2f);
        first->addLink (&static_cast<EnvFollMod*> (follower)->attackParam, 0.1f);

        auto* knob = product->addMetaMod();
        ASSERT_NE (knob, nullptr);
        knob->addLink (findParam (*product, "Stereo Width"), 0.4f);

        auto* audio = product->addMod (ModType::audio);
        ASSERT_NE (audio, nullptr);
        audio->addLink (&product->getOutputStrip().volume, -0.5f);

        // Four, five or six blocks depending on the round, so destruction comes after different
        // amounts of playing.
        play (*product, 4 + round % 3);

        // Odd rounds, six of the twelve, retype modulator 0 just before destruction, so the
        // product goes with a retired modulator still held.
        if (round % 2 == 1)
            product->setModType (0, ModType::curve); // a modulator retired into the release pool

        // The product is destroyed with every link above still in place; the test passes when this
        // neither crashes nor trips a sanitizer.
        product.reset();
    }
}

TEST_F (ProductModulationTest, SameInputAndStateGiveTheSameOutput)
{
    // Everything on with four LFOs and an envelope follower linked to controls (the stereo width
    // at 0, so nothing random is involved): two fresh instances fed the same input must play
    // bit for bit the same.
    const struct
    {
        double rate;
        int block;
    } settings[] = { { 96000.0, 2048 }, { 48000.0, 512 }, { 44100.0, 64 } };

    // Until a shape has been rendered in the background the generators play a default sine: the
    // first instance would otherwise play whatever the render thread had finished by then (a
    // slow build plays the default for a while). The manager is kept for both instances.
    const auto manager = WavetableManager::getInstance();
    {
        // Scoped so the starter product goes before the renders, while the manager held above
        // keeps the published shapes for both instances.
        const auto starter = makeProduct();
        // Built only to read the wave type its generator starts with.
        const WaveGenMod lfo;
        const int types[] = { starter->getCarrier().getGenerator()->getWaveType(),
                              starter->getFlanger().getLfo().getGenerator()->getWaveType(),
                              starter->getChorus().getLfo().getGenerator()->getWaveType(),
                              lfo.getGenerator()->getWaveType() };
        for (auto type : types)
            manager->requestAlgorithmic (type);
        // Pumps the message loop for up to 60 seconds until a shape of every requested type has
        // been published.
        ASSERT_TRUE (pumpUntil ([&] {
            for (auto type : types)
                if (manager->findPublishedShape (type) == nullptr)
                    return false;
            return true;
        }, 60000));
    }

    for (const auto& s : settings)
    {
        const auto render = [&s] {
            // Everything is built anew inside the lambda, so both renders start from the same
            // fresh state.
            auto product = makeMasterProductWithEveryEffectOn();
            product->getParameters()[QuenvarProcessor::stereoWidthIndex]->setValueNotifyingHost (0.0f);

            const struct
            {
                int target;
                float rate;
            } lfos[] = {
                { QuenvarProcessor::carrierFreqIndex, 0.3f }, { QuenvarProcessor::flangerFIndex, 1.1f }, { QuenvarProcessor::chorusDepthIndex, 2.3f }, { QuenvarProcessor::flangerFeedbackIndex, 0.7f }
            };
            for (const auto& l : lfos)
            {
                auto* lfo = dynamic_cast<WaveGenMod*> (product->addMod (ModType::lfo));
                lfo->freqParam.setPlainValue (l.rate);
                lfo->ampParam.setPlainValue (100.0f);
                lfo->addLink (product->params[l.target], 0.2f);
            }
            product->addMod (ModType::env)->addLink (product->params[QuenvarProcessor::mixIndex], -0.3f);

            // Layout and rate are set before prepare; the modulators are already in place when it
            // runs.
            product->setPlayConfigDetails (2, 2, s.rate, s.block);
            product->prepareToPlay (s.rate, s.block);

            std::vector<float> out;
            // Seeded alike in every render, so both instances get the same noise.
            juce::Random random (3);
            juce::AudioBuffer<float> buffer (2, s.block);
            juce::MidiBuffer midi;
            // 1.5 seconds in whole blocks, integer division dropping the rest: 72000/512 = 140
            // blocks at 48 kHz, 144000/2048 = 70 at 96 kHz, 66150/64 = 1033 at 44.1 kHz.
            for (int b = 0; b < (int) (1.5 * s.rate) / s.block; ++b)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < s.block; ++i)
                        buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.3f);
                product->processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + s.block);
            }
            return out;
        };

        const auto first = render();
        const auto second = render();
        ASSERT_EQ (first.size(), second.size());
        size_t differing = 0, firstAt = first.size();
        for (size_t i = 0; i < first.size(); ++i)
            if (std::memcmp (&first[i], &second[i], sizeof (float)) != 0 && differing++ == 0)
                firstAt = i;
        EXPECT_EQ (differing, 0u) << s.rate << " Hz, " << s.block << "-sample blocks; first difference at "
                                  << firstAt << " of " << first.size();
    }
}

TEST_F (ProductModulationTest, ASavedSessionBringsBackItsModulatorsWithTheirSettingsAndLinks)
{
    auto source = makeProduct();
    auto* lfo = dynamic_cast<WaveGenMod*> (source->addMod (ModType::lfo));
    lfo->freqParam.setPlainValue (3.0f);
    lfo->ampParam.setPlainValue (100.0f);
    lfo->addLink (findParam (*source, "Mix"), -0.5f);
    auto* seq = dynamic_cast<SeqMod*> (source->addMod (ModType::seq));
    // 32 steps, a value the restored sequence must bring back rather than its default.
    seq->stepsParam.setPlainValue (32.0f);
    seq->fillSteps (0.25f);
    seq->addLink (findParam (*source, "Flanger F"), 0.5f);
    auto* curve = dynamic_cast<CurveMod*> (source->addMod (ModType::curve));
    curve->triggerLevel = 0.25f;
    source->addMod (ModType::audio)->addLink (&source->getOutputStrip().volume, -0.5f);

    juce::MemoryBlock state;
    source->getStateInformation (state);

    auto restored = makeProduct();
    // The load finishes in the background, so the restored list is only read once the product is
    // no longer busy loading.
    restored->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return ! restored->isBusyLoading(); }, 5000));

    const auto& mods = restored->getMods();
    // Five although four were added: the four come back at indices 1 to 4, behind a blank
    // modulator at 0.
    ASSERT_EQ (mods.size(), 5);
    EXPECT_EQ (mods[0]->getType(), ModType::blank);
    auto* lfoBack = dynamic_cast<WaveGenMod*> (mods[1].get());
    auto* seqBack = dynamic_cast<SeqMod*> (mods[2].get());
    auto* curveBack = dynamic_cast<CurveMod*> (mods[3].get());
    ASSERT_NE (lfoBack, nullptr);
    ASSERT_NE (seqBack, nullptr);
    ASSERT_NE (curveBack, nullptr);
    EXPECT_EQ (mods[4]->getType(), ModType::audio);
    ASSERT_EQ (mods[4]->getNumLinks(), 1) << "the audio modulator keeps its link to the output volume";
    EXPECT_EQ (mods[4]->getLinks()[0].target.get(), &restored->getOutputStrip().volume);
    EXPECT_FLOAT_EQ (mods[4]->getLinks()[0].scalar, -0.5f);

    EXPECT_NEAR (lfoBack->freqParam.getPlainValue(), 3.0f, 1.0e-3f);
    EXPECT_NEAR (seqBack->stepsParam.getPlainValue(), 32.0f, 1.0e-3f);
    // Every step holds 0.25, so any position, mid-way here, must read 0.25.
    EXPECT_NEAR (seqBack->getValueAt (0.5f), 0.25f, 1.0e-3f);
    EXPECT_NEAR (curveBack->triggerLevel.load(), 0.25f, 1.0e-6f);
    ASSERT_EQ (lfoBack->getNumLinks(), 1);
    // Matched by value object, the source that a control and the host parameter behind it share,
    // rather than by parameter pointer.
    EXPECT_EQ (lfoBack->getLinks()[0].target.get()->getValueObject(), findParam (*restored, "Mix")->getValueObject());
    // Exactly one: the load counts each restored link once, not again on top of an earlier count.
    EXPECT_EQ (findParam (*restored, "Mix")->getValueObject()->linkCount.load(), 1);

    // And the restored LFO plays: "Mix" moves.
    float lowest = 100.0f;
    // 100 silent blocks, one second: the LFO does not follow the input, so "Mix" still moves;
    // lowest starts at 100, the top of "Mix".
    for (int b = 0; b < 100; ++b)
    {
        juce::AudioBuffer<float> buffer (2, block);
        buffer.clear();
        juce::MidiBuffer midi;
        restored->processBlock (buffer, midi);
        lowest = std::min (lowest, findParam (*restored, "Mix")->getPlainValue());
    }
    EXPECT_LT (lowest, 80.0f);

    // Older records name no kind: a sequence and an LFO are recognised by what they hold; kinds
    // this system does not build, and records that hold nothing, give blank modulators.
    juce::MemoryInputStream in (state, false);
    // The saved state read back as a tree; its "Quenvar" child holds one record per modulator.
    auto tree = juce::ValueTree::readFromStream (in);
    auto node = tree.getChildWithName ("Quenvar");
    ASSERT_TRUE (node.isValid());
    // The LFO and the sequence lose their kind, the curve gets kind 99, which nothing builds, and
    // the audio modulator's record is emptied.
    node.getChildWithName ("mod1").removeProperty ("modType", nullptr);
    node.getChildWithName ("mod2").removeProperty ("modType", nullptr);
    node.getChildWithName ("mod3").setProperty ("modType", 99, nullptr);
    node.getChildWithName ("mod4").removeAllChildren (nullptr);
    node.getChildWithName ("mod4").removeAllProperties (nullptr);
    // One more than were saved, so the sixth slot has no record of its own and must come back
    // blank.
    node.setProperty ("numOfMods", 6, nullptr);
    juce::MemoryOutputStream older;
    tree.writeToStream (older);

    auto fromOlder = makeProduct();
    fromOlder->setStateInformation (older.getData(), (int) older.getDataSize());
    ASSERT_TRUE (pumpUntil ([&] { return ! fromOlder->isBusyLoading(); }, 5000));
    const auto& olderMods = fromOlder->getMods();
    ASSERT_EQ (olderMods.size(), 6);
    EXPECT_EQ (olderMods[1]->getType(), ModType::lfo);
    EXPECT_EQ (olderMods[1]->getNumLinks(), 0) << "links of a record without a kind are not read";
    EXPECT_EQ (olderMods[2]->getType(), ModType::seq);
    EXPECT_NEAR (static_cast<SeqMod*> (olderMods[2].get())->stepsParam.getPlainValue(), 32.0f, 1.0e-3f);
    for (int i : { 3, 4, 5 })
        EXPECT_EQ (olderMods[i]->getType(), ModType::blank) << i;
    // Zero: the LFO's link was in a record without a kind, so it was not read and nothing was
    // counted.
    EXPECT_EQ (findParam (*fromOlder, "Mix")->getValueObject()->linkCount.load(), 0);
}

TEST_F (ProductModulationTest, AtHostRatesWithoutOversamplingTheModulatedRoadAllocatesNothing)
{
    // At 96 kHz and above the block road works on the host's own samples and the modulators run
    // on host blocks: every sub-effect on, LFOs on controls that take block and per-sample
    // modulation, an envelope follower moving the mix, automation and switches written between
    // blocks of every size up to twice the prepared one, on mono and stereo buses.
    for (const double rate : { 96000.0, 192000.0 })
    {
        for (const auto& layoutSet : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
        {
            auto product = makeMasterProductWithEveryEffectOn();
            auto layout = product->getBusesLayout();
            // Input and output main buses are set to the same layout; setBusesLayout refusing it
            // stops this run.
            layout.inputBuses.getReference (0) = layoutSet;
            layout.outputBuses.getReference (0) = layoutSet;
            ASSERT_TRUE (product->setBusesLayout (layout));
            auto& parameters = product->getParameters();
            for (const auto target : { QuenvarProcessor::carrierFreqIndex, QuenvarProcessor::flangerFIndex,
                                       QuenvarProcessor::chorusDepthIndex, QuenvarProcessor::stereoWidthIndex })
            {
                auto* lfo = dynamic_cast<WaveGenMod*> (product->addMod (ModType::lfo));
                ASSERT_NE (lfo, nullptr);
                lfo->freqParam.setPlainValue (3.0f);
                lfo->ampParam.setPlainValue (100.0f);
                lfo->addLink (product->params[target], 0.3f);
            }
            product->addMod (ModType::env)->addLink (product->params[QuenvarProcessor::mixIndex], -0.3f);

            constexpr int prepared = 256;
            // Prepared only after the layout and the modulators are in place, at a host block size
            // of 256.
            product->prepareToPlay (rate, prepared);

            const auto channels = layoutSet.size();
            // The source holds twice the prepared size, enough for the largest block below.
            const auto input = quenvar::test::makeSine (channels, 2 * prepared, 330.0, rate);
            // Allocated once, outside the loop; each block wraps its pointers in a buffer that
            // refers to that memory without owning it.
            juce::AudioBuffer<float> work (channels, 2 * prepared);
            juce::MidiBuffer midi;
            midi.ensureSize (4096);
            juce::Random random (5);
            std::int64_t allocations = 0, deallocations = 0;
            bool finite = true;
            for (int b = 0; b < 1500; ++b)
            {
                // Blocks 0, 97, 194 and so on are 512 samples, twice the prepared size; all others
                // are 1 to 256 (nextInt(256) gives 0 to 255, plus one).
                const auto n = b % 97 == 0 ? 2 * prepared : 1 + random.nextInt (prepared);
                for (int c = 0; c < channels; ++c)
                    work.copyFrom (c, 0, input, c, 0, n);
                juce::AudioBuffer<float> buffer (work.getArrayOfWritePointers(), channels, n);

                // Made before the parameter writes, so host automation written between blocks is
                // counted along with the processing.
                const quenvar::test::AllocationCounter counter;
                parameters[QuenvarProcessor::mixIndex]->setValue (random.nextFloat());
                parameters[QuenvarProcessor::flangerFeedbackIndex]->setValue (random.nextFloat());
                // At blocks 75, 225, 375 and so on, ten times in 1500 blocks, each of the four
                // switches flips to its other state.
                if (b % 150 == 75)
                    for (int index : { QuenvarProcessor::flangerEnableIndex, QuenvarProcessor::chorusEnableIndex,
                                       QuenvarProcessor::stereoEnableIndex, QuenvarProcessor::enabledIndex })
                        parameters[index]->setValue (parameters[index]->getValue() < 0.5f ? 1.0f : 0.0f);
                midi.clear();
                product->processBlock (buffer, midi);
                // The first 200 blocks may still settle and are not counted.
                if (b >= 200)
                {
                    allocations += counter.count();
                    deallocations += counter.deallocations();
                }
                // Once a block has gone non-finite, the flag stays false and allFinite is no
                // longer called.
                finite = finite && quenvar::test::allFinite (buffer);
            }
            EXPECT_EQ (allocations, 0) << rate << " Hz, " << channels << " channel(s)";
            EXPECT_EQ (deallocations, 0) << rate << " Hz, " << channels << " channel(s)";
            EXPECT_TRUE (finite) << rate << " Hz, " << channels << " channel(s)";
        }
    }
}

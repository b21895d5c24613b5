#include "bench/ProductRig.h"

#include "bench/ScratchDataRoots.h"

#include "dsp/QuenvarProcessor.h"
#include "dsp/WavetableManager.h"
#include "engine/AutoMod.h"
#include "engine/EnvFollMod.h"
#include "engine/InternalPlugin.h"
#include "engine/WaveGenMod.h"

#include <cmath>
#include <thread>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace quenvar::bench
{
namespace
{
/** Host parameter indices of the product's controls. */
using Index = QuenvarProcessor::ParamIndex;

/** Lets the message loop run until the renderer has published the sine table (or ten seconds
    passed): the renderer starts from a posted message. */
void waitForSineTable()
{
    auto manager = WavetableManager::getInstance();
    manager->startWhenSafe();
    manager->requestAlgorithmic (0);

    std::thread watcher ([manager] {
        for (int i = 0; i < 1000 && manager->findPublishedShape (0) == nullptr; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    watcher.join();
}

MidiParam* hostParam (juce::AudioProcessor& product, int index)
{
    return dynamic_cast<MidiParam*> (product.getParameters()[index]);
}

void addModulators (juce::AudioProcessor& product)
{
    auto* module = dynamic_cast<InternalPlugin*> (&product);
    if (module == nullptr)
        return;

    // Four LFOs at different rates on the carrier's rate, the flanger's rate and feedback and the
    // chorus depth (not the stereo width, so that width 0 stays exactly comparable), and an
    // envelope follower pulling the mix down as the input gets louder.
    const struct
    {
        int target;
        float rate;
    } lfos[] = {
        { Index::carrierFreqIndex, 0.3f }, { Index::flangerFIndex, 1.1f }, { Index::chorusDepthIndex, 2.3f }, { Index::flangerFeedbackIndex, 0.7f }
    };
    for (const auto& l : lfos)
        if (auto* lfo = dynamic_cast<WaveGenMod*> (module->addMod (ModType::lfo)))
        {
            lfo->freqParam.setPlainValue (l.rate);
            lfo->ampParam.setPlainValue (100.0f);
            lfo->addLink (hostParam (product, l.target), 0.2f);
        }

    if (auto* follower = module->addMod (ModType::env))
        follower->addLink (hostParam (product, Index::mixIndex), -0.3f);
}
} // namespace

const char* configurationName (Configuration configuration)
{
    switch (configuration)
    {
        case Configuration::flanger: return "flanger";
        case Configuration::chorus: return "chorus";
        case Configuration::widener: return "widener";
        case Configuration::allOn: return "all on";
        case Configuration::allOnModulated: return "all on + mods";
        case Configuration::ringModulator:
        case Configuration::numConfigurations:
        default: return "ring modulator";
    }
}

void initialiseForProduct()
{
    static const bool done = [] {
        useScratchDataRoots();
        // Never shut down: the process ends with JUCE still up, so that no shared object of the
        // product outlives the framework during the exit's static destruction.
        static const auto* juceForTheProcess = new juce::ScopedJuceInitialiser_GUI();
        juce::ignoreUnused (juceForTheProcess);
        waitForSineTable();
        return true;
    }();
    juce::ignoreUnused (done);
}

std::unique_ptr<juce::AudioProcessor> makeProduct (Configuration configuration, double sampleRate, int blockSize,
                                                   float width)
{
    initialiseForProduct();

    std::unique_ptr<juce::AudioProcessor> product (createPluginFilter());
    auto& parameters = product->getParameters();
    auto enable = [&] (int index) { parameters[index]->setValueNotifyingHost (1.0f); };

    const auto all = configuration == Configuration::allOn || configuration == Configuration::allOnModulated;
    if (configuration == Configuration::flanger || all)
        enable (Index::flangerEnableIndex);
    if (configuration == Configuration::chorus || all)
        enable (Index::chorusEnableIndex);
    if (configuration == Configuration::widener || all)
        enable (Index::stereoEnableIndex);
    if (width >= 0.0f)
        parameters[Index::stereoWidthIndex]->setValueNotifyingHost (width);
    if (configuration == Configuration::allOnModulated)
        addModulators (*product);

    product->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    product->prepareToPlay (sampleRate, blockSize);
    return product;
}

void destroyProduct (std::unique_ptr<juce::AudioProcessor>& product)
{
    if (product == nullptr)
        return;

    product->releaseResources();
    product.reset();
}

juce::AudioBuffer<float> makeSource (double sampleRate, double seconds, bool noiseOnly)
{
    const auto length = (int) (sampleRate * seconds);
    juce::AudioBuffer<float> source (2, length);
    juce::Random random (1);
    for (int ch = 0; ch < 2; ++ch)
    {
        auto* x = source.getWritePointer (ch);
        for (int i = 0; i < length; ++i)
        {
            const auto t = (double) i / sampleRate;
            const auto tones = 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 + 3.0 * ch) * t)
                               + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 1870.0 * t);
            x[i] = noiseOnly ? (random.nextFloat() * 2.0f - 1.0f) * 0.1f
                             : (random.nextFloat() * 2.0f - 1.0f) * 0.3f + (float) tones;
        }
    }
    return source;
}
} // namespace quenvar::bench

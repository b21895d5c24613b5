// The one factory that every deliverable (the VST3 and AAX clients, the standalone program) uses
// to obtain the product processor.

#include "dsp/QuenvarProcessor.h"
#include "dsp/TableWarmUp.h"
#include "engine/ProcessingCore.h"

/** A new product processor, made the master module, with its parameters registered with the
    framework. The caller owns it. Message thread. */
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // A plug-in host may create instances on a thread that the plug-in's framework copy does
    // not take for its message thread (Linux VST3 hosts before an editor opens): the module
    // tree builds components and listeners, so it is built holding the message manager's lock.
    std::unique_ptr<juce::MessageManagerLock> lock;
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && ! mm->isThisTheMessageThread())
        lock = std::make_unique<juce::MessageManagerLock>();

    // The module's shared tables are made beside the first instance's construction.
    TableWarmUp::start();

    auto* product = new QuenvarProcessor();
    product->setAsMasterProcessor (true);
    product->registerParameters();

    // Below 96 kHz the master oversamples by two. A fresh product reports that delay already, so
    // a host reads it before it activates the product, and preparing at such a rate changes
    // nothing that the host must be told again.
    product->setLatencySamples (ProcessingCore::oversamplingLatency (2));
    return product;
}

// The one factory that every deliverable (the VST3 and AAX clients, the standalone program) uses
// to obtain the product processor.

#include "dsp/QuenvarProcessor.h"

/** A new product processor, made the master module, with its parameters registered with the
    framework. The caller owns it. Message thread. */
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* product = new QuenvarProcessor();
    product->setAsMasterProcessor (true);
    product->registerParameters();
    return product;
}

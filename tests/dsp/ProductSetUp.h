#pragma once

#include "dsp/QuenvarProcessor.h"

#include <memory>

/** A product as a host holds it: the master, its host parameters registered, with the flanger,
    chorus and widener switched on through their host parameters. Not prepared. */
inline std::unique_ptr<QuenvarProcessor> makeMasterProductWithEveryEffectOn()
{
    auto product = std::make_unique<QuenvarProcessor>();
    product->setAsMasterProcessor (true);
    product->registerParameters();
    auto& parameters = product->getParameters();
    for (int index : { QuenvarProcessor::flangerEnableIndex, QuenvarProcessor::chorusEnableIndex,
                       QuenvarProcessor::stereoEnableIndex })
        parameters[index]->setValueNotifyingHost (1.0f);
    return product;
}

#pragma once

#include "engine/SafeValueTreeReader.h"

#include <JuceHeader.h>

namespace quenvar::test
{
/** The component's own state inside a host chunk of the framework's VST3 host. */
inline juce::MemoryBlock componentStateOf (const juce::MemoryBlock& hostChunk)
{
    juce::MemoryBlock bytes;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostChunk.getData(), (int) hostChunk.getSize()))
        if (auto* component = xml->getChildByName ("IComponent"))
            bytes.fromBase64Encoding (component->getAllSubText());
    return bytes;
}

/** A host chunk that hands exactly these bytes to the component's setState. */
inline juce::MemoryBlock hostChunkFor (const juce::MemoryBlock& componentBytes)
{
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (componentBytes.toBase64Encoding());
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (xml, chunk);
    return chunk;
}

/** The plug-in's state tree at the start of the component's bytes. */
inline juce::ValueTree pluginTreeOf (const juce::MemoryBlock& componentBytes)
{
    return SafeValueTreeReader::readFromData (componentBytes.getData(), componentBytes.getSize());
}
} // namespace quenvar::test

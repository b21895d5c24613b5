// Cost of the readers of outside data at their limits: the largest web replies the reply screening
// takes (one array or object at its element limit, a whole reply at its value limit), the largest
// it refuses (four megabytes of scalars, just under the size limit), and tree files with full
// nodes, read from memory and from a file (the settings read at every instance's construction and
// teardown).
//
// Reported per run: time per reply or file read.
#include <JuceHeader.h>
#include <benchmark/benchmark.h>

#include "engine/SafeValueTreeReader.h"
#include "online/JsonToJuceReader.h"

namespace
{
juce::String arrayOf (int n, const juce::String& element)
{
    juce::StringArray parts;
    for (int i = 0; i < n; ++i)
        parts.add (element);
    return "[" + parts.joinIntoString (",") + "]";
}

void convert (benchmark::State& state, const juce::String& reply)
{
    for (auto _ : state)
    {
        juce::ValueTree tree ("response");
        benchmark::DoNotOptimize (JsonToJuceReader().parse (reply, tree));
    }
}

void replyOneFullArray (benchmark::State& state)
{
    convert (state, arrayOf (JsonToJuceReader::maxElements, "12345"));
}

void replyFullObjects (benchmark::State& state)
{
    // Objects with as many different member names as a reply may hold, as often as the value
    // limit allows.
    juce::StringArray members;
    for (int i = 0; i < JsonToJuceReader::maxNames; ++i)
        members.add ("\"member" + juce::String (i) + "\":" + juce::String (i));
    const auto object = "{" + members.joinIntoString (",") + "}";
    convert (state, arrayOf (JsonToJuceReader::maxValues / (JsonToJuceReader::maxNames + 1), object));
}

void replyAllValues (benchmark::State& state)
{
    // Sixteen arrays at the element limit: every value a reply may hold, in nodes as full as
    // they may be.
    const auto inner = arrayOf (JsonToJuceReader::maxElements - 1, "1");
    convert (state, arrayOf (16, inner));
}

void replyFourMegabytesRefused (benchmark::State& state)
{
    juce::MemoryOutputStream text;
    text << "[1";
    while (text.getDataSize() < (size_t) JsonToJuceReader::maxTextBytes - 16)
        text << ",1";
    text << "]";
    convert (state, text.toString());
}

juce::MemoryBlock nodeBytes (const juce::String& type, int numProperties, int numChildren, const juce::MemoryBlock& child)
{
    juce::MemoryOutputStream out;
    out.writeString (type);
    out.writeCompressedInt (numProperties);
    for (int i = 0; i < numProperties; ++i)
    {
        out.writeString ("p" + juce::String (i));
        out.writeCompressedInt (0);
    }
    out.writeCompressedInt (numChildren);
    for (int i = 0; i < numChildren; ++i)
        out << child;
    return out.getMemoryBlock();
}

void treeFullNodes (benchmark::State& state)
{
    // As many full nodes as the property work limit lets one read hold.
    const auto full = nodeBytes ("n", SafeValueTreeReader::maxProperties, 0, {});
    const auto bytes = nodeBytes ("root", 0, (int) state.range (0), full);
    for (auto _ : state)
        benchmark::DoNotOptimize (SafeValueTreeReader::readFromData (bytes.getData(), bytes.getSize()));
}

void treeManySmallNodes (benchmark::State& state)
{
    const auto small = nodeBytes ("n", 20, 0, {});
    const auto bytes = nodeBytes ("root", 0, (int) state.range (0), small);
    for (auto _ : state)
        benchmark::DoNotOptimize (SafeValueTreeReader::readFromData (bytes.getData(), bytes.getSize()));
}

void treeFromFile (benchmark::State& state)
{
    // A settings file of about the argument's kilobytes: nodes of twenty properties.
    const auto small = nodeBytes ("n", 20, 0, {});
    const auto bytes = nodeBytes ("root", 0, (int) (state.range (0) * 1024 / (int) small.getSize()), small);
    const juce::TemporaryFile file (".settings");
    file.getFile().replaceWithData (bytes.getData(), bytes.getSize());
    for (auto _ : state)
        benchmark::DoNotOptimize (SafeValueTreeReader::readFromFile (file.getFile()));
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) bytes.getSize());
}
} // namespace

BENCHMARK (treeFromFile)->Arg (2)->Arg (64)->Unit (benchmark::kMillisecond);
BENCHMARK (replyOneFullArray)->Unit (benchmark::kMillisecond);
BENCHMARK (replyFullObjects)->Unit (benchmark::kMillisecond);
BENCHMARK (replyAllValues)->Unit (benchmark::kMillisecond);
BENCHMARK (replyFourMegabytesRefused)->Unit (benchmark::kMillisecond);
BENCHMARK (treeFullNodes)->Arg (1)->Arg (16)->Unit (benchmark::kMillisecond);
BENCHMARK (treeManySmallNodes)->Arg (20000)->Unit (benchmark::kMillisecond);

// Seeded mutations of web replies through the reply screening and conversion: whatever the text,
// nothing crashes, no sanitizer or framework assertion reports, and whatever is taken lies within
// the reader's limits. Run in the address and undefined-behaviour sanitizer build as well.
#include "online/JsonToJuceReader.h"
#include "tests/common/SeededMutator.h"

#include <gtest/gtest.h>

namespace
{
constexpr int mutations = 4000;

/** Replies of the kinds the service sends, with the features the screening looks at: escapes,
    both quotes, empty keys, numbers of every form, nesting, arrays of scalars and objects. */
const char* const seeds[] = {
    R"({"page":1,"pages":3,"results":[{"id":12,"name":"Glass \"Bells\"","bpm":120.5,"tags":["pad","warm"]},{"id":-7,"name":"Dust\u00e9","bpm":9.5e1}]})",
    R"([1,-2,3.25,4e-3,5E+2,"six",true,false,null,{"":0,"k":[[],[{}]]}])",
    R"({'single':'quotes','esc':"\\\/\b\f\n\r\t\u0041","deep":[[[[[[[[1]]]]]]]]})",
    R"({"a":{"b":{"c":{"d":{"e":[123456789012345678,-999999999999999999,0.000001]}}}}})",
    R"(["x","y","z",{"list":[{"id":1},{"id":2},{"id":3}],"count":3}])",
};

/** Pieces that push the screening's edges, separated by "|": long numbers and exponents, lone
    signs, brackets, quotes, escapes, separators, literals. */
const char* const snippets = "1234567890123456789|99999999999999999999999|-9223372036854775808|1e1000|2E-99999|"
                             "1.5e+0003|0.12345678901234567890123|-|- 1|e|E+|.|[|]|{|}|,|:|\"|'|\\|\\u|\\u12|"
                             "\\uD83D|\"\":|\"k\":|null|true|fals|[[[[[[[[|]]]]]]]]|,,,,|\xc3\xa9|\t\r\n ";

/** Reply bytes as text, as the web client takes them: UTF-8 when they are, else byte by byte. */
juce::String asText (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    if (juce::CharPointer_UTF8::isValidString (data, (int) bytes.getSize()))
        return juce::String::fromUTF8 (data, (int) bytes.getSize());
    juce::String text;
    for (size_t i = 0; i < bytes.getSize(); ++i)
        text += juce::String::charToString ((juce::juce_wchar) (juce::uint8) data[i]);
    return text;
}

/** Every node of the tree keeps within the reader's limits; returns the deepest level. */
int checkWithinLimits (const juce::ValueTree& tree, int level)
{
    EXPECT_LE (tree.getNumProperties(), JsonToJuceReader::maxElements);
    EXPECT_LE (tree.getNumChildren(), JsonToJuceReader::maxElements);
    for (int i = 0; i < tree.getNumProperties(); ++i)
        EXPECT_TRUE (tree.getPropertyName (i).isValid());
    int deepest = level;
    for (const auto& child : tree)
        deepest = juce::jmax (deepest, checkWithinLimits (child, level + 1));
    return deepest;
}
} // namespace

TEST (JsonScreeningFuzz, MutatedRepliesNeverCrashAndWhatIsTakenKeepsTheLimits)
{
    const auto pieces = juce::StringArray::fromTokens (juce::String (juce::CharPointer_UTF8 (snippets)), "|", "");

    SeededMutator mutator (3002);
    int taken = 0;
    for (int i = 0; i < mutations; ++i)
    {
        const auto* seed = seeds[i % (int) std::size (seeds)];
        const auto text = asText (mutator.mutate (juce::MemoryBlock (seed, strlen (seed)), pieces));

        juce::ValueTree tree ("response");
        if (JsonToJuceReader().parse (text, tree))
        {
            ++taken;
            ASSERT_LE (checkWithinLimits (tree, 1), JsonToJuceReader::maxDepth) << text;
        }
        else
        {
            ASSERT_EQ (tree.getNumProperties() + tree.getNumChildren(), 0) << text;
        }
    }

    // The mutations reach both sides of the screening.
    EXPECT_GT (taken, mutations / 20);
    EXPECT_LT (taken, mutations - mutations / 20);
}

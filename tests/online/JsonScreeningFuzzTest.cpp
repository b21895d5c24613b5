// Seeded mutations of web replies through the reply screening and conversion: whatever the text,
// nothing crashes, no sanitizer or framework assertion reports, and whatever is taken lies within
// the reader's limits. Run in the address and undefined-behaviour sanitizer build as well.
#include "online/JsonToJuceReader.h"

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

/** Pieces that push the screening's edges: long numbers and exponents, lone signs, brackets,
    quotes, escapes, separators, literals. */
const char* const snippets[] = {
    "1234567890123456789",
    "99999999999999999999999",
    "-9223372036854775808",
    "1e1000",
    "2E-99999",
    "1.5e+0003",
    "0.12345678901234567890123",
    "-",
    "- 1",
    "e",
    "E+",
    ".",
    "[",
    "]",
    "{",
    "}",
    ",",
    ":",
    "\"",
    "'",
    "\\",
    "\\u",
    "\\u12",
    "\\uD83D",
    "\"\":",
    "\"k\":",
    "null",
    "true",
    "fals",
    "[[[[[[[[",
    "]]]]]]]]",
    ",,,,",
    "\xc3\xa9",
    "\t\r\n ",
};

/** A mutated copy of the text: one to eight characters flipped, set or removed, snippets
    inserted, runs doubled, or the end cut off. */
juce::String mutate (const juce::String& text, juce::Random& random)
{
    juce::Array<juce::juce_wchar> chars;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        chars.add (*p);

    const auto place = [&] { return chars.isEmpty() ? 0 : random.nextInt (chars.size()); };
    for (int change = 1 + random.nextInt (8); --change >= 0;)
    {
        switch (random.nextInt (6))
        {
            case 0: // a character set to another, at times outside ASCII
                if (! chars.isEmpty())
                    chars.set (place(), (juce::juce_wchar) (random.nextInt (8) == 0 ? 1 + random.nextInt (0x2fff) : 32 + random.nextInt (95)));
                break;
            case 1: // a run removed
            {
                const auto at = place();
                chars.removeRange (at, 1 + random.nextInt (12));
                break;
            }
            case 2: // a run doubled
                if (! chars.isEmpty())
                {
                    const auto at = place();
                    const auto n = juce::jmin (1 + random.nextInt (40), chars.size() - at);
                    juce::Array<juce::juce_wchar> run;
                    for (int i = 0; i < n; ++i)
                        run.add (chars[at + i]);
                    chars.insertArray (place(), run.getRawDataPointer(), run.size());
                }
                break;
            case 3: // the end cut off
                if (random.nextInt (4) == 0)
                    chars.resize (place());
                break;
            default: // a snippet
            {
                const juce::String snippet (juce::CharPointer_UTF8 (snippets[random.nextInt ((int) std::size (snippets))]));
                auto at = place();
                for (auto p = snippet.getCharPointer(); ! p.isEmpty(); ++p)
                    chars.insert (at++, *p);
                break;
            }
        }
    }

    juce::String result;
    for (auto c : chars)
        if (c != 0)
            result += juce::String::charToString (c);
    return result;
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
    juce::Random random (3002);
    int taken = 0;
    for (int i = 0; i < mutations; ++i)
    {
        const juce::String seed (juce::CharPointer_UTF8 (seeds[i % (int) std::size (seeds)]));
        const auto text = mutate (seed, random);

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

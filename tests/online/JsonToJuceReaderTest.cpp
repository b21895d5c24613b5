#include "online/JsonToJuceReader.h"
#include "tests/common/StandInWebService.h"

#include <gtest/gtest.h>

namespace
{
/** A compact picture of a tree: Type{prop=value(type),...}[children]. Property order and child
    order are part of what the reader promises. */
juce::String shape (const juce::ValueTree& tree)
{
    juce::String text = tree.getType().toString();
    juce::StringArray props;
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto& value = tree.getProperty (name);
        const auto kind = value.isVoid() ? "void" : value.isString() ? "text"
                                                : value.isInt()      ? "int"
                                                : value.isInt64()    ? "int64"
                                                : value.isDouble()   ? "double"
                                                : value.isBool()     ? "bool"
                                                                     : "?";
        props.add (name.toString() + "=" + value.toString() + "(" + kind + ")");
    }
    if (! props.isEmpty())
        text << "{" << props.joinIntoString (",") << "}";
    if (tree.getNumChildren() > 0)
    {
        juce::StringArray children;
        for (const auto& child : tree)
            children.add (shape (child));
        text << "[" << children.joinIntoString (",") << "]";
    }
    return text;
}

juce::String nested (int depth)
{
    return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth);
}
} // namespace

TEST (JsonToJuceReader, RepliesTakeTheDocumentedShape)
{
    struct Case
    {
        const char* json;
        const char* expected;
    };
    const Case cases[] = {
        { R"({"a":"x","b":2})", "response{b=2(int),a=x(text)}" },
        { R"({"list":[{"id":1},{"id":2}]})", "response[list[object{id=1(int)},object{id=2(int)}]]" },
        { R"([5,"t",{"k":true}])", "response{0=5(text),1=t(text)}[object{k=1(bool)}]" },
        { R"({"m":[[1,2]]})", "response[m[array{0=1(text),1=2(text)}]]" },
        { R"({"x":{"p":1},"y":{"q":2}})", "response[y{q=2(int)},x{p=1(int)}]" },
        { R"({"n":null,"d":1.5,"big":5000000000})", "response{big=5000000000(int64),d=1.5(double),n=(void)}" },
        { R"([null])", "response{0=(text)}" },
        { R"({"":1,"a":2})", "response{a=2(int)}" },
        { R"({"":{"x":1},"b":[]})", "response[b]" },
    };

    for (const auto& c : cases)
    {
        juce::ValueTree tree ("response");
        EXPECT_TRUE (JsonToJuceReader().parse (c.json, tree)) << c.json;
        EXPECT_EQ (shape (tree), c.expected) << c.json;
    }
}

TEST (JsonToJuceReader, TextThatIsNotAReplyLeavesTheTargetAsItWas)
{
    const juce::String refused[] = {
        "",
        "   ",
        "garbage",
        "<html>Not Found</html>",
        "{\"a\":",
        "[1,2",
        "{'a' 1}",
        "-x",
        "[-]",
        "{\"\"\"\":1}", // an empty member name where the parser expects ':'
        "{\"\" \"x\":1}",
        nested (JsonToJuceReader::maxDepth + 1),
        nested (100000),
        "{\"a\":\"" + juce::String::repeatedString ("x", JsonToJuceReader::maxTextBytes) + "\"}",
    };

    for (const auto& text : refused)
    {
        juce::ValueTree tree ("response");
        tree.setProperty ("kept", 1, nullptr);
        EXPECT_FALSE (JsonToJuceReader().parse (text, tree)) << text.substring (0, 40);
        EXPECT_EQ (shape (tree), "response{kept=1(int)}") << text.substring (0, 40);
    }
}

TEST (JsonToJuceReader, NestingUpToTheLimitIsKept)
{
    juce::ValueTree tree ("response");
    ASSERT_TRUE (JsonToJuceReader().parse (nested (JsonToJuceReader::maxDepth), tree));

    int depth = 1; // the outermost array is the target itself
    for (auto t = tree; t.getNumChildren() == 1; t = t.getChild (0))
        ++depth;
    EXPECT_EQ (depth, JsonToJuceReader::maxDepth);

    // Brackets inside strings are text, not nesting.
    juce::ValueTree quoted ("response");
    const auto deepText = "{\"s\":\"" + nested (1000) + "\"}";
    ASSERT_TRUE (JsonToJuceReader().parse (deepText, quoted));
    EXPECT_EQ (quoted.getProperty ("s").toString(), nested (1000));
}

TEST (JsonToJuceReader, ATopLevelScalarIsValidButCarriesNoTree)
{
    for (const auto* text : { "5", "\"text\"", "true", "null" })
    {
        juce::ValueTree tree ("response");
        EXPECT_TRUE (JsonToJuceReader().parse (text, tree)) << text;
        EXPECT_EQ (shape (tree), "response") << text;
    }
}

namespace
{
/** An array of n copies of one element. */
juce::String arrayOf (int n, const juce::String& element)
{
    juce::StringArray parts;
    for (int i = 0; i < n; ++i)
        parts.add (element);
    return "[" + parts.joinIntoString (",") + "]";
}

/** An object of n members "k0", "k1", ... (or n members "k" when the names repeat), all 1. */
juce::String objectOf (int n, bool repeatName = false)
{
    juce::StringArray parts;
    for (int i = 0; i < n; ++i)
        parts.add ("\"k" + (repeatName ? juce::String() : juce::String (i)) + "\":1");
    return "{" + parts.joinIntoString (",") + "}";
}

bool parses (const juce::String& text)
{
    juce::ValueTree tree ("response");
    return JsonToJuceReader().parse (text, tree);
}
} // namespace

TEST (JsonToJuceReader, NumbersTheParserCannotHoldAreRefused)
{
    // The framework's parser gathers an integer part in 64 bits and an exponent in an int,
    // unchecked: 19 digits or more, or a long exponent, overflow (undefined behaviour).
    struct Case
    {
        const char* number;
        bool taken;
    };
    const Case cases[] = {
        { "123456789012345678", true },
        { "-999999999999999999", true },
        { "0.1234567890123456789012345", true },
        { "1.5e-300", true },
        { "2E+308", true },
        { "1e999", true },
        { "1234567890123456789", false },
        { "-9223372036854775808", false },
        { "99999999999999999999999999", false },
        { "12345678901234567890.5", false },
        { "1e1000", false },
        { "1.5E-0001", false },
        { "5e+99999999999", false },
        { "0000000000000000000", false },
    };

    for (const auto& c : cases)
    {
        const juce::String number (c.number);
        for (const auto& text : { "[" + number + "]", "{\"n\":" + number + "}", "{\"a\":[1,{\"b\":" + number + "}]}" })
            EXPECT_EQ (parses (text), c.taken) << text;
    }

    // Digits inside texts are text.
    juce::ValueTree tree ("response");
    ASSERT_TRUE (JsonToJuceReader().parse ("{\"id\":\"123456789012345678901234567890\",\"e\":\"1e99999\"}", tree));
    EXPECT_EQ (tree.getProperty ("id").toString(), "123456789012345678901234567890");

    // What is taken reads as the number it is.
    juce::ValueTree numbers ("response");
    ASSERT_TRUE (JsonToJuceReader().parse ("{\"i\":-999999999999999999,\"d\":1.5e-3}", numbers));
    EXPECT_EQ ((juce::int64) numbers.getProperty ("i"), -999999999999999999LL);
    EXPECT_DOUBLE_EQ ((double) numbers.getProperty ("d"), 1.5e-3);
}

TEST (JsonToJuceReader, RepliesWithMoreElementsThanTheLimitsAreRefused)
{
    using R = JsonToJuceReader;

    // One array or object at the limit is converted whole; one more element is refused.
    juce::ValueTree scalars ("response");
    ASSERT_TRUE (R().parse (arrayOf (R::maxElements, "7"), scalars));
    EXPECT_EQ (scalars.getNumProperties(), R::maxElements);
    EXPECT_EQ (scalars.getProperty (juce::String (R::maxElements - 1)).toString(), "7");

    EXPECT_TRUE (parses (objectOf (R::maxElements, true)));

    EXPECT_FALSE (parses (arrayOf (R::maxElements + 1, "7")));
    EXPECT_FALSE (parses (objectOf (R::maxElements + 1, true)));
    EXPECT_FALSE (parses ("{\"list\":" + arrayOf (R::maxElements + 1, "{}") + "}"));

    // Member names: each different one is a new name of the process-wide pool.
    juce::ValueTree members ("response");
    ASSERT_TRUE (R().parse ("[" + objectOf (R::maxNames) + "," + objectOf (R::maxNames) + "]", members));
    ASSERT_EQ (members.getNumChildren(), 2);
    EXPECT_EQ (members.getChild (1).getNumProperties(), R::maxNames);
    EXPECT_FALSE (parses (objectOf (R::maxNames + 1)));
    EXPECT_FALSE (parses ("{\"a\":" + objectOf (R::maxNames) + "}"));

    // The whole reply: sixteen arrays under one holding maxValues elements in all, then one more.
    const auto inner = arrayOf (R::maxElements, "1");
    juce::StringArray full;
    for (int i = 0; i < 15; ++i)
        full.add (inner);
    full.add (arrayOf (R::maxElements - 16, "1"));
    ASSERT_EQ (15 * R::maxElements + (R::maxElements - 16) + 16, R::maxValues);
    EXPECT_TRUE (parses ("[" + full.joinIntoString (",") + "]"));
    full.set (15, arrayOf (R::maxElements - 15, "1"));
    EXPECT_FALSE (parses ("[" + full.joinIntoString (",") + "]"));

    // Commas inside texts separate nothing.
    juce::ValueTree text ("response");
    ASSERT_TRUE (R().parse ("[\"" + juce::String::repeatedString (",", R::maxElements * 2) + "\"]", text));
    EXPECT_EQ (text.getProperty ("0").toString().length(), R::maxElements * 2);
}

TEST (JsonToJuceReader, AFourMegabyteArrayIsRefusedAtOnce)
{
    // Just under the size limit: two million elements, each of which the framework's parser and
    // the tree would look up among all earlier ones.
    const auto reply = quenvar::test::StandInWebService::arrayOfOnes ((size_t) JsonToJuceReader::maxTextBytes);
    ASSERT_LE (reply.getNumBytesAsUTF8(), (size_t) JsonToJuceReader::maxTextBytes);

    juce::ValueTree tree ("response");
    tree.setProperty ("kept", 1, nullptr);
    EXPECT_FALSE (JsonToJuceReader().parse (reply, tree));
    EXPECT_EQ (shape (tree), "response{kept=1(int)}");
}

#include "online/JsonToJuceReader.h"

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

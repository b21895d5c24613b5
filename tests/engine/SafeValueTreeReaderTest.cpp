#include "engine/SafeValueTreeReader.h"
#include "tests/common/QuenvarTest.h"

namespace
{
juce::MemoryBlock toBytes (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}
} // namespace

class SafeValueTreeReaderTest : public QuenvarTest
{
};

TEST_F (SafeValueTreeReaderTest, ReadsWhatTheFrameworkWrites)
{
    juce::ValueTree tree ("ALLSettings");
    juce::ValueTree node ("Quenvar");
    node.setProperty ("int", 42, nullptr);
    node.setProperty ("int64", (juce::int64) 1 << 40, nullptr);
    node.setProperty ("double", 0.25, nullptr);
    node.setProperty ("bool", true, nullptr);
    node.setProperty ("false", false, nullptr);
    node.setProperty ("text", juce::String (juce::CharPointer_UTF8 ("gr\xc3\xbc\xc3\x9f")), nullptr);
    node.setProperty ("empty", "", nullptr);
    node.setProperty ("array", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.0 } }, nullptr);
    node.setProperty ("binary", juce::var (juce::MemoryBlock ("\0\1\2", 3)), nullptr);
    node.appendChild (juce::ValueTree ("child"), nullptr);
    tree.appendChild (node, nullptr);

    const auto bytes = toBytes (tree);
    const auto read = SafeValueTreeReader::readFromData (bytes.getData(), bytes.getSize());
    ASSERT_TRUE (read.isValid());
    EXPECT_TRUE (read.isEquivalentTo (tree)) << read.toXmlString() << tree.toXmlString();
}

TEST_F (SafeValueTreeReaderTest, DamagedDataGivesAnInvalidTree)
{
    juce::ValueTree tree ("state");
    tree.setProperty ("a", 1, nullptr);
    tree.appendChild (juce::ValueTree ("child"), nullptr);
    const auto good = toBytes (tree);

    std::vector<std::vector<char>> damaged;
    // Truncated at every length.
    for (size_t n = 0; n < good.getSize(); ++n)
        damaged.emplace_back (static_cast<const char*> (good.getData()), static_cast<const char*> (good.getData()) + n);
    // Absurd counts: properties, children, array length.
    damaged.push_back ({ 's', 0, 4, (char) 0xff, (char) 0xff, (char) 0xff, 0x7f });
    damaged.push_back ({ 's', 0, 0, 4, (char) 0xff, (char) 0xff, (char) 0xff, 0x7f });
    damaged.push_back ({ 's', 0, 1, 1, 'a', 0, 1, 6, 7, 4, (char) 0xff, (char) 0xff, (char) 0xff, 0x7f, 0 });
    // Negative count, unknown marker, binary longer than the data.
    damaged.push_back ({ 's', 0, (char) 0x81, 1 });
    damaged.push_back ({ 's', 0, 1, 1, 'a', 0, 1, 2, 42, 0, 0 });
    damaged.push_back ({ 's', 0, 1, 1, 'a', 0, 2, (char) 0xff, 0x7f, 8, 1, 2 });

    for (size_t i = 0; i < damaged.size(); ++i)
        EXPECT_FALSE (SafeValueTreeReader::readFromData (damaged[i].data(), damaged[i].size()).isValid()) << i;
}

TEST_F (SafeValueTreeReaderTest, NestingDeeperThanTheLimitIsRefused)
{
    juce::ValueTree root ("n");
    auto node = root;
    for (int i = 0; i < SafeValueTreeReader::maxDepth + 2; ++i)
    {
        juce::ValueTree child ("n");
        node.appendChild (child, nullptr);
        node = child;
    }
    const auto bytes = toBytes (root);
    EXPECT_FALSE (SafeValueTreeReader::readFromData (bytes.getData(), bytes.getSize()).isValid());
}

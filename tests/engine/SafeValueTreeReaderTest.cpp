#include "engine/SafeValueTreeReader.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/WaitingFifo.h"

#include <unistd.h>

namespace
{
juce::MemoryBlock toBytes (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

/** A node as the framework writes it, made without building the tree (which would itself take
    as long as reading it): numProperties empty properties named prefix0, prefix1, ..., then the
    children's bytes. */
juce::MemoryBlock nodeBytes (const juce::String& type, int numProperties, const juce::String& prefix = "p",
                             const std::vector<juce::MemoryBlock>& children = {})
{
    juce::MemoryOutputStream out;
    out.writeString (type);
    out.writeCompressedInt (numProperties);
    for (int i = 0; i < numProperties; ++i)
    {
        out.writeString (prefix + juce::String (i));
        out.writeCompressedInt (0); // a void value
    }
    out.writeCompressedInt ((int) children.size());
    for (const auto& child : children)
        out << child;
    return out.getMemoryBlock();
}

juce::ValueTree read (const juce::MemoryBlock& bytes)
{
    return SafeValueTreeReader::readFromData (bytes.getData(), bytes.getSize());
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

TEST_F (SafeValueTreeReaderTest, PropertiesAreBoundedPerNodeAndPerRead)
{
    using R = SafeValueTreeReader;

    // One node: up to the limit is read whole; one more, or the 200,000 a damaged file held, is
    // refused (each property is looked up among the node's earlier ones as it is added).
    const auto full = read (nodeBytes ("n", R::maxProperties));
    ASSERT_TRUE (full.isValid());
    EXPECT_EQ (full.getNumProperties(), R::maxProperties);
    EXPECT_FALSE (read (nodeBytes ("n", R::maxProperties + 1)).isValid());
    EXPECT_FALSE (read (nodeBytes ("n", 200000)).isValid());

    // Across a read: sixteen full nodes fit the work limit, seventeen do not.
    const auto fullNode = nodeBytes ("n", R::maxProperties);
    const auto perNode = (juce::int64) R::maxProperties * (R::maxProperties - 1) / 2;
    ASSERT_LE (16 * perNode, R::maxPropertyWork);
    ASSERT_GT (17 * perNode, R::maxPropertyWork);
    EXPECT_TRUE (read (nodeBytes ("root", 0, "p", std::vector<juce::MemoryBlock> (16, fullNode))).isValid());
    EXPECT_FALSE (read (nodeBytes ("root", 0, "p", std::vector<juce::MemoryBlock> (17, fullNode))).isValid());

    // Many small nodes cost little: twenty thousand nodes of twenty properties are read.
    const auto small = read (nodeBytes ("root", 0, "p", std::vector<juce::MemoryBlock> (20000, nodeBytes ("n", 20))));
    ASSERT_TRUE (small.isValid());
    EXPECT_EQ (small.getNumChildren(), 20000);
}

TEST_F (SafeValueTreeReaderTest, DifferentNamesAreBoundedPerRead)
{
    // Node types and property names all count; names met again cost nothing.
    const auto withChildren = [] (int numTypes) {
        std::vector<juce::MemoryBlock> children;
        for (int i = 0; i < numTypes; ++i)
            children.push_back (nodeBytes ("type" + juce::String (i), 1, "p"));
        children.push_back (nodeBytes ("type0", 1, "p"));
        return nodeBytes ("root", 0, "p", children);
    };
    // root, p0 and the children's types
    EXPECT_TRUE (read (withChildren (SafeValueTreeReader::maxNames - 2)).isValid());
    EXPECT_FALSE (read (withChildren (SafeValueTreeReader::maxNames - 1)).isValid());
    const auto x = nodeBytes ("a", SafeValueTreeReader::maxProperties, "x");
    const auto y = nodeBytes ("b", SafeValueTreeReader::maxProperties, "y");
    EXPECT_FALSE (read (nodeBytes ("root", 0, "p", { x, y })).isValid());
}

TEST_F (SafeValueTreeReaderTest, OnlyRegularFilesAreOpened)
{
    // A settings or account file may be a link to anything: a FIFO held the program's start (and
    // every host's) at the open for good.
    const quenvar::test::WaitingFifo fifo (userRoot.getChildFile ("pipe.settings"));
    ASSERT_TRUE (fifo.exists());
    const auto linkToFifo = userRoot.getChildFile ("link.settings");
    ASSERT_TRUE (fifo.file.createSymbolicLink (linkToFifo, true));

    const auto stored = userRoot.getChildFile ("stored.settings");
    const auto bytes = toBytes (juce::ValueTree ("Quenvar").setProperty ("a", 1, nullptr));
    ASSERT_TRUE (stored.replaceWithData (bytes.getData(), bytes.getSize()));
    const auto linkToStored = userRoot.getChildFile ("linked.settings");
    ASSERT_TRUE (stored.createSymbolicLink (linkToStored, true));

    for (const auto& file : { fifo.file, linkToFifo, userRoot, juce::File ("/dev/zero") })
        EXPECT_FALSE (SafeValueTreeReader::readFromFile (file).isValid()) << file.getFullPathName();
    EXPECT_FALSE (fifo.wasWaitedOn());

    EXPECT_EQ ((int) SafeValueTreeReader::readFromFile (linkToStored).getProperty ("a"), 1);
}

TEST_F (SafeValueTreeReaderTest, LargeFileReadsWholeAndDamagedFileFails)
{
    // Megabytes, so the file is read in many pieces: a tree that ends at a piece's edge, or a
    // count checked against only what one piece holds, would show here.
    juce::ValueTree tree ("Quenvar");
    for (int i = 0; i < 6000; ++i)
    {
        juce::ValueTree child ("entry");
        child.setProperty ("text", juce::String::repeatedString ("x", 100 + i % 457), nullptr);
        child.setProperty ("index", i, nullptr);
        tree.appendChild (child, nullptr);
    }
    tree.setProperty ("last", "end", nullptr);
    const auto bytes = toBytes (tree);
    ASSERT_GT (bytes.getSize(), (size_t) 1 << 20);

    const auto whole = userRoot.getChildFile ("large.settings");
    ASSERT_TRUE (whole.replaceWithData (bytes.getData(), bytes.getSize()));
    const auto stored = SafeValueTreeReader::readFromFile (whole);
    ASSERT_TRUE (stored.isValid());
    EXPECT_TRUE (stored.isEquivalentTo (tree));

    const auto damaged = userRoot.getChildFile ("damaged.settings");
    for (const auto cut : { (size_t) 1, (size_t) 8192, bytes.getSize() / 2, bytes.getSize() - 1 })
    {
        ASSERT_TRUE (damaged.replaceWithData (bytes.getData(), bytes.getSize() - cut));
        EXPECT_FALSE (SafeValueTreeReader::readFromFile (damaged).isValid()) << cut;
    }
    ASSERT_TRUE (damaged.replaceWithData (bytes.getData(), 0));
    EXPECT_FALSE (SafeValueTreeReader::readFromFile (damaged).isValid());
}

TEST_F (SafeValueTreeReaderTest, AHugeDamagedFileIsGivenUpWithoutBeingReadWhole)
{
    // 16 GB that take no disk (a sparse file): a reader that read the file into memory before
    // parsing would ask for all of it; the damage shows in the first bytes.
    const auto huge = userRoot.getChildFile ("huge.settings");
    const char start[] = { 's', 'e', 't', 't', 'i', 'n', 'g', 's', 0, 9 }; // a count of nine bytes
    ASSERT_TRUE (huge.replaceWithData (start, sizeof (start)));
    ASSERT_EQ (::truncate (huge.getFullPathName().toRawUTF8(), (off_t) 16 << 30), 0);

    EXPECT_FALSE (SafeValueTreeReader::readFromFile (huge).isValid());
}

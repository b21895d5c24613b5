#include "engine/SafeXmlReader.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/WaitingFifo.h"

class SafeXmlReaderTest : public QuenvarTest
{
};

TEST_F (SafeXmlReaderTest, AcceptsPlainDocumentsAndRefusesTheRest)
{
    const auto nested = [] (int depth) {
        juce::String text;
        for (int i = 0; i < depth; ++i)
            text << "<a x=\"" << i << "\">";
        for (int i = 0; i < depth; ++i)
            text << "</a>";
        return text;
    };

    const std::pair<juce::String, bool> cases[] = {
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- saved -->\r\n<Preset name=\"A &amp; B\"\r\n        tags='x,y'>"
          "<asset/><![CDATA[<raw>]]> text &lt;&#233;&#x1F600;&#7; <?pi x?></Preset>\r\n",
          true },
        { nested (SafeXmlReader::maxDepth), true },
        { nested (SafeXmlReader::maxDepth + 1), false },
        { "<a/>trailing text is never read", true },
        { "<!DOCTYPE a><a/>", false },
        { "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"x\">]><a v=\"&e;\"/>", false },
        { "<a v=\"&e;\"/>", false },         // an entity the document would have to declare
        { "<a>&<b/>;</a>", false },          // a reference that would pass markup on as text
        { "<a v=\"&#0;\"/>", false },        // no character zero
        { "<a v=\"&#xD800;\"/>", false },    // nor half of a surrogate pair
        { "<a v=\"&#99999999;\"/>", false }, // beyond the last character
        { "<a v=\"x<y\"/>", false },
        { "<a v=x/>", false },
        { "<a \"x/>\"><b></b></a>", false },
        { "<a></b>", false },
        { "<a>", false },
        { "<a><!-- open", false },
        { "text<a/>", false },
        { "< a/>", false },
        { "<1a/>", false },                  // no XML name starts with a digit
        { "<a 9=\"x\"/>", false },
        { "", false },
    };
    for (const auto& [text, accepted] : cases)
    {
        EXPECT_EQ (SafeXmlReader::isAcceptable (text), accepted) << text.substring (0, 120);
        EXPECT_EQ (SafeXmlReader::parse (text) != nullptr, accepted) << text.substring (0, 120);
    }

    const auto xml = SafeXmlReader::parse ("<Preset name=\"A &amp; B\" c=\"&#233;\"><asset id=\"3\"/></Preset>");
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("name"), "A & B");
    EXPECT_EQ (xml->getStringAttribute ("c"), juce::String::charToString ((juce::juce_wchar) 0xe9));
    EXPECT_EQ (xml->getChildByName ("asset")->getIntAttribute ("id"), 3);
}

TEST_F (SafeXmlReaderTest, FilesAreReadUpToTheSizeCap)
{
    // A well-formed document one byte over the cap.
    const auto file = userRoot.getChildFile ("big.xml");
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        out << "<a>";
        juce::MemoryBlock xs ((size_t) SafeXmlReader::maxFileBytes - 6);
        xs.fillWith ('x');
        out.write (xs.getData(), xs.getSize());
        out << "</a>";
    }
    ASSERT_EQ (file.getSize(), SafeXmlReader::maxFileBytes + 1);
    EXPECT_EQ (SafeXmlReader::readFile (file), nullptr);

    ASSERT_TRUE (file.replaceWithText ("<a>x</a>"));
    EXPECT_NE (SafeXmlReader::readFile (file), nullptr);
    EXPECT_EQ (SafeXmlReader::readFile (userRoot.getChildFile ("missing.xml")), nullptr);
}

TEST_F (SafeXmlReaderTest, ElementsAndDifferentNamesAreCapped)
{
    // Every new name goes into the framework's shared pool at a cost that grows with the pool: a
    // few megabytes of different attribute names held the message thread for minutes.
    const auto attributes = [] (int count, bool different) {
        juce::String text ("<a");
        for (int i = 0; i < count; ++i)
            text << " n" << (different ? juce::String (i) : juce::String()) << "=\"\"";
        return text + "/>";
    };
    const auto elements = [] (int count) {
        return "<a>" + juce::String::repeatedString ("<b/>", count - 1) + "</a>";
    };

    struct Case
    {
        const char* what;
        juce::String text;
        bool accepted;
    };
    const Case cases[] = {
        { "as many names as allowed", attributes (SafeXmlReader::maxNames - 1, true), true },
        { "one name more", attributes (SafeXmlReader::maxNames, true), false },
        { "one name repeated", attributes (SafeXmlReader::maxNames * 4, false), true },
        { "as many elements as allowed", elements (SafeXmlReader::maxElements), true },
        { "one element more", elements (SafeXmlReader::maxElements + 1), false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (SafeXmlReader::isAcceptable (c.text), c.accepted) << c.what;
        EXPECT_EQ (SafeXmlReader::parse (c.text) != nullptr, c.accepted) << c.what;
    }
}

TEST_F (SafeXmlReaderTest, OnlyRegularFilesAreOpened)
{
    // A preset or list file may be a link to anything: a FIFO would hold the reading thread until
    // something writes to it, which may never happen.
    const quenvar::test::WaitingFifo fifo (userRoot.getChildFile ("pipe.fx"));
    ASSERT_TRUE (fifo.exists());
    const auto link = userRoot.getChildFile ("link.fx");
    ASSERT_TRUE (fifo.file.createSymbolicLink (link, true));

    for (const auto& file : { fifo.file, link, userRoot })
        EXPECT_EQ (SafeXmlReader::readFile (file), nullptr) << file.getFileName();
    EXPECT_FALSE (fifo.wasWaitedOn());
}

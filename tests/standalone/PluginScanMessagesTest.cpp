/*
 * Checks the byte format of a scan request (a format name and a plugin file) and of the reply
 * listing the plugin descriptions found. Requests are made with encodeRequest, or by hand from
 * zero-terminated parts. decodeRequest, given the accepted format names, must return the request
 * only when every rule holds. Replies go through encodeReply and decodeReply, which keeps only the
 * descriptions that match the request's file and format. An empty reply list counts as success,
 * while unreadable or oversized bytes count as failure.
 */
#include "standalone/PluginScanMessages.h"
#include "tests/common/QuenvarTest.h"

namespace
{
/** Whether the last part of a test message keeps its terminating zero. */
enum class LastPart
{
    terminated,
    unterminated
};

// Joins the parts into one block, each followed by a zero byte, except that with
// LastPart::unterminated the final part loses its zero. Example: {"VST3", "a"} gives V S T 3 \0 a
// \0, eight bytes, or seven when unterminated.
juce::MemoryBlock bytes (std::initializer_list<const char*> parts, LastPart last = LastPart::terminated)
{
    juce::MemoryBlock block;
    size_t index = 0;
    for (auto* part : parts)
    {
        block.append (part, std::strlen (part));
        // The pre-increment counts the parts appended so far, so the count test is false only for
        // the last part, whose terminator then depends on the choice alone.
        if (++index < parts.size() || last == LastPart::terminated)
            block.append ("", 1);
    }
    return block;
}

// Sets only the fields the reply filter and the order checks look at, plus a fixed manufacturer
// and id, so descriptions differ only by format, file and name.
juce::PluginDescription describe (const juce::String& format, const juce::String& file, const juce::String& name)
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = format;
    d.fileOrIdentifier = file;
    d.manufacturerName = "Somebody";
    d.uniqueId = 42;
    return d;
}
} // namespace

class PluginScanMessagesTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        // The bundle must exist on disk because decodeRequest refuses a path that does not exist,
        // so the round trip needs a real directory.
        bundle = userRoot.getChildFile ("Thing.vst3");
        ASSERT_TRUE (bundle.createDirectory());
    }

    juce::File bundle;
    // The formats decodeRequest accepts; matching is case-sensitive, as the "vst3" case below
    // shows.
    const juce::StringArray known { "VST3" };
};

TEST_F (PluginScanMessagesTest, RequestRoundTripsAndOnlyWellFormedRequestsAreAccepted)
{
    const auto path = bundle.getFullPathName();
    const auto good = PluginScanMessages::encodeRequest ("VST3", path);
    const auto decoded = PluginScanMessages::decodeRequest (good, known);
    ASSERT_TRUE (decoded.has_value());
    EXPECT_EQ (decoded->formatName, "VST3");
    EXPECT_EQ (decoded->fileOrIdentifier, path);

    const auto pathText = path.toStdString();
    // Built under the user root but never created, so the path is absolute and well formed yet
    // absent.
    const std::string notThere = userRoot.getChildFile ("Missing.vst3").getFullPathName().toStdString();
    const std::string withControl = pathText + "\n";

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    // Each case breaks one rule while the others hold, so a rejection points at that rule, and its
    // label goes into the failure message.
    const Case rejected[] = {
        { "empty block", {} },
        { "format without terminator", bytes ({ "VST3" }, LastPart::unterminated) },
        { "file without terminator", bytes ({ "VST3", pathText.c_str() }, LastPart::unterminated) },
        { "bytes after the file", bytes ({ "VST3", pathText.c_str(), "extra" }) },
        { "unknown format", bytes ({ "LADSPA", pathText.c_str() }) },
        { "format name differs in case", bytes ({ "vst3", pathText.c_str() }) },
        { "empty file", bytes ({ "VST3", "" }) },
        { "relative path", bytes ({ "VST3", "Thing.vst3" }) },
        { "path that does not exist", bytes ({ "VST3", notThere.c_str() }) },
        { "control character in path", bytes ({ "VST3", withControl.c_str() }) },
        { "not UTF-8", bytes ({ "VST3", "/tmp/\xff\xfe" }) },
        { "oversized", juce::MemoryBlock (PluginScanMessages::maxRequestBytes + 1, true) },
    };
    for (const auto& c : rejected)
        EXPECT_FALSE (PluginScanMessages::decodeRequest (c.block, known).has_value()) << c.what;
}

TEST_F (PluginScanMessagesTest, ReplyKeepsOnlyDescriptionsOfTheRequestedFileAndFormat)
{
    const PluginScanMessages::Request request { "VST3", bundle.getFullPathName() };

    juce::OwnedArray<juce::PluginDescription> found;
    // Four descriptions, of which two match both file and format; decodeReply must drop the other
    // file and the other format and keep "First" before "Second", as encoded.
    found.add (new juce::PluginDescription (describe ("VST3", request.fileOrIdentifier, "First")));
    found.add (new juce::PluginDescription (describe ("VST3", "/elsewhere/Other.vst3", "Stranger")));
    found.add (new juce::PluginDescription (describe ("VST", request.fileOrIdentifier, "Wrong format")));
    found.add (new juce::PluginDescription (describe ("VST3", request.fileOrIdentifier, "Second")));

    const auto reply = PluginScanMessages::decodeReply (PluginScanMessages::encodeReply (found), request);
    ASSERT_TRUE (reply.has_value());
    ASSERT_EQ (reply->size(), 2);
    EXPECT_EQ ((*reply)[0]->name, "First");
    EXPECT_EQ ((*reply)[1]->name, "Second");

    // Nothing found is an empty list: handled, not failed.
    const auto empty = PluginScanMessages::decodeReply (PluginScanMessages::encodeReply ({}), request);
    ASSERT_TRUE (empty.has_value());
    EXPECT_TRUE (empty->isEmpty());
}

TEST_F (PluginScanMessagesTest, UnreadableOrOversizedReplyIsAFailure)
{
    const PluginScanMessages::Request request { "VST3", bundle.getFullPathName() };
    const auto text = [] (const char* s) { return juce::MemoryBlock (s, std::strlen (s)); };

    // One byte past the limit and zero-filled, with a readable empty list at its start, so only
    // the size can make it fail.
    juce::MemoryBlock oversized (PluginScanMessages::maxReplyBytes + 1, true);
    oversized.copyFrom ("<LIST/>", 0, 7);

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    // Each block fails for its own reason; "another element" is well-formed XML whose root is not
    // the list element the reply uses.
    const Case failures[] = {
        { "empty", {} },
        { "not XML", text ("garbage") },
        { "truncated XML", text ("<LIST><PLUGIN name=\"a\"") },
        { "another element", text ("<KNOWNPLUGINS/>") },
        { "not UTF-8", text ("<LIST name=\"\xff\"/>") },
        { "oversized", oversized },
    };
    for (const auto& c : failures)
        EXPECT_FALSE (PluginScanMessages::decodeReply (c.block, request).has_value()) << c.what;
}

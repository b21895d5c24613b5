/*
 * Parses the binary layout that juce::ValueTree::writeToStream produces: a type name, a counted
 * list of name and value pairs, then a counted list of child trees. One recursive Reader checks
 * every count and length against the bytes left and the class limits before acting on it. Any
 * failure sets the shared failed flag, and each step returns through it. read then turns any
 * failure into an invalid tree, even when a partial one came back. The set of names and the
 * property work add up over the whole read, so those limits apply per read, not per node.
 */
#include "engine/SafeValueTreeReader.h"

#include "engine/LocalFiles.h"

#include <string>
#include <unordered_set>

namespace
{
// The byte that opens each non-empty value payload and picks its type; any other byte counts as
// damage.
enum Marker
{
    markerInt = 1,
    markerTrue = 2,
    markerFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8,
    markerUndefined = 9
};

// One instance per read, shared by every level of the recursion, so the failure flag, name set and
// work total span the whole tree.
struct Reader
{
    juce::InputStream& in;
    bool failed = false;
    juce::int64 propertyWork = 0;
    std::unordered_set<std::string> names;

    // A stream that cannot tell its length reports a negative count; that is taken as unbounded,
    // so only the fixed limits apply.
    juce::int64 remaining() const
    {
        const auto left = in.getNumBytesRemaining();
        return left >= 0 ? left : std::numeric_limits<juce::int64>::max();
    }

    // Returns false so a caller can fail and return in one statement; the flag stays set for the
    // rest of the read.
    bool fail()
    {
        failed = true;
        return false;
    }

    // A count is sane when it is not negative, within the fixed limit and backed by at least
    // minBytesEach bytes per element of what is left.
    bool countOk (int count, int minBytesEach)
    {
        // For example, 1000 children at three bytes each need at least 3000 bytes left in the
        // stream.
        if (count < 0 || count > SafeValueTreeReader::maxCount || (juce::int64) count * minBytesEach > remaining())
            return fail();
        return true;
    }

    // The first byte's low seven bits give how many value bytes follow (0 to 4), and its top bit
    // makes the value negative. The bytes are least significant first: 0x82 0x34 0x12 gives
    // 0x1234, which is 4660, and then -4660.
    bool readCompressedInt (int& value)
    {
        if (in.isExhausted())
            return fail();
        const auto sizeByte = (juce::uint8) in.readByte();
        const auto numBytes = (int) (sizeByte & 0x7f);
        if (numBytes > 4 || numBytes > remaining())
            return fail();

        juce::uint8 bytes[4] {};
        if (in.read (bytes, numBytes) != numBytes)
            return fail();

        juce::uint32 v = 0;
        for (int i = numBytes; --i >= 0;)
            v = (v << 8) | bytes[i];
        value = (int) v;
        if ((sizeByte & 0x80) != 0)
            value = -value;
        return true;
    }

    // Collects bytes up to a zero terminator and fails if the stream ends first; an empty string
    // is accepted here.
    bool readString (juce::String& s)
    {
        juce::MemoryOutputStream bytes;
        for (;;)
        {
            if (in.isExhausted())
                return fail();
            const auto c = in.readByte();
            if (c == 0)
                break;
            bytes.writeByte (c);
        }
        // Text that is not UTF-8 is damage, like a wrong count.
        const auto* text = static_cast<const char*> (bytes.getData());
        if (bytes.getDataSize() > 0 && ! juce::CharPointer_UTF8::isValidString (text, (int) bytes.getDataSize()))
            return fail();
        s = bytes.toUTF8();
        return true;
    }

    /** A node type or property name, counted among the read's different names. */
    bool readName (juce::String& s)
    {
        if (! readString (s) || s.isEmpty())
            return fail();
        // After maxNames different names are stored, a name already seen still passes but a new
        // one fails the read.
        if (names.size() < (size_t) SafeValueTreeReader::maxNames)
            names.insert (s.toStdString());
        else if (names.count (s.toStdString()) == 0)
            return fail();
        return true;
    }

    bool readVar (juce::var& result, int depth)
    {
        if (depth > SafeValueTreeReader::maxDepth)
            return fail();

        int numBytes = 0;
        if (! readCompressedInt (numBytes))
            return false;
        // A size of zero stands for a void value with no marker byte.
        if (numBytes == 0)
        {
            result = juce::var();
            return true;
        }
        if (numBytes < 0 || numBytes > remaining())
            return fail();

        // The marker byte is one of numBytes, so the payload is what follows it.
        const auto marker = (int) (juce::uint8) in.readByte();
        const auto payload = numBytes - 1;

        switch (marker)
        {
            case markerInt:
                if (payload < 4)
                    return fail();
                result = in.readInt();
                break;
            case markerInt64:
                if (payload < 8)
                    return fail();
                result = in.readInt64();
                break;
            case markerDouble:
                if (payload < 8)
                    return fail();
                result = in.readDouble();
                break;
            // These markers use no payload bytes.
            case markerTrue: result = true; break;
            case markerFalse: result = false; break;
            case markerUndefined: result = juce::var::undefined(); break;

            case markerString:
            {
                juce::MemoryBlock block;
                // readIntoMemoryBlock must deliver exactly the payload length; a short read means
                // the stream ended early.
                if (payload > 0 && in.readIntoMemoryBlock (block, payload) != (size_t) payload)
                    return fail();
                if (payload == 0)
                {
                    result = juce::String();
                    break;
                }
                const auto* text = static_cast<const char*> (block.getData());
                // The text stops at the first zero byte in the payload; for example, the payload
                // "abc\0" gives a length of 3.
                const auto length = (int) strnlen (text, block.getSize());
                if (length > 0 && ! juce::CharPointer_UTF8::isValidString (text, length))
                    return fail();
                result = juce::String::fromUTF8 (text, length);
                break;
            }

            case markerBinary:
            {
                juce::MemoryBlock block;
                if (payload > 0 && in.readIntoMemoryBlock (block, payload) != (size_t) payload)
                    return fail();
                result = std::move (block);
                break;
            }

            case markerArray:
            {
                int count = 0;
                // Each element takes at least one byte, its own size, so a count larger than the
                // bytes left fails before any element is read.
                if (! readCompressedInt (count) || ! countOk (count, 1))
                    return false;
                juce::Array<juce::var> elements;
                for (int i = 0; i < count; ++i)
                {
                    juce::var element;
                    if (! readVar (element, depth + 1))
                        return false;
                    elements.add (std::move (element));
                }
                result = std::move (elements);
                break;
            }

            default:
                return fail();
        }
        // Also reports a failure that a nested read flagged.
        return ! failed;
    }

    juce::ValueTree readTree (int depth)
    {
        if (depth > SafeValueTreeReader::maxDepth)
        {
            fail();
            return {};
        }

        juce::String type;
        if (! readName (type))
            return {};

        // The type name was checked as non-empty and valid UTF-8 before it becomes an Identifier.
        juce::ValueTree tree { juce::Identifier (type) };

        int numProperties = 0;
        // Each property needs at least two bytes: one name character and its terminator.
        if (! readCompressedInt (numProperties) || ! countOk (numProperties, 2))
            return {};
        // Adds n(n-1)/2 for this node. A node of 4096 properties adds 8,386,560, about a sixteenth
        // of 1 << 27.
        propertyWork += (juce::int64) numProperties * (numProperties - 1) / 2;
        if (numProperties > SafeValueTreeReader::maxProperties || propertyWork > SafeValueTreeReader::maxPropertyWork)
        {
            fail();
            return {};
        }

        for (int i = 0; i < numProperties; ++i)
        {
            juce::String name;
            juce::var value;
            if (! readName (name) || ! readVar (value, depth + 1))
            {
                fail();
                return {};
            }
            tree.setProperty (juce::Identifier (name), value, nullptr);
        }

        int numChildren = 0;
        // Each child takes at least three bytes: a one-character type, its terminator and a count
        // byte.
        if (! readCompressedInt (numChildren) || ! countOk (numChildren, 3))
            return {};

        for (int i = 0; i < numChildren; ++i)
        {
            auto child = readTree (depth + 1);
            // An invalid child means the flag is already set, so this returns without appending
            // anything.
            if (! child.isValid())
                return {};
            tree.appendChild (child, nullptr);
        }
        return tree;
    }
};
} // namespace

juce::ValueTree SafeValueTreeReader::read (juce::InputStream& input)
{
    Reader reader { input };
    auto tree = reader.readTree (0);
    // A tree built before a failure is dropped rather than returned partly read.
    return reader.failed ? juce::ValueTree() : tree;
}

juce::ValueTree SafeValueTreeReader::readFromData (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return {};
    // The stream does not copy the data, which only needs to last until read returns.
    juce::MemoryInputStream input (data, numBytes, false);
    return read (input);
}

juce::ValueTree SafeValueTreeReader::readFromFile (const juce::File& file)
{
    // Only a regular file (links followed) is opened: a settings file that is a FIFO, or a link
    // to one, would hold the start of the program or of every host at the open for good.
    if (! isRegularFile (file))
        return {};
    // The reader asks for single bytes and for what is left after each value: straight from the
    // file that costs a read and a stat call per byte. Read through a buffer of large pieces, with
    // the file's length asked once, it costs neither; and a damaged file of any size is given up
    // after the bytes that show the damage, never read whole into memory first.
    struct LengthKnownOnce final : juce::FileInputStream
    {
        using juce::FileInputStream::FileInputStream;

        // Asks the file's length once and reuses it, so each remaining() check costs no system
        // call.
        juce::int64 getTotalLength() override
        {
            if (length < 0)
                length = juce::FileInputStream::getTotalLength();
            return length;
        }

        juce::int64 length = -1;
    };

    LengthKnownOnce input (file);
    if (! input.openedOk())
        return {};
    // Reads the file in 64 KiB pieces, so the reader's single-byte reads seldom reach the file.
    juce::BufferedInputStream buffered (input, 1 << 16);
    return read (buffered);
}

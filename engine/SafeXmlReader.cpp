#include "engine/SafeXmlReader.h"

#include "engine/LocalFiles.h"

#include <cstring>
#include <unordered_set>
#include <vector>

namespace
{
/** Walks a text character by character for the well-formedness check. */
class Cursor
{
public:
    explicit Cursor (const juce::String& text) : p (text.getCharPointer()) {}

    [[nodiscard]] juce::juce_wchar peek() const noexcept { return *p; }
    [[nodiscard]] juce::juce_wchar peek (int ahead) const noexcept
    {
        auto q = p;
        for (int i = 0; i < ahead; ++i)
        {
            if (*q == 0)
                return 0;
            ++q;
        }
        return *q;
    }
    [[nodiscard]] bool atEnd() const noexcept { return *p == 0; }
    void advance (int n = 1) noexcept
    {
        for (int i = 0; i < n && *p != 0; ++i)
            ++p;
    }

    [[nodiscard]] bool startsWith (const char* ascii) const noexcept
    {
        auto q = p;
        for (; *ascii != 0; ++ascii, ++q)
            if (*q != (juce::juce_wchar) (unsigned char) *ascii)
                return false;
        return true;
    }

    /** Moves past the next occurrence of the marker; false when there is none. */
    bool skipPast (const char* ascii) noexcept
    {
        while (! atEnd())
        {
            if (startsWith (ascii))
            {
                advance ((int) std::strlen (ascii));
                return true;
            }
            ++p;
        }
        return false;
    }

    void skipWhiteSpace() noexcept
    {
        while (isSpace (peek()))
            ++p;
    }

    static bool isSpace (juce::juce_wchar c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    [[nodiscard]] juce::String::CharPointerType position() const noexcept { return p; }

private:
    juce::String::CharPointerType p;
};

bool isNameChar (juce::juce_wchar c) noexcept
{
    if (c < 128)
        return juce::CharacterFunctions::isLetterOrDigit ((char) c) || c == '_' || c == '-' || c == ':' || c == '.';
    return juce::CharacterFunctions::isLetterOrDigit (c);
}

// Name characters as XML 1.0 allows them (NameStartChar and NameChar).
bool isNameStartChar (juce::juce_wchar c) noexcept
{
    return c == ':' || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0xd6)
           || (c >= 0xd8 && c <= 0xf6) || (c >= 0xf8 && c <= 0x2ff) || (c >= 0x370 && c <= 0x37d) || (c >= 0x37f && c <= 0x1fff)
           || (c >= 0x200c && c <= 0x200d) || (c >= 0x2070 && c <= 0x218f) || (c >= 0x2c00 && c <= 0x2fef)
           || (c >= 0x3001 && c <= 0xd7ff) || (c >= 0xf900 && c <= 0xfdcf) || (c >= 0xfdf0 && c <= 0xfffd)
           || (c >= 0x10000 && c <= 0xeffff);
}

bool isNameBodyChar (juce::juce_wchar c) noexcept
{
    return isNameStartChar (c) || c == '-' || c == '.' || c == 0xb7 || (c >= '0' && c <= '9') || (c >= 0x300 && c <= 0x36f)
           || (c >= 0x203f && c <= 0x2040);
}

/** A name: the characters the framework's parser takes as one, which must also make a name in
    XML 1.0 (the framework insists on that for every element and attribute it
    builds). Empty when no such name starts here. */
juce::String readName (Cursor& c)
{
    const auto start = c.position();
    for (bool first = true; isNameChar (c.peek()); first = false)
    {
        if (! (first ? isNameStartChar (c.peek()) : isNameBodyChar (c.peek())))
            return {};
        c.advance();
    }
    return juce::String (start, c.position());
}

/** One of the five named entities or a numeric reference to a character (any but zero and the
    surrogate halves); anything else (which the framework's parser would look up or pass on as text) is
    refused. The cursor stands on the "&". */
bool skipReference (Cursor& c)
{
    c.advance();
    for (const auto* named : { "amp;", "quot;", "apos;", "lt;", "gt;" })
    {
        if (c.startsWith (named))
        {
            c.advance ((int) std::strlen (named));
            return true;
        }
    }

    if (c.peek() != '#')
        return false;
    c.advance();

    const auto hex = c.peek() == 'x';
    if (hex)
        c.advance();

    juce::int64 value = 0;
    int digits = 0;
    for (; c.peek() != ';'; c.advance())
    {
        const auto digit = hex ? juce::CharacterFunctions::getHexDigitValue (c.peek())
                               : (c.peek() >= '0' && c.peek() <= '9' ? (int) (c.peek() - '0') : -1);
        if (digit < 0 || ++digits > 7)
            return false;
        value = value * (hex ? 16 : 10) + digit;
    }
    c.advance();

    // The framework writes every character but zero this way, control characters included.
    const auto allowed = (value >= 0x1 && value <= 0xd7ff) || (value >= 0xe000 && value <= 0x10ffff);
    return digits > 0 && allowed;
}

/** Moves past one character of text, or one reference; false for a reference that is refused. */
bool skipCharacter (Cursor& c)
{
    if (c.peek() == '&')
        return skipReference (c);
    c.advance();
    return true;
}

/** Comments and processing instructions, wherever markup may stand. False when one is not
    closed. */
bool skipMisc (Cursor& c, bool& skipped)
{
    skipped = false;
    if (c.startsWith ("<!--"))
    {
        c.advance (4);
        skipped = true;
        return c.skipPast ("-->");
    }
    if (c.startsWith ("<?"))
    {
        c.advance (2);
        skipped = true;
        return c.skipPast ("?>");
    }
    return true;
}

} // namespace

bool SafeXmlReader::isAcceptable (const juce::String& text)
{
    if (text.isEmpty())
        return false;

    Cursor c (text);

    // Before the document element: white space, comments and processing instructions only (a
    // document type declaration is refused).
    for (;;)
    {
        c.skipWhiteSpace();
        bool skipped = false;
        if (! skipMisc (c, skipped))
            return false;
        if (! skipped)
            break;
    }

    std::vector<juce::String> open; // names of the elements the cursor is inside
    int numElements = 0;
    std::unordered_set<juce::String> names;
    const auto isNewNameAllowed = [&names] (const juce::String& name) {
        return names.insert (name).second ? (int) names.size() <= maxNames : true;
    };

    for (;;)
    {
        if (c.peek() != '<')
        {
            // Text, inside an element only.
            if (open.empty() || c.atEnd() || ! skipCharacter (c))
                return false;
            continue;
        }

        bool skipped = false;
        if (! skipMisc (c, skipped))
            return false;
        if (skipped)
        {
            if (open.empty())
                return false;
            continue;
        }

        if (c.startsWith ("<![CDATA["))
        {
            if (open.empty())
                return false;
            c.advance (9);
            if (! c.skipPast ("]]>"))
                return false;
            continue;
        }

        if (c.startsWith ("</"))
        {
            c.advance (2);
            if (open.empty() || readName (c) != open.back())
                return false;
            c.skipWhiteSpace();
            if (c.peek() != '>')
                return false;
            c.advance();
            open.pop_back();
            if (open.empty())
                return true; // what follows the document element is never read
            continue;
        }

        // A start tag: its name, then attributes name="value" or name='value'.
        c.advance();
        const auto name = readName (c);
        if (name.isEmpty() || ++numElements > maxElements || ! isNewNameAllowed (name))
            return false;

        for (;;)
        {
            const auto hadSpace = Cursor::isSpace (c.peek());
            c.skipWhiteSpace();

            if (c.startsWith ("/>"))
            {
                c.advance (2);
                if (open.empty())
                    return true;
                break;
            }
            if (c.peek() == '>')
            {
                c.advance();
                if ((int) open.size() >= maxDepth)
                    return false;
                open.push_back (name);
                break;
            }

            if (! hadSpace)
                return false;
            if (const auto attribute = readName (c); attribute.isEmpty() || ! isNewNameAllowed (attribute))
                return false;
            c.skipWhiteSpace();
            if (c.peek() != '=')
                return false;
            c.advance();
            c.skipWhiteSpace();

            const auto quote = c.peek();
            if (quote != '"' && quote != '\'')
                return false;
            c.advance();
            while (c.peek() != quote)
            {
                if (c.atEnd() || c.peek() == '<' || ! skipCharacter (c))
                    return false;
            }
            c.advance();
        }
    }
}

std::unique_ptr<juce::XmlElement> SafeXmlReader::parse (const juce::String& text)
{
    if (! isAcceptable (text))
        return nullptr;

    juce::XmlDocument document (text);
    return document.getDocumentElement();
}

std::unique_ptr<juce::XmlElement> SafeXmlReader::readFile (const juce::File& file)
{
    // Only a regular file (links followed) is opened: opening a FIFO waits for a writer for good.
    if (! isRegularFile (file))
        return nullptr;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return nullptr;

    // Read up to one byte past the cap, whatever size the file claims (a device or a file that
    // grows reports no useful size).
    juce::MemoryBlock data;
    juce::HeapBlock<char> buffer (65536);
    while (data.getSize() <= (size_t) maxFileBytes)
    {
        const auto n = in.read (buffer, 65536);
        if (n <= 0)
            break;
        data.append (buffer, (size_t) n);
    }
    if (data.getSize() > (size_t) maxFileBytes)
        return nullptr;

    return parse (juce::String::createStringFromData (data.getData(), (int) data.getSize()));
}

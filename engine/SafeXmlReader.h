#pragma once

#include <JuceHeader.h>

#include <memory>

/** Reads XML documents that may be damaged or hostile (preset files from downloads, archives or
    other people). The text is read with a size cap and parsed from memory, so nothing in it can
    make the parser open another file; a document type declaration is refused, and so is any
    document that is not plainly well-formed (elements, attributes, text, character data,
    comments and processing instructions, the five named entities and numeric character
    references), nests deeper than maxDepth or holds more elements or different names than a
    document of ours ever does, before the framework's recursive parser sees it.
    Any thread. */
class SafeXmlReader
{
public:
    /** Deepest nesting of elements accepted. */
    static constexpr int maxDepth = 64;

    /** Most elements accepted in one document. */
    static constexpr int maxElements = 1 << 18;

    /** Most different element and attribute names accepted in one document: every new name
        goes into the framework's shared pool of names, where each costs time in proportion to
        the names already there. */
    static constexpr int maxNames = 4096;

    /** Largest file read (bytes). */
    static constexpr juce::int64 maxFileBytes = 16 * 1024 * 1024;

    /** The document element of the text; null when the text is refused or does not parse. */
    [[nodiscard]] static std::unique_ptr<juce::XmlElement> parse (const juce::String& text);

    /** The document element of a regular file of at most maxFileBytes; null when the file is
        missing, not a regular file once links are followed (a folder, FIFO or device), larger,
        unreadable, refused or does not parse. */
    [[nodiscard]] static std::unique_ptr<juce::XmlElement> readFile (const juce::File& file);

    /** True when the text is a well-formed document of the accepted kind nesting at most
        maxDepth elements deep, with at most maxElements elements and maxNames different names. */
    [[nodiscard]] static bool isAcceptable (const juce::String& text);

private:
    SafeXmlReader() = delete;
};

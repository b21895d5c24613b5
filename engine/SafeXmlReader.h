#pragma once

#include <JuceHeader.h>

#include <memory>

/** Reads XML documents that may be damaged or hostile (preset files from downloads, archives or
    other people). The text is read with a size cap and parsed from memory, so nothing in it can
    make the parser open another file; a document type declaration is refused, and so is any
    document that is not plainly well-formed (elements, attributes, text, character data,
    comments and processing instructions, the five named entities and numeric character
    references) or nests deeper than maxDepth, before the framework's recursive parser sees it.
    Any thread. */
class SafeXmlReader
{
public:
    /** Deepest nesting of elements accepted. */
    static constexpr int maxDepth = 64;

    /** Largest file read (bytes). */
    static constexpr juce::int64 maxFileBytes = 16 * 1024 * 1024;

    /** The document element of the text; null when the text is refused or does not parse. */
    [[nodiscard]] static std::unique_ptr<juce::XmlElement> parse (const juce::String& text);

    /** The document element of a file of at most maxFileBytes; null when the file is missing,
        larger, unreadable, refused or does not parse. */
    [[nodiscard]] static std::unique_ptr<juce::XmlElement> readFile (const juce::File& file);

    /** True when the text is a well-formed document of the accepted kind nesting at most
        maxDepth elements deep. */
    [[nodiscard]] static bool isAcceptable (const juce::String& text);

private:
    SafeXmlReader() = delete;
};

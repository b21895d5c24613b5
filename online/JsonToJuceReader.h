#pragma once

#include <JuceHeader.h>

/** Turns the JSON text of a web reply into a juce::ValueTree, the record every consumer of a web
    reply reads.

    Shape: object members become properties (numbers, texts, booleans, null as a void property)
    or children named by their key (objects and arrays); array elements become children "object"
    and "array" or text properties named "0", "1", ... Members of one object appear in the tree
    in the reverse of their order in the text; array elements keep their order.

    Replies come from outside, so the text is checked before it is parsed: empty text, text longer
    than maxTextBytes, nesting deeper than maxDepth, an array or object of more than maxElements,
    more than maxValues in all or more than maxNames different member names, and numbers the
    framework's parser cannot hold (an integer part longer than maxIntegerDigits, an exponent
    longer than maxExponentDigits) are refused, and members with an empty key are skipped.

    A reader is a short-lived local object used on the calling thread; its thread is never
    started. */
class JsonToJuceReader : public juce::Thread,
                         public juce::ChangeBroadcaster
{
public:
    /** Longest reply text, in bytes of UTF-8, that is parsed. */
    static constexpr int maxTextBytes = 4 * 1024 * 1024;

    /** Deepest nesting of objects and arrays that is parsed (a flat object is depth 1). */
    static constexpr int maxDepth = 64;

    /** Most elements of one array, or members of one object, that are parsed. Each member and
        each array scalar becomes a property, found among its node's earlier ones by name. */
    static constexpr int maxElements = 4096;

    /** Most array elements and object members in a whole reply. */
    static constexpr int maxValues = 65536;

    /** Most different member names in a whole reply: each becomes a name in the framework's
        process-wide name pool, whose cost grows with its size. */
    static constexpr int maxNames = 1024;

    /** Longest integer part of a number, and longest exponent, that are parsed: the framework's
        parser gathers them in a 64-bit and a 32-bit integer without checking for overflow. */
    static constexpr int maxIntegerDigits = 18;
    static constexpr int maxExponentDigits = 3;

    JsonToJuceReader();
    ~JsonToJuceReader() override;

    /** Parses the text and converts it into target (which this reader then shares). Returns false
        and leaves target as it was when the text is empty, too long, too deeply nested or not
        JSON; a top-level scalar returns true and leaves target unchanged. Any thread. */
    bool parse (const juce::String& text, juce::ValueTree& target);

    /** Converts an object's members (last to first) into properties and children of target; an
        array is handed to convertArray. False, with nothing changed, for anything else. */
    bool convertObject (const juce::var& value, juce::ValueTree& target, juce::int16 depth);

    /** Converts an array's elements in order into children "object" / "array" and text
        properties "0", "1", ... */
    bool convertArray (const juce::var& value, juce::ValueTree& target, juce::int16 depth);

    /** Converts the parsed reply into the tree, under lock when one is set. Never started by the
        system; present for owners that convert on this thread. */
    void run() override;

    /** Optional lock that run() converts under. */
    juce::CriticalSection* lock = nullptr;

    /** The target tree (shares the caller's tree after parse). */
    juce::ValueTree tree;

    /** The parsed reply. */
    juce::var json;

private:
    /** Checks a reply before the framework's parser sees it: false when it is empty, too long,
        nested deeper than maxDepth, holds too many elements or values, a number too long for the
        parser, or a "-" that starts no number. Members with an empty key (which the parser
        cannot name) get the placeholder key emptyKeyStandIn in screened, so the converters can
        skip them. One pass, linear in the text. */
    [[nodiscard]] static bool screen (const juce::String& text, juce::String& screened);

    static constexpr const char* emptyKeyStandIn = "\u0001";

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JsonToJuceReader)
};

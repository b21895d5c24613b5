#include "online/JsonToJuceReader.h"

#include <string_view>
#include <unordered_set>

JsonToJuceReader::JsonToJuceReader()
    : juce::Thread ("json reader thread")
{
}

JsonToJuceReader::~JsonToJuceReader() = default;

bool JsonToJuceReader::screen (const juce::String& text, juce::String& screened)
{
    if (text.isEmpty() || text.getNumBytesAsUTF8() > (size_t) maxTextBytes)
        return false;

    int depth = 0;
    bool inString = false, escaped = false;
    juce::juce_wchar quote = 0;
    int index = 0, stringStart = -1;
    bool stringIsKey = false;                   // the string opened where an object's member name goes
    const char* stringBytes = nullptr;          // that string's text (UTF-8, escapes as written)
    juce::Array<int> emptyKeys;                 // character index of each empty key's opening quote
    std::unordered_set<std::string_view> names; // the keys, each a name the tree will hold

    // Elements of each open container (0 until its first value), and of the whole reply: the
    // framework's parser and the tree both look a name up among all earlier ones for every
    // member they add, so counts, not only bytes, bound the work.
    int elements[maxDepth + 1] = {};
    bool awaitingFirst[maxDepth + 1] = {};
    bool isObject[maxDepth + 1] = {};
    int values = 0;

    // The digits of the number being read, and which part of it they are.
    enum class Part
    {
        integer,
        fraction,
        exponent
    };
    auto part = Part::integer;
    int digits = 0;
    juce::juce_wchar previous = 0, beforePrevious = 0; // the last characters outside strings

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p, ++index)
    {
        const auto c = *p;

        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
            {
                inString = false;
                previous = beforePrevious = c;

                // The parser names a member before it looks for the ':' after it.
                const auto length = (size_t) (p.getAddress() - stringBytes);
                if (stringIsKey && length == 0)
                    emptyKeys.add (stringStart);
                else if (stringIsKey && names.emplace (stringBytes, length).second && (int) names.size() > maxNames)
                    return false;
            }
            continue;
        }

        const bool space = juce::CharacterFunctions::isWhitespace (c);

        if (depth > 0 && ! space && awaitingFirst[depth] && c != '}' && c != ']')
        {
            awaitingFirst[depth] = false;
            elements[depth] = 1;
            if (++values > maxValues)
                return false;
        }

        if (juce::CharacterFunctions::isDigit (c))
        {
            // The parser gathers an integer part in 64 bits and an exponent in an int, neither
            // checked for overflow; a fraction's extra digits are dropped.
            const auto isE = [] (juce::juce_wchar x) { return x == 'e' || x == 'E'; };
            if (juce::CharacterFunctions::isDigit (previous))
                ++digits;
            else
            {
                digits = 1;
                if (previous == '.')
                    part = Part::fraction;
                else if (isE (previous) || ((previous == '+' || previous == '-') && isE (beforePrevious)))
                    part = Part::exponent;
                else
                    part = Part::integer;
            }
            if ((part == Part::integer && digits > maxIntegerDigits) || (part == Part::exponent && digits > maxExponentDigits))
                return false;
        }

        if (c == '"' || c == '\'')
        {
            inString = true;
            quote = c;
            stringStart = index;
            stringBytes = (p + 1).getAddress();
            stringIsKey = c == '"' && depth > 0 && isObject[depth] && (previous == '{' || previous == ',');
        }
        else if (c == '{' || c == '[')
        {
            if (++depth > maxDepth)
                return false;
            elements[depth] = 0;
            awaitingFirst[depth] = true;
            isObject[depth] = c == '{';
        }
        else if (c == '}' || c == ']')
        {
            depth = juce::jmax (0, depth - 1);
        }
        else if (c == ',' && depth > 0)
        {
            if (++elements[depth] > maxElements || ++values > maxValues)
                return false;
        }
        else if (c == '-' && ! juce::CharacterFunctions::isDigit (p[1]))
        {
            return false; // not a number, and the parser would trip over it
        }

        if (! space)
        {
            beforePrevious = previous;
            previous = c;
        }
    }

    if (emptyKeys.isEmpty())
    {
        screened = text;
        return true;
    }

    // One pass, so a reply full of empty keys costs no more than any other.
    juce::MemoryOutputStream out;
    int next = 0;
    index = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++index)
    {
        if (next < emptyKeys.size() && index == emptyKeys.getUnchecked (next))
        {
            out << "\"" << emptyKeyStandIn << "\"";
            p += 2;
            index += 1;
            ++next;
            continue;
        }
        out.appendUTF8Char (*p);
        ++p;
    }
    screened = out.toUTF8();
    return true;
}

bool JsonToJuceReader::parse (const juce::String& text, juce::ValueTree& target)
{
    tree = target;

    // The framework's parser takes empty text for an empty reply, recurses once per level and
    // cannot name an empty key, so hostile or truncated replies are screened first.
    juce::String screened;
    if (! screen (text, screened))
        return false;

    const auto trimmed = screened.trimStart();
    if (trimmed.isEmpty())
        return false;

    if (! trimmed.startsWithChar ('{') && ! trimmed.startsWithChar ('['))
    {
        // A bare scalar is valid JSON that carries no tree; the framework's parser only takes
        // objects and arrays, so the scalar is checked as the one element of an array.
        juce::var wrapped;
        return juce::JSON::parse ("[" + screened + "]", wrapped).wasOk()
               && wrapped.isArray() && wrapped.size() == 1;
    }

    json = juce::var();
    if (juce::JSON::parse (screened, json).failed())
        return false;

    convertObject (json, tree, 0);
    return true;
}

bool JsonToJuceReader::convertObject (const juce::var& value, juce::ValueTree& target, juce::int16 depth)
{
    if (depth > maxDepth)
        return false;

    if (value.isArray())
        return convertArray (value, target, depth);

    auto* object = value.getDynamicObject();
    if (object == nullptr)
        return false;

    const auto properties = object->getProperties();
    for (int i = properties.size(); --i >= 0;)
    {
        const auto name = properties.getName (i);
        const auto& member = properties.getValueAt (i);

        if (name.isNull() || name.toString() == juce::String::charToString (1))
            continue;

        if (member.isArray())
        {
            juce::ValueTree child (name);
            target.appendChild (child, nullptr);
            convertArray (member, child, (juce::int16) (depth + 1));
        }
        else if (member.getDynamicObject() != nullptr)
        {
            juce::ValueTree child (name);
            target.appendChild (child, nullptr);
            convertObject (member, child, (juce::int16) (depth + 1));
        }
        else
        {
            target.setProperty (name, member, nullptr);
        }
    }
    return true;
}

bool JsonToJuceReader::convertArray (const juce::var& value, juce::ValueTree& target, juce::int16 depth)
{
    if (depth > maxDepth)
        return false;

    const auto* elements = value.getArray();
    if (elements == nullptr)
        return false;

    for (int i = 0; i < elements->size(); ++i)
    {
        const auto& element = elements->getReference (i);

        if (element.isArray())
        {
            juce::ValueTree child ("array");
            target.appendChild (child, nullptr);
            convertArray (element, child, (juce::int16) (depth + 1));
        }
        else if (element.getDynamicObject() != nullptr)
        {
            juce::ValueTree child ("object");
            target.appendChild (child, nullptr);
            convertObject (element, child, (juce::int16) (depth + 1));
        }
        else
        {
            target.setProperty (juce::String (i), element.toString(), nullptr);
        }
    }
    return true;
}

void JsonToJuceReader::run()
{
    const std::unique_ptr<juce::ScopedLock> sl (lock != nullptr ? new juce::ScopedLock (*lock) : nullptr);
    convertObject (json, tree, 0);
}

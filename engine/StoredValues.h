#pragma once

#include <JuceHeader.h>

#include <cmath>
#include <limits>
#include <optional>

/** Numbers read from stored trees (host states, presets, settings). Such trees may be damaged or
    foreign: a value can be NaN, ±1e30, a word, an array or missing. The framework's own var
    conversions cast a huge or non-finite double straight to int or float, which is undefined, so
    every number that comes from a stored tree goes through these: non-numbers and non-finite
    values give the fallback, and numbers are clamped before they are narrowed. */
namespace StoredValues
{
/** The number a stored value holds: ints, doubles, bools and texts that are a number. Empty
        for anything else (void, arrays, objects, words) and for values that are not finite. */
[[nodiscard]] inline std::optional<double> toNumber (const juce::var& v)
{
    double d = 0.0;

    if (v.isInt() || v.isInt64() || v.isBool() || v.isDouble())
    {
        d = (double) v;
    }
    else if (v.isString())
    {
        const auto text = v.toString().trim();
        if (text.isEmpty() || ! text.containsOnly ("0123456789.-+eE"))
            return std::nullopt;
        d = text.getDoubleValue();
    }
    else
    {
        return std::nullopt;
    }

    if (! std::isfinite (d))
        return std::nullopt;
    return d;
}

/** A stored value as an int within minimum..maximum; the fallback when it is not a number. */
[[nodiscard]] inline int toInt (const juce::var& v, int fallback, int minimum, int maximum)
{
    const auto d = toNumber (v);
    if (! d.has_value())
        return fallback;
    return (int) juce::jlimit ((double) minimum, (double) maximum, *d);
}

/** A stored value as a float; the fallback when it is not a number or lies beyond ±limit. */
[[nodiscard]] inline float toFloat (const juce::var& v, float fallback, double limit = 1.0e30)
{
    const auto d = toNumber (v);
    if (! d.has_value() || std::abs (*d) > limit)
        return fallback;
    return (float) *d;
}

/** A stored value as a double; the fallback when it is not a number or lies beyond ±limit
        (a float range, so that narrowing it later stays defined). */
[[nodiscard]] inline double toDouble (const juce::var& v, double fallback, double limit = 1.0e30)
{
    const auto d = toNumber (v);
    if (! d.has_value() || std::abs (*d) > limit)
        return fallback;
    return *d;
}

/** A stored value as a bool: a number that is not 0, or the texts "true" and "false"; the
        fallback for anything else. */
[[nodiscard]] inline bool toBool (const juce::var& v, bool fallback)
{
    if (v.isString())
    {
        const auto text = v.toString().trim();
        if (text.equalsIgnoreCase ("true"))
            return true;
        if (text.equalsIgnoreCase ("false"))
            return false;
    }
    const auto d = toNumber (v);
    return d.has_value() ? *d != 0.0 : fallback;
}

/** A stored value as text; the fallback for a NaN (the framework's text of a NaN double
        converts it to int, which is undefined). */
[[nodiscard]] inline juce::String toText (const juce::var& v, const juce::String& fallback = {})
{
    if (v.isDouble() && std::isnan ((double) v))
        return fallback;
    return v.toString();
}

/** The property `key` of `tree` read as above (the fallback when it is missing). */
[[nodiscard]] inline int readInt (const juce::ValueTree& tree, const juce::Identifier& key, int fallback, int minimum, int maximum)
{
    return toInt (tree.getProperty (key), fallback, minimum, maximum);
}

[[nodiscard]] inline float readFloat (const juce::ValueTree& tree, const juce::Identifier& key, float fallback)
{
    return toFloat (tree.getProperty (key), fallback);
}

[[nodiscard]] inline double readDouble (const juce::ValueTree& tree, const juce::Identifier& key, double fallback)
{
    return toDouble (tree.getProperty (key), fallback);
}
} // namespace StoredValues

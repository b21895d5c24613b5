#pragma once

#include <JuceHeader.h>

#include "engine/MidiParam.h"

/** Owner of a module's parameter list and parameter groups.

    Parameters are kept in index order; the list owns them and deletes those still in it when it
    goes (a module whose parameters are its own members empties the list first, with
    `params.clear (false)`). Groups name ranges of indices and may overlap.

    Threads: the list is built and changed on the message thread (or the load thread while the
    module's load lock is held); the audio thread only walks it. */
class ObjectWithParamArray
{
public:
    /** A named range of parameter indices, first..last inclusive. */
    struct ParamGroup
    {
        int first = 0;
        int last = 0;
        juce::String name;
    };

    ObjectWithParamArray() = default;
    virtual ~ObjectWithParamArray();

    /** Number of parameters in the list. */
    [[nodiscard]] virtual int getNumParams() const;

    /** The value object of the parameter at `index`; null outside the list. */
    [[nodiscard]] virtual ParameterValueObject* getValueObject (int index) const;

    /** The parameter at `index`; while `index` is past the end, appends new parameters named
        "Parameter" + the count at that moment (range 0..1, no display name). Null for a negative
        index. Indices above `maxAutoCreatedIndex` are refused (null). Message thread. */
    MidiParam* getParam (int index);

    /** The name of the last group covering `index`, or empty. */
    [[nodiscard]] juce::String getGroupName (int index) const;

    /** Adds a group covering first..last. */
    void addGroup (int first, int last, const juce::String& name);

    /** Highest index `getParam` creates parameters up to; larger indices (from stored data or a
        menu) do not size anything. */
    static constexpr int maxAutoCreatedIndex = 4095;

    /** Named ranges of parameter indices. */
    juce::Array<ParamGroup> groups;

    /** The parameters, in index order (owned). */
    juce::OwnedArray<MidiParam> params;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ObjectWithParamArray)
};

/** The pop-up menu listing `owner`'s parameters with ids 30000 + index, ticking the ones that
    share `current`'s value object. For an effect module: only parameters with a display name,
    under a coloured section header per group. Empty for no owner or no parameters. Message thread. */
juce::PopupMenu createParamMenu (ObjectWithParamArray* owner, MidiParam* current);

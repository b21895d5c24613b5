/*
 * Holds a module's owned, index-ordered parameter list with named index groups, and builds a
 * pop-up menu of those parameters. getParam grows the list on demand up to maxAutoCreatedIndex,
 * while getValueObject only reads inside the list. createParamMenu reads each parameter through
 * getParam, adds group section headers only when the owner is an InternalPlugin, and ticks items
 * by shared value object.
 */
#include "engine/ObjectWithParamArray.h"

#include "engine/InternalPlugin.h"

ObjectWithParamArray::~ObjectWithParamArray() = default;

int ObjectWithParamArray::getNumParams() const
{
    return params.size();
}

ParameterValueObject* ObjectWithParamArray::getValueObject (int index) const
{
    if (! juce::isPositiveAndBelow (index, params.size()))
        return nullptr;

    auto* param = params.getUnchecked (index);
    return param != nullptr ? param->getValueObject() : nullptr;
}

MidiParam* ObjectWithParamArray::getParam (int index)
{
    // Checked before the list grows, so a large stored or menu index cannot append thousands of
    // parameters; the list grows to at most 4096 entries.
    if (index < 0 || index > maxAutoCreatedIndex)
        return nullptr;

    // Example: with 2 parameters and index 4, this appends Parameter2, Parameter3 and Parameter4,
    // each named from the size before it is added.
    while (index >= params.size())
    {
        auto* param = new MidiParam ("Parameter" + juce::String (params.size()), juce::NormalisableRange<float> (0.0f, 1.0f));
        param->setName ({}, HostName::setIfEmpty);
        params.add (param);
    }

    return params.getUnchecked (index);
}

juce::String ObjectWithParamArray::getGroupName (int index) const
{
    // Walks backwards so that, where groups overlap, the group added last wins.
    for (int i = groups.size(); --i >= 0;)
    {
        const auto& group = groups.getReference (i);
        if (index >= group.first && index <= group.last)
            return group.name;
    }

    return {};
}

void ObjectWithParamArray::addGroup (int first, int last, const juce::String& name)
{
    groups.add ({ first, last, name });
}

juce::PopupMenu createParamMenu (ObjectWithParamArray* owner, MidiParam* current)
{
    juce::PopupMenu menu;

    if (owner == nullptr || owner->getNumParams() == 0)
        return menu;

    const bool isEffectModule = dynamic_cast<InternalPlugin*> (owner) != nullptr;

    auto& lf = juce::LookAndFeel::getDefaultLookAndFeel();
    const auto groupBase = lf.isColourSpecified (10006) ? lf.findColour (10006) : juce::Colours::white;

    juce::String previousGroup;
    bool hadGroupedItem = false;
    int headers = 0;

    for (int i = 0; i < owner->getNumParams(); ++i)
    {
        auto* param = owner->getParam (i);
        if (param == nullptr)
            continue;

        // Compared by value object, so every parameter sharing current's value object is ticked,
        // not only current itself.
        const bool ticked = current != nullptr && current->getValueObject() != nullptr
                            && current->getValueObject() == param->getValueObject();
        const int id = 30000 + i;

        if (isEffectModule)
        {
            const auto text = param->getDisplayName();
            if (text.isEmpty())
                continue;

            const auto group = owner->getGroupName (i);

            if (group.isNotEmpty())
            {
                // previousGroup is kept across ungrouped items, so a group that resumes after them
                // gets no second header.
                if (! hadGroupedItem || group != previousGroup)
                {
                    menu.addSectionHeader (group);
                    ++headers;
                }

                hadGroupedItem = true;
                previousGroup = group;
                // Each header rotates the hue a further tenth: items under the third header use
                // 0.3.
                menu.addColouredItem (id, text, groupBase.withSaturation (0.5f).withRotatedHue ((float) headers / 10.0f), true, ticked);
            }
            else
            {
                menu.addItem (id, text, true, ticked);
            }
        }
        else
        {
            const auto text = param->getName (1024);
            if (text.isNotEmpty())
                menu.addItem (id, text, true, ticked);
        }
    }

    return menu;
}

/*
 * Three-way merge of a stored tree, starting from a copy of theirs. Properties that mine set or
 * changed relative to base are written over theirs, and properties that mine dropped are removed.
 * Then, for each child type found in base or mine, a group whose contents differ between mine and
 * base replaces theirs' group of that type. Child types that appear only in theirs are never
 * touched.
 */
#include "engine/StoredTreeMerge.h"

namespace
{
juce::Array<juce::ValueTree> childrenOfType (const juce::ValueTree& tree, const juce::Identifier& type)
{
    juce::Array<juce::ValueTree> group;
    for (const auto& child : tree)
        if (child.hasType (type))
            group.add (child);
    return group;
}

bool sameGroups (const juce::Array<juce::ValueTree>& a, const juce::Array<juce::ValueTree>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (! a.getReference (i).isEquivalentTo (b.getReference (i)))
            return false;
    return true;
}
} // namespace

juce::ValueTree mergeStoredTree (const juce::ValueTree& base, const juce::ValueTree& mine, const juce::ValueTree& theirs)
{
    juce::ValueTree result (mine.getType());
    result.copyPropertiesAndChildrenFrom (theirs, nullptr);

    for (int i = 0; i < mine.getNumProperties(); ++i)
    {
        const auto name = mine.getPropertyName (i);
        const auto* before = base.getPropertyPointer (name);
        const auto& now = mine.getProperty (name);
        // The comparison includes type, so a value that changed only in type, such as 1 becoming
        // "1", counts as this process's change.
        if (before == nullptr || ! before->equalsWithSameType (now))
            result.setProperty (name, now, nullptr);
    }
    // A property mine dropped is removed even when theirs changed it meanwhile.
    for (int i = 0; i < base.getNumProperties(); ++i)
        if (const auto name = base.getPropertyName (i); ! mine.hasProperty (name))
            result.removeProperty (name, nullptr);

    juce::Array<juce::Identifier> types;
    for (const auto& child : base)
        types.addIfNotAlreadyThere (child.getType());
    for (const auto& child : mine)
        types.addIfNotAlreadyThere (child.getType());

    for (const auto& type : types)
    {
        const auto mineGroup = childrenOfType (mine, type);
        if (sameGroups (childrenOfType (base, type), mineGroup))
            continue;

        // This process changed the group: it replaces theirs, where theirs stands.
        auto position = -1;
        // Walking backwards keeps the indices still to visit valid, and leaves position at the
        // group's first child. For example, with theirs as A, T, B, T it ends at 1, and mine's
        // children go in at 1, 2 and so on. When there is no match, position stays -1 and the
        // children are appended.
        for (int i = result.getNumChildren(); --i >= 0;)
        {
            if (result.getChild (i).hasType (type))
            {
                result.removeChild (i, nullptr);
                position = i;
            }
        }
        for (const auto& child : mineGroup)
        {
            result.addChild (child.createCopy(), position, nullptr);
            if (position >= 0)
                ++position;
        }
    }
    return result;
}

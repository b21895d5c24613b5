#pragma once

#include <JuceHeader.h>

/** The tree to store when this process's copy of a stored tree went from `base` (what it last
    read from or wrote to the file) to `mine`, while another process may have rewritten the file
    as `theirs` meanwhile: `theirs` with this process's changes applied, so neither process
    undoes what the other changed. Properties count one by one (set, changed or removed);
    children count as groups of one type, and a group this process changed replaces the group
    of `theirs` whole (in its place, or at the end when `theirs` has none). The result has the
    type of `mine`. Any thread. */
[[nodiscard]] juce::ValueTree mergeStoredTree (const juce::ValueTree& base, const juce::ValueTree& mine,
                                               const juce::ValueTree& theirs);

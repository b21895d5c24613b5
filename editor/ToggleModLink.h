#pragma once

#include <JuceHeader.h>

class AutoMod;
class MidiParam;

/** The one edit of a link from the editor: the press on a slider in link mode, the meta knobs'
    link presses and the link viewer's menus all come here. A parameter that follows another is
    linked through the one it follows; links are matched by value object.

    Without Shift, Ctrl or Alt in `modifiers`: an existing link is set back to 0.5, else a link at
    0.5 is added. With one of them: an existing link with a scalar other than 0 is removed, one at
    0 is set to 0.5, and a missing one is added at 0.5. Adding and removing go through the
    modulator's link operations, which keep the target's link count equal to its links. Nothing
    happens for a null parameter or modulator. Message thread. */
void toggleModLink (MidiParam* param, AutoMod* mod, juce::ModifierKeys modifiers);

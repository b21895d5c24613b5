#pragma once

#include "engine/AutoMod.h"

#include <JuceHeader.h>

/** What an editor does to a step sequence or a curve while audio plays, once, at random: a
    sequence gets two drawn values, a new step count and fresh shapes, and its value and playhead
    are read as the editor draws them; a curve gains or loses a point, every point moves and its
    path is rebuilt. Other kinds are left alone. Message thread. */
void editStepsOrCurveAtRandom (AutoMod& mod, juce::Random& random);

#pragma once

#include <JuceHeader.h>

/** Shows a short on-screen notice (`DisplayWindow`) with the text. On the message thread it is
    created at once; from any other thread its creation is posted to the message thread and the
    call returns immediately (it never waits for the message thread). It allocates, so the audio
    thread hands its notices to the message thread through a queue instead of calling this. */
void showMessage (const juce::String& text);

/*
 * Creates the notice window at once on the message thread, otherwise posts its creation there.
 */
#include "ui/ShowMessage.h"

#include "ui/DisplayWindow.h"

void showMessage (const juce::String& text)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        new DisplayWindow (text, 0);
        return;
    }

    juce::MessageManager::callAsync ([text] { new DisplayWindow (text, 0); });
}

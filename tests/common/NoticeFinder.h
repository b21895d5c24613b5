#pragma once

#include "ui/DisplayWindow.h"

namespace quenvar::test
{
/** The notice with this text that is on the desktop, or null. Message thread. */
inline DisplayWindow* findNotice (const juce::String& text)
{
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto* w = dynamic_cast<DisplayWindow*> (juce::Desktop::getInstance().getComponent (i)))
            if (w->getText() == text)
                return w;
    return nullptr;
}
} // namespace quenvar::test

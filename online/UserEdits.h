#pragma once

#include <JuceHeader.h>

class MySharedData;

/** What a profile editor that lost the focus sends to the web service: a "userInfo" tree with
    the edited value under "name", "headline" or "url", after the value has been kept in the
    account as "user_name", "userHeadline" or "userURL" (and the account saved). An editor that
    is none of the three gives an empty tree and changes nothing. Message thread. */
[[nodiscard]] juce::ValueTree userEditToSend (MySharedData& shared, const juce::TextEditor& edited, const juce::TextEditor& nameEditor,
                                              const juce::TextEditor& headlineEditor, const juce::TextEditor& urlEditor);

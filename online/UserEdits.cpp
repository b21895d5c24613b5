/*
 * Matches the edited editor against the three editors by identity. That picks the account key and
 * the key sent. The account is written and saved before the tree to send is built.
 */
#include "online/UserEdits.h"

#include "engine/MySharedData.h"

juce::ValueTree userEditToSend (MySharedData& shared, const juce::TextEditor& edited, const juce::TextEditor& nameEditor,
                                const juce::TextEditor& headlineEditor, const juce::TextEditor& urlEditor)
{
    juce::ValueTree info ("userInfo");
    const char* accountKey = nullptr;
    const char* sentKey = nullptr;

    if (&edited == &nameEditor)
    {
        accountKey = "user_name";
        sentKey = "name";
    }
    else if (&edited == &headlineEditor)
    {
        accountKey = "userHeadline";
        sentKey = "headline";
    }
    else if (&edited == &urlEditor)
    {
        accountKey = "userURL";
        sentKey = "url";
    }
    // With no match both keys stay null, so the account is untouched.
    if (accountKey == nullptr)
        return info;

    shared.getUserData().setProperty (accountKey, edited.getText(), nullptr);
    shared.saveUserData();
    info.setProperty (sentKey, edited.getText(), nullptr);
    return info;
}

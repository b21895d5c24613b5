#pragma once

#include <JuceHeader.h>

#include "online/SectionSelector.h"
#include "ui/ColorShiftingComponent.h"

#include <memory>
#include <vector>

class MySharedData;

/** The content of the "My Account" window: the section selector on the left ("MY ACCOUNT",
    "NEWS", "GET UPDATES") and a viewport on the right showing the selected page: the user
    profile (UserProfileLayout), the news (NewsList) or the update panel (UpdatePanel). 640 × 422.
    Message thread. */
class AccountUI : public ColorShiftingComponent,
                  public juce::ChangeListener
{
public:
    AccountUI();
    ~AccountUI() override;

    enum Page
    {
        profilePage = 0,
        newsPage = 1,
        updatesPage = 2
    };

    [[nodiscard]] SectionSelector& getSelector() noexcept { return *selector; }
    [[nodiscard]] juce::Viewport& getViewport() noexcept { return *viewport; }

    /** A page (null once it has gone). */
    [[nodiscard]] juce::Component* getPage (Page page) const noexcept;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** From the selector or the profile page: lays out and repaints. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    std::unique_ptr<SectionSelector> selector;
    /** The pages, in Page order. Two of them may also be deleted at the framework's shut-down
        (they are DeletedAtShutdown), so they are held by safe pointers and deleted here only
        while they exist. */
    std::vector<juce::Component::SafePointer<juce::Component>> pages;
    std::unique_ptr<juce::Viewport> viewport;
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccountUI)
};

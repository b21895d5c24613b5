#pragma once

#include <JuceHeader.h>

#include "online/API_Adaptor.h"
#include "online/NewsItem.h"
#include "ui/ColorShiftingComponent.h"

/** The "NEWS" page of the account window: asks the web service for the makers' news once, when
    it is made, and shows one NewsItem per entry of the reply, stacked, each 2/5 of the list's
    width high; the list grows to hold them (its viewport then scrolls). Message thread. */
class NewsList : public ColorShiftingComponent,
                 public juce::ChangeListener
{
public:
    NewsList();
    ~NewsList() override;

    /** Most entries of one reply that are shown (each one holds a picture and its download). */
    static constexpr int maxItems = 50;

    [[nodiscard]] int getNumItems() const noexcept { return items.size(); }
    [[nodiscard]] NewsItem* getItem (int index) const noexcept { return items[index]; }
    [[nodiscard]] API_Adaptor& getWebClient() noexcept { return webClient; }

    void resized() override;

    /** Rebuilds the list from the first stored news reply. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    API_Adaptor webClient;
    juce::OwnedArray<NewsItem> items;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewsList)
};

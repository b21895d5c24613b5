/*
 * Fetches the news once, when the web service address is set, and rebuilds the list from the reply
 * when the web client reports. resized() stacks the items and only ever grows the list's height.
 */
#include "online/NewsList.h"

NewsList::NewsList()
{
    webClient.addChangeListener (this);
    const auto base = API_Adaptor::getBaseAddress();
    if (base.isNotEmpty())
        webClient.sendRequest (juce::URL (base + "marketing/get_news/").withParameter ("OS", "Windows"),
                               API_Adaptor::Call::queued);
}

NewsList::~NewsList()
{
    webClient.removeChangeListener (this);
    removeAllChildren();
    items.clear();
}

void NewsList::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Stored responses are pruned once more than nine pile up; the first one from the news path
    // then replaces every shown item.
    if (webClient.getResponses().size() > 9)
        webClient.removeOldResponses();

    for (const auto& response : webClient.getResponses())
    {
        if (! response.url.toString (false).contains ("marketing/get_news"))
            continue;

        removeAllChildren();
        items.clear();
        const auto count = juce::jmin (maxItems, response.tree.getNumChildren());
        for (int i = 0; i < count; ++i)
        {
            auto* item = items.add (new NewsItem (response.tree.getChild (i)));
            addAndMakeVisible (item);
        }
        resized();
        return;
    }
}

void NewsList::resized()
{
    if (items.isEmpty())
        return;

    const auto w = getWidth();
    // Each item is 2/5 of the width high: at a width of 500 the step is 200, so item i sits at y 2
    // + 200i, 486 wide and 198 high.
    const auto step = (double) w / 2.5;
    for (int i = 0; i < items.size(); ++i)
        items[i]->setBounds (2, (int) (2.0 + i * step), w - 14, (int) (step - 2.0));

    const auto needed = items.getLast()->getBottom() + 4;
    if (getHeight() < needed)
        setSize (w, needed);
}

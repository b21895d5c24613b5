/*
 * Builds the account window from a section selector and a viewport that shows one page at a time,
 * out of three pages (profile, news, updates) held by safe pointers in Page order. The constructor
 * creates the pages and listens to the selector and the profile page. Each change from either runs
 * resized(), which puts the selected page into the viewport, sizes or centres it, and hides the
 * others. The destructor removes the listeners and detaches the viewed page without deleting it.
 * It then deletes only the pages that still exist, last first.
 */
#include "online/AccountUI.h"

#include "engine/MySharedData.h"
#include "online/NewsList.h"
#include "online/UpdatePanel.h"
#include "online/UserProfileLayout.h"
#include "ui/StyleColourIds.h"

AccountUI::AccountUI()
    : sharedData (getSharedData())
{
    selector = std::make_unique<SectionSelector>();
    addAndMakeVisible (*selector);

    auto* profile = new UserProfileLayout();
    profile->addChangeListener (this);
    // Pages must be added in Page order, because getPage() indexes the list by the enum value.
    pages.emplace_back (profile);
    pages.emplace_back (new NewsList());
    pages.emplace_back (new UpdatePanel (sharedData->getUserData()));

    viewport = std::make_unique<juce::Viewport>();
    viewport->setScrollBarsShown (true, false);
    addAndMakeVisible (*viewport);

    selector->addChangeListener (this);
    setSize (640, 422);
    if (isReadyToDraw())
        resized();
}

AccountUI::~AccountUI()
{
    selector->removeChangeListener (this);
    if (auto* profile = dynamic_cast<UserProfileLayout*> (getPage (profilePage)))
        profile->removeChangeListener (this);

    // Passing false keeps the viewport from deleting a page it does not own, before the pages are
    // deleted below.
    viewport->setViewedComponent (nullptr, false);
    selector.reset();
    viewport.reset();

    for (auto it = pages.rbegin(); it != pages.rend(); ++it)
        delete it->getComponent();
    pages.clear();
}

juce::Component* AccountUI::getPage (Page page) const noexcept
{
    // A Page past the list gives null, and the safe pointer also gives null for a page already
    // deleted.
    return (size_t) page < pages.size() ? pages[(size_t) page].getComponent() : nullptr;
}

void AccountUI::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (StyleColourIds::backgroundColourId));
}

void AccountUI::resized()
{
    if (selector == nullptr || viewport == nullptr)
        return;

    const auto w = getWidth(), h = getHeight();
    selector->setBounds (20, 50, 200, h - 70);
    viewport->setBounds (250, 40, w - 260, h - 50);

    const auto selected = selector->getSelectedIndex();
    const auto vw = viewport->getWidth(), vh = viewport->getHeight();
    for (size_t i = 0; i < pages.size(); ++i)
    {
        auto* page = pages[i].getComponent();
        if (page == nullptr)
            continue;

        if ((int) i != selected)
        {
            page->setVisible (false);
            continue;
        }

        if (viewport->getViewedComponent() != page)
            viewport->setViewedComponent (page, false);

        const auto pw = page->getWidth(), ph = page->getHeight();
        // A page with no size yet takes the whole viewport.
        if (pw == 0 || ph == 0)
        {
            page->setBounds (0, 0, vw, vh);
        }
        else
        {
            // The viewport offers no horizontal scrolling: a page wider than what the viewport
            // shows beside its vertical scroll bar takes that width, so none of it is cut off.
            const auto visibleWidth = vw - (ph > vh ? viewport->getScrollBarThickness() : 0);
            // In the 380 × 372 viewport, a 300 × 200 page sits at x 40, y 86. A wider page is
            // narrowed to the visible width and only centred vertically.
            if (pw > visibleWidth)
                page->setBounds (0, ph < vh ? (vh - ph) / 2 : 0, visibleWidth, ph);
            else
                page->setBounds (pw < vw ? (vw - pw) / 2 : 0, ph < vh ? (vh - ph) / 2 : 0, pw, ph);
        }
        page->setVisible (true);
    }
}

void AccountUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Lays out first, so a newly selected page is in the viewport before anything is repainted.
    resized();
    repaint();
    if (selector != nullptr)
        selector->repaint();
}

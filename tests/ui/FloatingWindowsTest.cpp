#include "tests/common/QuenvarTest.h"
#include "ui/RegisteredObjects.h"
#include "ui/SettingsWindow.h"

class FloatingWindowsTest : public QuenvarTest {};

TEST_F (FloatingWindowsTest, RemoveAllFromDesktopTakesDetachedWindowsOffAndKeepsTheRecord)
{
    juce::Component editor;
    editor.setSize (400, 300);
    auto first = std::make_unique<SettingsWindow>();
    auto second = std::make_unique<SettingsWindow>();
    juce::Component plain;
    for (auto* c : { (juce::Component*) first.get(), (juce::Component*) second.get(), &plain })
    {
        c->setSize (100, 100);
        editor.addAndMakeVisible (c);
    }

    const auto before = SettingsWindow::getNumDetached();
    SettingsWindow::detachToDesktop (first.get());
    SettingsWindow::detachToDesktop (first.get()); // already there: nothing happens
    SettingsWindow::detachToDesktop (&plain);
    EXPECT_TRUE (first->isOnDesktop());
    EXPECT_EQ (first->getParentComponent(), nullptr);
    EXPECT_FALSE (second->isOnDesktop());
    EXPECT_EQ (SettingsWindow::getNumDetached(), before + 2);

    SettingsWindow::removeAllFromDesktop();
    EXPECT_FALSE (first->isOnDesktop());
    EXPECT_FALSE (plain.isOnDesktop());
    EXPECT_EQ (SettingsWindow::getNumDetached(), before + 2);

    // A window leaves the record when it is deleted; a deleted plain component leaves an empty
    // entry that the next walk skips.
    first.reset();
    EXPECT_EQ (SettingsWindow::getNumDetached(), before + 1);
    SettingsWindow::removeAllFromDesktop();
}

TEST_F (FloatingWindowsTest, DeleteRegisteredObjectsDeletesOneOwnersObjectsLastFirst)
{
    struct Tracked : juce::Component
    {
        Tracked (std::vector<int>& log, int id) : deletions (log), number (id) {}
        ~Tracked() override { deletions.push_back (number); }
        std::vector<int>& deletions;
        int number;
    };

    std::vector<int> deletions;
    int ownerA = 0, ownerB = 0;
    RegisteredObjects::add (&ownerA, std::make_unique<Tracked> (deletions, 1));
    RegisteredObjects::add (&ownerB, std::make_unique<Tracked> (deletions, 2));
    RegisteredObjects::add (&ownerA, std::make_unique<Tracked> (deletions, 3));
    RegisteredObjects::add (&ownerA, nullptr);

    deleteRegisteredObjects (&ownerA);
    EXPECT_EQ (deletions, (std::vector<int> { 3, 1 }));
    EXPECT_EQ (RegisteredObjects::count (&ownerA), 0);
    EXPECT_EQ (RegisteredObjects::count (&ownerB), 1);

    deleteRegisteredObjects (&ownerB);
    EXPECT_EQ (deletions, (std::vector<int> { 3, 1, 2 }));
}

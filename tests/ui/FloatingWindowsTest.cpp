/*
 * Exercises floating UI through a QuenvarTest fixture: DisplayWindow notices, SettingsWindow
 * frames that sit in a parent or detach to the desktop, and Screen overlays that hold one
 * component over the main display. Most cases create components with new, watch them through
 * SafePointer, and drive the message loop with pumpFor and pumpUntil, because several closings
 * happen only after events are handled. Objects can be registered under an owner pointer, and
 * deleting one owner's objects must leave other owners' objects alone. Counters such as
 * Screen::getNumOpen and SettingsWindow::getNumDetached are checked after each scenario to catch
 * anything left behind, and one test drives real X pointer events through xdotool.
 */
#include "editor/Screen.h"
#include "tests/common/QuenvarTest.h"
#include "tests/engine/TestModule.h"
#include "tests/common/UiTestSupport.h"
#include "tests/common/X11WindowFinder.h"
#include "ui/DisplayWindow.h"
#include "ui/RegisteredObjects.h"
#include "ui/SettingsWindow.h"

#include <functional>

namespace
{
class FloatingWindowsTest : public QuenvarTest
{
protected:
    /** A press and release at a point of a desktop window, through its peer as the mouse does. */
    static void clickAt (juce::Component& onDesktop, juce::Point<int> localPoint)
    {
        // Events go straight to the peer, so the component under the point is found as for a real
        // click; a failed ASSERT here only returns from this helper, not from the calling test.
        auto* peer = onDesktop.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto pos = localPoint.toFloat();
        const auto now = juce::Time::currentTimeMillis();
        const auto type = juce::MouseInputSource::InputSourceType::mouse;
        peer->handleMouseEvent (type, pos, juce::ModifierKeys::leftButtonModifier,
                                juce::MouseInputSource::defaultPressure, 0.0f, now);
        // The release comes 20 ms after the press at the same spot and with no buttons held.
        peer->handleMouseEvent (type, pos, juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, 0.0f, now + 20);
    }

    /** Writes a snapshot of a component as build/test/screenshots/<name>.png. */
    static void saveScreenshot (juce::Component& component, const juce::String& name)
    {
        // Drawn over a plain grey desktop, as the user sees it.
        juce::Image image (juce::Image::RGB, component.getWidth(), component.getHeight(), true);
        {
            // The Graphics lives in its own block so that all drawing into the image is finished
            // before the image is written.
            juce::Graphics g (image);
            g.fillAll (juce::Colour (0xff8a9099));
            // The snapshot includes the children, is taken at scale 1, and is drawn at the top
            // left over the fill.
            g.drawImageAt (component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f), 0, 0);
        }
        ASSERT_TRUE (quenvar::uitest::saveImage (image, name + ".png"));
    }

    /** A plain content of a size that records its deletion. */
    struct Content : juce::Component
    {
        // A null flag, the default, means the deletion is not recorded; a given flag must outlive
        // the content.
        Content (int w, int h, bool* deletedFlag = nullptr) : deleted (deletedFlag)
        {
            setSize (w, h);
        }
        ~Content() override
        {
            if (deleted != nullptr)
                *deleted = true;
        }
        void paint (juce::Graphics& g) override
        {
            g.setColour (juce::Colours::white.withAlpha (0.8f));
            g.setFont (18.0f);
            g.drawText ("Panel content", getLocalBounds(), juce::Justification::centred);
            g.drawRect (getLocalBounds().reduced (10), 2);
        }
        // Points at a flag owned by the test, or is null.
        bool* deleted;
    };

    /** Keeps a component focused, as when the program is the one the user works in. */
    struct FocusHolder
    {
        FocusHolder()
        {
            // A 40 x 40 desktop window at the top left that wants the focus and takes it; it goes
            // with the holder, so the focus is held only for the holder's scope.
            window.setWantsKeyboardFocus (true);
            window.setBounds (0, 0, 40, 40);
            window.addToDesktop (0);
            window.setVisible (true);
            window.grabKeyboardFocus();
        }
        juce::Component window;
    };
};

juce::Rectangle<int> mainUserArea()
{
    // The part of the primary display left for windows; several cases expect windows placed
    // relative to its centre.
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
}
} // namespace

TEST_F (FloatingWindowsTest, EdgeCasesOfWindowsNoticesAndScreens)
{
    // Each case pairs a name for failure messages with a lambda that captures by reference, so it
    // can call the fixture's pump helpers.
    struct Case
    {
        const char* name;
        std::function<void()> run;
    };

    const Case cases[] = {
        { "a 10-character notice is 230 x 60, centred; after 2 s it has shrunk to half around its centre, faded and gone",
          [&] {
              // The test never deletes the notice; the SafePointer turning null is how the case
              // sees it remove itself.
              auto* notice = new DisplayWindow ("0123456789", 0);
              juce::Component::SafePointer<DisplayWindow> safe (notice);
              // withZeroOrigin compares only the size, since the position depends on the display.
              EXPECT_EQ (notice->getBounds().withZeroOrigin(), juce::Rectangle<int> (230, 60));
              const auto centre = notice->getBounds().getCentre();
              EXPECT_LE (centre.getDistanceFrom (mainUserArea().getCentre()), 1) << "centred on the screen";
              EXPECT_FALSE (notice->getWantsKeyboardFocus());
              EXPECT_TRUE (notice->isAlwaysOnTop());

              // The notice must reach the desktop within a second before its shrink is timed.
              ASSERT_TRUE (pumpUntil ([&] { return safe != nullptr && safe->isOnDesktop(); }, 1000));
              // 120 leaves a few pixels over half of 230 (115); this wait also passes if the
              // notice is already gone, so the centre and alpha checks run only while it still
              // exists.
              ASSERT_TRUE (pumpUntil ([&] { return safe == nullptr || safe->getWidth() <= 120; }, 3000));
              if (safe != nullptr)
              {
                  EXPECT_NEAR (safe->getBounds().getCentreX(), centre.x, 2);
                  EXPECT_NEAR (safe->getBounds().getCentreY(), centre.y, 2);
                  EXPECT_LE (safe->getAlpha(), 0.05f);
              }
              EXPECT_TRUE (pumpUntil ([&] { return safe == nullptr; }, 2000));
          } },

        { "a settings window at scale 1.25 around 420 x 400 is 533 x 532 with the content at (4, 28)",
          [&] {
              // The expected sizes add up as a scaled content of 525 x 500 (420 and 400 times
              // 1.25) plus 4 pixels left, right and bottom and 28 on top: 525 + 8 = 533 and 500 +
              // 32 = 532.
              auto* content = new Content (420, 400);
              auto window = std::make_unique<SettingsWindow> ("Scaled", content, 1.25f);
              EXPECT_EQ (window->getWidth(), 533);
              EXPECT_EQ (window->getHeight(), 532);
              const auto shown = window->getLocalArea (content, content->getLocalBounds());
              EXPECT_EQ (shown.getTopLeft(), juce::Point<int> (4, 28));
              EXPECT_EQ (shown.getWidth(), 525);
              // The close button sits 2 pixels in from the right edge (533 - 2 - 20 = 511), and
              // the desktop button 2 pixels left of it (511 - 2 - 20 = 489).
              EXPECT_EQ (window->getCloseButton().getBounds(), juce::Rectangle<int> (511, 2, 20, 20));
              EXPECT_EQ (window->getDesktopButton().getBounds(), juce::Rectangle<int> (489, 2, 20, 20));
          } },

        { "content that resizes itself re-centres the window at its new size",
          [&] {
              juce::Component editor;
              editor.setSize (800, 600);
              auto* content = new Content (200, 100);
              auto window = std::make_unique<SettingsWindow> ("Growing", content, 1.0f);
              editor.addAndMakeVisible (*window);
              // Resizing the content after the window is in its parent must resize and move the
              // window: 308 is 300 plus the 8 pixels of side border, and 246 = (800 - 308) / 2.
              content->setSize (300, 200);
              EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (246, 186, 308, 232));
          } },

        { "when another program takes the focus, the window moves onto the desktop in front without its desktop button",
          [&] {
              juce::Component editor;
              editor.setSize (800, 600);
              auto* window = new SettingsWindow ("Focus", new Content (200, 100), 1.0f);
              juce::Component::SafePointer<SettingsWindow> safe (window);
              editor.addAndMakeVisible (window);
              // While inside its parent the window shows its desktop button.
              EXPECT_TRUE (window->getDesktopButton().isVisible());

              // While this program's own window has the focus, the window stays.
              FocusHolder focus;
              // Gives the window's focus check time to run while this program holds the focus.
              pumpFor (300);
              EXPECT_FALSE (safe->isOnDesktop());

              // Then the host's window takes it.
              quenvar::test::X11WindowFinder x11;
              // A window of another X client takes the focus; 0 means it could not be opened.
              const auto host = x11.openFocusedWindow (600, 600, 100, 100);
              ASSERT_NE (host, 0u);
              const bool moved = pumpUntil ([&] { return safe->isOnDesktop(); }, 2000);
              // The X window is closed before the ASSERT, so a failed wait does not leave it open.
              x11.closeWindow (host);
              ASSERT_TRUE (moved);
              EXPECT_EQ (safe->getParentComponent(), nullptr);
              EXPECT_FALSE (safe->getDesktopButton().isVisible());
              EXPECT_EQ (SettingsWindow::getNumDetached(), 1);
              // Deleting the detached window drops its record, bringing the count back to 0 for
              // the loop's check.
              delete safe.getComponent();
              EXPECT_EQ (SettingsWindow::getNumDetached(), 0);
          } },

        { "a press on the title bar detaches the window; a press below it does not",
          [&] {
              // Declared first, so it outlives the editor and this program keeps the focus
              // throughout the case.
              FocusHolder focus;
              juce::Component editor;
              editor.setBounds (100, 100, 600, 400);
              // The editor goes onto the desktop so that clickAt has a peer to deliver to.
              editor.addToDesktop (0);
              editor.setVisible (true);
              auto* window = new SettingsWindow ("Press", new Content (200, 100), 1.0f);
              juce::Component::SafePointer<SettingsWindow> safe (window);
              editor.addAndMakeVisible (window);

              // Points are in the editor's coordinates: 60 pixels below the window's top lands in
              // its content, 10 pixels below lands on the 28-pixel title bar.
              clickAt (editor, window->getPosition() + juce::Point<int> (100, 60));
              EXPECT_FALSE (safe->isOnDesktop());
              clickAt (editor, window->getPosition() + juce::Point<int> (60, 10));
              EXPECT_TRUE (safe->isOnDesktop());
              // Once detached the window is no longer the editor's child, so it is deleted here
              // explicitly.
              delete safe.getComponent();
          } },

        { "the close button deletes the window, and hiding the content deletes it too",
          [&] {
              bool deleted = false;
              auto* window = new SettingsWindow ("Close", new Content (100, 100, &deleted), 1.0f);
              juce::Component::SafePointer<SettingsWindow> safe (window);
              window->getCloseButton().triggerClick();
              // The click closes the window only after events are handled, so the case pumps until
              // the SafePointer clears; the flag shows the content went with the window.
              EXPECT_TRUE (pumpUntil ([&] { return safe == nullptr; }, 1000));
              EXPECT_TRUE (deleted);

              auto* content = new Content (100, 100);
              safe = new SettingsWindow ("Hide", content, 1.0f);
              content->setVisible (false);
              // Hiding the content deletes the window at once, checked with no pumping.
              EXPECT_EQ (safe.getComponent(), nullptr);
          } },

        { "a content of 0 x 0 is shown at 300 x 450 in the middle of the main display's usable area",
          [&] {
              auto* content = new Content (0, 0);
              auto* screen = new Screen (content, {});
              juce::Component::SafePointer<Screen> safe (screen);
              EXPECT_TRUE (screen->isOnDesktop());
              // The screen fills the main display's usable area, and the content, though made 0 x
              // 0, appears at 300 x 450 centred in it.
              EXPECT_EQ (screen->getScreenBounds(), mainUserArea());
              EXPECT_EQ (content->getScreenBounds(), juce::Rectangle<int> (300, 450).withCentre (mainUserArea().getCentre()));
              delete screen;
          } },

        { "a click on the backdrop closes the screen and deletes the content; clicks inside it do not",
          [&] {
              bool deleted = false;
              auto* content = new Content (200, 200, &deleted);
              juce::Component::SafePointer<Screen> safe (new Screen (content, {}));
              // A click at the content's centre must not close the screen; the short pump lets any
              // deferred close run before the check.
              clickAt (*safe, content->getBounds().getCentre());
              pumpFor (50);
              ASSERT_NE (safe.getComponent(), nullptr);
              EXPECT_FALSE (deleted);

              // (5, 5) is a corner of the backdrop, outside the 200 x 200 content centred on the
              // display; this close also happens only after events are handled.
              clickAt (*safe, { 5, 5 });
              EXPECT_TRUE (pumpUntil ([&] { return safe == nullptr; }, 1000));
              EXPECT_TRUE (deleted);
          } },

        { "content that hides itself or is deleted closes the screen at once",
          [&] {
              bool deleted = false;
              auto* content = new Content (200, 200, &deleted);
              juce::Component::SafePointer<Screen> safe (new Screen (content, {}));
              content->setVisible (false);
              // Hiding the content closes the screen and deletes the content without any pumping.
              EXPECT_EQ (safe.getComponent(), nullptr);
              EXPECT_TRUE (deleted);

              content = new Content (200, 200);
              safe = new Screen (content, {});
              // Deleting the content directly also closes the screen at once.
              delete content;
              EXPECT_EQ (safe.getComponent(), nullptr);
          } },

        { "a settings window closed by its button closes its screen",
          [&] {
              bool deleted = false;
              auto* window = new SettingsWindow ("In a screen", new Content (200, 100, &deleted), 1.0f);
              juce::Component::SafePointer<Screen> safe (new Screen (window, {}));
              window->getCloseButton().triggerClick();
              // The button's close reaches the screen after events are handled, and the screen
              // goes along with the window's content.
              EXPECT_TRUE (pumpUntil ([&] { return safe == nullptr; }, 1000));
              EXPECT_TRUE (deleted);
          } },

        { "a press on the title bar of a window shown in a screen moves it out and closes the screen under the press",
          [&] {
              auto* window = new SettingsWindow ("In a screen", new Content (200, 100), 1.0f);
              juce::Component::SafePointer<SettingsWindow> safeWindow (window);
              juce::Component::SafePointer<Screen> safe (new Screen (window, {}));
              // The press goes to the screen's peer, since the window is shown inside the screen's
              // desktop window.
              auto* peer = safe->getPeer();
              ASSERT_NE (peer, nullptr);
              // Only the press: the screen's window, which delivers it, is gone by its release.
              const auto type = juce::MouseInputSource::InputSourceType::mouse;
              peer->handleMouseEvent (type, (window->getPosition() + juce::Point<int> (60, 10)).toFloat(),
                                      juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                                      0.0f, juce::Time::currentTimeMillis());
              // Lets the move out of the screen and the screen's closing run before the checks.
              pumpFor (50);
              EXPECT_EQ (safe.getComponent(), nullptr);
              ASSERT_NE (safeWindow.getComponent(), nullptr);
              EXPECT_TRUE (safeWindow->isOnDesktop());
              // No release was delivered, so the left button would otherwise stay set in the
              // global modifiers for later cases and tests.
              juce::ModifierKeys::currentModifiers = {};
              delete safeWindow.getComponent();
          } },

        { "content that moves out of the screen closes it without being deleted",
          [&] {
              auto* window = new SettingsWindow ("Moving out", new Content (200, 100), 1.0f);
              juce::Component::SafePointer<SettingsWindow> safeWindow (window);
              juce::Component::SafePointer<Screen> safe (new Screen (window, {}));
              // Detaching takes the window out of the screen; the screen closes but leaves the
              // window, which the case then deletes.
              SettingsWindow::detachToDesktop (window);
              EXPECT_EQ (safe.getComponent(), nullptr);
              ASSERT_NE (safeWindow.getComponent(), nullptr);
              EXPECT_TRUE (window->isOnDesktop());
              delete window;
          } },

        { "a screen without content stays off the desktop",
          [&] {
              // A null content is paired with an explicitly empty std::function.
              auto screen = std::make_unique<Screen> (nullptr, std::function<void (juce::Component*)>());
              EXPECT_EQ (screen->getName(), "Screen");
              EXPECT_FALSE (screen->isOnDesktop());
          } },
    };

    // Taken once before any case, so every case must close or delete each screen it opens and
    // leave no window detached.
    const auto screensBefore = Screen::getNumOpen();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.run();
        EXPECT_EQ (Screen::getNumOpen(), screensBefore);
        EXPECT_EQ (SettingsWindow::getNumDetached(), 0);
    }
}

TEST_F (FloatingWindowsTest, ClosingOneInstanceDeletesOnlyItsWindowsAndScreens)
{
    // Two module instances, each of which gets its own screen and detached window below.
    auto first = std::make_unique<quenvar::test::TestModule>();
    auto second = std::make_unique<quenvar::test::TestModule>();

    // Each instance: a screen opened from its editor (which then closes) and a detached window.
    juce::Component::SafePointer<juce::Component> screens[2], windows[2];
    bool contentDeleted[2] = { false, false };
    int i = 0;
    for (auto* module : { first.get(), second.get() })
    {
        // The editor is destroyed at the end of each loop pass; the screen and the detached window
        // must survive it.
        std::unique_ptr<juce::AudioProcessorEditor> editor (module->createEditor());
        editor->setSize (600, 400);
        // The module is passed as the screen's owner, so the screen is deleted when that module
        // goes; contentDeleted[i] records when its content is deleted.
        screens[i] = new Screen (new SettingsWindow ("Overlay", new Content (100, 100, &contentDeleted[i]), 1.0f), {}, module);

        auto* window = new SettingsWindow ("Detached", new Content (100, 100), 1.0f);
        editor->addAndMakeVisible (window);
        // Detaching before the editor is destroyed takes the window out of the editor, so it
        // survives the editor's deletion.
        SettingsWindow::detachToDesktop (window);
        windows[i] = window;
        ++i;
    }

    // The screens outlive the editors that opened them.
    EXPECT_NE (screens[0].getComponent(), nullptr);
    // The test expects two windows registered under the first module, matching its screen and its
    // detached window.
    EXPECT_EQ (RegisteredObjects::countWindows (first.get()), 2);

    // Destroying the first module deletes its screen, window and screen content, while the second
    // module's stay on the desktop untouched.
    first.reset();
    EXPECT_EQ (screens[0].getComponent(), nullptr);
    EXPECT_EQ (windows[0].getComponent(), nullptr);
    EXPECT_TRUE (contentDeleted[0]);
    ASSERT_NE (screens[1].getComponent(), nullptr);
    ASSERT_NE (windows[1].getComponent(), nullptr);
    EXPECT_TRUE (screens[1]->isOnDesktop());
    EXPECT_TRUE (windows[1]->isOnDesktop());
    EXPECT_FALSE (contentDeleted[1]);

    // The second module's objects go with it, and no detached window remains.
    second.reset();
    EXPECT_EQ (screens[1].getComponent(), nullptr);
    EXPECT_EQ (windows[1].getComponent(), nullptr);
    EXPECT_EQ (SettingsWindow::getNumDetached(), 0);
}

TEST_F (FloatingWindowsTest, AHundredWindowsAndScreensComeAndGo)
{
    const auto screensBefore = Screen::getNumOpen();
    // Four ints whose addresses serve as owners; only the addresses matter.
    int owners[4] = {};

    for (int n = 0; n < 100; ++n)
    {
        // Content width runs from 120 to 219 and scale from 1.0 to 1.99; n % 4 picks the owner and
        // n % 5 the ending, so every 20 passes each owner meets each ending.
        auto* window = new SettingsWindow ("Window " + juce::String (n), new Content (120 + n, 80), 1.0f + 0.01f * (float) n);
        juce::Component::SafePointer<Screen> screen (new Screen (window, {}, &owners[n % 4]));
        juce::Component::SafePointer<SettingsWindow> safeWindow (window);

        switch (n % 5)
        {
            case 0: window->getCloseButton().triggerClick(); break;  // closed by its button
            case 1: window->getContent()->setVisible (false); break; // content hides itself
            case 2: SettingsWindow::detachToDesktop (window); break; // moves out, stays with its owner
            case 3: delete screen.getComponent(); break;             // the screen goes first
            default: break;                                          // left to its owner
        }
        // A short pump lets deferred work run between passes; closing by the button takes longer,
        // so those passes wait until the window has gone.
        pumpFor (5);
        if (n % 5 == 0)
            EXPECT_TRUE (pumpUntil ([&] { return safeWindow == nullptr; }, 1000));
    }

    // Whatever each owner still holds, windows left alone or detached, is deleted here, after
    // which no screen, detached window or registration may remain.
    for (auto& owner : owners)
        deleteRegisteredObjects (&owner);

    EXPECT_EQ (Screen::getNumOpen(), screensBefore);
    EXPECT_EQ (SettingsWindow::getNumDetached(), 0);
    for (auto& owner : owners)
        EXPECT_EQ (RegisteredObjects::countWindows (&owner), 0);
}

TEST_F (FloatingWindowsTest, RemoveAllFromDesktopTakesEveryDetachedWindowOff)
{
    juce::Component editor;
    editor.setSize (400, 300);
    auto* first = new SettingsWindow ("First", new Content (100, 100), 1.0f);
    auto* second = new SettingsWindow ("Second", new Content (100, 100), 1.0f);
    juce::Component::SafePointer<juce::Component> a (first), b (second);
    editor.addAndMakeVisible (first);
    editor.addAndMakeVisible (second);

    SettingsWindow::detachToDesktop (first);
    // A second detach of a window already on the desktop leaves the count at 1.
    SettingsWindow::detachToDesktop (first); // already there: nothing happens
    EXPECT_TRUE (first->isOnDesktop());
    EXPECT_FALSE (second->isOnDesktop());
    EXPECT_EQ (SettingsWindow::getNumDetached(), 1);

    // Takes detached windows off the desktop without deleting them or dropping their records.
    SettingsWindow::removeAllFromDesktop();
    EXPECT_FALSE (first->isOnDesktop());
    EXPECT_EQ (SettingsWindow::getNumDetached(), 1) << "the record stays";

    // Deleting the windows is what clears the record; second was never detached and leaves the
    // editor when deleted.
    delete first;
    delete second;
    EXPECT_EQ (SettingsWindow::getNumDetached(), 0);
}

TEST_F (FloatingWindowsTest, DeleteRegisteredObjectsDeletesOneOwnersObjectsLastFirst)
{
    // Logs its id into a shared vector when destroyed, giving the order of deletions.
    struct Tracked : juce::Component
    {
        Tracked (std::vector<int>& log, int id) : deletions (log), number (id) {}
        ~Tracked() override { deletions.push_back (number); }
        std::vector<int>& deletions;
        int number;
    };

    std::vector<int> deletions;
    int ownerA = 0, ownerB = 0;
    // Entries for two owners are interleaved, and a null entry is added for ownerA to check that
    // it is accepted and leaves no deletion in the log.
    RegisteredObjects::add (&ownerA, std::make_unique<Tracked> (deletions, 1));
    RegisteredObjects::add (&ownerB, std::make_unique<Tracked> (deletions, 2));
    RegisteredObjects::add (&ownerA, std::make_unique<Tracked> (deletions, 3));
    RegisteredObjects::add (&ownerA, nullptr);

    // ownerA's objects are deleted in reverse order of adding, 3 before 1, and ownerB's entry
    // stays.
    deleteRegisteredObjects (&ownerA);
    EXPECT_EQ (deletions, (std::vector<int> { 3, 1 }));
    EXPECT_EQ (RegisteredObjects::count (&ownerA), 0);
    EXPECT_EQ (RegisteredObjects::count (&ownerB), 1);

    deleteRegisteredObjects (&ownerB);
    EXPECT_EQ (deletions, (std::vector<int> { 3, 1, 2 }));
}

namespace
{
using quenvar::uitest::xdotool;

/** A settings window's content with a combo box and a button that opens a menu. */
struct ChooserPanel : juce::Component
{
    ChooserPanel()
    {
        // The items get ids 1 and 2, so id 1 selects ALSA without firing the change callback.
        box.addItemList ({ "ALSA", "JACK" }, 1);
        box.setSelectedId (1, juce::dontSendNotification);
        box.setBounds (20, 20, 200, 26);
        addAndMakeVisible (box);
        // The menu is shown asynchronously and its item callbacks write chosen through this, so
        // the panel must outlive an open menu.
        button.onClick = [this] {
            juce::PopupMenu menu;
            menu.addItem ("Learn", [this] { chosen = "Learn"; });
            menu.addItem ("Forget", [this] { chosen = "Forget"; });
            menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&button));
        };
        button.setBounds (20, 60, 200, 26);
        addAndMakeVisible (button);
        setSize (300, 120);
    }
    juce::ComboBox box;
    juce::TextButton button { "Menu" };
    juce::String chosen;
};
} // namespace

TEST_F (FloatingWindowsTest, PopUpsChosenWithTheMouseNeitherMoveNorCloseTheWindow)
{
    // The whole test depends on real pointer events, so it is skipped rather than failed without
    // the tool.
    if (! quenvar::uitest::hasXdotool())
        GTEST_SKIP() << "xdotool is missing (scripts/deps.sh installs it)";

    auto* panel = new ChooserPanel();
    auto* window = new SettingsWindow ("Audio & Midi", panel, 1.25f);
    juce::Component::SafePointer<SettingsWindow> safeWindow (window);
    juce::Component::SafePointer<Screen> screen (new Screen (window, {}));
    // Waits with the default timeout until the screen has a peer and is showing, so the screen
    // positions used below are real.
    ASSERT_TRUE (pumpUntil ([&] { return screen != nullptr && screen->getPeer() != nullptr && screen->isShowing(); }));

    // Real pointer events from the X server: a press on a pop-up gives that pop-up's window the
    // keyboard focus, and the pop-up goes when the choice is made.
    const auto pointTo = [] (juce::Point<int> p) {
        // --sync makes xdotool wait until the pointer has moved; the helper's result says whether
        // the command succeeded.
        return xdotool ({ "mousemove", "--sync", juce::String (p.x), juce::String (p.y) });
    };
    struct Case
    {
        juce::Component* opener;
        const char* choice;
        std::function<bool()> chosen;
    };
    // The cases alternate the combo box and the button's menu and bring the combo box back to
    // ALSA, so each choice changes the panel's state and its check can pass only if the choice was
    // made.
    const Case cases[] = {
        { &panel->box, "JACK", [panel] { return panel->box.getText() == "JACK"; } },
        { &panel->button, "Forget", [panel] { return panel->chosen == "Forget"; } },
        { &panel->box, "ALSA", [panel] { return panel->box.getText() == "ALSA"; } },
        { &panel->button, "Learn", [panel] { return panel->chosen == "Learn"; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.choice);
        // If an earlier round lost the window or its screen, the remaining rounds are not run.
        ASSERT_TRUE (safeWindow != nullptr && screen != nullptr) << "the window or its screen went";
        ASSERT_TRUE (pointTo (c.opener->getScreenBounds().getCentre()) && xdotool ({ "click", "1" }));
        ASSERT_TRUE (pumpUntil ([&] { return quenvar::uitest::findMenuRow (c.choice) != nullptr; })) << "no pop-up";
        // When the pop-up was first seen; the wait below measures its opening delay from here.
        const auto shownAt = juce::Time::getMillisecondCounter();

        ASSERT_TRUE (pointTo (quenvar::uitest::findMenuRow (c.choice)->getScreenBounds().getCentre()));
        // The pop-up takes a choice once the row under the pointer is highlighted, and not in its
        // first quarter second.
        ASSERT_TRUE (pumpUntil ([&] {
            // The highlight is read through the row's accessibility focus, and 300 ms leaves a
            // margin over the quarter second.
            auto* row = quenvar::uitest::findMenuRow (c.choice);
            return row != nullptr && row->getAccessibilityHandler() != nullptr && row->getAccessibilityHandler()->hasFocus (false)
                   && juce::Time::getMillisecondCounter() > shownAt + 300;
        })) << "the row was not highlighted";
        ASSERT_TRUE (xdotool ({ "click", "1" }));
        // Passes only when no menu window is left and the panel shows the choice.
        ASSERT_TRUE (pumpUntil ([&] { return quenvar::uitest::menuWindows().empty() && c.chosen(); })) << "the choice was not made";

        // Several rounds of the window's focus check after the pop-up went.
        pumpFor (500);
        ASSERT_NE (safeWindow.getComponent(), nullptr);
        EXPECT_FALSE (safeWindow->isOnDesktop()) << "the window moved onto the desktop";
        EXPECT_NE (screen.getComponent(), nullptr) << "the screen closed";
        EXPECT_EQ (SettingsWindow::getNumDetached(), 0);
    }
    // Deleting a null pointer does nothing, so the second delete is harmless if deleting the
    // screen took the window with it.
    delete screen.getComponent();
    delete safeWindow.getComponent();
}

TEST_F (FloatingWindowsTest, Screenshots)
{
    // Held for the whole test, so this program keeps the focus while the windows are drawn.
    FocusHolder focus;

    {
        // A notice on the stack, drawn and then destroyed at the end of its block.
        DisplayWindow notice ("Preset Saved", 0);
        saveScreenshot (notice, "notice");
    }

    {
        auto* window = new SettingsWindow ("Audio and MIDI", new Content (420, 300), 1.25f);
        // The snapshot is of the whole screen, so it shows the window over the backdrop.
        juce::Component::SafePointer<Screen> screen (new Screen (window, {}));
        saveScreenshot (*screen, "settings-window-in-screen");
        delete screen.getComponent();
    }

    {
        juce::Component editor;
        editor.setSize (800, 600);
        auto* window = new SettingsWindow ("Detached panel", new Content (300, 200), 1.0f);
        editor.addAndMakeVisible (window);
        SettingsWindow::detachToDesktop (window);
        // A short pump lets the detached window settle on the desktop before its snapshot.
        pumpFor (50);
        saveScreenshot (*window, "settings-window-detached");
        // The detached window is no longer the editor's child, so it is deleted directly.
        delete window;
    }
}

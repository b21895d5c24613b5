#pragma once

#include <JuceHeader.h>

#include "engine/AutoMod.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/FrameBudget.h"
#include "ui/PixelScaledImage.h"
#include "ui/SyncRepaintComponent.h"

#include <memory>

class InternalPlugin;
class MetaModPanel;
class MidiModPanel;
class MySharedData;
class StyleSheet;

/** The modulation row along the foot of an effect's editor: the meta knobs on the left, the MIDI
    panel on the right (hidden: the engine makes no MIDI modulators), and between them a scrolling
    strip of one container per modulator of the effect, then a "+" that adds one and scrolls the
    strip by the least that shows the new container whole.

    A container is open (wide, its modulator's editor shown) while its modulator is the selected
    one or it is pinned. The selection and link mode are shared by every editor of the process
    (MySharedData). The row follows the effect's list broadcasts and the shared data's changes,
    and a 100 ms timer repairs whatever lags behind; that timer never waits for a list lock.
    Message thread. */
class ModRow : public ColorShiftingComponent,
               public juce::ChangeListener,
               private juce::Timer
{
public:
    /** One modulator in the row: its buttons (enable, pin, link, show links, clear) and, while
        open, its editor. It has a style sheet of its own seeded with the modulator's colour, so
        the editor and buttons wear the modulator's colour. It hears every press of the process
        (a global mouse listener): in link mode, while its modulator is the selected one, a press
        on a slider of the row's own effect links the slider. */
    class ModContainer : public SyncRepaintComponent,
                         public juce::ChangeListener
    {
    public:
        /** A container for a modulator (kept alive while the container shows it). */
        explicit ModContainer (AutoMod::Ptr mod);
        ~ModContainer() override;

        /** Shows another modulator (or none): listens to it, replaces the editor, sets the
            buttons, lays out. */
        void setMod (AutoMod::Ptr newMod);

        /** The modulator shown. */
        [[nodiscard]] AutoMod* getMod() const noexcept { return mod.get(); }

        /** Re-seeds the container's style sheet with a colour and re-tints the button images;
            nothing when it shows the same modulator in the same colour as at the last call (the
            row asks again on every change broadcast of the effect). */
        void setModColour (juce::Colour colour);

        /** Shows and hides the buttons as the mouse and the modulator's state ask. */
        void updateButtons();

        /** True while the pin button is on. */
        [[nodiscard]] bool isPinned() const;

        /** True while the modulator is selected or the container is pinned. */
        [[nodiscard]] bool isOpen() const;

        /** The row among the container's parents, or null. */
        [[nodiscard]] ModRow* getModRow() const;

        /** The modulator's editor, or null. */
        [[nodiscard]] juce::Component* getEditor() const noexcept { return editor.get(); }

        [[nodiscard]] juce::DrawableButton& getEnableButton() noexcept { return enableButton; }
        [[nodiscard]] juce::DrawableButton& getClearButton() noexcept { return clearButton; }
        [[nodiscard]] juce::DrawableButton& getLinkButton() noexcept { return linkButton; }
        [[nodiscard]] juce::DrawableButton& getShowLinksButton() noexcept { return showLinksButton; }
        [[nodiscard]] juce::DrawableButton& getPinButton() noexcept { return pinButton; }

        void paint (juce::Graphics&) override;
        /** Repaints the output trace's area while the trace shows; nothing otherwise. */
        void frameDue() override;
        void resized() override;
        void mouseMove (const juce::MouseEvent&) override;
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void focusLost (FocusChangeType) override;
        void changeListenerCallback (juce::ChangeBroadcaster*) override;

    private:
        struct PressListener;

        void handlePress (const juce::MouseEvent& e);
        void tintButtons (juce::Colour colour, float onWidthExtra);
        void clear();
        void showLinks();
        [[nodiscard]] bool isSelected() const;
        [[nodiscard]] bool isActive() const;
        /** True while the container is big enough and closed over a running modulator, so that
            its paint draws the modulator's recent output. */
        [[nodiscard]] bool showsTrace() const;

        AutoMod::Ptr mod;
        juce::DrawableButton enableButton { "IO", juce::DrawableButton::ImageFitted };
        juce::DrawableButton clearButton { "clearButton", juce::DrawableButton::ImageFitted };
        juce::DrawableButton linkButton { "link", juce::DrawableButton::ImageFitted };
        juce::DrawableButton showLinksButton { "showLinks", juce::DrawableButton::ImageFitted };
        juce::DrawableButton pinButton { "pin", juce::DrawableButton::ImageFitted };
        std::shared_ptr<MySharedData> shared;
        std::unique_ptr<StyleSheet> style;
        std::unique_ptr<juce::Component> editor;
        std::unique_ptr<PressListener> pressListener;
        bool mouseInside = false; ///< the mouse is over the container or one of its children
        /** The colour and modulator the style sheet and button images were last made for (the
            modulator only compared, never followed). */
        juce::Colour appliedColour;
        const AutoMod* colouredMod = nullptr;
        juce::Component* colouredEditor = nullptr;
        /** The container's fill as last drawn, and its colour. */
        PixelScaledImage fill;
        juce::Colour fillColour;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModContainer)
    };

    /** The row of an effect (held weakly). */
    explicit ModRow (InternalPlugin* effect);
    ~ModRow() override;

    /** Brings the containers, the meta knobs and the MIDI panel in line with the effect's lists,
        then lays out. Waits for the lists' locks only to copy references. */
    void rebuild();

    /** Shows every container and the "+", re-tints the last added container, re-colours the
        containers and lays out; nothing until the row is ready to draw. */
    void refresh();

    /** The effect whose modulators the row shows, or null once it has gone. */
    [[nodiscard]] InternalPlugin* getEffect() const noexcept { return effect.get(); }

    [[nodiscard]] int getNumContainers() const noexcept { return containers.size(); }
    [[nodiscard]] ModContainer* getContainer (int index) const noexcept { return containers[index]; }
    [[nodiscard]] MetaModPanel& getMetaPanel() const noexcept { return *metaPanel; }
    [[nodiscard]] MidiModPanel& getMidiPanel() const noexcept { return *midiPanel; }
    [[nodiscard]] juce::TextButton& getAddButton() noexcept { return addButton; }
    [[nodiscard]] juce::Viewport& getViewport() noexcept { return viewport; }

    void resized() override;
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    /** Counted references to the effect's modulators and meta knobs; `complete` is false when a
        try-lock found a list busy. */
    struct ListCopy
    {
        juce::ReferenceCountedArray<AutoMod> mods, metaMods;
        bool complete = true;
    };

    enum class LockWait
    {
        wait,
        tryOnly
    };

    [[nodiscard]] ListCopy copyLists (LockWait wait) const;
    void rebuildFrom (const ListCopy& lists);
    [[nodiscard]] bool needsRebuild (const ListCopy& lists) const;
    void timerCallback() override;
    /** A vertical blank of the row's window: a rebuild asked for by change broadcasts runs in
        the next frame the budget admits, once however many broadcasts came. */
    void blankArrived (double nowSeconds);
    /** The row and every parent are visible (without asking the display server whether the
        window is minimised). */
    [[nodiscard]] bool isShownInWindow() const noexcept;
    /** Scrolls the strip by the least that shows the area of the inner component whole (its
        left part when it is wider than the view). */
    void scrollToShow (juce::Rectangle<int> area);

    std::shared_ptr<MySharedData> shared;
    juce::TextButton addButton { "+" };
    int lastAddedIndex = -1;
    /** The modulator "+" added, until the layout has scrolled its container into view (only
        compared, never followed): its container comes with a later rebuild. */
    const AutoMod* modToReveal = nullptr;
    juce::CriticalSection containersLock;
    juce::OwnedArray<ModContainer> containers;
    juce::Viewport viewport;
    juce::Component inner;
    std::unique_ptr<MetaModPanel> metaPanel;
    std::unique_ptr<MidiModPanel> midiPanel;
    juce::WeakReference<InternalPlugin> effect;
    /** A change broadcast asked for a rebuild that no frame has made yet. */
    bool rebuildPending = false;
    /** The row's background as last drawn, and its colour. */
    PixelScaledImage background;
    juce::Colour backgroundColour;
    FrameBudget::Client frameBudget;
    juce::VBlankAttachment vblank { this, [this] { blankArrived (FrameBudget::now()); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModRow)
};

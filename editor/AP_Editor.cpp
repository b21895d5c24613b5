#include "editor/AP_Editor.h"

#include "engine/InternalPlugin.h"
#include "engine/MySharedData.h"
#include "presets/LibraryManager.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"
#include "ui/X11KeyRepeat.h"

namespace
{
/** Below this scale a "miniview" panel shows alone; a panel without it snaps back to scale 1. */
constexpr float fullViewScale = 0.985f;

StyleSheet* defaultStyle()
{
    return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

/** The usable area (without task bars) of the display whose usable area is highest. */
juce::Rectangle<int> highestUsableArea()
{
    juce::Rectangle<int> area;
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        if (display.userArea.getHeight() > area.getHeight())
            area = display.userArea;
    return area;
}
} // namespace

AP_Editor::AP_Editor (juce::Component* panelToOwn, InternalPlugin* module)
    : juce::AudioProcessorEditor (module),
      layout (panelToOwn, module),
      processor (module),
      sharedData (getSharedData())
{
    // 1. The layout is the only visible child (besides the corner resizer, below).
    addAndMakeVisible (layout);
    if (auto* library = sharedData->getLibraryManager())
        library->getWebClient().addChangeListener (this);
    startTimer (500);

    // 2. Keys reach the editor while it or anything inside it has the focus.
    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    // 3. The master's editor takes the stored colour scheme.
    if (processor != nullptr && processor->isMasterProcessor())
    {
        juce::String seedText;
        {
            const juce::ScopedLock sl (sharedData->getSettingsLock());
            const auto node = sharedData->getSettings (processor->getName());
            if (node.isValid())
                seedText = node.getProperty ("UISeedColor", findColour (StyleColourIds::seedColourId).toString()).toString();
        }
        if (seedText.isNotEmpty())
            if (auto* style = defaultStyle())
            {
                style->setSeedColour (juce::Colour::fromString (seedText));
                getTopLevelComponent()->sendLookAndFeelChange();
            }
    }

    // 4. The layout is at least 300 × 200 (it makes sure of that itself).
    const auto w = layout.getWidth(), h = layout.getHeight();

    // 5, 6. Resize limits at the layout's aspect ratio: a "miniview" panel may shrink to a quarter.
    if (auto* panel = layout.getPanel())
        panelHasMiniview = (bool) panel->getProperties().getWithDefault ("miniview", false);
    const auto minimumW = panelHasMiniview ? w / 4 : w;
    const auto minimumH = panelHasMiniview ? h / 4 : h;
    setResizeLimits (minimumW, minimumH, (int) (w * 2.5), (int) (h * 2.5));
    setResizable (true, true);
    const auto aspect = (double) w / (double) h;
    getConstrainer()->setFixedAspectRatio (aspect);

    // 7. The stored width (none: the layout's own, scale 1), inside the limits and the screen.
    int width = w;
    if (processor != nullptr)
    {
        const juce::ScopedLock sl (sharedData->getSettingsLock());
        const auto node = sharedData->getSettings (processor->getName());
        if (node.isValid())
            width = (int) node.getProperty ("width", w);
    }
    // A width that is not above 0 (or a file edited by hand) opens at the layout's own.
    if (width <= 0)
        width = w;
    width = juce::jlimit (minimumW, (int) (w * 2.5), width);
    setSize (width, (int) (width / aspect));
    // Too tall or too wide for the screen: 95 % of whichever of its sides limits it.
    if (const auto usable = highestUsableArea(); ! usable.isEmpty() && (getHeight() > usable.getHeight() || getWidth() > usable.getWidth()))
    {
        const auto height = 0.95 * juce::jmin ((double) usable.getHeight(), (double) usable.getWidth() / aspect);
        setSize ((int) (aspect * height), (int) height);
    }
    resized();

    // 8, 9.
    if (processor != nullptr)
        processor->startUsageSession();
    addMouseListener (this, true);
}

AP_Editor::~AP_Editor()
{
    removeMouseListener (this);
    if (auto* p = livePress.get())
    {
        p->setNormalisedValue (0.0f, Notify::yes, 0.0);
        p->endGesture();
    }
    frameBudget->setWindowArea (this, 0.0);
    writeSettings();
    if (auto* library = sharedData->getLibraryManager())
        library->getWebClient().removeChangeListener (this);
    stopTimer();
    sharedData.reset();
}

void AP_Editor::writeSettings()
{
    if (processor == nullptr)
        return;
    const auto seed = juce::LookAndFeel::getDefaultLookAndFeel().findColour (StyleColourIds::seedColourId);

    const juce::ScopedLock sl (sharedData->getSettingsLock());
    auto node = sharedData->getSettings (processor->getName());
    if (! node.isValid())
        return;
    node.setProperty ("UISeedColor", seed.toString(), nullptr);
    // The style sheet has no contrast or saturation figures of its own: both stay 0.
    node.setProperty ("contrast", 0.0f, nullptr);
    node.setProperty ("sat", 0.0f, nullptr);
    node.setProperty ("width", getWidth(), nullptr);
    node.setProperty ("height", getHeight(), nullptr);
}

//==================================================================================================
// Size

float AP_Editor::getScale() const noexcept
{
    return layout.getWidth() > 0 ? (float) getWidth() / (float) layout.getWidth() : 1.0f;
}

void AP_Editor::resized()
{
    // The window's area sets the share of the thread its animation may take.
    const auto density = (double) juce::Component::getApproximateScaleFactorForComponent (this);
    frameBudget->setWindowArea (this, (double) getWidth() * (double) getHeight() * density * density);

    if (layout.getWidth() <= 0 || layout.getHeight() <= 0)
        return;

    if (auto* c = getConstrainer())
        c->setFixedAspectRatio ((double) layout.getWidth() / (double) layout.getHeight());
    const auto scale = getScale();

    if (scale >= fullViewScale)
    {
        layout.miniview = false;
        layout.setTransform (juce::AffineTransform::scale (scale));
        layout.resized();
        const auto height = (int) ((float) (layout.getY() + layout.getHeight()) * scale + 4.0f);
        if (getHeight() != height)
            setSize (getWidth(), height);
    }
    else if (panelHasMiniview)
    {
        layout.miniview = true;
        layout.setTransform ({});
        layout.resized();
    }
    else
    {
        layout.setTransform ({});
        layout.resized();
        setSize (layout.getWidth(), layout.getHeight());
    }
    layout.glowDirty = true;
}

void AP_Editor::childBoundsChanged (juce::Component* child)
{
    if (child == &layout)
        resized();
}

//==================================================================================================
// Painting

void AP_Editor::paint (juce::Graphics&)
{
    if (! sharedData->editorPainted.load())
        sharedData->editorPainted.exchange (true);
}

void AP_Editor::parentHierarchyChanged()
{
    sharedData->editorPainted.exchange (false);

    // On screen (the display is connected by now): a learned key acts once per press however the
    // display's key repeats arrive.
    if (getPeer() != nullptr)
        X11KeyRepeat::makeDetectable();
}

//==================================================================================================
// Live mode

void AP_Editor::mouseDown (const juce::MouseEvent&)
{
    // A press on the editor itself arrives twice (as the component and as its own listener): one
    // press, one gesture.
    if (processor == nullptr || livePress.get() != nullptr || processor->getLiveParam().getPlainValue() != 1.0f)
        return;

    auto& power = processor->getListedEnableParam();
    livePress = &power;
    power.beginGesture();
    power.setNormalisedValue (1.0f, Notify::yes, 0.0);
}

void AP_Editor::mouseUp (const juce::MouseEvent&)
{
    auto* power = livePress.get();
    livePress = nullptr;
    if (power == nullptr)
        return;

    power->setNormalisedValue (0.0f, Notify::yes, 0.0);
    power->endGesture();
}

//==================================================================================================
// Keys

bool AP_Editor::focusIsInsideLayout() const
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return focused != nullptr && (focused == &layout || layout.isParentOf (focused));
}

bool AP_Editor::offerKeyPress (const juce::KeyPress& key)
{
    if (processor == nullptr)
        return false;

    // A key held down repeats its press: a learned key acts once per press.
    for (const auto& down : keysDown)
        if (down.getKeyCode() == key.getKeyCode())
            return true;

    bool taken = false, applied = false;
    auto offer = [&] (MidiParam& param) {
        const auto learning = param.isWaitingForKey();
        if (param.handleKeyPress (key, MidiParam::KeyAction::pressed))
        {
            taken = true;
            applied = applied || ! learning;
        }
    };
    for (auto* param : processor->params)
        if (param != nullptr)
            offer (*param);

    if (applied)
        keysDown.add (key);
    return taken;
}

void AP_Editor::releaseKeysNoLongerDown()
{
    for (int i = keysDown.size(); --i >= 0;)
    {
        const auto key = keysDown[i];
        if (juce::KeyPress::isKeyCurrentlyDown (key.getKeyCode()))
            continue;

        keysDown.remove (i);
        if (processor != nullptr)
            for (auto* param : processor->params)
                if (param != nullptr && param->getMappedKey().getKeyCode() == key.getKeyCode())
                    param->handleKeyPress (key, MidiParam::KeyAction::released);
    }
}

bool AP_Editor::keyPressed (const juce::KeyPress& key)
{
    if (dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr)
        return false;

    if (offerKeyPress (key))
        return true;

    // A key that comes up from the layout has been offered to it already.
    if (! focusIsInsideLayout() && layout.keyPressed (key))
        return true;

    // Plain character keys stay with the editor; the rest go back to the host.
    return key.getTextDescription().length() == 1;
}

bool AP_Editor::keyStateChanged (bool isKeyDown)
{
    if (dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr)
        return false;

    releaseKeysNoLongerDown();
    return ! focusIsInsideLayout() && layout.keyStateChanged (isKeyDown);
}

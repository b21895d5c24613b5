#pragma once

#include <JuceHeader.h>

#include "presets/SearchLayout.h"
#include "ui/ColorShiftingComponent.h"

#include <memory>

class InternalPlugin;
class MySharedData;

/** The strip at the foot of the preset browser: the focused preset's or pack's name, pack and
    author, and a "Load" button for presets. Message thread. */
class PropertiesBox : public ColorShiftingComponent,
                      public juce::Button::Listener
{
public:
    PropertiesBox();
    ~PropertiesBox() override;

    /** Shows an item; "Load" is offered for presets. */
    void setItem (juce::ValueTree newItem);

    /** The line the box shows for an item: its title, then "     Pack: " and its pack, then
        "     By: " and its author, each when known. */
    [[nodiscard]] static juce::String describe (const juce::ValueTree& item);

    /** The name "Load" loads: "preset_name", else "presetName", else "name". */
    [[nodiscard]] static juce::String presetNameOf (const juce::ValueTree& item);

    void buttonClicked (juce::Button* button) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    [[nodiscard]] juce::Button& getLoadButton() noexcept { return loadButton; }
    [[nodiscard]] juce::ValueTree getItem() const { return item; }

    juce::ValueTree item;
    juce::TextButton loadButton { "Load" };
    InternalPlugin* owner = nullptr;

private:
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PropertiesBox)
};

/** The preset browser: the search layout above a properties box, the content of the floating
    window the editor's browse button opens. Loading a preset hides it, which makes its window
    delete it. Message thread. */
class PresetBrowserLayout : public ColorShiftingComponent
{
public:
    explicit PresetBrowserLayout (InternalPlugin* owner);
    ~PresetBrowserLayout() override;

    /** Shows an item in the properties box, or hides the box for an invalid tree. */
    void showProperties (juce::ValueTree item);

    /** Hides the browser once the current event has been handled (its window then deletes it). */
    void close();

    void mouseDown (const juce::MouseEvent& e) override;
    void resized() override;

    [[nodiscard]] SearchLayout& getSearchLayout() noexcept { return searchLayout; }
    [[nodiscard]] PropertiesBox& getPropertiesBox() noexcept { return propertiesBox; }

private:
    SearchLayout searchLayout;
    PropertiesBox propertiesBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowserLayout)
};

#pragma once

#include <JuceHeader.h>

#include <memory>

class AP_Layout;
class InternalPlugin;
class MySharedData;

/** The editor window of an effect module: it holds the layout around the module's panel and
    opens the module's usage session. Message thread. */
class AP_Editor : public juce::AudioProcessorEditor
{
public:
    /** Takes ownership of the panel (may be null) and keeps the module. */
    AP_Editor (juce::Component* panelToOwn, InternalPlugin* processor);
    ~AP_Editor() override;

    /** Fills the background and marks the module's editor as painted, which lets widgets draw
        (ColorShiftingComponent::isReadyToDraw). */
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Taken off or moved in the component hierarchy: widgets stop drawing until the next paint. */
    void parentHierarchyChanged() override;

    /** The module's panel (null when the module gave none). */
    [[nodiscard]] juce::Component* getPanel() const noexcept;

    /** The layout around the panel. */
    [[nodiscard]] AP_Layout& getLayout() const noexcept { return *layout; }

private:
    std::unique_ptr<AP_Layout> layout;
    InternalPlugin* module;
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Editor)
};

// The program's audio and MIDI screen as a component: the selector on the shared device manager,
// in the editor's colours.
#include "tests/common/QuenvarTest.h"

#include "editor/AudioSettingsLayout.h"
#include "editor/MV_AudioDevSelector.h"
#include "engine/MySharedData.h"

namespace
{
class AudioSettingsLayoutTest : public QuenvarTest
{
};
} // namespace

TEST_F (AudioSettingsLayoutTest, TheSelectorWorksOnTheSharedManagerWithClearLabelsAndGreenThumbs)
{
    auto shared = getSharedData();
    AudioSettingsLayout layout;
    EXPECT_EQ (layout.getWidth(), 400);
    EXPECT_EQ (layout.getHeight(), 500);
    EXPECT_FALSE (layout.isOpaque());

    auto& selector = layout.getSelector();
    EXPECT_EQ (&selector.deviceManager, shared->getAudioDeviceManager());
    EXPECT_EQ (selector.getPosition(), juce::Point<int> (10, 10));
    EXPECT_EQ (selector.getWidth(), 380);

    // Every child and grandchild of the selector, also after the selector rebuilt its settings for
    // the manager's change messages: the selector's transparent label background and a green thumb.
    pumpFor (300);
    int checked = 0;
    for (auto* child : selector.getChildren())
    {
        EXPECT_EQ (child->findColour (juce::Label::backgroundColourId), juce::Colours::transparentBlack);
        EXPECT_EQ (child->findColour (juce::Slider::thumbColourId), juce::Colours::green);
        for (auto* grandchild : child->getChildren())
        {
            EXPECT_EQ (grandchild->findColour (juce::Label::backgroundColourId), juce::Colours::transparentBlack);
            EXPECT_EQ (grandchild->findColour (juce::Slider::thumbColourId), juce::Colours::green);
            ++checked;
        }
        ++checked;
    }
    EXPECT_GT (checked, 3);
}

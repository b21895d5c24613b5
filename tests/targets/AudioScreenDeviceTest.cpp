// The "Audio & Midi" screen on the shared device manager when devices are missing or go away: no
// device at start, a JACK server that ends while the screen is open, and one that comes back.
#include "editor/AudioSettingsLayout.h"
#include "editor/MV_AudioDevSelector.h"
#include "engine/MySharedData.h"
#include "tests/common/JackTestServer.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/ToleratedAssertion.h"
#include "tests/common/UiTestSupport.h"

namespace
{
template <typename Type>
void collect (juce::Component& root, juce::Array<Type*>& found)
{
    for (auto* child : root.getChildren())
    {
        if (auto* typed = dynamic_cast<Type*> (child))
            found.add (typed);
        collect (*child, found);
    }
}

/** The box that a label with the given text is attached to, anywhere under the root. */
juce::ComboBox* boxLabelled (juce::Component& root, const juce::String& labelText)
{
    juce::Array<juce::Label*> labels;
    collect (root, labels);
    for (auto* label : labels)
        if (label->getText() == labelText)
            return dynamic_cast<juce::ComboBox*> (label->getAttachedComponent());
    return nullptr;
}

/** True when the component and each of its parents up to the root are visible. */
bool shownUnder (const juce::Component& root, const juce::Component* c)
{
    for (; c != nullptr && c != &root; c = c->getParentComponent())
        if (! c->isVisible())
            return false;
    return c == &root;
}

/** Every text the screen shows in its labels and boxes. */
juce::StringArray textsOf (juce::Component& root)
{
    juce::StringArray texts;
    juce::Array<juce::Label*> labels;
    collect (root, labels);
    for (auto* label : labels)
        if (shownUnder (root, label))
            texts.add (label->getText());
    juce::Array<juce::ComboBox*> boxes;
    collect (root, boxes);
    for (auto* box : boxes)
        if (shownUnder (root, box))
            texts.add (box->getText());
    return texts;
}

bool mentionsNoDevice (juce::Component& root)
{
    for (const auto& text : textsOf (root))
        if (text.containsIgnoreCase ("no audio device"))
            return true;
    return false;
}

class AudioScreenDeviceTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";
        ::setenv ("JACK_NO_START_SERVER", "1", 1);
    }

    void TearDown() override
    {
        ::unsetenv ("JACK_DEFAULT_SERVER");
        QuenvarTest::TearDown();
    }

    void chooseType (AudioSettingsLayout& layout, const juce::String& type)
    {
        auto* typeBox = boxLabelled (layout, "Audio device type:");
        ASSERT_NE (typeBox, nullptr);
        for (int i = 0; i < typeBox->getNumItems(); ++i)
            if (typeBox->getItemText (i) == type)
                typeBox->setSelectedItemIndex (i, juce::sendNotificationSync);
        pumpFor (50);
    }
};
} // namespace

TEST_F (AudioScreenDeviceTest, WithoutAnyDeviceTheScreenShowsATypeItsListsAndSaysSo)
{
    // A server name nobody runs: JACK has no device.
    ::setenv ("JACK_DEFAULT_SERVER", ("quenvar-absent-" + juce::String::toHexString (juce::Random().nextInt())).toRawUTF8(), 1);
    auto shared = getSharedData();
    shared->initAudioDevice (2, 2);
    auto* manager = shared->getAudioDeviceManager();
    if (manager->getCurrentAudioDevice() != nullptr)
        GTEST_SKIP() << "this machine has an audio device (" << manager->getCurrentAudioDevice()->getName() << ")";

    AudioSettingsLayout layout;
    pumpFor (100);
    EXPECT_NE (manager->getCurrentAudioDeviceType(), "");
    auto* typeBox = boxLabelled (layout, "Audio device type:");
    ASSERT_NE (typeBox, nullptr);
    EXPECT_EQ (typeBox->getText(), manager->getCurrentAudioDeviceType());
    EXPECT_NE (boxLabelled (layout, "Output:"), nullptr) << "the type's device lists are missing";
    EXPECT_TRUE (mentionsNoDevice (layout)) << textsOf (layout).joinIntoString (" | ");

    // On the screen's dark backdrop, as its window shows it.
    juce::Image shot (juce::Image::ARGB, layout.getWidth(), layout.getHeight(), true);
    {
        juce::Graphics g (shot);
        g.fillAll (juce::Colours::darkgrey);
        layout.paintEntireComponent (g, false);
    }
    EXPECT_TRUE (quenvar::uitest::saveImage (shot, "audio-midi-no-device.png"));
}

TEST_F (AudioScreenDeviceTest, AJackServerThatEndsLeavesNoDeadDeviceAndOneThatComesBackCanBeChosenAgain)
{
    auto server = std::make_unique<quenvar::test::JackServer>();
    if (! server->running)
        GTEST_SKIP() << "jackd (Debian's jackd2) could not start a dummy server";
    const auto serverName = server->name;
    ::setenv ("JACK_DEFAULT_SERVER", serverName.toRawUTF8(), 1);

    auto shared = getSharedData();
    shared->initAudioDevice (2, 2);
    auto* manager = shared->getAudioDeviceManager();
    ASSERT_NE (manager->getCurrentAudioDevice(), nullptr);
    ASSERT_EQ (manager->getCurrentAudioDeviceType(), "JACK");

    AudioSettingsLayout layout;
    pumpFor (100);
    auto* rateBox = boxLabelled (layout, "Sample rate:");
    ASSERT_NE (rateBox, nullptr);
    EXPECT_EQ (rateBox->getText(), "48000 Hz");
    EXPECT_FALSE (mentionsNoDevice (layout));

    // The server ends: the screen says so and shows no rate of a device that is gone. (The
    // framework's JACK device expects a shutdown reason of 0, but a server that ends reports
    // that it closed; the device copes either way.)
    const quenvar::test::ScopedToleratedAssertion serverClosed ("juce_linux_JackAudio.cpp:549");
    server->stop();
    EXPECT_TRUE (pumpUntil ([&] { return manager->getCurrentAudioDevice() == nullptr; }, 20000)) << "the dead device stayed open";
    EXPECT_TRUE (pumpUntil ([&] { return mentionsNoDevice (layout); }, 5000)) << textsOf (layout).joinIntoString (" | ");
    EXPECT_FALSE (textsOf (layout).contains ("0 Hz")) << textsOf (layout).joinIntoString (" | ");

    // Chosen again while the server is away, JACK finds no device.
    chooseType (layout, "ALSA");
    chooseType (layout, "JACK");
    EXPECT_EQ (manager->getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (mentionsNoDevice (layout));

    // The server comes back under its name: choosing JACK again opens it.
    server = std::make_unique<quenvar::test::JackServer> (serverName);
    ASSERT_TRUE (server->running);
    chooseType (layout, "ALSA");
    chooseType (layout, "JACK");
    EXPECT_TRUE (pumpUntil ([&] { return manager->getCurrentAudioDevice() != nullptr; }, 20000)) << "JACK did not reopen";
    EXPECT_EQ (manager->getCurrentAudioDeviceType(), "JACK");
    auto* outputBox = boxLabelled (layout, "Output:");
    ASSERT_NE (outputBox, nullptr);
    EXPECT_EQ (outputBox->getText(), "system");
    EXPECT_FALSE (mentionsNoDevice (layout));

    manager->closeAudioDevice();
}

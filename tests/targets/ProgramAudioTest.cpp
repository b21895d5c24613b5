// The program on a real audio server: a JACK server with its dummy back-end, the program under the
// (virtual) display, and a JACK client of our own that feeds a tone and records the program.
#include "engine/SafeValueTreeReader.h"
#include "engine/TreeFileWriter.h"
#include "tests/common/JackTestServer.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"
#include "tests/common/X11WindowFinder.h"

#include <jack/jack.h>

#include <atomic>
#include <functional>
#include <cmath>
#include <vector>

namespace
{
/** A client that feeds a sine into the program's inputs and records its first output. */
class ToneClient
{
public:
    explicit ToneClient (const juce::String& server)
        : recording ((size_t) 48000 * 4, 0.0f)
    {
        jack_status_t status {};
        client = jack_client_open ("tone", (jack_options_t) (JackNoStartServer | JackServerName), &status, server.toRawUTF8());
        if (client == nullptr)
            return;
        tone = jack_port_register (client, "tone", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        record = jack_port_register (client, "record", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        rate = (double) jack_get_sample_rate (client);
        jack_set_process_callback (
            client, [] (jack_nframes_t n, void* self) { return static_cast<ToneClient*> (self)->process (n); }, this);
        jack_activate (client);
    }

    ~ToneClient()
    {
        if (client != nullptr)
            jack_client_close (client);
    }

    bool connectTo (const char* program)
    {
        const auto p = juce::String (program);
        return jack_connect (client, jack_port_name (tone), (p + ":in_1").toRawUTF8()) == 0
               && jack_connect (client, jack_port_name (tone), (p + ":in_2").toRawUTF8()) == 0
               && jack_connect (client, (p + ":out_1").toRawUTF8(), jack_port_name (record)) == 0;
    }

    /** Records the given time of the server's audio (counted in frames the client processed,
        however slowly the server runs) with the tone on or off and returns the RMS level. */
    float recordRms (bool withTone, int milliseconds, bool& allFinite)
    {
        const auto framesOf = [this] (int ms) { return (size_t) (rate * ms / 1000.0); };

        // What came before (the other tone setting, on its way through the program) passes first.
        toneOn = withTone;
        const auto start = processed.load();
        waitUntil ([&] { return processed.load() >= start + framesOf (300); });

        const auto wanted = juce::jmin (framesOf (milliseconds), recording.size());
        recorded = 0;
        recordingOn = true;
        waitUntil ([&] { return recorded.load() >= wanted; });
        recordingOn = false;

        const auto count = juce::jmin (recorded.load(), recording.size());
        double sum = 0.0;
        allFinite = count > 0;
        for (size_t i = 0; i < count; ++i)
        {
            allFinite = allFinite && std::isfinite (recording[i]);
            sum += (double) recording[i] * recording[i];
        }
        return count > 0 ? (float) std::sqrt (sum / (double) count) : 0.0f;
    }

    [[nodiscard]] bool isOpen() const noexcept { return client != nullptr; }
    jack_client_t* client = nullptr;

private:
    /** Waits for the client's process callback to get somewhere; a minute at most. */
    template <typename Condition>
    static void waitUntil (Condition condition)
    {
        const auto end = juce::Time::getMillisecondCounter() + 60000;
        while (! condition() && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (5);
    }

    int process (jack_nframes_t numFrames)
    {
        processed += numFrames;
        auto* out = static_cast<float*> (jack_port_get_buffer (tone, numFrames));
        const auto* in = static_cast<const float*> (jack_port_get_buffer (record, numFrames));
        const auto increment = juce::MathConstants<double>::twoPi * 440.0 / rate;
        for (jack_nframes_t i = 0; i < numFrames; ++i)
        {
            out[i] = toneOn ? (float) (0.5 * std::sin (phase)) : 0.0f;
            phase = std::fmod (phase + increment, juce::MathConstants<double>::twoPi);
        }
        if (recordingOn)
        {
            auto index = recorded.load();
            for (jack_nframes_t i = 0; i < numFrames && index < recording.size(); ++i)
                recording[index++] = in[i];
            recorded = index;
        }
        return 0;
    }

    jack_port_t* tone = nullptr;
    jack_port_t* record = nullptr;
    double rate = 48000.0;
    double phase = 0.0;
    std::atomic<bool> toneOn { false }, recordingOn { false };
    std::vector<float> recording;
    std::atomic<size_t> recorded { 0 }, processed { 0 };
};

bool connected (jack_client_t* client, const char* from, const char* to)
{
    auto* port = jack_port_by_name (client, from);
    return port != nullptr && jack_port_connected_to (port, to) != 0;
}

/** Waits for a condition that some other process brings about; false when a minute passes
    without it (a loaded machine can take long, but an event that never comes fails). */
template <typename Condition>
bool eventually (Condition condition, int timeoutMs = 60000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        juce::Thread::sleep (10);
    }
    return true;
}

juce::File programSettingsFile (const juce::File& userRoot)
{
    return userRoot.getChildFile ("Settings").getChildFile ("Quenvar.settings");
}

juce::String storedDeviceState (const juce::File& userRoot)
{
    return SafeValueTreeReader::readFromFile (programSettingsFile (userRoot)).getProperty ("audioDevice").toString();
}
} // namespace

class ProgramAudioTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";

        server = std::make_unique<quenvar::test::JackServer>();
        if (! server->running)
            GTEST_SKIP() << "jackd (Debian's jackd2) could not start a dummy server";
        ::setenv ("JACK_DEFAULT_SERVER", server->name.toRawUTF8(), 1);

        monitor = jack_client_open ("monitor", (jack_options_t) (JackNoStartServer | JackServerName), nullptr, server->name.toRawUTF8());
        ASSERT_NE (monitor, nullptr);
    }

    void TearDown() override
    {
        if (program != nullptr && program->isRunning())
            program->kill();
        program.reset();
        if (monitor != nullptr)
            jack_client_close (monitor);
        server.reset();
        ::unsetenv ("JACK_DEFAULT_SERVER");
        QuenvarTest::TearDown();
    }

    /** Starts the program and waits for its JACK ports and its window. */
    unsigned long startProgram()
    {
        program = std::make_unique<juce::ChildProcess>();
        EXPECT_TRUE (program->start (juce::StringArray { QUENVAR_PROGRAM }, 0));

        unsigned long window = 0;
        const auto end = juce::Time::getMillisecondCounter() + 60000;
        while ((window == 0 || jack_port_by_name (monitor, "Quenvar:out_1") == nullptr)
               && program->isRunning() && juce::Time::getMillisecondCounter() < end)
        {
            juce::Thread::sleep (100);
            window = x11.findViewableWindow ("Quenvar");
        }
        EXPECT_NE (jack_port_by_name (monitor, "Quenvar:out_1"), nullptr) << "the program opened no JACK device";
        EXPECT_NE (window, 0u) << "no window named Quenvar appeared";
        return window;
    }

    /** Closes the program through its window, checking that the device state is in the settings
        file by the time the program's JACK client has gone. */
    void closeProgramAndCheckTheStateWasSavedFirst (unsigned long window)
    {
        // Only the shut-down can write the file from here on.
        ASSERT_TRUE (programSettingsFile (userRoot).deleteFile());
        ASSERT_TRUE (x11.requestClose (window));

        // The port goes when the program closes its device (or, failing that, when it ends).
        ASSERT_TRUE (eventually ([&] { return jack_port_by_name (monitor, "Quenvar:out_1") == nullptr; }, 120000))
            << "the device did not close";
        EXPECT_TRUE (storedDeviceState (userRoot).contains ("JACK")) << "the device closed before its state was saved";

        ASSERT_TRUE (program->waitForProcessToFinish (120000));
        EXPECT_EQ (program->getExitCode(), 0u);
    }

    std::unique_ptr<quenvar::test::JackServer> server;
    jack_client_t* monitor = nullptr;
    std::unique_ptr<juce::ChildProcess> program;
    quenvar::test::X11WindowFinder x11;
};

TEST_F (ProgramAudioTest, RunsOnJackPassesAudioAndReopensTheStoredSetUp)
{
    ASSERT_TRUE (x11.isConnected());

    // First start: no stored state, so the default device: the JACK server's own ports.
    auto window = startProgram();
    ASSERT_NE (window, 0u);
    // The ports appear before the program connects them.
    EXPECT_TRUE (eventually ([&] { return connected (monitor, "Quenvar:out_1", "system:playback_1")
                                          && connected (monitor, "Quenvar:out_2", "system:playback_2"); }));

    {
        ToneClient tone (server->name);
        ASSERT_TRUE (tone.isOpen());
        ASSERT_TRUE (tone.connectTo ("Quenvar"));

        bool finiteWithTone = false, finiteSilent = false;
        constexpr bool playTone = true, stayQuiet = false;
        const auto withTone = tone.recordRms (playTone, 1000, finiteWithTone);
        const auto silent = tone.recordRms (stayQuiet, 500, finiteSilent);
        EXPECT_TRUE (finiteWithTone);
        EXPECT_TRUE (finiteSilent);
        EXPECT_GT (withTone, 0.01f) << "no audio came through the product";
        EXPECT_LT (silent, withTone * 0.1f) << "the output does not follow the input";
    }

    closeProgramAndCheckTheStateWasSavedFirst (window);

    // Second start with a stored set-up that differs from the default (first output only).
    auto settings = SafeValueTreeReader::readFromFile (programSettingsFile (userRoot));
    auto state = juce::parseXML (settings.getProperty ("audioDevice").toString());
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getStringAttribute ("deviceType"), "JACK");
    state->setAttribute ("audioDeviceOutChans", "1");
    settings.setProperty ("audioDevice", state->toString(), nullptr);
    ASSERT_TRUE (TreeFileWriter::writeTree (programSettingsFile (userRoot), settings));

    window = startProgram();
    ASSERT_NE (window, 0u);
    // The program opens its device (connecting its ports) before it shows its window, so by now
    // out_2 would have been connected if it were going to be.
    EXPECT_TRUE (eventually ([&] { return connected (monitor, "Quenvar:out_1", "system:playback_1"); }));
    EXPECT_FALSE (connected (monitor, "Quenvar:out_2", "system:playback_2")) << "the stored set-up was not reopened";

    closeProgramAndCheckTheStateWasSavedFirst (window);
}

namespace
{
using quenvar::uitest::xdotool;

/** A window's place and size on the screen (its frame included); empty when it cannot be read. */
juce::Rectangle<int> screenBoundsOf (unsigned long window)
{
    juce::String text;
    if (window == 0 || ! xdotool ({ "getwindowgeometry", "--shell", juce::String ((juce::int64) window) }, &text))
        return {};
    const auto lines = juce::StringArray::fromLines (text);
    const auto value = [&lines] (const char* key) {
        for (const auto& line : lines)
            if (line.startsWith (juce::String (key) + "="))
                return line.fromFirstOccurrenceOf ("=", false, false).getIntValue();
        return 0;
    };
    return { value ("X"), value ("Y"), value ("WIDTH"), value ("HEIGHT") };
}

/** Puts the pointer at a point of the screen (the server has it there on return). */
bool pointTo (juce::Point<int> p)
{
    return xdotool ({ "mousemove", "--sync", juce::String (p.x), juce::String (p.y) });
}

bool clickAt (juce::Point<int> p)
{
    return pointTo (p) && xdotool ({ "click", "1" });
}

/** The share of pixels that differ between two pictures of the same size (all when either is
    missing or they differ in size). */
double differingShare (const juce::Image& a, const juce::Image& b)
{
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
        return 1.0;
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return differing / (double) (a.getWidth() * a.getHeight());
}

/** True when one colour covers nearly all of a picture (a window not painted yet). */
bool isPlain (const juce::Image& image)
{
    if (! image.isValid())
        return true;
    const auto first = image.getPixelAt (0, 0);
    int same = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            same += image.getPixelAt (x, y) == first ? 1 : 0;
    return same > image.getWidth() * image.getHeight() * 95 / 100;
}

/** Takes pictures until one is painted (not plain), meets the condition and equals the one
    before it; that picture, or a null image when none came within the time-out. */
juce::Image steadyPicture (const std::function<juce::Image()>& take,
                           const std::function<bool (const juce::Image&)>& condition = {}, int timeoutMs = 60000)
{
    juce::Image last;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (juce::Time::getMillisecondCounter() < end)
    {
        auto shot = take();
        if (! isPlain (shot) && (! condition || condition (shot)))
        {
            if (last.isValid() && differingShare (shot, last) == 0.0)
                return shot;
            last = shot;
        }
        else
        {
            last = {};
        }
        juce::Thread::sleep (100);
    }
    return {};
}
} // namespace

TEST_F (ProgramAudioTest, TheAudioAndMidiScreenSwitchesToJackThroughItsPopUpAndShowsItWhenReopened)
{
    ASSERT_TRUE (x11.isConnected());
    if (! quenvar::uitest::hasXdotool())
        GTEST_SKIP() << "xdotool is missing (scripts/deps.sh installs it)";

    const auto window = startProgram();
    ASSERT_NE (window, 0u);
    ASSERT_TRUE (eventually ([&] { return connected (monitor, "Quenvar:out_1", "system:playback_1"); }));

    // The editor sits in the window below its title bar, inside the frame: (4, 24).
    const auto frame = screenBoundsOf (window);
    ASSERT_FALSE (frame.isEmpty());
    const auto editorOrigin = frame.getPosition() + juce::Point<int> (4, 24);

    // A pop-up menu takes no choice in its first quarter second and only on the row the pointer
    // has highlighted: the pointer goes onto the row, and the click follows once the row shows
    // its highlight and the menu has been up long enough.
    const auto chooseFromMenu = [&] (unsigned long menu, juce::Point<int> rowInMenu) {
        const auto shownAt = juce::Time::getMillisecondCounter();
        const auto bounds = screenBoundsOf (menu);
        if (bounds.isEmpty())
            return false;
        const auto rowArea = juce::Rectangle<int> (0, rowInMenu.y - 4, bounds.getWidth(), 8).getIntersection (bounds.withZeroOrigin());
        const auto menuPicture = [&] { return quenvar::uitest::toImage (x11.capture (menu)); };
        const auto rowOf = [&] (const juce::Image& picture) { return picture.isValid() ? picture.getClippedImage (rowArea) : picture; };
        // The menu as painted before the pointer reaches the row.
        const auto before = steadyPicture (menuPicture, {}, 10000);
        if (! before.isValid() || ! pointTo (bounds.getPosition() + rowInMenu))
            return false;
        const auto highlighted = eventually ([&] {
            return differingShare (rowOf (menuPicture()), rowOf (before)) > 0.2 && juce::Time::getMillisecondCounter() > shownAt + 300;
        }, 10000);
        return highlighted && xdotool ({ "click", "1" });
    };

    // A click that the program has not taken yet (a window still settling) brings no menu; it is
    // given again until the menu comes.
    const auto openMenuWith = [&] (juce::Point<int> p) -> unsigned long {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            if (! clickAt (p))
                return 0;
            if (eventually ([&] { return x11.findViewableWindow ("menu") != 0; }, 10000))
                return x11.findViewableWindow ("menu");
        }
        return 0;
    };

    // The screen centres its window: the 400 × 500 layout at scale 1.25 with the window's margin
    // and title bar, 508 × 657.
    const auto windowOnScreen = [&] {
        return juce::Rectangle<int> (508, 657).withCentre (screenBoundsOf (x11.findViewableWindow ("Screen")).getCentre());
    };
    // The window of the screen (the selector and its settings), as the screen shows it.
    const auto captureWindow = [&] {
        const auto screen = x11.findViewableWindow ("Screen");
        const auto shot = quenvar::uitest::toImage (x11.capture (screen));
        return shot.isValid() ? shot.getClippedImage (windowOnScreen() - screenBoundsOf (screen).getPosition()) : shot;
    };
    // The device type box (its text) tells one set-up from another.
    const juce::Rectangle<int> typeBoxInWindow (183, 62, 284, 26);
    const auto typeBoxDiffers = [&] (const juce::Image& a, const juce::Image& b) {
        return differingShare (a.getClippedImage (typeBoxInWindow), b.getClippedImage (typeBoxInWindow)) > 0.02;
    };

    const auto openScreen = [&] {
        const auto menu = openMenuWith (editorOrigin + juce::Point<int> (613, 12));
        EXPECT_NE (menu, 0u) << "no main menu";
        EXPECT_TRUE (chooseFromMenu (menu, { 40, 39 })) << "the menu's \"Audio & Midi\"";
        EXPECT_TRUE (eventually ([&] { return x11.findViewableWindow ("Screen") != 0; }, 10000)) << "no screen opened";
        return x11.findViewableWindow ("Screen");
    };
    // The device type box is at the top of the window; its pop-up lists "ALSA" above "JACK".
    const auto chooseType = [&] (bool jack) {
        const auto menu = openMenuWith (windowOnScreen().getPosition() + juce::Point<int> (307, 75));
        EXPECT_NE (menu, 0u) << "no device type menu";
        const auto height = screenBoundsOf (menu).getHeight();
        EXPECT_TRUE (chooseFromMenu (menu, { 60, height * (jack ? 3 : 1) / 4 })) << "the device type";
        EXPECT_TRUE (eventually ([&] { return x11.findViewableWindow ("menu") == 0; }, 10000)) << "the menu stayed";
    };

    ASSERT_NE (openScreen(), 0u);
    const auto atFirst = steadyPicture (captureWindow);
    ASSERT_TRUE (atFirst.isValid()) << "the screen's window never settled";

    // ALSA (no devices here) closes the JACK client; choosing JACK again opens it.
    chooseType (false);
    EXPECT_TRUE (eventually ([&] { return jack_port_by_name (monitor, "Quenvar:out_1") == nullptr; })) << "ALSA was not chosen";
    const auto onAlsa = steadyPicture (captureWindow, [&] (const juce::Image& shot) { return typeBoxDiffers (shot, atFirst); });
    ASSERT_TRUE (onAlsa.isValid()) << "the screen closed or its type box shows no change";
    ASSERT_NE (x11.findViewableWindow ("Screen"), 0u) << "the screen closed";

    chooseType (true);
    EXPECT_TRUE (eventually ([&] { return connected (monitor, "Quenvar:out_1", "system:playback_1")
                                          && connected (monitor, "Quenvar:out_2", "system:playback_2"); }))
        << "choosing JACK did not open it";
    const auto onJack = steadyPicture (captureWindow, [&] (const juce::Image& shot) { return typeBoxDiffers (shot, onAlsa); });
    ASSERT_TRUE (onJack.isValid()) << "the screen closed or its type box shows no change";
    ASSERT_NE (x11.findViewableWindow ("Screen"), 0u) << "the screen closed";
    EXPECT_TRUE (quenvar::uitest::saveImage (onJack, "audio-midi.png"));

    // A click on the backdrop closes the screen; opened again it shows the set-up as it is.
    ASSERT_TRUE (clickAt (screenBoundsOf (x11.findViewableWindow ("Screen")).getPosition() + juce::Point<int> (100, 100)));
    EXPECT_TRUE (eventually ([&] { return x11.findViewableWindow ("Screen") == 0; }, 10000)) << "the screen did not close";
    ASSERT_NE (openScreen(), 0u);
    EXPECT_TRUE (steadyPicture (captureWindow, [&] (const juce::Image& shot) { return differingShare (shot, onJack) < 0.01; }, 10000).isValid())
        << "the reopened screen does not show JACK";

    closeProgramAndCheckTheStateWasSavedFirst (window);
}

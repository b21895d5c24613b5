/*
 * Exercises how a test module loads presets by name, steps through its sorted list, selects by
 * position, keeps favourites, picks a default preset and asks the web service for preset files it
 * lacks. PresetLoadingTest writes preset files into the test module's "User" pack with userPreset
 * and reads queued download targets back from the module's web client. PresetDownloadTest runs
 * against a local web service whose download replies stall after their headers, so a download
 * stays in flight and askedFor can read the "preset_name" of each logged request. Both fixtures
 * clear the remembered last download in SetUp, so a request from an earlier test cannot be dropped
 * as a repeat.
 */
#include "engine/SharedConstants.h"
#include "presets/PresetFiles.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/QuenvarTest.h"
#include "tests/online/WebServiceTest.h"
#include "tests/engine/TestModule.h"
#include "tests/presets/PresetTestSupport.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace quenvar::test;

namespace
{
/** The test module with one parameter, "Alpha" 0..10, that presets carry. */
class ValueModule : public TestModule
{
public:
    // Alpha is the only parameter, so params[0] in the tests below always refers to it, with plain
    // values from 0 to 10.
    ValueModule() { params.add (new MidiParam ("Alpha", juce::NormalisableRange<float> (0.0f, 10.0f))); }
    // Threads stop here, in the most derived destructor, so none of them is still running while
    // this object's parts are destroyed.
    ~ValueModule() override { stopThreads(); }
};

// Fixture for tests that need only local preset files; nothing is sent to a real service.
class PresetLoadingTest : public QuenvarTest
{
protected:
    // Clearing the last requested download keeps the repeat-drop rule of one test from suppressing
    // a request in the next.
    void SetUp() override
    {
        QuenvarTest::SetUp();
        InternalPlugin::setLastRequestedDownload ({});
    }

    /** The preset downloads queued on the module's web client (target paths). */
    static juce::StringArray downloadRequests (TestModule& module)
    {
        // Only queued requests of type 3 are counted; their tag is the target file path.
        juce::StringArray targets;
        for (const auto& r : module.getWebClient().getQueuedRequests())
            if (r.type == 3)
                targets.add (r.tag);
        return targets;
    }

    // The file is named after the preset itself, so "Deep Bass" becomes "User/Deep Bass.fx". It is
    // returned so a test can rewrite it in place.
    static juce::File userPreset (const juce::String& name, const PresetProperties& extra = {}, FixtureState state = FixtureState::included)
    {
        return writePresetFixture (testModulePresets ("User").getChildFile (name + ".fx"), name, extra, state);
    }
};
} // namespace

// The requested name differs from the stored one in case and spacing. Lookup must still match it,
// and reloading must reread the file rather than reuse the meta tree.
TEST_F (PresetLoadingTest, LoadingByNameForcedAndAlreadyLoaded)
{
    TestModule module;
    const auto file = userPreset ("Deep Bass", { { "comments", "first" } });

    EXPECT_TRUE (module.getLoadedPresetName().isEmpty());
    // "deepBass" is neither the file name nor the display name "Deep Bass", yet the load is
    // expected to find the file and set presetAskedFor.
    module.loadPreset ("deepBass", InternalPlugin::IfAlreadyLoaded::skip);
    EXPECT_TRUE (module.presetAskedFor);
    EXPECT_EQ (module.getLoadedPresetName(), "Deep Bass");
    EXPECT_EQ (module.getPresetMeta().getProperty ("comments").toString(), "first");

    // Loaded already: without force nothing happens; with force the file is read again.
    writePresetFixture (file, "Deep Bass", { { "comments", "second" } });
    // The meta still says "first" after the file was rewritten, which shows that skip did not
    // reread an already loaded preset.
    module.loadPreset ("Deep Bass", InternalPlugin::IfAlreadyLoaded::skip);
    EXPECT_EQ (module.getPresetMeta().getProperty ("comments").toString(), "first");
    // "deep bass" matches the loaded name despite the case difference, and reload rereads the
    // file, so the meta now says "second".
    module.loadPreset ("deep bass", InternalPlugin::IfAlreadyLoaded::reload);
    EXPECT_EQ (module.getPresetMeta().getProperty ("comments").toString(), "second");
    // Each load found a local file, so no download was queued.
    EXPECT_TRUE (downloadRequests (module).isEmpty());

    // Two loads leave one "asset" in the meta tree.
    int assets = 0;
    // If each load appended to the meta tree instead of replacing it, two loads would leave two
    // "asset" children here.
    for (const auto& child : module.getPresetMeta())
        assets += child.getType().toString() == "asset" ? 1 : 0;
    EXPECT_EQ (assets, 1);

    // The reset clears the loaded name but keeps a root of type "meta", which later code can still
    // add to.
    module.resetPresetMeta();
    EXPECT_TRUE (module.getLoadedPresetName().isEmpty());
    EXPECT_EQ (module.getPresetMeta().getType().toString(), "meta");
}

// Without a "TestModule" state node the file is found but not applied, so only the list position
// and fallback name record the attempt.
TEST_F (PresetLoadingTest, AFileWithoutStateForTheModuleLeavesTheFallbackName)
{
    TestModule module;
    userPreset ("Beta", {}, FixtureState::none);
    // The list comes back sorted, so "Gamma", "Alpha", "Beta" becomes "Alpha", "Beta", "Gamma",
    // and "Beta" sits at index 1.
    module.setPresetList ({ "Gamma", "Alpha", "Beta" });
    EXPECT_EQ (module.getPresetList(), juce::StringArray ({ "Alpha", "Beta", "Gamma" }));

    // The load sets fallbackName and currentPresetIndex even though getLoadedPresetName stays
    // empty.
    module.loadPreset ("Beta", InternalPlugin::IfAlreadyLoaded::skip);
    EXPECT_EQ (module.fallbackName, "Beta");
    EXPECT_EQ (module.currentPresetIndex, 1);
    EXPECT_TRUE (module.getLoadedPresetName().isEmpty());
}

// Runs one table of cases through nextPreset or previousPreset, each case in a fresh folder and a
// fresh module.
TEST_F (PresetLoadingTest, NextAndPrevious)
{
    struct Case
    {
        const char* name;
        juce::StringArray list;
        juce::StringArray files; // presets that have a file
        int current;
        juce::String loaded; // loaded beforehand (not in the list position)
        juce::String fallback;
        bool next;
        // -2 marks a case where neither currentPresetIndex nor the loaded name may change.
        int expectedIndex; // -2: nothing happens
        const char* expectedLoaded;
    };

    // Trace of "A missing, at C, next": index 2 wraps to 0, "A" has no file, so the step goes on
    // to 1 and loads "B". In "position from the loaded name", "b" matches "B" at index 1, so next
    // gives "C" at 2. In "position from the fallback name", "a" gives index 0, and previous wraps
    // to 2. In "no file at all", every entry is skipped and nothing changes.
    const Case cases[] = {
        { "empty list, next", {}, {}, -1, {}, {}, true, -2, "" },
        { "empty list, previous", {}, {}, -1, {}, {}, false, -2, "" },
        { "A missing, at C, next gives B", { "A", "B", "C" }, { "B", "C" }, 2, {}, {}, true, 1, "B" },
        { "unknown position, next starts at the first", { "A", "B", "C" }, { "A", "B", "C" }, -1, {}, {}, true, 0, "A" },
        { "unknown position, first missing", { "A", "B", "C" }, { "B", "C" }, -1, {}, {}, true, 1, "B" },
        { "unknown position, previous starts at the second-to-last", { "A", "B", "C" }, { "A", "B", "C" }, -1, {}, {}, false, 1, "B" },
        { "wraps forward", { "A", "B", "C" }, { "A", "B", "C" }, 2, {}, {}, true, 0, "A" },
        { "wraps backward", { "A", "B", "C" }, { "A", "B", "C" }, 0, {}, {}, false, 2, "C" },
        { "position from the loaded name", { "A", "B", "C" }, { "A", "B", "C" }, -1, "b", {}, true, 2, "C" },
        { "position from the fallback name", { "A", "B", "C" }, { "A", "B", "C" }, -1, {}, "a", false, 2, "C" },
        { "no file at all", { "A", "B" }, {}, 0, {}, {}, true, -2, "" },
        { "single entry", { "A" }, { "A" }, 0, {}, {}, false, 0, "A" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Files from the previous case would otherwise stay on disk and make a "missing" preset
        // loadable.
        testModulePresets().deleteRecursively();
        TestModule module;
        for (const auto& name : c.files)
            userPreset (name);
        if (c.loaded.isNotEmpty())
            module.getPresetMeta().setProperty ("name", c.loaded, nullptr);
        module.setPresetList (c.list);
        module.currentPresetIndex = c.current;
        module.fallbackName = c.fallback;

        if (c.next)
            module.nextPreset();
        else
            module.previousPreset();

        // For a -2 case the expected values are the ones the case started with.
        EXPECT_EQ (module.currentPresetIndex, c.expectedIndex == -2 ? c.current : c.expectedIndex);
        EXPECT_EQ (module.getLoadedPresetName(), c.expectedIndex == -2 ? c.loaded : juce::String (c.expectedLoaded));
    }
}

// Checks that a load by name moves currentPresetIndex, so the next step starts from that preset.
TEST_F (PresetLoadingTest, StepsStartFromAPresetLoadedByName)
{
    // The browser, the favourites and the presets box load by name: next and previous then step
    // from that preset, not from the one last selected by position.
    TestModule module;
    for (auto name : { "A", "B", "C", "D" })
        userPreset (name);
    module.setPresetList ({ "A", "B", "C", "D" });

    // Selecting index 0 first gives the name load something to override.
    module.selectPreset (0);
    module.loadPreset ("C", InternalPlugin::IfAlreadyLoaded::skip);
    EXPECT_EQ (module.currentPresetIndex, 2);
    module.nextPreset();
    EXPECT_EQ (module.getLoadedPresetName(), "D");

    // The lowercase "b" still maps to index 1, so previous lands on "A" at 0.
    module.loadPreset ("b", InternalPlugin::IfAlreadyLoaded::skip);
    module.previousPreset();
    EXPECT_EQ (module.getLoadedPresetName(), "A");

    // A preset outside the list leaves the position unknown.
    userPreset ("Elsewhere");
    // "Elsewhere" has a file but is not in the list, so the position becomes -1, and the next step
    // starts again at the first entry.
    module.loadPreset ("Elsewhere", InternalPlugin::IfAlreadyLoaded::skip);
    EXPECT_EQ (module.currentPresetIndex, -1);
    module.nextPreset();
    EXPECT_EQ (module.getLoadedPresetName(), "A");
}

// Each name is saved and then loaded by a second module, so the lookup has to go through the file
// on disk rather than the saver's state.
TEST_F (PresetLoadingTest, APresetSavedUnderItsOwnSpellingLoadsByIt)
{
    // A name saved as typed ("deepBass.fx") is found again by that name, not only by its display
    // form ("Deep Bass").
    for (const juce::String name : { juce::String ("deepBass"), juce::String ("my_preset"), juce::String ("two  spaces"),
                                     juce::String ("a/b"), juce::String (juce::CharPointer_UTF8 ("L\xc3\xa4uft \xe2\x98\x83")) })
    {
        SCOPED_TRACE (name);
        // The saver names the file from the meta "name" property as given.
        TestModule saver;
        saver.getPresetMeta().setProperty ("name", name, nullptr);
        // ASSERT stops this case at once, because the load below means nothing without the saved
        // file.
        ASSERT_TRUE (saver.savePreset());

        TestModule module;
        module.loadPreset (name, InternalPlugin::IfAlreadyLoaded::skip);
        EXPECT_EQ (module.getLoadedPresetName(), name);
        // Finding the file locally means no download may be queued.
        EXPECT_TRUE (downloadRequests (module).isEmpty());
    }
}

// Loads presets one after another while a separate thread processes audio, and counts allocations
// and off-level samples on that thread.
TEST_F (PresetLoadingTest, LoadsThroughFilesWhileAudioPlays)
{
    // a and b only save presets: "Two" stores Alpha at 2 and "Nine" stores it at 9.
    ValueModule a, b;
    a.params[0]->setPlainValue (2.0f);
    a.getPresetMeta().setProperty ("name", "Two", nullptr);
    ASSERT_TRUE (a.savePreset());
    b.params[0]->setPlainValue (9.0f);
    b.getPresetMeta().setProperty ("name", "Nine", nullptr);
    ASSERT_TRUE (b.savePreset());

    ValueModule module;
    // With a gain of 1 the effect output equals the dry input, so the fade during a load should
    // leave the 0.5 level unchanged.
    module.effectGain = 1.0f;
    module.setAsMasterProcessor (true);
    // The block size of 64 matches the audio thread's buffer below.
    module.prepareToPlay (48000.0, 64);
    // A steady input: the effect (gain 1) and the dry signal it fades to while a preset loads are
    // the same, so anything else that reaches the output is a glitch. The audio thread never
    // allocates while presets are loaded one after another; the last one wins.
    std::atomic<bool> running { true }, settled { false };
    std::atomic<long long> allocations { 0 };
    std::atomic<int> glitches { 0 };
    // This lambda runs as the audio thread. It shares running, settled, allocations and glitches
    // with the test thread through atomics.
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        const auto steady = [&buffer] {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, buffer.getNumSamples());
        };
        // The first 200 blocks are neither counted nor checked, so filter warm-up is not reported
        // as a glitch.
        for (int i = 0; i < 200; ++i) // the filters settle on the steady input
        {
            steady();
            module.processBlock (buffer, midi);
        }
        // The test thread waits for this flag before it starts loading presets.
        settled = true;
        while (running)
        {
            steady();
            {
                // The counter is scoped to processBlock alone, so allocations by the checks and
                // the sleep below are not counted.
                AllocationCounter counter;
                module.processBlock (buffer, midi);
                allocations += counter.count();
            }
            // A sample more than 0.01 away from 0.5 counts as a glitch. Because the test is a
            // negated "less than", a NaN sample counts as one too.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 64; ++i)
                    if (! (std::abs (buffer.getSample (c, i) - 0.5f) < 0.01f))
                        ++glitches;
            // The pause keeps the loop from spinning; one 64-sample block at 48 kHz lasts about
            // 1.3 ms.
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });
    EXPECT_TRUE (pumpUntil ([&] { return settled.load(); }, 5000));
    // The loads alternate starting with "Two", so the tenth one (i = 9) asks for "Nine", and that
    // one must win.
    for (int i = 0; i < 10; ++i)
    {
        // reload forces a read even when the requested preset is the one already loaded.
        module.loadPreset (i % 2 == 0 ? "Two" : "Nine", InternalPlugin::IfAlreadyLoaded::reload);
        pumpFor (30);
    }
    // The wait ends only once no load is pending and Alpha holds the last preset's value of 9.
    EXPECT_TRUE (pumpUntil ([&] { return ! module.isBusyLoading() && module.params[0]->getPlainValue() == 9.0f; }, 8000));
    EXPECT_EQ (module.getLoadedPresetName(), "Nine");
    // Waiting for the fade to reach 0 means the fade back to the effect is also checked for
    // glitches and allocations.
    EXPECT_TRUE (pumpUntil ([&] { return module.getFadeLevel() == 0.0f; }, 5000));
    // The thread is joined before its counters are read, so no block is still adding to them.
    running = false;
    audio.join();
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (glitches.load(), 0);
}

// Out-of-range positions must leave the selection unknown and load nothing; favourite slots must
// ignore bad indices.
TEST_F (PresetLoadingTest, SelectAndFavourites)
{
    TestModule module;
    for (auto name : { "A", "B" })
        userPreset (name);
    module.setPresetList ({ "A", "B" });

    // With two entries, 2 is one past the end; -1, 2 and 100 all give index -1 and leave the
    // loaded name empty.
    for (int outside : { -1, 2, 100 })
    {
        module.selectPreset (outside);
        EXPECT_EQ (module.currentPresetIndex, -1) << outside;
        EXPECT_TRUE (module.getLoadedPresetName().isEmpty()) << outside;
    }
    module.selectPreset (1);
    EXPECT_EQ (module.currentPresetIndex, 1);
    EXPECT_EQ (module.getLoadedPresetName(), "B");

    EXPECT_EQ (module.getFavourite (0), "");
    // Slot 3 accepts "B", while -1 and 10 are rejected, so later reads of those slots find
    // nothing.
    module.setFavourite (3, "B");
    module.setFavourite (-1, "Nope");
    module.setFavourite (10, "Nope");
    EXPECT_EQ (module.getFavourite (3), "B");
    // A slot never set, and any index out of range, reads as an empty string.
    EXPECT_EQ (module.getFavourite (2), "");
    EXPECT_EQ (module.getFavourite (12), "");
    EXPECT_EQ (module.getFavourite (-1), "");
    // Setting a slot again replaces its value.
    module.setFavourite (3, "A");
    EXPECT_EQ (module.getFavourite (3), "A");
}

// The "Default" preset may load only after the first prepareToPlay, and only if no load was
// requested before it.
TEST_F (PresetLoadingTest, DefaultLoadsOnlyAfterTheFirstPrepareAndOnlyWhenNothingWasAskedFor)
{
    userPreset ("Default");
    userPreset ("Chosen");

    TestModule fresh;
    // Pumping before any prepare must not trigger the default.
    pumpFor (100);
    EXPECT_TRUE (fresh.getLoadedPresetName().isEmpty());
    // The default loads asynchronously after this call, hence the wait that follows.
    fresh.prepareToPlay (44100.0, 256);
    EXPECT_TRUE (pumpUntil ([&] { return fresh.getLoadedPresetName() == "Default"; }, 2000));

    TestModule asked;
    // An explicit load before the first prepare takes the place of the default.
    asked.loadPreset ("Chosen", InternalPlugin::IfAlreadyLoaded::skip);
    asked.prepareToPlay (44100.0, 256);
    pumpFor (200);
    EXPECT_EQ (asked.getLoadedPresetName(), "Chosen");

    // A preset that could not be loaded was still asked for.
    TestModule askedForMissing;
    // The failed load still counts as a request, so the default does not fill the gap.
    askedForMissing.loadPreset ("Nowhere", InternalPlugin::IfAlreadyLoaded::skip);
    askedForMissing.prepareToPlay (44100.0, 256);
    pumpFor (200);
    EXPECT_TRUE (askedForMissing.getLoadedPresetName().isEmpty());
}

// Saving, loading, importing and deleting must leave the user's real application-data folder and
// desktop dump file exactly as they were.
TEST_F (PresetLoadingTest, TheRealUserRootAndDesktopStayUntouched)
{
    // The locations a user's machine would use, whatever the test roots are.
    const auto realRoot = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                              .getChildFile ("Application Support")
                              .getChildFile ("Morvane Software");
    // A dump file of this name may already exist on the desktop, so its time is compared too, not
    // just whether it exists.
    const auto realDump = juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getChildFile ("vt_debug_recursive.txt");
    // Each snapshot records whether the folder exists, every file below it, whether the dump
    // exists and when it was last modified.
    const auto snapshot = [&] {
        return std::make_tuple (realRoot.exists(), listFilesBelow (realRoot).joinIntoString ("|"),
                                realDump.exists(), realDump.getLastModificationTime().toMilliseconds());
    };
    const auto before = snapshot();

    {
        TestModule module;
        module.getPresetMeta().setProperty ("name", "Anywhere", nullptr);
        ASSERT_TRUE (module.savePreset());
        module.loadPreset ("Anywhere", InternalPlugin::IfAlreadyLoaded::reload);
        module.loadPreset ("Not Here", InternalPlugin::IfAlreadyLoaded::skip);
        module.importPresetFile (testModulePresets ("User").getChildFile ("Anywhere.fx"));
        module.deletePreset ("Anywhere");
    }

    // Any file written to, moved into or removed from the real locations changes the snapshot.
    EXPECT_EQ (snapshot(), before);
    // The dump is expected in the fixture's own desktop folder instead.
    EXPECT_TRUE (desktop.getChildFile ("vt_debug_recursive.txt").existsAsFile());
}

namespace
{
/** Loading against our stand-in web service, whose preset downloads stall after their headers
    so that a download stays in progress. */
class PresetDownloadTest : public WebServiceTest
{
protected:
    // A stalled reply keeps each download in flight, which is what the duplicate-request checks
    // rely on.
    void SetUp() override
    {
        WebServiceTest::SetUp();
        InternalPlugin::setLastRequestedDownload ({});
        service->setFault (path, Fault::stallAfterHeaders);
    }

    // Stalls are released before the base tear-down, so no blocked request outlives the service.
    void TearDown() override
    {
        service->releaseStalls();
        WebServiceTest::TearDown();
    }

    /** The preset names asked for so far, once the service has logged `expected` requests
        (or after a short wait when it logs fewer). */
    std::vector<juce::String> askedFor (size_t expected)
    {
        // The wait gives up after 5 seconds. A test that expects fewer requests than `expected`
        // then reads the log as it stands.
        pumpUntil ([&] { return service->getLog (path).size() >= expected; }, 5000);
        // Without this extra pause, a request that should not be made could arrive after the check
        // and go unseen.
        pumpFor (300); // time for a request that should not come
        std::vector<juce::String> names;
        // Only the "preset_name" query field is collected, once per logged request, in log order.
        for (const auto& entry : service->getLog (path))
            for (const auto& field : entry.query)
                if (field.name == "preset_name")
                    names.push_back (field.value);
        return names;
    }

    const juce::String path { "/presets/download_preset/" };
};
} // namespace

// Checks that a missing file leads to exactly one download per preset, and that a file which does
// not parse is kept and not downloaded.
TEST_F (PresetDownloadTest, AMissingFileGivesOneDownloadRequestAndAnUnreadableOneIsKept)
{
    TestModule module;

    module.loadPreset ("far_away", InternalPlugin::IfAlreadyLoaded::skip);
    // The request carries the display form "Far Away", not the "far_away" that was asked for.
    EXPECT_EQ (askedFor (1), std::vector<juce::String> { "Far Away" });
    EXPECT_TRUE (module.getLoadedPresetName().isEmpty());
    EXPECT_EQ (module.pendingDownloadName, "Far Away");

    // While that download runs, asking again requests nothing more; another preset's download
    // does not hold up this one.
    module.loadPreset ("Far Away", InternalPlugin::IfAlreadyLoaded::reload);
    // Asking for the same preset again, even with reload, adds no request while its download is
    // pending.
    EXPECT_EQ (askedFor (2).size(), 1u);
    module.loadPreset ("Elsewhere", InternalPlugin::IfAlreadyLoaded::skip);
    // A second preset gets its own request although the first download is still in flight.
    EXPECT_EQ (askedFor (2), (std::vector<juce::String> { "Far Away", "Elsewhere" }));

    // A file that does not parse is neither loaded, nor deleted, nor downloaded again.
    const auto broken = testModulePresets ("User").getChildFile ("Broken.fx");
    broken.getParentDirectory().createDirectory();
    // The text is cut off, so the file cannot be parsed.
    broken.replaceWithText ("<Preset");
    module.loadPreset ("Broken", InternalPlugin::IfAlreadyLoaded::skip);
    EXPECT_TRUE (broken.existsAsFile());
    EXPECT_TRUE (module.getLoadedPresetName().isEmpty());
    // The broken file counts as present: the log still holds only the two earlier requests.
    EXPECT_EQ (askedFor (3).size(), 2u);
}

// Reloading the current preset asks for a fresh copy, but the local file stays and keeps loading
// until one arrives.
TEST_F (PresetDownloadTest, ReloadKeepsTheFileAndAsksForAFreshCopy)
{
    TestModule module;
    const auto file = writePresetFixture (testModulePresets ("User").getChildFile ("Lead.fx"), "Lead", { { "comments", "mine" } });
    const auto original = file.loadFileAsString();
    module.loadPreset ("Lead", InternalPlugin::IfAlreadyLoaded::skip);
    ASSERT_EQ (module.getLoadedPresetName(), "Lead");

    module.reloadCurrentPreset();
    // The reload requests the loaded name and leaves both the file and the loaded meta unchanged.
    EXPECT_EQ (askedFor (1), std::vector<juce::String> { "Lead" });
    EXPECT_EQ (file.loadFileAsString(), original);
    EXPECT_EQ (module.getLoadedPresetName(), "Lead");
    EXPECT_EQ (module.getPresetMeta().getProperty ("comments").toString(), "mine");

    // No fresh copy arrives: the file is still there and still loads.
    service->releaseStalls();
    pumpFor (300);
    module.reloadCurrentPreset();
    EXPECT_EQ (file.loadFileAsString(), original);
    EXPECT_EQ (module.getLoadedPresetName(), "Lead");
}

// A request for the same name right after the previous one is dropped once, and the one after that
// goes out.
TEST_F (PresetDownloadTest, ARequestRepeatedRightAfterTheLastIsDroppedOnce)
{
    TestModule module;
    module.requestPresetDownload ("Twice");
    // The first "Twice" goes out; releasing the stall lets it finish before the next request.
    EXPECT_EQ (askedFor (1).size(), 1u);
    service->releaseStalls();
    pumpFor (300);

    module.requestPresetDownload ("Twice");
    // The second "Twice" comes right after the first and adds nothing to the log.
    EXPECT_EQ (askedFor (2).size(), 1u);
    module.requestPresetDownload ("Twice");
    // The third one is sent, which shows the drop applies only once.
    EXPECT_EQ (askedFor (2).size(), 2u);
}

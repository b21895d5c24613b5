/*
 * Drives a VST3 component and its controller the way a host with two threads would. A processing
 * thread feeds 512-sample stereo blocks with queued parameter changes, and a second thread updates
 * the controller now and then. `write` routes each value by the current `Timing::road`: to the
 * processor, to the controller, or to both in a set order, with random delays between steps. The
 * host is also the plug-in's component handler; edits and rereads coming back from the plug-in are
 * queued on to the processor. All maps, queues, `timing` and `random` are shared under `lock`, and
 * `waitUntil` waits until every queue is empty and no news has arrived for a while.
 */
#include "tests/targets/TwoRoadHost.h"

#include "tests/targets/BlockChanges.h"

#include "tests/common/SanitizerSlowdown.h"

#include <gtest/gtest.h>

#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace quenvar::test
{
namespace
{
using namespace Steinberg;

// A high-resolution millisecond clock, used for quiet spells, deadlines and `lastNewsMs`.
double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

TwoRoadHost::TwoRoadHost (BareVst3Host::Instance& i, int seed)
    : instance (i), random (seed)
{
    void* made = nullptr;
    if (instance.component->queryInterface (Vst::IAudioProcessor::iid, &made) == kResultOk)
        processor = static_cast<Vst::IAudioProcessor*> (made);
    // Without a processor, `running` is set false and the constructor returns before any thread
    // starts; the destructor then skips deactivation.
    if (processor == nullptr)
    {
        ADD_FAILURE() << "the component is no audio processor";
        running = false;
        return;
    }

    // Records title→id and each id's starting normalised value. A parameter whose info cannot be
    // read is absent from both maps, and `takeFromPlugin` and `restartComponent` only ever handle
    // ids found in `values`.
    for (int32 p = 0; p < instance.controller->getParameterCount(); ++p)
    {
        Vst::ParameterInfo info {};
        if (instance.controller->getParameterInfo (p, info) == kResultOk)
        {
            const juce::String title (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (info.title)));
            ids[title] = info.id;
            values[info.id] = instance.controller->getParamNormalized (info.id);
        }
    }

    // Registers as the handler so `performEdit` and `restartComponent` from the plug-in reach this
    // host.
    EXPECT_EQ (instance.controller->setComponentHandler (this), kResultOk);

    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    processor->setBusArrangements (&stereo, 1, &stereo, 1);
    instance.component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    instance.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    // 512 samples at 48 kHz, matching `blockSize` and `sampleRate` in `process`. Buses, setup,
    // activation and processing are all done before the threads start.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, 48000.0 };
    EXPECT_EQ (processor->setupProcessing (setup), kResultOk);
    EXPECT_EQ (instance.component->setActive (true), kResultOk);
    processor->setProcessing (true);

    // The threads start last, once every field they read has been set.
    processing = std::thread ([this] { process(); });
    controllerUpdates = std::thread ([this] { deliverControllerWrites(); });
}

TwoRoadHost::~TwoRoadHost()
{
    // Both threads are joined before processing stops and the component is deactivated, so no
    // `process` call can overlap deactivation.
    running = false;
    if (processing.joinable())
        processing.join();
    if (controllerUpdates.joinable())
        controllerUpdates.join();

    if (processor != nullptr)
    {
        processor->setProcessing (false);
        instance.component->setActive (false);
        processor->release();
    }
    instance.controller->setComponentHandler (nullptr);
}

Vst::ParamID TwoRoadHost::idOf (const juce::String& title) const
{
    const auto found = ids.find (title);
    EXPECT_NE (found, ids.end()) << "no parameter titled " << title;
    // An unknown title records a test failure and yields id 0.
    return found == ids.end() ? 0 : found->second;
}

void TwoRoadHost::setTiming (Timing newTiming)
{
    const std::scoped_lock sl (lock);
    timing = newTiming;
}

// `values` is updated first, so `shown` returns the host's value at once. Roads: `processorFirst`
// queues to the processor and later to the controller thread. `processorOnly` queues to the
// processor only. `bothOnProcessingThread` queues both for the processing thread. The two
// `controllerFirst` roads set the controller now on the caller's thread, wait, then queue to the
// processor. `controllerOnly` sets only the controller.
void TwoRoadHost::write (Vst::ParamID id, double value)
{
    Road road;
    {
        const std::scoped_lock sl (lock);
        values[id] = value;
        road = timing.road;
        if (road == Road::processorFirst || road == Road::processorOnly)
        {
            toProcessor.emplace_back (id, value);
            if (road == Road::processorFirst)
                toControllerLater.emplace_back (id, value);
        }
        else if (road == Road::bothOnProcessingThread)
        {
            toProcessor.emplace_back (id, value);
            toControllerInBlock.emplace_back (id, value);
        }
    }

    // The controller is called outside the lock, because it may call back into `performEdit`,
    // which takes the lock.
    if (road == Road::controllerFirst || road == Road::controllerFirstBlockByBlock)
    {
        instance.controller->setParamNormalized (id, value);
        delay();
        const std::scoped_lock sl (lock);
        toProcessor.emplace_back (id, value);
    }
    else if (road == Road::controllerOnly)
    {
        instance.controller->setParamNormalized (id, value);
    }
    // A last random pause spaces out successive writes.
    delay();
}

double TwoRoadHost::shown (Vst::ParamID id) const
{
    const std::scoped_lock sl (lock);
    const auto found = values.find (id);
    // -1.0 for an unknown id, which lies outside the normalised range 0..1.
    return found == values.end() ? -1.0 : found->second;
}

// Success needs three things: empty queues, `settled()` returning true, and `quietMs` without
// news. For example, with `quietMs` 200 and a slowdown of 1, it waits until 200 ms have passed
// since the last edit or restart. After the deadline, `done()` is checked once more without the
// quiet requirement.
bool TwoRoadHost::waitUntil (const std::function<bool()>& settled, int quietMs, int timeoutMs)
{
    // Every write delivered by both roads, and the plug-in quiet for a while.
    const auto done = [&] {
        {
            const std::scoped_lock sl (lock);
            if (! toProcessor.empty() || ! toControllerLater.empty() || ! toControllerInBlock.empty())
                return false;
        }
        return settled();
    };

    // ThreadSanitizer runs the plug-in's work many times slower: its quiet spells and its waits
    // last as many times longer.
    const auto quiet = quietMs * sanitizerSlowdown;
    const auto end = nowMs() + timeoutMs * sanitizerSlowdown;
    while (nowMs() < end)
    {
        if (done() && nowMs() - lastNewsMs.load() >= quiet)
            return true;
        juce::Thread::sleep (5);
    }
    return done();
}

void TwoRoadHost::delay()
{
    int ms = 0;
    {
        const std::scoped_lock sl (lock);
        // A pause of 0 to `longestDelayMs` inclusive. `random` and `timing` are read under the
        // lock because three threads use them.
        ms = random.nextInt (timing.longestDelayMs + 1);
    }
    if (ms > 0)
        juce::Thread::sleep (ms);
}

void TwoRoadHost::takeFromPlugin (Vst::ParamID id, double value)
{
    const std::scoped_lock sl (lock);
    const auto found = values.find (id);
    // Unknown ids are ignored, and so are values equal to the host's current one. An echo of the
    // host's own write therefore neither re-queues it nor resets the quiet spell.
    if (found == values.end() || found->second == value)
        return;

    // The host's newest value, which it hands to the processor with the next block.
    found->second = value;
    toProcessor.emplace_back (id, value);
    lastNewsMs = nowMs();
}

tresult PLUGIN_API TwoRoadHost::queryInterface (const TUID iid, void** obj)
{
    // Answers only for `IComponentHandler`.
    return quenvar::test::queryOneInterface<Vst::IComponentHandler> (this, iid, obj);
}

tresult PLUGIN_API TwoRoadHost::performEdit (Vst::ParamID id, Vst::ParamValue value)
{
    takeFromPlugin (id, value);
    return kResultOk;
}

tresult PLUGIN_API TwoRoadHost::restartComponent (int32 flags)
{
    // Any restart counts as news, even one that does not change parameter values.
    lastNewsMs = nowMs();
    if ((flags & Vst::kParamValuesChanged) == 0)
        return kResultOk;
    ++rereads;

    // Read on the thread that asks (the plug-in's own), while the host's threads go on writing.
    delay();
    // Ids are copied under the lock, and the controller is read outside it, because
    // `takeFromPlugin` takes the lock for each id.
    std::vector<Vst::ParamID> all;
    {
        const std::scoped_lock sl (lock);
        for (const auto& [id, value] : values)
            all.push_back (id);
    }
    for (const auto id : all)
        takeFromPlugin (id, instance.controller->getParamNormalized (id));
    return kResultOk;
}

void TwoRoadHost::deliverControllerWrites()
{
    // The host's user-interface thread brings the controller up to date now and then.
    while (running)
    {
        int waitMs = 0;
        {
            const std::scoped_lock sl (lock);
            // Waits 1 to 150 ms under `processorFirst` and 1 to 5 ms otherwise, so on that road
            // the controller lags well behind the processor.
            waitMs = 1 + random.nextInt (timing.road == Road::processorFirst ? 150 : 5);
        }
        juce::Thread::sleep (waitMs);

        std::vector<std::pair<Vst::ParamID, double>> due;
        {
            const std::scoped_lock sl (lock);
            // Takes every pending write at once; writes arriving after the swap wait for the next
            // round.
            due.swap (toControllerLater);
        }
        for (const auto& [id, value] : due)
            instance.controller->setParamNormalized (id, value);
    }
}

void TwoRoadHost::process()
{
    constexpr int blockSize = 512;
    std::vector<float> left (blockSize), right (blockSize), outLeft (blockSize), outRight (blockSize);
    float* inputs[] = { left.data(), right.data() };
    float* outputs[] = { outLeft.data(), outRight.data() };
    // Buffers, change lists and `ProcessData` are built once and reused for every block; the
    // vectors are never resized, so the pointers stay valid.
    Vst::AudioBusBuffers in {}, out {};
    in.numChannels = out.numChannels = 2;
    in.channelBuffers32 = inputs;
    out.channelBuffers32 = outputs;
    BlockChanges inChanges, outChanges;
    Vst::ProcessContext context {};
    context.sampleRate = 48000.0;
    context.tempo = 120.0;
    context.timeSigNumerator = context.timeSigDenominator = 4;

    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = blockSize;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.inputParameterChanges = &inChanges;
    data.outputParameterChanges = &outChanges;
    data.processContext = &context;

    for (std::int64_t block = 0; running; ++block)
    {
        // The sine's phase runs on across blocks: sample n = `block`×512+i gives 0.2·sin(0.03n).
        for (int i = 0; i < blockSize; ++i)
            left[(size_t) i] = right[(size_t) i] = 0.2f * std::sin (0.03f * (float) (block * blockSize + i));

        std::vector<std::pair<Vst::ParamID, double>> changes, controllerWrites;
        bool playing = false;
        {
            const std::scoped_lock sl (lock);
            if (timing.road == Road::controllerFirstBlockByBlock)
            {
                // A parameter written several times reaches the processor one write per block,
                // so the controller is writes ahead of it.
                std::vector<std::pair<Vst::ParamID, double>> later;
                // Takes the first queued change per parameter and defers the rest, keeping their
                // order. For example, A=0.1, B=0.5, A=0.3 sends A=0.1 and B=0.5 in this block, and
                // A=0.3 in the next.
                for (const auto& change : toProcessor)
                {
                    const auto due = std::none_of (changes.begin(), changes.end(), [&] (const auto& c) { return c.first == change.first; });
                    (due ? changes : later).push_back (change);
                }
                toProcessor.swap (later);
            }
            else
            {
                changes.swap (toProcessor);
            }
            // The controller writes and the play state are taken under the same lock as the
            // changes, so they belong to the same moment.
            controllerWrites.swap (toControllerInBlock);
            playing = timing.playing;
        }

        // A host that queues its writes for the processing thread hands them to both roads here.
        for (const auto& [id, value] : controllerWrites)
            instance.controller->setParamNormalized (id, value);
        // A random pause between updating the controller and processing the block.
        delay();

        inChanges.clear();
        outChanges.clear();
        for (const auto& [id, value] : changes)
        {
            int32 index = 0, point = 0;
            // Each change is one point at sample offset 0 of the block.
            if (auto* queue = inChanges.addParameterData (id, index))
                queue->addPoint (0, value, point);
        }

        context.state = Vst::ProcessContext::kTempoValid | Vst::ProcessContext::kTimeSigValid | (playing ? Vst::ProcessContext::kPlaying : 0u);
        // Project time advances by 512 samples per block.
        context.projectTimeSamples = block * blockSize;
        processor->process (data);

        for (int32 p = 0; p < outChanges.getParameterCount(); ++p)
        {
            auto* queue = outChanges.getParameterData (p);
            int32 offset = 0;
            Vst::ParamValue value = 0.0;
            // Only the last point of each output queue is taken: the plug-in's value at the end of
            // the block.
            if (queue != nullptr && queue->getPoint (queue->getPointCount() - 1, offset, value) == kResultTrue)
                takeFromPlugin (queue->getParameterId(), value);
        }

        // The thread pauses between blocks instead of processing them back to back.
        juce::Thread::sleep (1);
    }
}
} // namespace quenvar::test

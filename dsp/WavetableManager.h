#pragma once

#include <JuceHeader.h>

#include "dsp/WavetableGrid.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/** Renders band-limited wavetables in the background and keeps them in a cache by name.

    One instance per loaded module (getInstance), shared by every WaveGenerator and by the
    waveform chooser and graph. The six built-in shapes are named "ALG_" plus the shape number
    (0 sine, 1 falling saw, 2 rising saw, 3 triangle, 4 square, 5 noise); tables can also be
    imported from audio files. Until a name has been rendered, look-ups return a default grid of
    one sine cycle, so playback never waits for rendering.

    Every grid ever published stays alive until the manager goes, so a reader never releases the
    last reference to one (an audio thread never frees a grid). A change message is broadcast on
    the message thread after every grid stored. */
class WavetableManager : public juce::Thread,
                         public juce::ChangeBroadcaster,
                         private juce::AsyncUpdater
{
public:
    /** What a request renders: a built-in shape or an imported audio file. */
    enum class Source
    {
        algorithmic,
        audioFile
    };

    /** A render request; copied into the queue. */
    struct Request
    {
        /** Cache key ("ALG_" plus the shape number for built-in shapes). */
        juce::String name;
        /** Render the built-in shape `index`, or import the audio `file`. */
        Source source = Source::algorithmic;
        /** Shape number 0 to 5 for algorithmic requests. */
        int index = 0;
        /** Absolute path of the audio file for import requests; empty otherwise. */
        juce::String file;
    };

    static constexpr int samplesPerFrame = 2048;
    static constexpr int shapeFrames = 65;
    static constexpr int numShapes = 6;
    static constexpr int maxStepCorrections = 16;
    /** How long a stop waits for the render thread, in milliseconds. */
    static constexpr int stopTimeoutMs = 1000;

    /** An idle manager with its default grid; the thread is not started. Tests may create their
        own; the product uses getInstance(). */
    WavetableManager();

    /** Stops the render thread (signal, wait; never kills it) before anything else goes. */
    ~WavetableManager() override;

    /** The module's single instance, created on first use and kept until the module unloads.
        The returned pointer never owns it. Any thread. */
    [[nodiscard]] static std::shared_ptr<WavetableManager> getInstance();

    /** Schedules the start of the render thread on the message thread (background priority).
        Only the first call of a JUCE session does anything (a shut-down makes the next call count
        again, whether or not the thread had started). Any thread. */
    void startWhenSafe();

    /** Queues a render unless the name is cached, queued or being rendered, and wakes the
        thread. Returns true when queued. Any thread except the audio thread. */
    bool queueRequest (const Request& request);

    /** Queues the built-in shape of this number under "ALG_" plus the number. */
    bool requestAlgorithmic (int type);

    /** Makes sure built-in shape type (0 to 5) is published when this returns: unless it is
        published already, renders it on the calling thread (a few milliseconds) and publishes it,
        dropping a queued request for it; while another thread renders it this way, waits for
        that one instead. What a generator plays from its first block on is rendered this way in
        its preparation, so no block plays a stand-in for it. Returns false only for a type out of
        range or a render that failed. Not on the audio thread. */
    bool renderShapeNow (int type);

    /** Starts rendering built-in shape type (0 to 5) on a new thread, as renderShapeNow would
        on the calling thread; from this call on, renderShapeNow of that shape on any thread
        waits for this render instead of starting its own. Returns the thread for the caller to
        join, or an empty one when the shape is published, being rendered, or out of range.
        Not on the audio thread. */
    [[nodiscard]] std::thread startShapeRender (int type);

    /** The cached grid of that name, or the default grid. Never empty. Takes a read lock, so
        message thread, icon threads or the render thread; not the audio thread. */
    [[nodiscard]] WavetableGrid::Ptr getTable (const juce::String& name) const;

    /** The latest published grid of built-in shape type (0 to 5), or nullptr when none has been
        published yet or type is out of range. Lock-free and allocation-free: safe on the audio
        thread. The pointed-to reference stays valid and unchanged for the manager's life. */
    [[nodiscard]] const WavetableGrid::Ptr* findPublishedShape (int type) const noexcept;

    /** The one-frame sine grid (all 11 levels equal, ready). Any thread. */
    [[nodiscard]] const WavetableGrid::Ptr& getDefaultGrid() const noexcept { return defaultGrid; }

    /** Requests waiting in the queue (not counting one being rendered). Any thread. */
    [[nodiscard]] int getNumQueued() const;

    /** Grids rendered and stored since construction. Any thread. */
    [[nodiscard]] int getNumRendered() const noexcept { return numRendered.load(); }

    /** "ALG_" followed by the shape number in decimal. */
    [[nodiscard]] static juce::String algorithmicName (int type);

    //==============================================================================
    // Rendering, callable directly (the render thread uses these on a grid nobody else sees).

    /** Asked between frames; true stops a render early. */
    using ShouldStop = std::function<bool()>;

    /** Renders built-in shape type into grid: 65 morph frames (warp -1 to +1), 11 levels.
        Returns false when shouldStop cut it short (the grid is then incomplete). */
    static bool renderAlgorithmic (WavetableGrid& grid, int type, const ShouldStop& shouldStop = {});

    /** Imports up to 256 frames of 2048 samples from the start of an audio file (left channel),
        reading no more than that; non-finite samples become 0 and magnitudes above 1000 are
        limited to 1000. An unreadable or too short file, or a path that is not absolute, gives
        the default grid. Returns false only when shouldStop cut it short. */
    static bool renderFromFile (WavetableGrid& grid, const juce::String& path, const ShouldStop& shouldStop = {});

    /** One frame of one sine cycle, copied to all 11 levels; ready. */
    static void fillDefaultGrid (WavetableGrid& grid);

    /** The naive value of built-in shape type at phase a in [0, 2pi); noise draws from random. */
    [[nodiscard]] static float shapeValue (double a, int type, juce::Random& random) noexcept;

    /** A step of amplitude (new value minus old) between samples index and index + 1, at
        fraction (0, 1] of the way from index to index + 1. */
    struct StepCorrection
    {
        int index = 0;
        double fraction = 0.0;
        float amplitude = 0.0f;
    };

    /** The steps of one frame of shape type at warp h that get a band-limited correction (the
        square's jump where its warped phase crosses pi), at most maxStepCorrections. */
    [[nodiscard]] static std::vector<StepCorrection> findStepCorrections (int type, double h);

    /** Adds each step's residual, last entry first: amplitude x (1 - fraction)^2 / 2 on the
        sample before the step, minus amplitude x fraction^2 / 2 on the sample after it. */
    static void applyStepCorrections (float* frame, int length, const std::vector<StepCorrection>& steps) noexcept;

    /** Fills dest (samplesPerFrame samples) with one frame of shape type at warp h, before band
        limiting: the naive shape plus its step corrections. */
    static void renderRawFrame (int type, double h, float* dest, juce::Random& random);

private:
    class ShutdownStopper;

    void run() override;
    void handleAsyncUpdate() override;
    void startOnMessageThread();
    bool stopRenderThread (int timeoutMs);
    bool publish (const juce::String& name, WavetableGrid::Ptr grid);
    bool renderClaimedShape (int type);
    [[nodiscard]] bool isCached (const juce::String& name) const;
    [[nodiscard]] bool isRenderingNow (const juce::String& name);
    [[nodiscard]] static int shapeIndexForName (const juce::String& name) noexcept;

    juce::ReadWriteLock cacheLock;
    juce::CriticalSection queueLock;
    std::map<juce::String, WavetableGrid::Ptr> cache; // cacheLock
    std::deque<WavetableGrid::Ptr> published;         // cacheLock; never shrinks
    std::array<std::atomic<const WavetableGrid::Ptr*>, numShapes> shapeSlots {};
    std::vector<Request> queue; // queueLock
    juce::String rendering;     // queueLock
    WavetableGrid::Ptr defaultGrid;
    std::atomic<bool> started { false };
    std::atomic<int> numRendered { 0 };
    std::mutex nowLock;
    std::condition_variable nowDone;
    int shapesRenderingNow = 0; // nowLock; one bit per built-in shape under renderShapeNow

    JUCE_DECLARE_WEAK_REFERENCEABLE (WavetableManager)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavetableManager)
};

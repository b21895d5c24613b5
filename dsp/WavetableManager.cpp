#include "dsp/WavetableManager.h"

#include "dsp/WindowedFft.h"
#include "engine/SafeAudioFileReader.h"
#include "engine/StopThreadWithoutKilling.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <thread>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr double pi = juce::MathConstants<double>::pi;
constexpr int halfSize = WavetableManager::samplesPerFrame / 2; // the Nyquist bin, 1024
/** Largest sample magnitude an imported table keeps. */
constexpr float maxImportedMagnitude = 1000.0f;

/** Phase under warp h, in [0, 2pi), of the sample at angle x (whose cosine is cosX). */
double warpedPhase (double x, double cosX, double h) noexcept
{
    const double t = h != 0.0 ? x + h * cosX : x;
    double a = std::fmod (t, twoPi);
    if (a < 0.0)
        a += twoPi;
    return a;
}

/** Angle of sample j of a frame: j / 2048 x 2pi. */
double sampleAngle (int j) noexcept
{
    return (double) j / WavetableManager::samplesPerFrame * twoPi;
}

/** Phase of sample j of a frame under warp h, in [0, 2pi). */
double warpedPhase (int j, double h) noexcept
{
    const double x = sampleAngle (j);
    return warpedPhase (x, std::cos (x), h);
}

/** The frame transform of one render (FFTW, through the module's shared plans) and the gains
    it applies. A render makes one, off the audio thread. */
class FrameTransform
{
public:
    FrameTransform()
    {
        fft.setSize (WavetableManager::samplesPerFrame);

        for (int k = halfSize / 2; k < halfSize; ++k)
            topOctaveFade[(size_t) (k - halfSize / 2)] = (float) ((std::cos ((double) (k - halfSize / 2) / (halfSize / 2) * pi) + 1.0) * 0.5);
    }

    [[nodiscard]] bool isReady() const noexcept { return fft.isReady(); }

    /** The spectrum of a frame (bins 0 .. 1024), in the transform's own buffer. */
    std::complex<float>* forward (const float* source)
    {
        std::copy (source, source + WavetableManager::samplesPerFrame, fft.getFrame());
        fft.forwardInPlace();
        return fft.getSpectrum();
    }

    /** The transform's spectrum buffer, for a caller that fills it itself. */
    std::complex<float>* spectrum() noexcept { return fft.getSpectrum(); }

    /** The frame of the spectrum in the transform's buffer (which it uses up), into dest. */
    void inverse (float* dest)
    {
        fft.inverseInPlace();
        juce::FloatVectorOperations::multiply (dest, fft.getResynthesis(), 1.0f / (float) WavetableManager::samplesPerFrame,
                                               WavetableManager::samplesPerFrame);
    }

    /** The gain of bin k (halfSize / 2 to halfSize - 1) in level 0 of a built-in shape: the
        top octave fades out towards the Nyquist bin. */
    [[nodiscard]] float topOctaveGain (int k) const noexcept { return topOctaveFade[(size_t) (k - halfSize / 2)]; }

private:
    WindowedFft fft;
    std::array<float, halfSize / 2> topOctaveFade {};
};

/** The bin gains of level k (1 to 10) of a built-in shape: bins up to 1024 >> k kept, then a
    raised-cosine fade, nothing from there to the Nyquist bin (inclusive). */
std::array<float, halfSize + 1> shapeLevelGains (int level)
{
    std::array<float, halfSize + 1> gains;
    gains.fill (1.0f);

    const int lastFull = halfSize >> level;
    const int fade = juce::jlimit (4, 64, lastFull / 2);

    for (int m = lastFull + 1; m < halfSize; ++m)
        gains[(size_t) m] = m < lastFull + fade ? (float) ((std::cos ((double) (m - lastFull) * pi / fade) + 1.0) * 0.5) : 0.0f;

    gains[(size_t) halfSize] = 0.0f;
    return gains;
}

/** Level k of a frame whose spectrum is given: the spectrum times the gains, back into dest. */
void renderLevel (FrameTransform& transform, const std::vector<std::complex<float>>& spectrum,
                  const std::array<float, halfSize + 1>& gains, float* dest)
{
    auto* bins = transform.spectrum();
    for (int m = 0; m <= halfSize; ++m)
        bins[m] = spectrum[(size_t) m] * gains[(size_t) m];
    transform.inverse (dest);
}

/** x_j = j / 2048 x 2pi and cos (x_j) for every sample j of a frame: the same for every frame
    of a render, so a render works them out once. */
struct FrameAngles
{
    FrameAngles()
    {
        for (int j = 0; j < WavetableManager::samplesPerFrame; ++j)
        {
            x[(size_t) j] = sampleAngle (j);
            cosX[(size_t) j] = std::cos (x[(size_t) j]);
        }
    }

    std::array<double, WavetableManager::samplesPerFrame> x, cosX;
};

bool stopRequested (const WavetableManager::ShouldStop& shouldStop)
{
    return shouldStop != nullptr && shouldStop();
}
} // namespace

//==============================================================================
/** Stops the render thread when JUCE shuts down (the program quits, or a host releases the last
    plug-in instance before unloading the library), while the module's code is still loaded. */
class WavetableManager::ShutdownStopper final : public juce::DeletedAtShutdown
{
public:
    explicit ShutdownStopper (WavetableManager& m) : manager (&m) {}

    ~ShutdownStopper() override
    {
        if (auto* m = manager.get())
        {
            m->stopRenderThread (stopTimeoutMs);
            // A later session (JUCE initialised again in a module that stayed loaded) starts it
            // anew, also when this session's start message was dropped before it ran.
            m->started = false;
        }
    }

private:
    juce::WeakReference<WavetableManager> manager;
};

//==============================================================================
WavetableManager::WavetableManager()
    : juce::Thread ("WavetableRenderThread")
{
    // Weak references are later made on any thread; their shared master is created here, once.
    masterReference.getSharedPointer (this);

    for (auto& slot : shapeSlots)
        slot.store (nullptr);

    auto grid = std::make_shared<WavetableGrid>();
    fillDefaultGrid (*grid);
    defaultGrid = std::move (grid);
}

WavetableManager::~WavetableManager()
{
    // Never killed: after the time-out a still-busy thread is waited for again, so that no
    // member goes while it runs (it checks for the stop before every frame).
    if (! stopRenderThread (stopTimeoutMs))
        waitForThreadToExit (-1);

    cancelPendingUpdate();
    masterReference.clear();
}

std::shared_ptr<WavetableManager> WavetableManager::getInstance()
{
    static WavetableManager instance;
    return std::shared_ptr<WavetableManager> (&instance, [] (WavetableManager*) {});
}

void WavetableManager::startWhenSafe()
{
    if (started.exchange (true))
        return;

    const bool posted = juce::MessageManager::callAsync ([weak = juce::WeakReference<WavetableManager> (this)] {
        if (auto* manager = weak.get())
            manager->startOnMessageThread();
    });

    if (! posted)
    {
        started = false; // no message loop yet: a later call tries again
        return;
    }

    // One per session, made with the request rather than with the start: a shut-down that drops
    // the queued start must still clear started for the next session.
    new ShutdownStopper (*this);
}

void WavetableManager::startOnMessageThread()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (isThreadRunning())
        return;

    startThread (juce::Thread::Priority::background);
}

bool WavetableManager::stopRenderThread (int timeoutMs)
{
    return stopThreadWithoutKilling (*this, timeoutMs);
}

juce::String WavetableManager::algorithmicName (int type)
{
    return "ALG_" + juce::String (type);
}

int WavetableManager::shapeIndexForName (const juce::String& name) noexcept
{
    for (int type = 0; type < numShapes; ++type)
        if (name == algorithmicName (type))
            return type;

    return -1;
}

bool WavetableManager::isCached (const juce::String& name) const
{
    const juce::ScopedReadLock sl (cacheLock);
    return cache.find (name) != cache.end();
}

bool WavetableManager::queueRequest (const Request& request)
{
    if (isCached (request.name))
        return false;

    {
        const juce::ScopedLock sl (queueLock);

        if (rendering == request.name)
            return false;

        for (const auto& queued : queue)
            if (queued.name == request.name)
                return false;

        queue.push_back (request);
    }

    notify();
    return true;
}

bool WavetableManager::requestAlgorithmic (int type)
{
    return queueRequest ({ algorithmicName (type), Source::algorithmic, type, {} });
}

WavetableGrid::Ptr WavetableManager::getTable (const juce::String& name) const
{
    const juce::ScopedReadLock sl (cacheLock);
    const auto it = cache.find (name);
    return it != cache.end() ? it->second : defaultGrid;
}

const WavetableGrid::Ptr* WavetableManager::findPublishedShape (int type) const noexcept
{
    if (type < 0 || type >= numShapes)
        return nullptr;

    return shapeSlots[(size_t) type].load (std::memory_order_acquire);
}

int WavetableManager::getNumQueued() const
{
    const juce::ScopedLock sl (queueLock);
    return (int) queue.size();
}

bool WavetableManager::publish (const juce::String& name, WavetableGrid::Ptr grid)
{
    {
        const juce::ScopedWriteLock sl (cacheLock);

        // A name rendered twice at once (a render now beside the thread's): the first stays, so
        // generators never swap one published table for another.
        if (cache.find (name) != cache.end())
            return false;

        published.push_back (grid);
        cache[name] = std::move (grid);

        const int type = shapeIndexForName (name);
        if (type >= 0)
            shapeSlots[(size_t) type].store (&published.back(), std::memory_order_release);
    }

    ++numRendered;
    triggerAsyncUpdate();
    return true;
}

bool WavetableManager::renderShapeNow (int type)
{
    if (type < 0 || type >= numShapes)
        return false;
    if (findPublishedShape (type) != nullptr)
        return true;

    const auto bit = 1 << type;
    {
        // Another caller rendering this shape right now (the module's warm-up, another
        // instance's preparation): its table is waited for rather than rendered twice.
        std::unique_lock<std::mutex> lock (nowLock);
        if ((shapesRenderingNow & bit) != 0)
        {
            nowDone.wait (lock, [&] { return (shapesRenderingNow & bit) == 0; });
            lock.unlock();
            return findPublishedShape (type) != nullptr || renderShapeNow (type);
        }
        shapesRenderingNow |= bit;
    }

    return renderClaimedShape (type);
}

std::thread WavetableManager::startShapeRender (int type)
{
    if (type < 0 || type >= numShapes || findPublishedShape (type) != nullptr)
        return {};

    {
        const std::lock_guard<std::mutex> lock (nowLock);
        if ((shapesRenderingNow & (1 << type)) != 0)
            return {};
        shapesRenderingNow |= 1 << type;
    }

    return std::thread ([this, type] { (void) renderClaimedShape (type); });
}

bool WavetableManager::renderClaimedShape (int type)
{
    const auto name = algorithmicName (type);
    {
        const juce::ScopedLock sl (queueLock);
        queue.erase (std::remove_if (queue.begin(), queue.end(), [&name] (const Request& r) { return r.name == name; }), queue.end());
    }

    auto grid = std::make_shared<WavetableGrid>();
    if (renderAlgorithmic (*grid, type))
    {
        grid->ready = true;
        publish (name, std::move (grid));
    }

    {
        const std::lock_guard<std::mutex> lock (nowLock);
        shapesRenderingNow &= ~(1 << type);
    }
    nowDone.notify_all();
    return findPublishedShape (type) != nullptr;
}

bool WavetableManager::isRenderingNow (const juce::String& name)
{
    const int type = shapeIndexForName (name);
    const std::lock_guard<std::mutex> lock (nowLock);
    return type >= 0 && (shapesRenderingNow & (1 << type)) != 0;
}

void WavetableManager::run()
{
    while (! threadShouldExit())
    {
        Request request;
        bool haveRequest = false;

        {
            const juce::ScopedLock sl (queueLock);
            if (! queue.empty())
            {
                request = queue.front();
                queue.erase (queue.begin());
                rendering = request.name;
                haveRequest = true;
            }
        }

        if (! haveRequest)
        {
            wait (500);
            continue;
        }

        // A request can slip in between a name's publication and the end of its render; the
        // name is then cached already, and a second render would only replace it by a copy. A
        // shape rendered now on another thread is published by that thread.
        if (isCached (request.name) || isRenderingNow (request.name))
        {
            const juce::ScopedLock sl (queueLock);
            rendering.clear();
            continue;
        }

        auto grid = std::make_shared<WavetableGrid>();
        const ShouldStop shouldStop = [this] { return threadShouldExit(); };
        const bool complete = request.source == Source::algorithmic ? renderAlgorithmic (*grid, request.index, shouldStop)
                                                                    : renderFromFile (*grid, request.file, shouldStop);

        if (! complete)
        {
            // Cut short by a stop: an incomplete grid is never published; the request waits
            // at the front of the queue for the next start.
            const juce::ScopedLock sl (queueLock);
            queue.insert (queue.begin(), request);
            rendering.clear();
            break;
        }

        grid->ready = true;
        publish (request.name, std::move (grid));

        {
            const juce::ScopedLock sl (queueLock);
            rendering.clear();
        }
    }
}

void WavetableManager::handleAsyncUpdate()
{
    sendSynchronousChangeMessage();
}

//==============================================================================
void WavetableManager::fillDefaultGrid (WavetableGrid& grid)
{
    grid.setSize (samplesPerFrame, 1);
    auto* first = grid.getFrame (0, 0);

    for (int i = 0; i < samplesPerFrame; ++i)
        first[i] = (float) std::sin (twoPi * i / samplesPerFrame);

    for (int level = 1; level < WavetableGrid::numLevels; ++level)
        std::copy (first, first + samplesPerFrame, grid.getFrame (0, level));

    grid.ready = true;
}

float WavetableManager::shapeValue (double a, int type, juce::Random& random) noexcept
{
    switch (type)
    {
        case 0: return (float) std::sin (a);
        case 1: return -shapeValue (a, 2, random);
        case 2: return (float) (std::fmod (a + pi, twoPi) / pi - 1.0);
        case 3:
        {
            const double v = std::fmod (a + pi / 2.0, twoPi) / twoPi;
            return (float) (v < 0.5 ? 4.0 * v - 1.0 : 3.0 - 4.0 * v);
        }
        case 4: return a < pi ? 1.0f : -1.0f;
        case 5: return random.nextFloat() * 2.0f - 1.0f;
        default: return 0.0f;
    }
}

std::vector<WavetableManager::StepCorrection> WavetableManager::findStepCorrections (int type, double h)
{
    std::vector<StepCorrection> steps;

    if (type != 4)
        return steps;

    double previous = warpedPhase (0, h);
    for (int j = 1; j < samplesPerFrame && (int) steps.size() < maxStepCorrections; ++j)
    {
        const double current = warpedPhase (j, h);

        // The square falls from +1 to -1 where the warped phase crosses pi; the step lies in
        // (j - 1, j], so the sample before it is j - 1 and its fraction is in (0, 1].
        if (previous < pi && pi <= current)
            steps.push_back ({ j - 1, (pi - previous) / (current - previous), -2.0f });

        previous = current;
    }

    return steps;
}

void WavetableManager::applyStepCorrections (float* frame, int length, const std::vector<StepCorrection>& steps) noexcept
{
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
    {
        const int i = it->index;
        const double f = it->fraction;
        const double a = it->amplitude;

        if (i >= 0 && i < length)
            frame[i] += (float) (a * (1.0 - f) * (1.0 - f) * 0.5);
        if (i + 1 >= 0 && i + 1 < length)
            frame[i + 1] -= (float) (a * f * f * 0.5);
    }
}

void WavetableManager::renderRawFrame (int type, double h, float* dest, juce::Random& random)
{
    for (int j = 0; j < samplesPerFrame; ++j)
        dest[j] = shapeValue (warpedPhase (j, h), type, random);

    applyStepCorrections (dest, samplesPerFrame, findStepCorrections (type, h));
}

namespace
{
/** WavetableManager::renderRawFrame with the frame's angles worked out beforehand (the same samples). */
void renderRawFrameAt (const FrameAngles& angles, int type, double h, float* dest, juce::Random& random)
{
    for (int j = 0; j < WavetableManager::samplesPerFrame; ++j)
        dest[j] = WavetableManager::shapeValue (warpedPhase (angles.x[(size_t) j], angles.cosX[(size_t) j], h), type, random);

    WavetableManager::applyStepCorrections (dest, WavetableManager::samplesPerFrame, WavetableManager::findStepCorrections (type, h));
}
} // namespace

bool WavetableManager::renderAlgorithmic (WavetableGrid& grid, int type, const ShouldStop& shouldStop)
{
    grid.setSize (samplesPerFrame, shapeFrames);

    const auto angles = std::make_unique<FrameAngles>();
    std::array<std::array<float, halfSize + 1>, WavetableGrid::numLevels> levelGains;
    for (int level = 1; level < WavetableGrid::numLevels; ++level)
        levelGains[(size_t) level] = shapeLevelGains (level);

    // Frames are independent: each worker renders a run of them with a transform of its own.
    const auto renderFrames = [&] (int first, int end, juce::Random random) {
        FrameTransform transform;
        if (! transform.isReady())
            return false;

        std::vector<std::complex<float>> spectrum ((size_t) halfSize + 1);
        for (int c = first; c < end; ++c)
        {
            if (stopRequested (shouldStop))
                return false;

            const double h = c * 2.0 / (shapeFrames - 1) - 1.0;
            auto* frame = grid.getFrame (c, 0);
            renderRawFrameAt (*angles, type, h, frame, random);

            // Level 0 is band-limited in the spectrum, and every other level of the frame starts
            // from that same spectrum.
            auto* bins = transform.forward (frame);
            bins[0] = {};
            bins[halfSize] = {};
            for (int k = halfSize / 2; k < halfSize; ++k)
                bins[k] *= transform.topOctaveGain (k);
            std::copy (bins, bins + halfSize + 1, spectrum.begin());
            transform.inverse (frame);

            for (int level = 1; level < WavetableGrid::numLevels; ++level)
                renderLevel (transform, spectrum, levelGains[(size_t) level], grid.getFrame (c, level));
        }
        return true;
    };

    // A shape is rendered while a host waits to play it (a generator's preparation, the module's
    // first instance): two workers halve that wait where a second core is free. Each has its own
    // generator (the shared system one is not safe from a background thread).
    const auto seed = juce::Time::getHighResolutionTicks();
    const int split = juce::SystemStats::getNumCpus() > 1 ? shapeFrames / 2 : 0;
    bool secondDone = true;
    std::thread second;
    if (split > 0)
        second = std::thread ([&] { secondDone = renderFrames (0, split, juce::Random (seed + 1)); });
    const bool firstDone = renderFrames (split, shapeFrames, juce::Random (seed));
    if (second.joinable())
        second.join();
    return firstDone && secondDone;
}

bool WavetableManager::renderFromFile (WavetableGrid& grid, const juce::String& path, const ShouldStop& shouldStop)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
    {
        fillDefaultGrid (grid);
        return true;
    }

    const juce::File file (path);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto reader = SafeAudioFileReader::open (formats, file);
    const juce::int64 length = reader != nullptr ? reader->lengthInSamples : 0;
    const juce::int64 wholeFrames = length / samplesPerFrame;

    if (reader == nullptr || reader->numChannels == 0 || wholeFrames <= 0)
    {
        fillDefaultGrid (grid);
        return true;
    }

    // Only what the table can hold is read, however long the file.
    const int frames = (int) std::min<juce::int64> (wholeFrames, WavetableGrid::maxFrames);
    const int numSamples = frames * samplesPerFrame;

    juce::AudioBuffer<float> samples (1, numSamples);
    samples.clear();
    reader->read (&samples, 0, numSamples, 0, true, true);
    reader.reset();

    grid.setSize (samplesPerFrame, frames);
    const auto* source = samples.getReadPointer (0);

    for (int f = 0; f < frames; ++f)
    {
        auto* frame = grid.getFrame (f, 0);
        for (int s = 0; s < samplesPerFrame; ++s)
        {
            // Held far inside the float range, so that the band-limiting and the reader's
            // interpolation stay finite; real tables lie far inside this bound.
            const float v = source[f * samplesPerFrame + s];
            frame[s] = std::isfinite (v) ? juce::jlimit (-maxImportedMagnitude, maxImportedMagnitude, v) : 0.0f;
        }
    }

    FrameTransform transform;
    if (! transform.isReady())
        return false;

    // A hard cut above max (1024 / 2^k, 1) at level k, and no offset.
    std::array<std::array<float, halfSize + 1>, WavetableGrid::numLevels> levelGains;
    for (int level = 1; level < WavetableGrid::numLevels; ++level)
    {
        auto& gains = levelGains[(size_t) level];
        gains.fill (1.0f);
        for (int m = juce::jmax (halfSize >> level, 1) + 1; m <= halfSize; ++m)
            gains[(size_t) m] = 0.0f;
        gains[0] = 0.0f;
    }

    std::vector<std::complex<float>> spectrum ((size_t) halfSize + 1);
    for (int f = 0; f < frames; ++f)
    {
        if (stopRequested (shouldStop))
            return false;

        const auto* bins = transform.forward (grid.getFrame (f, 0));
        std::copy (bins, bins + halfSize + 1, spectrum.begin());

        for (int level = 1; level < WavetableGrid::numLevels; ++level)
            renderLevel (transform, spectrum, levelGains[(size_t) level], grid.getFrame (f, level));
    }

    return true;
}

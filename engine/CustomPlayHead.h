#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <cstdint>

/** The process's internal transport: tempo, time signature and musical position that every
    effect module, tempo-synced modulator and beat display reads.

    In the standalone program the master module advances it block by block; in a plug-in the
    master copies the host's position into it every block. It is written on the audio thread and
    read from any thread without a lock: every value is held in its own atomic, so a reader never
    sees a torn number, though it may see one block's update half applied. Positions are kept in
    double precision (samples as 64-bit integers), so they do not drift on long sessions. */
class CustomPlayHead : public juce::AudioPlayHead,
                       public juce::ChangeBroadcaster
{
public:
    /** A playing 4/4 transport at 120 bpm, 30 fps, positioned at 0. */
    CustomPlayHead();
    ~CustomPlayHead() override = default;

    /** The stored position, always present. Any thread. */
    juce::Optional<PositionInfo> getPosition() const override;

    /** Transport control is not offered. */
    bool canControlTransport() override { return false; }
    void transportPlay (bool) override {}
    void transportRecord (bool) override {}
    void transportRewind() override {}

    /** Sets the tempo in beats per minute (marks it present). Message thread (tempo controls). */
    void setBpm (float newBpm) noexcept;

    /** The time-signature numerator when one is known, else 4. Any thread. */
    [[nodiscard]] int getTimeSigNumerator() const noexcept;

    /** The beat within the bar, counted from 1: the whole beats of the ppq position modulo the
        numerator, plus 1 (1 when no numerator is known or it is not positive). Any thread. */
    [[nodiscard]] int getBeatInBar() const noexcept;

    /** The tempo when one is known, else 120 bpm. Any thread. */
    [[nodiscard]] double getBpmOr120() const noexcept;

    /** Runs the transport forward by numSamples at sampleRate (Hz): marks it playing, advances the
        sample time, the ppq position at the current tempo, the bar start and the time in seconds.
        Audio thread (standalone master). */
    void advance (int numSamples, float sampleRate) noexcept;

    /** Copies the host's position into the transport; keeps the stored tempo, time signature and
        previous ppq where the host gives none (or a tempo or position that is not finite, or a
        tempo that is not positive). Nothing
        happens for a null play head or when the host reports no position. Audio thread (plug-in
        master). */
    void syncFrom (juce::AudioPlayHead* host);

    /** The ppq position before the last advance, or the last copied ppq. Any thread. */
    [[nodiscard]] double getPreviousPpq() const noexcept { return previousPpq.load (std::memory_order_relaxed); }

private:
    enum Flag : std::uint32_t
    {
        hasTimeSig = 1u << 0,
        hasLoopPoints = 1u << 1,
        hasFrameRate = 1u << 2,
        hasTimeSamples = 1u << 3,
        hasTimeSeconds = 1u << 4,
        hasPpq = 1u << 5,
        hasLastBarStart = 1u << 6,
        hasBpm = 1u << 7,
        isPlaying = 1u << 8,
        isRecording = 1u << 9,
        isLooping = 1u << 10
    };

    [[nodiscard]] bool has (std::uint32_t flag) const noexcept { return (flags.load (std::memory_order_relaxed) & flag) != 0; }
    void set (std::uint32_t flag, bool on) noexcept;

    static int encodeFrameRate (FrameRate rate) noexcept;
    static FrameRate decodeFrameRate (int code) noexcept;

    std::atomic<std::uint32_t> flags { 0 };
    std::atomic<int> timeSigNumerator { 4 }, timeSigDenominator { 4 };
    std::atomic<double> loopStart { 0.0 }, loopEnd { 0.0 };
    std::atomic<int> frameRate { 0 };
    std::atomic<std::int64_t> timeInSamples { 0 };
    std::atomic<double> timeInSeconds { 0.0 };
    std::atomic<double> ppqPosition { 0.0 };
    std::atomic<double> ppqLastBarStart { 0.0 };
    std::atomic<double> bpm { 120.0 };
    std::atomic<double> previousPpq { 0.0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomPlayHead)
};

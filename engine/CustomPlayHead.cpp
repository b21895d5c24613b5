/*
 * Stores the transport in separate atomics, together with one flags word of presence bits and play
 * state. getPosition() reports only the fields whose flag is set. advance() moves the transport
 * forward in the standalone program, and syncFrom() copies a host's position into it in a plug-in.
 * The previous ppq is kept apart, so readers can see where the last block began.
 */
#include "engine/CustomPlayHead.h"

#include <cmath>

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
}

CustomPlayHead::CustomPlayHead()
{
    frameRate.store (encodeFrameRate (FrameRate (fps30)), relaxed);
    // The sample and seconds flags start cleared, so the first advance() counts samples from 0.
    flags.store (hasTimeSig | hasFrameRate | hasLastBarStart | hasPpq | hasBpm | isPlaying, relaxed);
}

void CustomPlayHead::set (std::uint32_t flag, bool on) noexcept
{
    // fetch_or and fetch_and change one bit without losing a concurrent change to the others.
    if (on)
        flags.fetch_or (flag, relaxed);
    else
        flags.fetch_and (~flag, relaxed);
}

int CustomPlayHead::encodeFrameRate (FrameRate rate) noexcept
{
    // The base rate goes above two low bits, drop in bit 1 and pull-down in bit 0: 30 fps drop
    // gives (30 << 2) | 2 = 122.
    return (rate.getBaseRate() << 2) | (rate.isDrop() ? 2 : 0) | (rate.isPullDown() ? 1 : 0);
}

juce::AudioPlayHead::FrameRate CustomPlayHead::decodeFrameRate (int code) noexcept
{
    // Undoes encodeFrameRate: 122 >> 2 = 30, with bit 1 set (drop) and bit 0 clear.
    return FrameRate().withBaseRate (code >> 2).withDrop ((code & 2) != 0).withPullDown ((code & 1) != 0);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> CustomPlayHead::getPosition() const
{
    PositionInfo info;
    const auto f = flags.load (relaxed);

    // Each field is set only when its flag is present; the others stay absent from the result.
    if ((f & hasTimeSig) != 0)
        info.setTimeSignature (TimeSignature { timeSigNumerator.load (relaxed), timeSigDenominator.load (relaxed) });
    if ((f & hasLoopPoints) != 0)
        info.setLoopPoints (LoopPoints { loopStart.load (relaxed), loopEnd.load (relaxed) });
    if ((f & hasFrameRate) != 0)
        info.setFrameRate (decodeFrameRate (frameRate.load (relaxed)));
    if ((f & hasTimeSamples) != 0)
        info.setTimeInSamples (timeInSamples.load (relaxed));
    if ((f & hasTimeSeconds) != 0)
        info.setTimeInSeconds (timeInSeconds.load (relaxed));
    if ((f & hasPpq) != 0)
        info.setPpqPosition (ppqPosition.load (relaxed));
    if ((f & hasLastBarStart) != 0)
        info.setPpqPositionOfLastBarStart (ppqLastBarStart.load (relaxed));
    if ((f & hasBpm) != 0)
        info.setBpm (bpm.load (relaxed));

    info.setIsPlaying ((f & isPlaying) != 0);
    info.setIsRecording ((f & isRecording) != 0);
    info.setIsLooping ((f & isLooping) != 0);
    return info;
}

void CustomPlayHead::setBpm (float newBpm) noexcept
{
    bpm.store ((double) newBpm, relaxed);
    set (hasBpm, true);
}

double CustomPlayHead::getBpmOr120() const noexcept
{
    return has (hasBpm) ? bpm.load (relaxed) : 120.0;
}

int CustomPlayHead::getTimeSigNumerator() const noexcept
{
    return has (hasTimeSig) ? timeSigNumerator.load (relaxed) : 4;
}

int CustomPlayHead::getBeatInBar() const noexcept
{
    const auto ppq = has (hasPpq) ? ppqPosition.load (relaxed) : 0.0;
    const auto num = getTimeSigNumerator();

    if (num <= 0 || ! std::isfinite (ppq))
        return 1;

    // Whole beats, counted so that a negative position (host pre-roll) still lands in 1..num.
    const auto beats = (std::int64_t) std::floor (ppq);
    // C++ keeps the sign in %: ppq -1.5 floors to -2, and -2 % 4 = -2, which becomes 2, so beat 3
    // of 4.
    auto beat = beats % num;
    if (beat < 0)
        beat += num;
    return (int) beat + 1;
}

void CustomPlayHead::advance (int numSamples, float sampleRate) noexcept
{
    set (isPlaying, true);

    const auto samplesBefore = has (hasTimeSamples) ? timeInSamples.load (relaxed) : (std::int64_t) 0;
    const auto samples = samplesBefore + (std::int64_t) numSamples;
    timeInSamples.store (samples, relaxed);
    set (hasTimeSamples, true);

    const auto ppqBefore = has (hasPpq) ? ppqPosition.load (relaxed) : 0.0;
    // The ppq before this block, for getPreviousPpq().
    previousPpq.store (ppqBefore, relaxed);

    const auto tempo = getBpmOr120();
    auto ppq = ppqBefore;
    if (sampleRate > 0.0f)
        ppq += tempo / 60.0 / (double) sampleRate * (double) numSamples;
    ppqPosition.store (ppq, relaxed);
    set (hasPpq, true);

    const auto barStart = has (hasLastBarStart) ? ppqLastBarStart.load (relaxed) : 0.0;
    // The bar start moves only once more than a full bar lies behind it: with a start of 0 in 4/4,
    // ppq 4.0 keeps it, and ppq 4.01 moves it to trunc(4.01) = 4.
    if (ppq - barStart > (double) getTimeSigNumerator())
    {
        ppqLastBarStart.store (std::trunc (ppq), relaxed);
        set (hasLastBarStart, true);
    }

    if (sampleRate > 0.0f)
    {
        timeInSeconds.store ((double) samples / (double) sampleRate, relaxed);
        set (hasTimeSeconds, true);
    }
}

void CustomPlayHead::syncFrom (juce::AudioPlayHead* host)
{
    if (host == nullptr)
        return;

    const auto position = host->getPosition();
    if (! position.hasValue())
        return;

    if (const auto sig = position->getTimeSignature())
    {
        timeSigNumerator.store (sig->numerator, relaxed);
        timeSigDenominator.store (sig->denominator, relaxed);
        set (hasTimeSig, true);
    }

    // What a host reports is outside input: a tempo or position that can not be counted with
    // (zero or negative tempo, non-finite values) counts as not given, so nothing divides by it
    // or carries it into the modulators later.
    if (const auto hostBpm = position->getBpm(); hostBpm && std::isfinite (*hostBpm) && *hostBpm > 0.0)
        bpm.store (*hostBpm, relaxed);
    else if (! has (hasBpm))
        bpm.store (120.0, relaxed);
    // Tempo is always present after a sync: the host's, the one kept, or 120.
    set (hasBpm, true);

    set (isPlaying, position->getIsPlaying());
    set (isRecording, position->getIsRecording());
    set (isLooping, position->getIsLooping());

    // A ppq that is missing or not finite keeps the last one, so the position does not jump to 0.
    auto ppq = position->getPpqPosition().orFallback (previousPpq.load (relaxed));
    if (! std::isfinite (ppq))
        ppq = previousPpq.load (relaxed);
    ppqPosition.store (ppq, relaxed);
    previousPpq.store (ppq, relaxed);
    set (hasPpq, true);

    const auto barStart = position->getPpqPositionOfLastBarStart().orFallback (0.0);
    // The bar start is always marked present, at 0 when the host gives none or a non-finite one.
    ppqLastBarStart.store (std::isfinite (barStart) ? barStart : 0.0, relaxed);
    set (hasLastBarStart, true);

    if (const auto rate = position->getFrameRate())
    {
        frameRate.store (encodeFrameRate (*rate), relaxed);
        set (hasFrameRate, true);
    }
    else
    {
        // A host that stops reporting a frame rate clears it, instead of leaving an older value
        // reported.
        set (hasFrameRate, false);
    }

    if (const auto seconds = position->getTimeInSeconds())
        timeInSeconds.store (*seconds, relaxed);
    // The flag follows the host on every block; the stored value is kept when the host gives none.
    set (hasTimeSeconds, position->getTimeInSeconds().hasValue());

    if (const auto samples = position->getTimeInSamples())
        timeInSamples.store (*samples, relaxed);
    set (hasTimeSamples, position->getTimeInSamples().hasValue());
}

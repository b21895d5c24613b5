/*
 * Tests CustomPlayHead, a transport that either counts its own position from a tempo and sample
 * counts (advance) or copies a host AudioPlayHead (syncFrom). It reports that position through
 * getPosition. FakeHost hands syncFrom whatever PositionInfo a test stores in it, including none
 * at all. The cases cover the starting defaults, ppq and bar start growing with advance, tempo
 * changes, precision over long sessions and the beat within the bar. They also check which fields
 * a partial host position keeps or clears, and that zero, negative or non-finite tempo and
 * position values are ignored.
 */
#include "engine/CustomPlayHead.h"
#include "tests/common/QuenvarTest.h"

namespace
{
/** A host play head that reports exactly what a test gives it. */
struct FakeHost final : juce::AudioPlayHead
{
    // An empty Optional stands for a host that reports no position at all.
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

// Falls back to -1 when no ppq is reported, so a missing value fails any equality check below.
double ppqOf (const CustomPlayHead& head)
{
    return head.getPosition()->getPpqPosition().orFallback (-1.0);
}
} // namespace

TEST (CustomPlayHead, FreshTransportDefaults)
{
    CustomPlayHead head;
    const auto pos = head.getPosition();
    ASSERT_TRUE (pos.hasValue());
    EXPECT_TRUE (pos->getIsPlaying());
    EXPECT_EQ (pos->getBpm().orFallback (0.0), 120.0);
    EXPECT_EQ (pos->getTimeSignature()->numerator, 4);
    EXPECT_EQ (pos->getTimeSignature()->denominator, 4);
    EXPECT_EQ (pos->getFrameRate()->getType(), juce::AudioPlayHead::fps30);
    // Sample time appears only once advance has counted samples.
    EXPECT_FALSE (pos->getTimeInSamples().hasValue());
    EXPECT_FALSE (pos->getLoopPoints().hasValue());
    EXPECT_EQ (head.getBeatInBar(), 1);
}

TEST (CustomPlayHead, AdvanceMovesPpqAndBarStart)
{
    CustomPlayHead head;
    // 22050 samples at 44100 is 0.5 s, which at the default 120 bpm is one beat, so ppq is 1.
    head.advance (22050, 44100.0f);
    EXPECT_DOUBLE_EQ (ppqOf (head), 1.0);
    EXPECT_EQ (head.getPosition()->getTimeInSamples().orFallback (0), 22050);
    EXPECT_DOUBLE_EQ (head.getPosition()->getTimeInSeconds().orFallback (0.0), 0.5);

    // Up to exactly 4 beats the bar start stays at 0; past 4 it moves to 4.
    for (int i = 0; i < 3; ++i)
        head.advance (22050, 44100.0f);
    EXPECT_DOUBLE_EQ (ppqOf (head), 4.0);
    EXPECT_EQ (head.getPosition()->getPpqPositionOfLastBarStart().orFallback (-1.0), 0.0);

    // 441 samples is 0.01 s, or 0.02 beats, giving ppq 4.02, which lies past the bar at 4.
    // getPreviousPpq reports the ppq before this advance.
    head.advance (441, 44100.0f);
    EXPECT_EQ (head.getPosition()->getPpqPositionOfLastBarStart().orFallback (-1.0), 4.0);
    EXPECT_DOUBLE_EQ (head.getPreviousPpq(), 4.0);
}

TEST (CustomPlayHead, TempoChangeChangesRate)
{
    CustomPlayHead head;
    // At 90 bpm one second is 1.5 beats.
    head.setBpm (90.0f);
    head.advance (44100, 44100.0f);
    EXPECT_DOUBLE_EQ (ppqOf (head), 1.5);
}

TEST (CustomPlayHead, LongSessionsDoNotDrift)
{
    // 2^24 samples is where single precision stops counting one by one.
    CustomPlayHead head;
    constexpr int block = 512;
    // (2^25 / 512) + 3 is 65539 blocks, or 33,555,968 samples, well past the 2^24 limit. At 120
    // bpm that is 2 beats per second, which gives the expected ppq.
    const std::int64_t blocks = (std::int64_t (1) << 25) / block + 3;
    for (std::int64_t i = 0; i < blocks; ++i)
        head.advance (block, 48000.0f);

    EXPECT_EQ (head.getPosition()->getTimeInSamples().orFallback (0), blocks * block);
    // The 1e-6 tolerance can only hold if neither the sample count nor ppq is built up in single
    // precision.
    EXPECT_NEAR (ppqOf (head), (double) (blocks * block) / 48000.0 * 2.0, 1e-6);
}

TEST (CustomPlayHead, BeatInBarTable)
{
    struct Case
    {
        int numerator;
        double ppq;
        int beat;
    };
    // The beats follow ppq wrapped into 0..numerator, floored and plus one. With numerator 4, 5.5
    // wraps to 1.5, giving beat 2. With numerator 3, 7 wraps to 1, giving beat 2. Then -0.5 wraps
    // to 3.5, giving beat 4. A numerator of 0 gives beat 1.
    const Case cases[] = { { 4, 5.5, 2 }, { 4, 0.0, 1 }, { 3, 7.0, 2 }, { 4, 3.999, 4 }, { 0, 7.0, 1 }, { 4, -0.5, 4 } };

    for (const auto& c : cases)
    {
        CustomPlayHead head;
        FakeHost host;
        juce::AudioPlayHead::PositionInfo info;
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { c.numerator, 4 });
        info.setPpqPosition (c.ppq);
        host.position = info;
        head.syncFrom (&host);
        EXPECT_EQ (head.getBeatInBar(), c.beat) << "numerator " << c.numerator << " ppq " << c.ppq;
    }
}

TEST (CustomPlayHead, SyncKeepsWhatTheHostDoesNotGive)
{
    CustomPlayHead head;
    head.advance (44100, 44100.0f); // ppq 2

    FakeHost host;
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (false);
    host.position = info;
    // This host gives only the playing flag.
    head.syncFrom (&host);

    const auto pos = head.getPosition();
    EXPECT_DOUBLE_EQ (pos->getPpqPosition().orFallback (-1.0), 0.0) << "the previous ppq (0 before the advance) takes over";
    EXPECT_EQ (pos->getBpm().orFallback (0.0), 120.0);
    EXPECT_EQ (pos->getTimeSignature()->numerator, 4);
    EXPECT_FALSE (pos->getIsPlaying());
    // Unlike tempo and time signature, frame rate and times are cleared when the host leaves them
    // out.
    EXPECT_FALSE (pos->getFrameRate().hasValue());
    EXPECT_FALSE (pos->getTimeInSamples().hasValue());
    EXPECT_FALSE (pos->getTimeInSeconds().hasValue());
    EXPECT_EQ (pos->getPpqPositionOfLastBarStart().orFallback (-1.0), 0.0);

    // A full host position is copied.
    info.setBpm (140.0);
    info.setPpqPosition (9.25);
    info.setPpqPositionOfLastBarStart (8.0);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 8 });
    info.setTimeInSamples (123456);
    info.setFrameRate (juce::AudioPlayHead::FrameRate (juce::AudioPlayHead::fps2997drop));
    info.setIsPlaying (true);
    host.position = info;
    head.syncFrom (&host);

    const auto copied = head.getPosition();
    EXPECT_EQ (copied->getBpm().orFallback (0.0), 140.0);
    EXPECT_EQ (copied->getPpqPosition().orFallback (0.0), 9.25);
    // A ppq copied from the host also becomes the previous ppq.
    EXPECT_EQ (head.getPreviousPpq(), 9.25);
    EXPECT_EQ (copied->getPpqPositionOfLastBarStart().orFallback (0.0), 8.0);
    EXPECT_EQ (copied->getTimeSignature()->numerator, 7);
    EXPECT_EQ (copied->getTimeSignature()->denominator, 8);
    EXPECT_EQ (copied->getTimeInSamples().orFallback (0), 123456);
    EXPECT_EQ (copied->getFrameRate()->getType(), juce::AudioPlayHead::fps2997drop);
    EXPECT_TRUE (copied->getIsPlaying());

    // A host without a tempo keeps the last one; no host or no position changes nothing.
    info.setBpm ({});
    host.position = info;
    head.syncFrom (&host);
    EXPECT_EQ (head.getPosition()->getBpm().orFallback (0.0), 140.0);

    // Both an empty position and a null host leave the copied position as it was.
    host.position = {};
    head.syncFrom (&host);
    head.syncFrom (nullptr);
    EXPECT_EQ (head.getPosition()->getPpqPosition().orFallback (0.0), 9.25);
}

TEST (CustomPlayHead, SyncIgnoresValuesNothingCanCountWith)
{
    CustomPlayHead head;
    FakeHost host;
    juce::AudioPlayHead::PositionInfo good;
    good.setBpm (90.0);
    good.setPpqPosition (3.0);
    good.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3, 4 });
    host.position = good;
    // A valid baseline that each bad case must leave in place: 90 bpm, ppq 3, 3/4.
    head.syncFrom (&host);

    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double bpm;
        double ppq;
    };
    // Zero, negative, NaN and infinite tempos, each paired with a non-finite ppq that also serves
    // as the bar start.
    const Case cases[] = { { 0.0, nan }, { -120.0, inf }, { nan, -inf }, { inf, nan } };
    for (const auto& c : cases)
    {
        juce::AudioPlayHead::PositionInfo bad;
        bad.setBpm (c.bpm);
        bad.setPpqPosition (c.ppq);
        bad.setPpqPositionOfLastBarStart (c.ppq);
        host.position = bad;
        head.syncFrom (&host);

        const auto pos = head.getPosition();
        EXPECT_EQ (head.getBpmOr120(), 90.0) << c.bpm;
        EXPECT_EQ (pos->getPpqPosition().orFallback (-1.0), 3.0) << c.ppq;
        EXPECT_TRUE (std::isfinite (pos->getPpqPositionOfLastBarStart().orFallback (nan)));
        // ppq 3 in 3/4 wraps to 0, so beat 1 shows that the last good position still drives the
        // beat.
        EXPECT_EQ (head.getBeatInBar(), 1);
    }
}

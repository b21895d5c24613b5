#pragma once

/** Response modes of the creative filters. The numbers mean the same for every topology; each
    topology documents what it does in each (modes 0 and 8 have no response of their own and the
    state-variable topologies treat them as low-pass). Topologies take the mode as a plain int
    and accept any value. */
enum class FilterMode : int
{
    none = 0,
    lowPass = 1,
    highPass = 2,
    bandPass = 3,
    notch = 4,
    lowShelf = 5,
    highShelf = 6,
    peak = 7,
    unused = 8,
    morphLowBandHigh = 9,
    morphHighNotchLow = 10,
    morphShelfPeakShelf = 11
};

/** The topologies the factory builds, by index. */
enum class FilterType : int
{
    cleanSvf = 0,
    saturatedSvf = 1,
    saturatedStageSvf = 2,
    unifiedSvf = 3,
    oberheim = 4,
    korg35 = 5,
    biquad = 6,
    sallenKey = 7,
    multiPeak = 8,
    combResonator = 9,
    advancedComb = 10,
    ladder = 11,
    modernLadder = 12,
    linearSvf = 13,
    metamorph = 14,
    formant = 15,
    mirrorSvf = 16,
    skewedMirror = 17,
    morph = 18
};

/** Number of topology indexes (0 .. 18). */
constexpr int numFilterTypes = 19;

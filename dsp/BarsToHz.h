#pragma once

/** The rate in Hz of a cycle that lasts `bars` bars at `bpm` beats per minute with
    `beatsPerBar` beats to the bar. A tempo of 0 counts as 120 and 0 beats per bar as 4; cycles
    shorter than 1/256 bar give 1/256 Hz. */
[[nodiscard]] constexpr double barsToHz (double bars, double bpm, double beatsPerBar) noexcept
{
    if (bpm == 0.0)
        bpm = 120.0;
    if (beatsPerBar == 0.0)
        beatsPerBar = 4.0;
    if (bars < 1.0 / 256.0)
        return 1.0 / 256.0;
    return bpm / (beatsPerBar * 60.0) / bars;
}

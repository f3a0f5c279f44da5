#pragma once

/** Length of a note division in quarter notes; indices outside 0..7 give the nearest end. */
float divisionToBeats (int index);

/** The "div" parameter as a division index 0..7: truncated, then clamped (NaN gives 0). */
int divisionIndexFromParameter (float value) noexcept;

/** The delay time in ms of a note division at a tempo: tempos below 20 bpm count as 20 and the
    result lies within 20..2000 ms. */
float syncedDelayTimeMs (float bpm, int divisionIndex) noexcept;

/** True when a host tempo can be used: finite and within the float range. */
bool isUsableTempo (double bpm) noexcept;

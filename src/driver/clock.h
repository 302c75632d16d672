// Clock readings: elapsed real time in milliseconds since the process started, from a monotonic
// source (never processor time, never going backwards). Every rate the program prints counts in
// these clocks. Safe to call from any thread.
#pragma once

#include <cstdint>

int64_t ClockReading();

// Returns once the wall clock's whole-second reading has changed (at most about one second). Polls
// with short sleeps rather than spinning a core.
void WaitForNextSecond();

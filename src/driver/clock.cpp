/*
 * Elapsed time counts from a steady-clock reading taken at static initialization, while a new
 * second is detected by polling the wall clock.
 */
#include "driver/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace {
const std::chrono::steady_clock::time_point ProcessStart = std::chrono::steady_clock::now();
}

int64_t ClockReading() {
    // The cast drops the fraction: 1.9 ms reads as 1.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ProcessStart)
        .count();
}

void WaitForNextSecond() {
    const std::time_t first = std::time(nullptr);
    while (std::time(nullptr) == first) std::this_thread::sleep_for(std::chrono::microseconds(500));
}

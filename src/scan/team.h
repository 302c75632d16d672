// A team of threads that the multi-threaded program lends to the layers below it, which are built
// without OpenMP, with the rule of when it gains as numbers filled once by the program
// (programs/team_rule.h has their measurements). Mirelund_MONAD has none (a null Team*).
#pragma once

#include <cstdint>

#include "scan/run_settings.h"

// Work for every thread of a team: thread is 0 .. threads - 1, the same numbers in every call of
// one Run; threads is the team's size in that Run.
using TeamWork = void (*)(void* context, int thread, int threads);

// When the team gains, in bytes; 0 means always.
struct TeamRule {
    // The smallest chunk (complete lines of a full pass, or the final chunk) the team scans, per regime.
    uint64_t ExactChunkBytes;
    uint64_t WildcardsChunkBytes;
    uint64_t FuzzyChunkBytes;
    // The smallest whole-pass read (a pass read before its scan) the team makes in parts.
    uint64_t FillBytes;
    // The smallest room the team faults in before the first read.
    uint64_t TouchBytes;
};

struct Team {
    // The most threads the next Run may start (the run time's default team size). Main thread.
    int (*MaxThreads)();
    // Runs work(context, thread, threads) once on each thread of a team at the same time, the
    // calling thread among them, and returns when every call has returned: one parallel region.
    // Main thread, never from inside a Run.
    void (*Run)(TeamWork work, void* context);
    TeamRule Rule;
};

// The team that scans chunkBytes of complete lines in the run's regime, or null: the one thread.
inline const Team* ScanningTeam(const Team* team, Regime regime, uint64_t chunkBytes) {
    if (team == nullptr) return nullptr;
    const TeamRule& rule = team->Rule;
    const uint64_t smallest = regime == Regime::Exact       ? rule.ExactChunkBytes
                              : regime == Regime::Wildcards ? rule.WildcardsChunkBytes
                                                            : rule.FuzzyChunkBytes;
    return chunkBytes >= smallest ? team : nullptr;
}

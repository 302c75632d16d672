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
    // The smallest chunk (complete lines of a full pass, or the final chunk) the team scans, per
    // regime and scan cost: ChunkBytes[Regime][ScanCost], in the enums' order.
    uint64_t ChunkBytes[3][2];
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

// The team that scans chunkBytes of complete lines in the run's regime at the run's scan cost, or
// null: the one thread.
inline const Team* ScanningTeam(const Team* team, Regime regime, ScanCost cost, uint64_t chunkBytes) {
    if (team == nullptr) return nullptr;
    const uint64_t smallest = team->Rule.ChunkBytes[static_cast<int>(regime)][static_cast<int>(cost)];
    return chunkBytes >= smallest ? team : nullptr;
}

// A pattern is Heavy where many lines of a text reach the costly step: a literal this short stands
// in a large share of them (the exact hits, the wildcards anchor, each fuzzy piece of the cut).
inline constexpr int32_t HeavyLiteralBytes = 3;

// The scan cost of the run's pattern, from what set-up fixed (the fast paths chosen): exact, a
// pattern of at most HeavyLiteralBytes bytes (many hits, many records); wildcards, no anchor (every
// line goes to the matcher, or is a record) or one of at most that many bytes that decides alone (every
// line holding it is a record, as for *ing; a short anchor that leaves the rest to the matcher, as
// out^^^^^^^^^^^^^ize*'s, held so few lines that its scan cost no more than a long one's); fuzzy, no
// cut or a piece of at most that many bytes (many lines go to the distance test).
inline ScanCost RateScanCost(const RunSettings& settings) {
    bool heavy = false;
    switch (settings.SearchRegime) {
        case Regime::Exact: heavy = settings.PatternLength <= HeavyLiteralBytes; break;
        case Regime::Wildcards: {
            const WildcardPlan& plan = settings.Plan;
            heavy =
                plan.LiteralLength == 0 || (plan.AnchorDecides && plan.LiteralLength <= uint32_t{HeavyLiteralBytes});
            break;
        }
        case Regime::Fuzzy: {
            const PatternCut& cut = settings.Cut;
            heavy = cut.Count == 0;
            for (uint32_t i = 0; i < cut.Count; ++i) heavy = heavy || cut.Length[i] <= uint32_t{HeavyLiteralBytes};
            break;
        }
    }
    return heavy ? ScanCost::Heavy : ScanCost::Light;
}

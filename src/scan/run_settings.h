// What set-up fixes for a run, read by every layer from the driver down to the scans: the regime
// and RunSettings. Below the scan so that the scan, which reads them, includes nothing above it.
#pragma once

#include <linux/limits.h>

#include <cstdint>
#include <cstdio>

#include "match/limits.h"
#include "match/simd_level.h"
#include "scan/line_plan.h"

struct RunSettings;
struct SliceWorkspace;
struct SliceCounters;
// A scan of the line regimes over buffer[start..end] (LineScan's contract, range_scans.h).
using LineScanFunction = void (*)(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace,
                                  SliceCounters& counters, uint32_t start, uint32_t end);

enum class Regime : uint8_t { Exact, Wildcards, Fuzzy };
// How much work a byte of the file costs the scan for this pattern, rated once at set-up
// (RateScanCost, scan/team.h): the team's rule holds a threshold for each, per regime.
enum class ScanCost : uint8_t { Light, Heavy };

// The bytes of every record around its xgram, made once a run by SetRecordFrame (scan/dump_record.h):
// "[pattern] " before it and " /file/\r\n" behind it for decorated records, nothing and "\r\n" for
// plain ones (as it starts). Each has 32 bytes of room behind it, so that it is copied in steps.
struct RecordFrame {
    uint32_t HeadLength = 0;
    uint32_t TailLength = 2;
    uint8_t Head[1 + MaxPatternLength + 2 + 32] = {};
    uint8_t Tail[2 + PATH_MAX + 3 + 32] = {'\r', '\n'};
};

// Everything set-up fixes; only read once the read loop has started, by every thread.
struct RunSettings {
    Regime SearchRegime = Regime::Exact;
    // Lowered for Wildcards and Fuzzy, as typed for Exact; NUL after it.
    uint8_t PatternBuffer[PatternBufferBytes] = {};
    int32_t PatternLength = 0;              // 0..MaxPatternLength
    const uint8_t* TypedPattern = nullptr;  // the pattern argument as typed (the fuzzy test compares this)
    int32_t AtMostLevenshteinDistance = 0;  // Fuzzy only; compared as unsigned, so -1 accepts everything
    // The line scan tests only lines shorter than this (WildcardsLineBound or FuzzyLineBound). Set to
    // WildcardsLineBound in the exact regime too, which never reads it (its limit is ExactLineLimit).
    uint32_t LineBound = 0;
    bool PatternSourceInfo = false;  // MasterBufferSize even: records carry "[pattern] ... /file/"
    uint32_t MasterBufferBytes = 0;  // MasterBufferSize x 1024, 1024 .. 2^31 - 1024
    // The room the Master-Buffer lives in: 64-byte aligned, MasterBufferRoomBytes(MasterBufferBytes)
    // bytes. The read loop lets the buffer's start float inside it (driver/read_loop.h).
    uint8_t* MasterBuffer = nullptr;
    // The room starts 64 bytes past a page boundary, lies on huge pages and has DirectReadTail bytes
    // behind it: reads straight from the device may land in it (driver/file_readers.h).
    bool RoomTakesDirectReads = false;
    // The room's first bytes that set-up faulted in within the wait for a new second (driver/room.h):
    // the read loop's first touch begins behind them.
    uint64_t RoomTouchedBytes = 0;
    const char* TextualFileName = nullptr;  // the textualfile argument, unchanged
    size_t TextualFileNameLength = 0;
    FILE* TextualFile = nullptr;  // opened "rb"
    FILE* DumpFile = nullptr;     // Mirelund.txt, locked for this run, then truncated
    RecordFrame Frame;            // set with the dump: the records' form
    uint64_t FileSize = 0;        // measured once at set-up
    int64_t RunStartClock = 0;    // clock reading (milliseconds) after the wait for a new second
    // The fast paths, chosen once by ChooseFastPaths (scan/fast_paths.h) at set-up: the run's SIMD
    // level, and for the line regimes the plan or the cut and the one scan every range runs.
    SimdLevel Simd = SimdLevel::Baseline;
    WildcardPlan Plan = {};
    PatternCut Cut = {};
    LineScanFunction ChosenLineScan = nullptr;
    ScanCost Cost = ScanCost::Light;  // rated from the pattern, the plan and the cut, after the fast paths
};

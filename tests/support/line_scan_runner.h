// Test support: runs one path of the line scan (scan/line_paths.h) as a slice of a run would, with
// the settings set-up makes from a pattern and a bound (the plan and cut too, at the machine's SIMD
// level), one workspace, and a temporary file as the dump; gives the counters and the records. Used by the unit tests of the paths, their fuzz target
// and their microbenchmarks. One runner per thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "scan/line_paths.h"
#include "support/line_rules.h"

namespace support {

struct LineScanOutcome {
    LineCounts Counts;
    std::string Records;
};

class LineScanRunner {
public:
    LineScanRunner() : dump_(std::tmpfile()) {
        if (dump_ == nullptr) throw std::runtime_error("LineScanRunner: no temporary file");
        InitMatrixBorders(Workspace().Levenshtein);
        Workspace().Records.Part = 0;
    }
    ~LineScanRunner() { std::fclose(dump_); }
    LineScanRunner(const LineScanRunner&) = delete;
    LineScanRunner& operator=(const LineScanRunner&) = delete;

    // The settings of a run with these rules: the pattern lowered in the wildcards regime and as
    // typed for the fuzzy test, the regime's line bound, records without pattern-source info.
    void Use(const LineRules& rules) {
        rules_ = rules;
        settings_ = RunSettings{};
        settings_.SearchRegime = rules.Fuzzy ? Regime::Fuzzy : Regime::Wildcards;
        for (size_t i = 0; i < rules.Pattern.size(); ++i) {
            const auto b = static_cast<uint8_t>(rules.Pattern[i]);
            settings_.PatternBuffer[i] = !rules.Fuzzy && b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b + 32) : b;
        }
        settings_.PatternLength = static_cast<int32_t>(rules.Pattern.size());
        settings_.TypedPattern = reinterpret_cast<const uint8_t*>(rules_.Pattern.data());
        settings_.AtMostLevenshteinDistance = static_cast<int32_t>(rules.K);
        settings_.LineBound = rules.Fuzzy ? FuzzyLineBound : WildcardsLineBound;
        settings_.DumpFile = dump_;
        ChooseLineScan(settings_, MachineSimdLevel());  // the plan, the cut and LineScan's path, as set-up
    }
    const RunSettings& Settings() const { return settings_; }
    const LineRules& Rules() const { return rules_; }

    // Scans buffer[start..end] with the path; the records are read back from the dump.
    LineScanOutcome Run(const LineScanPath& path, const uint8_t* buffer, uint32_t start, uint32_t end) {
        std::rewind(dump_);
        SliceCounters counters{};
        path.Scan(settings_, buffer, Workspace(), counters, start, end);
        FlushRecords(settings_, Workspace().Records);
        std::fflush(dump_);
        const long written = std::ftell(dump_);
        LineScanOutcome outcome{{counters.Total, counters.Checked, counters.Dumped},
                                std::string(static_cast<size_t>(written), '\0')};
        std::rewind(dump_);
        if (written > 0 &&
            std::fread(outcome.Records.data(), 1, outcome.Records.size(), dump_) != outcome.Records.size())
            throw std::runtime_error("LineScanRunner: the dump could not be read back");
        std::rewind(dump_);
        return outcome;
    }

private:
    static SliceWorkspace& Workspace() {
        static SliceWorkspace workspace;  // about 500 KB: kept off the stack
        return workspace;
    }

    FILE* dump_;
    LineRules rules_;
    RunSettings settings_;
};

}  // namespace support

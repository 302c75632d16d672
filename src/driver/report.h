// The final report: closes the textual file and the dump, then prints the count line and the
// performance lines from the summed slice counters. Returns the exit status: 0 after
// "Mirelund: Done.", 1 when the dump could not be written completely (a full disk), in which case
// the failure message replaces the report. Main thread, after the last scan.
#pragma once

#include <cstdint>

#include "driver/driver.h"

int ReportRun(const RunSettings& settings, int64_t freadClocks);

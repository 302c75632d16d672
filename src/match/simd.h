// Internal to the kernels: the primitives that the line scan's block kernels (scan/line_kernels.h) and the exact
// search's kernels (match/hit_line_blocks.h, match/exact_screens.h) are written over. Each target's header defines
// one struct Simd with the same operations (and says which of the optional ones it has). A file built for a target
// (generated from the list of targets, match/simd_targets.cmake) names its header in MIRELUND_SIMD_TARGET_HEADER;
// every other file takes the baseline's.
#pragma once

#ifdef MIRELUND_SIMD_TARGET_HEADER
#include MIRELUND_SIMD_TARGET_HEADER
#else
#include "match/simd_targets.h"
#include MIRELUND_SIMD_BASELINE_HEADER
#endif

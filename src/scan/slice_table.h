// The 16 line-aligned slices of a full pass as offset pairs into the Master-Buffer. The driver's
// boundary search (driver/slice_boundaries.h) fills the table; the scan reads it.
#pragma once

#include <cstdint>

inline constexpr int SLICE_COUNT = 16;

// Inclusive byte offsets into the Master-Buffer. An empty slice has Start == End + 1.
struct SliceRange {
    uint32_t Start;
    uint32_t End;
};
// The slices of one full pass, rebuilt in every pass.
struct SliceTable {
    const uint8_t* Buffer;  // where the Master-Buffer starts in this pass
    SliceRange Slice[SLICE_COUNT];
};

// How common a byte is in the text this program is run on (word lists, prose, logs), as a rank:
// higher is more common. One table serves the exact search's screens (the two least common bytes of
// the pattern) and the wildcard probes (the least common byte of the anchor). Only the order matters:
// every choice gives the same answers, only at another pace.
#pragma once

#include <cstdint>

// The byte as it stands: an upper-case letter is rarer than its lower-case one.
uint32_t ByteCommonness(uint8_t b);
// A letter in either case, as the wildcards regime compares letters: the lower-case letter's rank.
uint32_t FoldedByteCommonness(uint8_t b);

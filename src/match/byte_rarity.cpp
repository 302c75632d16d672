// The one ranking of bytes by how common they are in text (byte_rarity.h).
#include "match/byte_rarity.h"

#include <cstring>

uint32_t ByteCommonness(uint8_t b) {
    static constexpr char LettersByFrequency[] = "etaoinsrhldcumfpgwybvkxjqz";
    if (b == '\n' || b == ' ') return 255;
    if (b >= 'a' && b <= 'z')
        return 230 - 5 * static_cast<uint32_t>(std::strchr(LettersByFrequency, b) - LettersByFrequency);
    if (b >= 'A' && b <= 'Z')
        return 110 - 2 * static_cast<uint32_t>(std::strchr(LettersByFrequency, b + ('a' - 'A')) - LettersByFrequency);
    if (b >= '0' && b <= '9') return 100;
    if (b == '.' || b == ',' || b == '-' || b == '\'' || b == '"' || b == '\r' || b == '\t') return 120;
    if (b >= 0x21 && b < 0x7F) return 40;  // other punctuation
    if (b >= 0x80) return 30;              // UTF-8 lead and continuation bytes
    return 10;                             // other control bytes, NUL
}

uint32_t FoldedByteCommonness(uint8_t b) {
    return ByteCommonness(b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b + ('a' - 'A')) : b);
}

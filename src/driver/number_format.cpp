/*
 * Division yields the lowest digit first, so both formatters write backwards from the NUL at the
 * buffer's end.
 */
#include "driver/number_format.h"

char* FormatGrouped(uint64_t value, char* buffer) {
    int pos = GroupedBufferBytes - 1;
    buffer[pos] = '\0';
    int digits = 0;
    // The body runs before the test, so 0 gives "0".
    do {
        if (digits != 0 && digits % 3 == 0) buffer[--pos] = ',';
        buffer[--pos] = static_cast<char>('0' + value % 10);
        value /= 10;
        ++digits;
    } while (value != 0);
    return buffer + pos;
}

char* FormatGroupedPadded(uint64_t value, char* buffer) {
    int pos = GroupedBufferBytes - 1;
    buffer[pos] = '\0';
    for (int digits = 0; digits < 20; ++digits) {
        if (digits != 0 && digits % 3 == 0) buffer[--pos] = ',';
        buffer[--pos] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    // 20 digits and 6 commas have brought pos down to 0.
    return buffer;
}

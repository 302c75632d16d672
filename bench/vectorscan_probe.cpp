// The engine probe: what a regular-expression engine made for this job (Vectorscan, libvectorscan-dev)
// costs on one core in the place of our line scans, read the way Mirelund_MONAD reads: 64 MiB
// passes cut at the last LF (the partial line moved to the front), each pass read in 256 KiB
// pieces with read() and its complete lines scanned right behind each piece (pieces 0: one scan of
// the whole pass after its read), one block-mode hs_scan per range, the buffer's first touch inside
// the clock. It counts matches, not lines: it neither counts Total and Checked nor applies the
// length rules, strips a CR or writes a record, so its scan is a lower bound of what a scan built
// on it would cost.
//
// Usage: vectorscan_probe textualfile regex caseless(0/1) editDistance(-1: none) pieces(0/1)
// Prints "own MS read MS scan MS hits N": the whole loop, its read calls, the rest.
// Built by hand (the project does not depend on the engine):
//   g++ -O2 -std=c++20 bench/vectorscan_probe.cpp -o vectorscan_probe -lhs
#include <fcntl.h>
#include <hs/hs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static unsigned long long hits = 0;
static int onMatch(unsigned, unsigned long long, unsigned long long, unsigned, void*) {
    ++hits;
    return 0;
}
int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s textualfile regex caseless editDistance pieces\n", argv[0]);
        return 2;
    }
    const char* re = argv[2];
    int caseless = atoi(argv[3]);
    int ed = atoi(argv[4]);
    int pieces = atoi(argv[5]);
    unsigned flags = HS_FLAG_MULTILINE | (caseless ? HS_FLAG_CASELESS : 0);
    hs_database_t* db = nullptr;
    hs_compile_error_t* err = nullptr;
    hs_expr_ext_t ext{};
    const hs_expr_ext_t* exts[1] = {nullptr};
    if (ed >= 0) {
        ext.flags = HS_EXT_FLAG_EDIT_DISTANCE;
        ext.edit_distance = ed;
        exts[0] = &ext;
    }
    const char* res[1] = {re};
    unsigned fl[1] = {flags};
    unsigned ids[1] = {0};
    if (hs_compile_ext_multi(res, fl, ids, exts, 1, HS_MODE_BLOCK, nullptr, &db, &err) != HS_SUCCESS) {
        std::fprintf(stderr, "vectorscan_probe: %s\n", err->message);
        return 2;
    }
    hs_scratch_t* scratch = nullptr;
    hs_alloc_scratch(db, &scratch);
    const size_t buf = 64u << 20;
    char* b = (char*)malloc(buf);
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    using C = std::chrono::steady_clock;
    C::duration rd{};
    auto st = C::now();
    for (size_t i = 0; i < buf; i += 4096) b[i] = 0;  // the first touch, inside the clock as in the programs
    size_t carry = 0;
    const size_t piece = 256u << 10;
    for (;;) {
        size_t got = carry;
        bool eof = false;
        size_t scanned = 0;
        while (got < buf) {
            size_t want = buf - got < piece ? buf - got : piece;
            auto t = C::now();
            ssize_t r = read(fd, b + got, want);
            rd += C::now() - t;
            if (r <= 0) {
                eof = true;
                break;
            }
            got += r;
            if (pieces) {  // scan complete lines that arrived
                char* lf = (char*)memrchr(b + scanned, '\n', got - scanned);
                if (lf) {
                    size_t end = lf - b + 1;
                    hs_scan(db, b + scanned, end - scanned, 0, scratch, onMatch, nullptr);
                    scanned = end;
                }
            }
        }
        size_t end = got;
        if (!eof) {
            char* lf = (char*)memrchr(b, '\n', got);
            end = lf - b + 1;
        }
        if (end > scanned) hs_scan(db, b + scanned, end - scanned, 0, scratch, onMatch, nullptr);
        if (eof) break;
        carry = got - end;
        memmove(b, b + end, carry);
    }
    auto tot = C::now() - st;
    using Ms = std::chrono::duration<double, std::milli>;
    printf("own %.0f read %.0f scan %.0f hits %llu\n", Ms(tot).count(), Ms(rd).count(), Ms(tot - rd).count(), hits);
}

// mirelund-grep's standard output, through one buffer, and its error messages. Used by the one
// thread only.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "grep/file_search.h"
#include "grep/signals.h"

// Standard output through one buffer. A write that fails because the reader went away (EPIPE)
// or was interrupted by a signal sets Stopped; the caller then ends the run.
struct Output {
    std::vector<char> Buffer = std::vector<char>(2 * kBlockBytes + 64);
    size_t Used = 0;
    bool Stopped = false;
    int WriteErrno = 0;  // a write error other than EPIPE

    void Flush() {
        size_t done = 0;
        while (done < Used && !Stopped) {
            const ssize_t wrote = write(STDOUT_FILENO, Buffer.data() + done, Used - done);
            if (wrote > 0) {
                done += static_cast<size_t>(wrote);
            } else if (wrote < 0 && errno == EINTR) {
                if (gCaughtSignal != 0) Stopped = true;
            } else {
                if (errno != EPIPE) WriteErrno = errno;
                Stopped = true;
            }
        }
        Used = 0;
    }
    // Room for up to bytes (at most kBlockBytes + 64) at the end of the buffer, to Commit after.
    char* Reserve(size_t bytes) {
        if (Buffer.size() - Used < bytes) Flush();
        return Buffer.data() + Used;
    }
    void Commit(size_t bytes) {
        Used += bytes;
        if (Used >= kBlockBytes) Flush();
    }
    void Append(const char* bytes, size_t count) {
        while (count > 0 && !Stopped) {
            if (Used == Buffer.size()) Flush();
            const size_t room = Buffer.size() - Used;
            const size_t part = count < room ? count : room;
            std::memcpy(Buffer.data() + Used, bytes, part);
            Used += part;
            bytes += part;
            count -= part;
        }
    }
    void Append(std::string_view text) { Append(text.data(), text.size()); }
};

// Prints "mirelund-grep: message" on standard error, after what out holds.
inline void PrintError(Output& out, const std::string& message) {
    out.Flush();  // the error stands after the lines printed before it
    const std::string line = std::string(kName) + ": " + message + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
}

/*
 * Turns the CR LF records of a growing dump into what grep would print, count or decide. Drain is
 * the way in: it reads a block, asks LineByLine which route fits, and either copies or counts the
 * block whole or sends it through TakeLines, which cuts it into lines for TakeLine to select and
 * print. What must outlive a call (an open line, a held CR, the read and punched offsets) lies in
 * Search, so a file can be drained bit by bit as it grows.
 */
#include "grep/dump_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "grep/line_ends.h"
#include "grep/search_plan.h"
#include "grep/signals.h"

namespace {

// grep's default colours (GREP_COLORS is not read).
constexpr std::string_view kColorName = "\33[35m\33[K", kColorSeparator = "\33[36m\33[K",
                           kColorMatch = "\33[01;31m\33[K", kColorEnd = "\33[m\33[K";

// One selected line as grep prints it: whole, with its hits coloured, or (-o) each hit on a line.
void PrintLine(Output& out, const Options& options, Search& search, const char* line, size_t n) {
    const SearchPlan& plan = options.Plan;
    size_t begin = 0, end = 0;
    if (options.OnlyMatching) {
        // An empty hit (end equal to begin) moves from one byte on, since the same hit would
        // otherwise be found for ever.
        for (size_t from = 0; from <= n && NextHit(plan, line, n, from, begin, end);
             from = end > begin ? end : end + 1) {
            AppendPrefix(out, options, search);
            if (options.Color) out.Append(kColorMatch);
            out.Append(line + begin, end - begin);
            if (options.Color) out.Append(kColorEnd);
            out.Append("\n", 1);
        }
        return;
    }
    AppendPrefix(out, options, search);
    if (options.Color && plan.Literal) {
        size_t from = 0;
        while (from < n && NextHit(plan, line, n, from, begin, end)) {
            out.Append(line + from, begin - from);
            out.Append(kColorMatch);
            out.Append(line + begin, end - begin);
            out.Append(kColorEnd);
            from = end;
        }
        out.Append(line + from, n - from);
    } else {
        out.Append(line, n);
    }
    out.Append("\n", 1);
}

}  // namespace

void AppendName(Output& out, const Options& options, const std::string& name) {
    if (options.Color) out.Append(kColorName);
    out.Append(name);
    if (options.Color) out.Append(kColorEnd);
}

void AppendPrefix(Output& out, const Options& options, const Search& search) {
    if (!search.Named) return;
    AppendName(out, options, search.Name);
    if (options.NullAfterName) {
        out.Append("\0", 1);
    } else if (options.Color) {
        out.Append(kColorSeparator);
        out.Append(":", 1);
        out.Append(kColorEnd);
    } else {
        out.Append(":", 1);
    }
}

bool TakeLine(Search& search, const Options& options, Output& out, const char* line, size_t n) {
    if (!LineSelected(options.Plan, line, n)) return true;
    ++search.Selected;
    search.Matched = true;
    // With -m 2 the first selected line gives 1 < 2 and the second 2 < 2, so false comes back with
    // the line that reaches the limit, after that line was printed. A negative MaxCount sets no
    // limit.
    const bool more = options.MaxCount < 0 || search.Selected < static_cast<uint64_t>(options.MaxCount);
    switch (options.Output) {
        case Listing::Count: return more;
        case Listing::FileNames:
        case Listing::FilesWithout:
        case Listing::Quiet: return false;
        case Listing::Lines: break;
    }
    // Counts and names have left by now, so a NUL does not cut a count short; only the lines are
    // withheld. The first selected one sets BinaryMatched in place of being printed and ends the
    // search.
    if (!options.Text && (search.Binary || std::memchr(line, '\0', n) != nullptr)) {
        search.Binary = search.BinaryMatched = true;
        return false;
    }
    PrintLine(out, options, search, line, n);
    search.Last = '\n';
    return more;
}

namespace {

// Records in lines[0..n) (LF line ends), one by one; the part after the last LF waits in Partial.
bool TakeLines(Search& search, const Options& options, Output& out, const char* at, const char* end) {
    if (!search.LineStart) {  // the block before was printed whole and ended inside a line: finish it
        const char* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        const char* stop = lf != nullptr ? lf + 1 : end;
        out.Append(at, static_cast<size_t>(stop - at));
        search.Last = stop[-1];
        search.LineStart = lf != nullptr;
        at = stop;
    }
    while (at < end && !out.Stopped) {
        const char* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        if (lf == nullptr) {
            search.Partial.append(at, static_cast<size_t>(end - at));
            return true;
        }
        bool more;
        // A record that lies whole in the block is taken where it stands; only one cut by a
        // block's end is put together in Partial: "ab" from one block and "cd" before the next LF
        // make "abcd".
        if (search.Partial.empty()) {
            more = TakeLine(search, options, out, at, static_cast<size_t>(lf - at));
        } else {
            search.Partial.append(at, static_cast<size_t>(lf - at));
            more = TakeLine(search, options, out, search.Partial.data(), search.Partial.size());
            search.Partial.clear();
        }
        at = lf + 1;
        if (!more) return false;
    }
    return true;
}

// Gives the dump's pages before what has been read (and so printed, once out is flushed) back to
// the file system: TMPDIR then holds only the records not yet printed. Where holes cannot be
// punched, the dump keeps its size as before.
void PunchReadPart(Search& search) {
    // Rounded down to 64 KiB: with 200000 bytes read, the hole reaches up to 196608 and a later
    // call frees the rest.
    const off_t upto = search.DumpRead & ~static_cast<off_t>(65535);
    if (upto <= search.DumpPunched) return;
    // KEEP_SIZE leaves the file's length and the read offset valid. DumpPunched moves only on
    // success, so a range that failed is tried again as part of the next one.
    if (fallocate(search.Dump, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, search.DumpPunched,
                  upto - search.DumpPunched) == 0)
        search.DumpPunched = upto;
}

}  // namespace

// Each of these needs lines selected, coloured or withheld singly, which Drain's block routes do
// not do. The answer can change within a file, as TakeLine may set Binary, so Drain asks again for
// each block.
bool LineByLine(const Options& options, const Search& search) {
    return options.Plan.Filtered || options.MaxCount >= 0 || options.OnlyMatching ||
           (options.Color && options.Plan.Literal) ||
           (options.Output == Listing::Lines && search.Named && options.Color) ||
           (options.Output == Listing::Lines && search.Binary);
}

bool Drain(Search& search, const Options& options, Output& out, bool final, bool& gotAny) {
    // Kept between calls, since one thread drains one search at a time and nothing in them is
    // needed after a call. The 64 spare bytes are the room DropCrBeforeLf asks for beyond its
    // input.
    static std::vector<char> in(kBlockBytes), lines(kBlockBytes + 64);
    gotAny = false;
    if (search.StoppedAtMatch) return true;
    if (search.Dump < 0) {
        // Punching holes needs a descriptor open for writing; with the read-only fallback the dump
        // is still printed, but keeps its size.
        search.Dump = open((search.Directory + "/Mirelund.txt").c_str(), O_RDWR | O_CLOEXEC);
        if (search.Dump < 0) search.Dump = open((search.Directory + "/Mirelund.txt").c_str(), O_RDONLY | O_CLOEXEC);
        if (search.Dump < 0) return !final && errno == ENOENT;  // not made yet
    }
    for (;;) {
        const size_t held = search.HeldCr ? 1 : 0;
        if (held == 1) in[0] = '\r';
        const ssize_t got = read(search.Dump, in.data() + held, in.size() - held);
        if (got < 0 && errno == EINTR) {
            if (gCaughtSignal != 0) return true;
            continue;
        }
        if (got < 0 && errno == EAGAIN && !final) return true;  // a FIFO with nothing in it yet
        if (got < 0) return false;
        // The end of the data so far. On the final call a held CR still goes round once without
        // new bytes, or the dump's last byte would be lost.
        if (got == 0 && !(final && search.HeldCr)) return true;
        gotAny = true;
        // Counts only fresh bytes, not the CR put back in front, so that it stays the offset in
        // the dump that PunchReadPart needs.
        search.DumpRead += got;
        const size_t bytes = held + static_cast<size_t>(got);
        // A read of "abc" and a CR hands on 3 bytes; if the next read begins with LF, the buffer
        // starts with CR LF and the pair is seen whole.
        search.HeldCr = got > 0 && in[bytes - 1] == '\r';
        const size_t length = bytes - (search.HeldCr ? 1 : 0);
        bool more = true;
        if (LineByLine(options, search)) {
            const size_t count = DropCrBeforeLf(in.data(), length, lines.data());
            more = TakeLines(search, options, out, lines.data(), lines.data() + count);
        } else if (options.Output == Listing::Count) {
            search.Records += CountLineFeeds(in.data(), length);
            search.Matched = search.Matched || length > 0;
        } else if (options.Output != Listing::Lines) {
            search.Matched = true;
            more = false;  // -l, -L, -q: one record is enough
        } else {
            search.Matched = true;
            // The block is converted straight into the output's buffer. Only the unnamed case
            // commits it there; the other two copy the bytes out first and append them line by
            // line.
            char* room = out.Reserve(length + 64);
            const size_t count = DropCrBeforeLf(in.data(), length, room);
            if (!options.Text && std::memchr(room, '\0', count) != nullptr) {
                // A NUL in a line: from the first such line on the file is binary, as grep finds it.
                // The lines leave the output's buffer first, since they are printed into it.
                std::memcpy(lines.data(), room, count);
                more = TakeLines(search, options, out, lines.data(), lines.data() + count);
            } else if (!search.Named) {
                if (count > 0) {
                    search.Last = room[count - 1];
                    search.LineStart = search.Last == '\n';
                }
                out.Commit(count);
            } else {
                std::memmove(lines.data(), room, count);
                for (const char *at = lines.data(), *end = at + count; at < end && !out.Stopped;) {
                    if (search.LineStart) AppendPrefix(out, options, search);
                    const char* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
                    const char* stop = lf != nullptr ? lf + 1 : end;
                    out.Append(at, static_cast<size_t>(stop - at));
                    search.LineStart = lf != nullptr;
                    search.Last = stop[-1];
                    at = stop;
                }
            }
        }
        // The order matters: pages may go only once their lines have left the buffer, and nothing
        // is punched after output has stopped. A FIFO has no pages to give back.
        out.Flush();
        if (!out.Stopped && !search.DumpIsFifo) PunchReadPart(search);
        if (!more) {
            search.StoppedAtMatch = true;
            return true;
        }
        if (out.Stopped || got == 0) return true;
    }
}

#include "grep/run.h"

#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "grep/children.h"
#include "grep/dump_reader.h"
#include "grep/file_search.h"
#include "grep/output.h"
#include "grep/signals.h"

namespace {

constexpr int kStreamMilliseconds = 20;  // how often the dump of a running search is read while it is quiet
// The runs of small files mostly sleep (each waits for the wall clock's next second), so by default
// this many of them run at once, at least; larger files, which scan, run one per CPU.
constexpr long kSmallFileJobsAtLeast = 256;
constexpr long kSmallFileJobsPerCpu = 16;

struct Totals {
    bool Matched = false;
    bool Failed = false;
};

// Prints the rest of one ended search's results, or its error. Returns false when the whole run
// must stop: -q found a line, or standard output is gone.
bool Report(Search& search, const Options& options, Output& out, Totals& totals) {
    auto fail = [&](const std::string& message, bool aboutTheFile) {
        if (search.Last != '\n') out.Append("\n", 1);  // hits printed before the failure keep their own line
        if (!(aboutTheFile && options.NoMessages)) PrintError(out, search.Name + ": " + message);
        totals.Failed = true;
        return !out.Stopped;
    };
    if (!search.Error.empty()) return fail(search.Error, search.Pid < 0);
    const int status = search.Status;
    bool gotAny = false;
    if (!search.StoppedAtMatch) {
        if (WIFSIGNALED(status))
            return fail(ProgramName(search) + " was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                            strsignal(WTERMSIG(status)) + ")",
                        false);
        const std::string tail = LogTail(search, 4096);
        constexpr std::string_view kDone = "\nMirelund: Done.\n";  // a completed run's last line
        const bool done =
            tail.size() >= kDone.size() && tail.compare(tail.size() - kDone.size(), kDone.size(), kDone) == 0;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !done) {
            (void)Drain(search, options, out, true, gotAny);  // the hits found before the failure, as grep prints them
            std::string message = FailureMessage(search);
            if (message.empty() || WEXITSTATUS(status) == 0)
                message = ProgramName(search) + " ended with status " + std::to_string(WEXITSTATUS(status)) +
                          " and without its report";
            return fail(message, false);
        }
        if (!Drain(search, options, out, true, gotAny))
            return fail("cannot read the dump in " + search.Directory + ": " + std::strerror(errno), false);
        if (!search.Partial.empty()) {  // a last record without its line end cannot come from the programs
            std::string last;
            last.swap(search.Partial);
            TakeLine(search, options, out, last.data(), last.size());
        }
    }
    totals.Matched = totals.Matched || search.Matched;
    const char nameEnd = options.NullAfterName ? '\0' : '\n';
    if ((options.Output == Listing::FileNames && search.Matched) ||
        (options.Output == Listing::FilesWithout && !search.Matched)) {
        AppendName(out, options, search.Name);
        out.Append(&nameEnd, 1);
    }
    if (options.Output == Listing::Count) {
        uint64_t count = LineByLine(options, search) ? search.Selected : search.Records;
        if (options.MaxCount >= 0 && count > static_cast<uint64_t>(options.MaxCount))
            count = static_cast<uint64_t>(options.MaxCount);
        AppendPrefix(out, options, search);
        out.Append(std::to_string(count) + "\n");
    }
    if (options.Output == Listing::Lines && search.Last != '\n') out.Append("\n", 1);
    out.Flush();
    if (search.BinaryMatched && !out.Stopped) {
        const std::string line = std::string(kName) + ": " + search.Name + ": binary file matches\n";
        (void)!write(STDERR_FILENO, line.data(), line.size());
    }
    return !(options.Output == Listing::Quiet && search.Matched) && !out.Stopped;
}

// The operands as searches: -r and -R put a directory's regular files in its place, in the order
// the directory lists them (as grep does); symbolic links met on the way are skipped under -r and
// followed under -R, and so are devices, FIFOs and sockets. "-" is standard input (named --label).
void AddOperand(std::vector<Search>& searches, const Options& options, const std::string& name, bool found) {
    Search search;
    search.Name = name == "-" && !found ? options.Label : name;
    search.Path = name;
    search.Named = options.WithFileName == 1 || (options.WithFileName < 0 && (options.Files.size() > 1 || found));
    struct stat status;
    const bool directory =
        options.Recursive != 0 && name != "-" && stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    if (!directory) {
        searches.push_back(search);
        return;
    }
    DIR* listing = opendir(name.c_str());
    if (listing == nullptr) {
        search.Error = std::strerror(errno);
        searches.push_back(search);
        return;
    }
    std::vector<std::string> entries;
    while (const dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            entries.emplace_back(entry->d_name);
    }
    closedir(listing);
    const std::string base = options.ImplicitDirectory && name == "." ? ""
                             : !name.empty() && name.back() == '/'    ? name
                                                                      : name + "/";
    for (const std::string& entry : entries) {
        const std::string path = base + entry;
        struct stat link;
        if (lstat(path.c_str(), &link) != 0) continue;
        if (S_ISLNK(link.st_mode) && (options.Recursive != 2 || stat(path.c_str(), &link) != 0)) continue;
        if (S_ISDIR(link.st_mode) || S_ISREG(link.st_mode)) AddOperand(searches, options, path, true);
    }
}

}  // namespace

int Run(const Options& options) {
    std::vector<Search> searches;
    for (const std::string& file : options.Files) AddOperand(searches, options, file, false);
    long cpus = 1;
    cpu_set_t set;
    CPU_ZERO(&set);
    cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus < 1) cpus = 1;
    // -j N: N runs at once; by default more runs of small files than CPUs, since those mostly wait.
    const long scanners = options.Jobs > 0 ? options.Jobs : cpus;
    const long smallJobs = options.Jobs > 0
                               ? options.Jobs
                               : (cpus * kSmallFileJobsPerCpu > kSmallFileJobsAtLeast ? cpus * kSmallFileJobsPerCpu
                                                                                      : kSmallFileJobsAtLeast);
    const size_t window = static_cast<size_t>(smallJobs);
    const bool besideOthers = scanners > 1 && searches.size() > 1;
    const long sideBySide = static_cast<long>(searches.size() < window ? searches.size() : window);
    const bool withName = searches.size() > 1;
    Output out;
    Totals totals;
    size_t nextToReport = 0, nextToStart = 0, running = 0;
    long runningLarge = 0;
    bool stopped = false;

    while (nextToReport < searches.size() && !stopped && gCaughtSignal == 0) {
        while (nextToStart < searches.size() && nextToStart < nextToReport + window && running < window &&
               gCaughtSignal == 0) {
            Search& search = searches[nextToStart];
            struct stat status;
            const bool large = search.Path != "-" && stat(search.Path.c_str(), &status) == 0 &&
                               S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_size) >= kReadWholeBelow;
            if (large && runningLarge >= scanners) break;  // files that scan run one per CPU (or -j)
            ++nextToStart;
            Start(search, options, besideOthers, sideBySide);
            if (search.Pid > 0) {
                ++running;
                if (search.MultiThreaded) ++runningLarge;
            } else {
                search.Ended = true;
            }
        }
        Reap(searches);
        Search& head = searches[nextToReport];
        if (head.Ended) {
            if (options.Progress && head.Pid > 0) ForwardProgress(head, withName);
            if (head.Pid > 0) {
                --running;
                if (head.MultiThreaded) --runningLarge;
            }
            stopped = !Report(head, options, out, totals);
            RemoveDirectory(head);
            ++nextToReport;
            continue;
        }
        // The next file to report streams its hits while its program runs; -l, -L, -q and -m stop
        // the program once they have seen enough.
        bool gotAny = false;
        if (head.Pid > 0 && !Drain(head, options, out, false, gotAny))
            head.Error = "cannot read the dump in " + head.Directory + ": " + std::strerror(errno);
        if (head.StoppedAtMatch) StopChild(head);
        if (out.Stopped) break;
        if (head.Ended) continue;
        // While the dump grows it is read again at once, so that TMPDIR holds little of it; a FIFO
        // dump wakes the loop itself.
        pollfd wake[2] = {{gWakePipe[0], POLLIN, 0}, {head.DumpIsFifo ? head.Dump : -1, POLLIN, 0}};
        poll(wake, 2, gotAny ? 1 : options.Progress ? 100 : kStreamMilliseconds);
        char drained[64];
        while (read(gWakePipe[0], drained, sizeof drained) > 0) {}
        if (options.Progress) {
            for (size_t s = nextToReport; s < nextToStart; ++s) {
                if (searches[s].Pid > 0 && !searches[s].Ended) ForwardProgress(searches[s], withName);
            }
        }
    }
    out.Flush();
    StopAll(searches);
    if (gCaughtSignal != 0) ReRaise(gCaughtSignal);
    if (out.Stopped && out.WriteErrno == 0) ReRaise(SIGPIPE);  // the reader went away: as grep, silently
    if (out.WriteErrno != 0) {
        const std::string line = std::string(kName) + ": write error: " + std::strerror(out.WriteErrno) + "\n";
        (void)!write(STDERR_FILENO, line.data(), line.size());
        return 2;
    }
    if (options.Output == Listing::Quiet && totals.Matched) return 0;
    return totals.Failed ? 2 : totals.Matched ? 0 : options.NoMatchStatus;
}

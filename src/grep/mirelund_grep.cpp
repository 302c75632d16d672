// mirelund-grep: the two search programs with a grep user's interface. For each file it runs
// Mirelund or Mirelund_MONAD (an argv, never a shell) in a private temporary directory, so that the
// dump Mirelund.txt of the current directory is never touched, then prints the dump's records as
// lines on standard output (CR LF becomes LF), counts them or names the file, in the order the
// files were given, and exits as grep does: 0 a line matched, 1 none, 2 an error. The pattern is
// planned once, before any run (grep/search_plan.h): a fixed string the programs cannot search as
// it stands is searched by a part of it, and the front end keeps the records that hold all of it.
// Standard input, FIFOs and devices are first copied (spooled) into the private directory.
//
// One thread runs everything as an event loop: up to -j children at a time, each with its console
// output in its directory's run.log; a file's results are printed when all earlier files are, and a
// file is started only while fewer than -j files wait to be printed, so at most -j dumps are on
// disk. Signals (INT, TERM, HUP, PIPE) only note their number and wake the loop through a pipe; the
// loop then stops the children (SIGTERM, then waits for each), removes every temporary directory
// and re-raises the signal. A reader that goes away (| head) ends the run that way, silently.
//
// What the front end may read of a dump, and when. The programs append whole records in file order
// (Mirelund_MONAD always; Mirelund keeps them in order too), so the file next in turn is read while
// its program runs (as soon as the last read found bytes, else every 20 ms): its lines reach a pipe
// early, and -l, -q, -L and -m stop its program once they have seen enough. Those records are final
// while the program succeeds. A pass that fails (a too long line, a failed read) cuts the dump back
// to the pass's start: the lines already printed from that pass stay printed, and the error message
// and status 2 follow them. Behind what has reached standard output the dump's pages are punched
// out (FALLOC_FL_PUNCH_HOLE), so TMPDIR holds only the hits not yet printed. The dump is read to its
// end only after the program has ended and its console log ends with the report's last line.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver/memory_limit.h"
#include "grep/line_ends.h"
#include "grep/search_plan.h"
#include "match/limits.h"

extern char** environ;

namespace {

constexpr const char* kName = "mirelund-grep";
constexpr const char* kMultiThreaded = "Mirelund";
constexpr const char* kSingleThread = "Mirelund_MONAD";
constexpr int kMostJobs = 1024;
constexpr size_t kBlockBytes = 1 << 20;  // the dump is read and standard output written in blocks of this size
constexpr int kStreamMilliseconds = 20;  // how often the dump of a running search is read while it is quiet
constexpr uint64_t kMegabyte = 1024 * 1024;
constexpr uint64_t kReadWholeBelow = 8 * kMegabyte;  // smaller files are read whole by Mirelund_MONAD
// grep decides that a file is binary from its first buffer (a NUL byte in it); its first read is 96 KiB.
constexpr size_t kBinaryProbeBytes = 96 * 1024;
// The runs of small files mostly sleep (each waits for the wall clock's next second), so by default
// this many of them run at once, at least; larger files, which scan, run one per CPU.
constexpr long kSmallFileJobsAtLeast = 256;
constexpr long kSmallFileJobsPerCpu = 16;

// grep's default colours (GREP_COLORS is not read).
constexpr std::string_view kColorName = "\33[35m\33[K", kColorSeparator = "\33[36m\33[K",
                           kColorMatch = "\33[01;31m\33[K", kColorEnd = "\33[m\33[K";

// ---- Command line -----------------------------------------------------------------------------

enum class Listing { Lines, Count, FileNames, FilesWithout, Quiet };

struct Options {
    Listing Output = Listing::Lines;
    int WithFileName = -1;  // -1: on for several files and for files found by -r, as grep does; 0 -h; 1 -H
    PatternFlags Flags;
    SearchPlan Plan;
    long Jobs = 0;          // -j; 0: chosen per file size
    long BufferKb = 0;      // 0: chosen from the file size
    long MaxCount = -1;     // -m; -1: no limit
    int Recursive = 0;      // 1 -r (symbolic links named on the command line only), 2 -R (all)
    bool OnlyMatching = false, NoMessages = false, Text = false, Color = false, NullAfterName = false;
    bool Progress = false;
    std::string Label = "(standard input)";
    bool ImplicitDirectory = false;  // -r without FILE: "." searched, its names printed without "./"
    int NoMatchStatus = 1;
    std::vector<std::string> Patterns;
    std::vector<std::string> Files;
};

int gUsageStatus = 2;  // --usage-error-status: the status of a bad option or pattern

void PrintUsageError(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nUsage: %s [OPTION]... PATTERN [FILE]...\nTry '%s --help' for more information.\n",
                 kName, message.c_str(), kName, kName);
}

// n with a comma before every group of three digits, as the programs print their numbers.
std::string Grouped(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
        grouped.push_back(digits[i]);
    }
    return grouped;
}

void PrintHelp() {
    std::printf(
        "Usage: %s [OPTION]... PATTERN [FILE]...\n"
        "Print the lines of each FILE (or standard input) that hold PATTERN, found by\n"
        "Mirelund. Without a wildcard (* . ` @ # ^ $ | ~) PATTERN is an exact substring;\n"
        "with one it must match the whole line, either case ('out^^^ize*'). No regexps.\n"
        "  -F, -i, -x, -w  fixed string (any bytes), ignore case, whole line, whole word\n"
        "  -k N            fuzzy: whole lines within Levenshtein distance N\n"
        "  -e PATTERN      the pattern (one only)   -m N  stop after N lines per FILE\n"
        "  -c / -l / -L    count / names of FILEs with / without a line   -q  quiet\n"
        "  -H / -h         print / never print file names   -Z  a NUL after each name\n"
        "  -o              only the hits (fixed strings)    -s  no messages on FILEs\n"
        "  -r / -R         search directories (-R follows every symbolic link)\n"
        "  -a, --text      print binary files' lines too; else \"binary file matches\"\n"
        "  --color[=WHEN]  never, always or auto: mark hits of fixed strings\n"
        "  --label=NAME    standard input's name      -j N  search N FILEs at once\n"
        "  --buffer KB     Master-Buffer of KB kilobytes (default: from the file size)\n"
        "  --split K/N     only the lines that start in the K-th of N parts of one FILE\n"
        "  --no-match-status N, --usage-error-status N   exit statuses for engines\n"
        "  --progress      the programs' console output (and notes) on standard error\n"
        "Not served: -v, -n, -b, context (-A -B -C), -E, -P, -f, several patterns.\n"
        "Lines the programs skip are never printed: exact hits in lines of %s bytes\n"
        "or more; wildcard lines of %s or more, and empty lines; fuzzy, %s or more.\n"
        "Every search waits for the wall clock's next second first (man mirelund-grep).\n"
        "Exit status: 0 if a line matched, 1 if none, 2 if an error occurred.\n",
        kName, Grouped(ExactLineLimit).c_str(), Grouped(WildcardsLineBound).c_str(), Grouped(FuzzyLineBound).c_str());
}

// A whole decimal number from low to high, or -1.
long ParseNumber(const char* text, long low, long high) {
    if (*text < '0' || *text > '9') return -1;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) return -1;
    return value;
}

struct SplitPart {
    long Part = 0, Parts = 0;  // --split K/N: 1 <= K <= N; 0: the whole file
};
SplitPart gSplit;

// Why a grep option is not served, and what to use instead.
const char* RefusedOption(int option) {
    switch (option) {
        case 'v': return "-v is not served: the programs write only the lines that match; use grep -v";
        case 'n': return "-n is not served: the dump holds no line numbers; use grep -n on the files mirelund-grep -l names";
        case 'b': return "-b is not served: the dump holds no byte offsets; use grep -b on the files mirelund-grep -l names";
        case 'A': case 'B': case 'C':
            return "context lines (-A, -B, -C) are not served: the dump holds only the matching lines; use grep on "
                   "the files mirelund-grep -l names";
        case 'E': case 'P': case 'G':
            return "regular expressions (-E, -G, -P) are not served: PATTERN is exact, or wildcards; -F takes any bytes "
                   "as they are";
        case 'f': return "-f is not served: one pattern per run; run mirelund-grep once per pattern";
        case 'z': return "-z is not served: the programs' lines end with LF";
        case 'U': return "-U is not served: lines ending in CR LF are printed with LF";
        case 'I': return "-I is not served: binary files are searched; use -l, or -a to print their lines";
        default: return nullptr;
    }
}

// Fills options from argv; returns 0 to go on, or the exit status (help, version, usage error).
int ParseCommandLine(int argc, char** argv, Options& options) {
    enum {
        BufferOption = 256, ProgressOption, HelpOption, VersionOption, ColorOption, LabelOption, SplitOption,
        NoMatchStatusOption, UsageErrorStatusOption, LineBufferedOption
    };
    static const option longOptions[] = {
        {"count", no_argument, nullptr, 'c'},
        {"files-with-matches", no_argument, nullptr, 'l'},
        {"files-without-match", no_argument, nullptr, 'L'},
        {"quiet", no_argument, nullptr, 'q'},
        {"silent", no_argument, nullptr, 'q'},
        {"with-filename", no_argument, nullptr, 'H'},
        {"no-filename", no_argument, nullptr, 'h'},
        {"fixed-strings", no_argument, nullptr, 'F'},
        {"ignore-case", no_argument, nullptr, 'i'},
        {"line-regexp", no_argument, nullptr, 'x'},
        {"word-regexp", no_argument, nullptr, 'w'},
        {"regexp", required_argument, nullptr, 'e'},
        {"no-messages", no_argument, nullptr, 's'},
        {"max-count", required_argument, nullptr, 'm'},
        {"recursive", no_argument, nullptr, 'r'},
        {"dereference-recursive", no_argument, nullptr, 'R'},
        {"text", no_argument, nullptr, 'a'},
        {"only-matching", no_argument, nullptr, 'o'},
        {"null", no_argument, nullptr, 'Z'},
        {"label", required_argument, nullptr, LabelOption},
        {"color", optional_argument, nullptr, ColorOption},
        {"colour", optional_argument, nullptr, ColorOption},
        {"line-buffered", no_argument, nullptr, LineBufferedOption},
        {"invert-match", no_argument, nullptr, 'v'},
        {"line-number", no_argument, nullptr, 'n'},
        {"byte-offset", no_argument, nullptr, 'b'},
        {"after-context", required_argument, nullptr, 'A'},
        {"before-context", required_argument, nullptr, 'B'},
        {"context", required_argument, nullptr, 'C'},
        {"extended-regexp", no_argument, nullptr, 'E'},
        {"basic-regexp", no_argument, nullptr, 'G'},
        {"perl-regexp", no_argument, nullptr, 'P'},
        {"file", required_argument, nullptr, 'f'},
        {"null-data", no_argument, nullptr, 'z'},
        {"binary", no_argument, nullptr, 'U'},
        {"buffer", required_argument, nullptr, BufferOption},
        {"split", required_argument, nullptr, SplitOption},
        {"no-match-status", required_argument, nullptr, NoMatchStatusOption},
        {"usage-error-status", required_argument, nullptr, UsageErrorStatusOption},
        {"progress", no_argument, nullptr, ProgressOption},
        {"help", no_argument, nullptr, HelpOption},
        {"version", no_argument, nullptr, VersionOption},
        {nullptr, 0, nullptr, 0},
    };
    // The status of a usage error is known before the first one is reported.
    for (int a = 1; a + 1 < argc && std::strcmp(argv[a], "--") != 0; ++a) {
        if (std::strcmp(argv[a], "--usage-error-status") == 0) {
            const long status = ParseNumber(argv[a + 1], 0, 255);
            if (status >= 0) gUsageStatus = static_cast<int>(status);
        }
    }
    bool quiet = false, names = false, without = false, count = false;
    opterr = 0;
    auto refuse = [](const std::string& message) {
        PrintUsageError(message);
        return gUsageStatus;
    };
    for (;;) {
        const int option = getopt_long(argc, argv, ":k:clLqHhFixwe:sm:rRaoZj:vnbA:B:C:EGPf:zUI", longOptions, nullptr);
        if (option == -1) break;
        if (const char* refused = RefusedOption(option)) return refuse(refused);
        switch (option) {
            case 'k':
                options.Flags.Distance = ParseNumber(optarg, 0, INT_MAX);
                if (options.Flags.Distance < 0)
                    return refuse(std::string("invalid distance '") + optarg + "' for -k: a whole number from 0");
                break;
            case 'c': count = true; break;
            case 'l': names = true; break;
            case 'L': without = true; break;
            case 'q': quiet = true; break;
            case 'H': options.WithFileName = 1; break;
            case 'h': options.WithFileName = 0; break;
            case 'F': options.Flags.Fixed = true; break;
            case 'i': options.Flags.IgnoreCase = true; break;
            case 'x': options.Flags.WholeLine = true; break;
            case 'w': options.Flags.WholeWord = true; break;
            case 'e': options.Patterns.emplace_back(optarg); break;
            case 's': options.NoMessages = true; break;
            case 'm':
                options.MaxCount = ParseNumber(optarg, 0, LONG_MAX);
                if (options.MaxCount < 0)
                    return refuse(std::string("invalid max count '") + optarg + "' for -m: a whole number from 0");
                break;
            case 'r': options.Recursive = options.Recursive == 2 ? 2 : 1; break;
            case 'R': options.Recursive = 2; break;
            case 'a': options.Text = true; break;
            case 'o': options.OnlyMatching = true; break;
            case 'Z': options.NullAfterName = true; break;
            case LabelOption: options.Label = optarg; break;
            case LineBufferedOption: break;  // lines reach a pipe as they are found anyway
            case ColorOption: {
                const std::string_view when = optarg != nullptr ? optarg : "auto";
                if (when == "always" || when == "yes" || when == "force") options.Color = true;
                else if (when == "never" || when == "no" || when == "none") options.Color = false;
                else if (when == "auto" || when == "tty" || when == "if-tty") {
                    const char* term = std::getenv("TERM");
                    options.Color = isatty(STDOUT_FILENO) && term != nullptr && std::strcmp(term, "dumb") != 0;
                } else {
                    return refuse("invalid argument '" + std::string(when) + "' for --color: never, always or auto");
                }
                break;
            }
            case 'j':
                options.Jobs = ParseNumber(optarg, 1, kMostJobs);
                if (options.Jobs < 0)
                    return refuse(std::string("invalid number '") + optarg + "' for -j: from 1 to " +
                                  std::to_string(kMostJobs));
                break;
            case BufferOption:
                options.BufferKb = ParseNumber(optarg, SmallestMasterBufferSize, LargestMasterBufferSize);
                if (options.BufferKb < 0)
                    return refuse(std::string("invalid size '") + optarg + "' for --buffer: KB from " +
                                  std::to_string(SmallestMasterBufferSize) + " to " +
                                  std::to_string(LargestMasterBufferSize));
                options.BufferKb |= 1;  // odd: the records are the plain lines
                break;
            case SplitOption: {
                const char* slash = std::strchr(optarg, '/');
                const std::string part = slash != nullptr ? std::string(optarg, static_cast<size_t>(slash - optarg)) : "";
                gSplit.Parts = slash != nullptr ? ParseNumber(slash + 1, 1, 1 << 20) : -1;
                gSplit.Part = gSplit.Parts > 0 ? ParseNumber(part.c_str(), 1, gSplit.Parts) : -1;
                if (gSplit.Part < 0)
                    return refuse(std::string("invalid part '") + optarg + "' for --split: K/N with 1 <= K <= N");
                break;
            }
            case NoMatchStatusOption:
            case UsageErrorStatusOption: {
                const long status = ParseNumber(optarg, 0, 255);
                if (status < 0)
                    return refuse(std::string("invalid status '") + optarg + "' for " + argv[optind - 2] +
                                  ": from 0 to 255");
                if (option == NoMatchStatusOption) options.NoMatchStatus = static_cast<int>(status);
                break;
            }
            case ProgressOption: options.Progress = true; break;
            case HelpOption: PrintHelp(); return -1;
            case VersionOption:
                std::printf("%s (Mirelund) %s\n", kName, MIRELUND_VERSION);
                return -1;
            case ':':
                if (optopt != 0 && optopt < BufferOption)
                    return refuse(std::string("option requires an argument -- '") + char(optopt) + "'");
                return refuse(std::string("option '") + argv[optind - 1] + "' requires an argument");
            default:
                if (optopt >= '0' && optopt <= '9') return refuse(RefusedOption('C'));  // grep's -NUM: context
                if (optopt != 0) return refuse(std::string("invalid option -- '") + char(optopt) + "'");
                return refuse(std::string("unrecognized option '") + argv[optind - 1] + "'");
        }
    }
    options.Output = quiet    ? Listing::Quiet
                     : names  ? Listing::FileNames
                     : without ? Listing::FilesWithout
                     : count  ? Listing::Count
                              : Listing::Lines;
    if (options.Patterns.empty()) {
        if (optind >= argc) return refuse("no PATTERN given");
        options.Patterns.emplace_back(argv[optind++]);
    }
    for (; optind < argc; ++optind) options.Files.emplace_back(argv[optind]);
    if (options.Patterns.size() > 1)
        return refuse("several patterns (-e more than once) are not searched together: run mirelund-grep once per "
                      "pattern");
    const std::string problem = PlanSearch(options.Patterns[0], options.Flags, options.Plan);
    if (!problem.empty()) return refuse(problem);
    if (options.OnlyMatching && !options.Plan.Literal)
        return refuse("-o is served for fixed strings only: a wildcards or fuzzy hit is the whole line, so leave out -o");
    if (options.Files.empty()) {
        options.ImplicitDirectory = options.Recursive != 0;
        options.Files.emplace_back(options.Recursive != 0 ? "." : "-");
    }
    if (gSplit.Parts > 0 && (options.Files.size() != 1 || options.Recursive != 0))
        return refuse("--split K/N searches a part of one FILE: name exactly one (or none: standard input)");
    return 0;
}

// ---- The program and the Master-Buffer for a file ---------------------------------------------

struct RunChoice {
    bool MultiThreaded;
    long BufferKb;  // odd
    long LoweredFromKb = 0;  // the size the rule gave, where memory made it smaller; 0 otherwise
};

// The rule the README gives under "Choosing the program and MasterBufferSize". A file below 8 MB
// is scanned on one thread by either program: the single-thread one with a buffer that holds the
// whole file, read at once and never cut into slices. A file searched beside others (several at
// once) gets the single-thread program too, with at most 64 MB. From 8 MB on, one file alone gets
// Mirelund with 64 MB: its team reads and scans a buffer of that size, and a file smaller than the
// buffer as one final chunk, which the team scans too. The chosen size then fits the memory this
// process may still take (UsableMemoryBytes, which the programs compare their buffer with too),
// shared among the runs side by side and with half of each share left for everything else; a size
// given with --buffer is the user's and is kept.
RunChoice ChooseRun(uint64_t fileSize, bool besideOthers, long bufferKb, long sideBySide) {
    const long wholeFileKb = static_cast<long>(fileSize / 1024 + 1);
    RunChoice choice{false, 65535};
    if (besideOthers || fileSize < kReadWholeBelow) {
        if (wholeFileKb < choice.BufferKb) choice.BufferKb = wholeFileKb;
    } else {
        choice.MultiThreaded = true;
    }
    choice.BufferKb |= 1;
    if (bufferKb > 0) {
        choice.BufferKb = bufferKb;
        return choice;
    }
    static const uint64_t usable = UsableMemoryBytes();
    const uint64_t shareKb = usable / 1024 / static_cast<uint64_t>(sideBySide < 1 ? 1 : sideBySide) / 2;
    if (static_cast<uint64_t>(choice.BufferKb) > shareKb) {
        choice.LoweredFromKb = choice.BufferKb;
        choice.BufferKb = static_cast<long>(shareKb > 1 ? shareKb : 1) | 1;
    }
    return choice;
}

// The program's path: beside this executable first, then on PATH; empty when neither has it.
std::string FindProgram(const char* name) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string beside(self, static_cast<size_t>(length));
        beside = beside.substr(0, beside.rfind('/') + 1) + name;
        if (access(beside.c_str(), X_OK) == 0) return beside;
    }
    const char* path = std::getenv("PATH");
    std::string_view directories = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (;;) {
        const size_t colon = directories.find(':');
        const std::string_view directory = colon == 0 ? std::string_view(".") : directories.substr(0, colon);
        const std::string candidate = std::string(directory) + "/" + name;
        struct stat status;
        if (access(candidate.c_str(), X_OK) == 0 && stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            return candidate;
        if (colon == std::string_view::npos) return "";
        directories.remove_prefix(colon + 1);
    }
}

// The wanted program, or the other one when only that one is installed (both search alike).
const std::string* ProgramFor(bool multiThreaded) {
    static const std::string programs[2] = {FindProgram(kSingleThread), FindProgram(kMultiThreaded)};
    const std::string& wanted = programs[multiThreaded ? 1 : 0];
    const std::string& other = programs[multiThreaded ? 0 : 1];
    if (!wanted.empty()) return &wanted;
    if (!other.empty()) return &other;
    return nullptr;
}

// ---- Signals ----------------------------------------------------------------------------------

volatile sig_atomic_t gCaughtSignal = 0;
int gWakePipe[2] = {-1, -1};
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD};

void OnSignal(int signal) {
    const int saved = errno;
    if (signal != SIGCHLD && gCaughtSignal == 0) gCaughtSignal = signal;
    const char byte = 0;
    (void)!write(gWakePipe[1], &byte, 1);
    errno = saved;
}

bool InstallSignalHandlers() {
    if (pipe2(gWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kHandledSignals) {
        // A blocked write to standard output must return at Ctrl-C; a child's end must not stop it.
        action.sa_flags = signal == SIGCHLD ? SA_RESTART | SA_NOCLDSTOP : 0;
        if (sigaction(signal, &action, nullptr) != 0) return false;
    }
    return true;
}

// Ends the process as the signal would have, after the clean-up.
[[noreturn]] void ReRaise(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}

// ---- Output -----------------------------------------------------------------------------------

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

void PrintError(Output& out, const std::string& message) {
    out.Flush();  // the error stands after the lines printed before it
    const std::string line = std::string(kName) + ": " + message + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
}

// ---- One file's search ------------------------------------------------------------------------

struct Search {
    std::string Name;    // as given (or --label for standard input): in every line and message printed
    std::string Path;    // what the program is given: absolute, since it runs elsewhere
    std::string Error;   // found before any run (missing, a directory, ...)
    bool Named = false;  // its name goes before its lines and counts
    bool Spooled = false;   // standard input, a FIFO or a device: copied into the directory first
    std::string Program; // the program's path
    std::string Directory;
    pid_t Pid = -1;
    bool Started = false, Ended = false;
    bool MultiThreaded = false;  // counted among the runs that scan rather than wait
    int Status = 0;
    off_t LogForwarded = 0;     // --progress: bytes of run.log already copied to standard error
    std::string LogPartial;     // --progress with file names: the unfinished line
    // The dump as it grows (see the top of this file for what may be read of it, and when). Read
    // only while the search is the next to report.
    int Dump = -1;
    off_t DumpRead = 0;         // the dump's bytes read so far
    off_t DumpPunched = 0;      // the dump's bytes given back to TMPDIR so far
    bool DumpIsFifo = false;    // TMPDIR had no room for all the hits: the dump is a FIFO read here
    bool HeldCr = false;        // the last byte read was a CR, not yet known to end a record
    bool LineStart = true;      // the next byte printed begins a line (its file name goes first)
    char Last = '\n';           // the last byte printed
    std::string Partial;        // line by line: the record begun in the last block read
    uint64_t Records = 0;       // -c without a filter: the LFs read
    uint64_t Selected = 0;      // the lines selected, line by line
    bool Matched = false;       // a line was selected
    bool Binary = false;        // a NUL in the file's first 96 KiB, or in a selected line
    bool BinaryMatched = false; // a line of a binary file was selected and not printed (no -a)
    bool StoppedAtMatch = false;  // the program was stopped once enough was read of its dump
};

std::string TemporaryBase() {
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base == '/' ? base : "/tmp";
}

// The checks the programs would make with a vaguer message, and the ones a grep user expects.
// Standard input, FIFOs and devices are spooled; a directory is an error here (-r expands them).
std::string CheckFile(const Search& search, uint64_t& size, bool& spool) {
    spool = search.Path == "-";
    if (spool) return "";
    struct stat status;
    if (stat(search.Path.c_str(), &status) != 0) return std::strerror(errno);
    if (S_ISDIR(status.st_mode)) return "Is a directory";
    spool = !S_ISREG(status.st_mode);
    if (spool) return "";
    const int fd = open(search.Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    close(fd);
    size = static_cast<uint64_t>(status.st_size);
    return "";
}

std::string AbsolutePath(const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr) return name;
    return std::string(here) + "/" + name;
}

// Writes all of bytes[0..n) to fd; false on an error (errno says which).
bool WriteAll(int fd, const char* bytes, size_t n) {
    while (n > 0) {
        const ssize_t wrote = write(fd, bytes, n);
        if (wrote < 0 && errno == EINTR && gCaughtSignal == 0) continue;
        if (wrote <= 0) return false;
        bytes += wrote;
        n -= static_cast<size_t>(wrote);
    }
    return true;
}

// Copies from (standard input when path is "-") to the regular file to, from byte offset first on
// and at most count bytes (all when count is UINT64_MAX); "" or the error.
std::string CopyInto(const std::string& path, const std::string& to, uint64_t first, uint64_t count) {
    const int in = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return std::strerror(errno);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::string error;
    if (out < 0) error = "cannot spool into " + to + ": " + std::strerror(errno);
    if (out >= 0 && first > 0 && lseek(in, static_cast<off_t>(first), SEEK_SET) < 0) error = std::strerror(errno);
    static std::vector<char> block(kBlockBytes);
    while (error.empty() && count > 0 && gCaughtSignal == 0) {
        const ssize_t got = read(in, block.data(), count < block.size() ? count : block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = std::strerror(errno);
        if (got <= 0) break;
        if (!WriteAll(out, block.data(), static_cast<size_t>(got)))
            error = "cannot spool into " + to + ": " + std::strerror(errno) +
                    " (set TMPDIR to a file system with room for the input)";
        if (count != UINT64_MAX) count -= static_cast<uint64_t>(got);
    }
    if (out >= 0) close(out);
    if (in != STDIN_FILENO) close(in);
    return error;
}

// --split K/N: the byte range [first, first + count) of the file that holds the lines starting in
// its K-th of N equal parts. A part's lines are those whose first byte lies in it; a part's start is
// moved to the byte after the first LF at or after (start - 1), so that the N ranges put together in
// order are the file, each line in exactly one.
std::string SplitRange(const std::string& path, uint64_t size, uint64_t& first, uint64_t& count) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    auto lineStartFrom = [&](uint64_t at) -> uint64_t {
        if (at == 0 || at >= size) return at >= size ? size : 0;
        char block[65536];
        for (uint64_t offset = at - 1; offset < size;) {
            const ssize_t got = pread(fd, block, sizeof block, static_cast<off_t>(offset));
            if (got <= 0) return size;
            const void* lf = std::memchr(block, '\n', static_cast<size_t>(got));
            if (lf != nullptr) return offset + static_cast<uint64_t>(static_cast<const char*>(lf) - block) + 1;
            offset += static_cast<uint64_t>(got);
        }
        return size;
    };
    const uint64_t k = static_cast<uint64_t>(gSplit.Part), n = static_cast<uint64_t>(gSplit.Parts);
    const auto boundary = [&](uint64_t part) { return static_cast<uint64_t>((unsigned __int128)size * part / n); };
    first = lineStartFrom(boundary(k - 1));
    const uint64_t end = k == n ? size : lineStartFrom(boundary(k));
    count = end > first ? end - first : 0;
    close(fd);
    return "";
}

// Whether the file's first bytes hold a NUL, as grep decides that a file is binary.
bool StartsBinary(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    static std::vector<char> probe(kBinaryProbeBytes);
    const ssize_t got = pread(fd, probe.data(), probe.size(), 0);
    close(fd);
    return got > 0 && std::memchr(probe.data(), '\0', static_cast<size_t>(got)) != nullptr;
}

// Starts the program on the search's file in a fresh temporary directory; its console output goes
// to run.log there, its standard input is /dev/null, its standard error is ours.
void Start(Search& search, const Options& options, bool besideOthers, long sideBySide) {
    search.Started = true;
    uint64_t size = 0;
    bool spool = false;
    search.Error = CheckFile(search, size, spool);
    if (!search.Error.empty()) return;
    std::string directory = TemporaryBase() + "/mirelund-grep-XXXXXX";
    if (mkdtemp(directory.data()) == nullptr) {
        search.Error = "cannot make a temporary directory in " + TemporaryBase() + ": " + std::strerror(errno);
        return;
    }
    search.Directory = directory;
    if (spool || gSplit.Parts > 0) {
        uint64_t first = 0, count = UINT64_MAX;
        if (!spool) search.Error = SplitRange(search.Path, size, first, count);
        const std::string copy = directory + "/input";
        if (search.Error.empty()) search.Error = CopyInto(search.Path, copy, first, count);
        if (!search.Error.empty()) return;
        if (spool && gSplit.Parts > 0) {  // a stream is split once it is a file
            struct stat status;
            stat(copy.c_str(), &status);
            search.Error = SplitRange(copy, static_cast<uint64_t>(status.st_size), first, count);
            if (search.Error.empty()) search.Error = CopyInto(copy, copy + ".part", first, count);
            if (!search.Error.empty()) return;
            rename((copy + ".part").c_str(), copy.c_str());
        }
        struct stat status;
        if (stat(copy.c_str(), &status) == 0) size = static_cast<uint64_t>(status.st_size);
        search.Path = copy;
        search.Spooled = true;
    } else {
        search.Path = AbsolutePath(search.Path);
    }
    search.Binary = !options.Text && StartsBinary(search.Path);
    const RunChoice choice = ChooseRun(size, besideOthers, options.BufferKb, sideBySide);
    search.MultiThreaded = choice.MultiThreaded || size >= kReadWholeBelow;
    if (choice.LoweredFromKb > 0 && options.Progress) {
        const std::string note = std::string(kName) + ": " + search.Name + ": Master-Buffer of " +
                                 std::to_string(choice.BufferKb) + " KB, not " + std::to_string(choice.LoweredFromKb) +
                                 " KB: that fits the memory this process may still take\n";
        (void)!write(STDERR_FILENO, note.data(), note.size());
    }
    // Where TMPDIR may not hold every hit (records can outgrow the file by one CR a line), the dump is
    // a FIFO: the program then waits whenever the hits are not read yet, and TMPDIR holds none of
    // them. It reads each pass whole before scanning it there, and files beside the next one to be
    // printed wait for their turn once their FIFO is full; so a roomy TMPDIR keeps a regular dump.
    struct statvfs room;
    if (statvfs(directory.c_str(), &room) == 0 &&
        static_cast<uint64_t>(room.f_bavail) * room.f_frsize < 2 * size + 16 * kMegabyte) {
        const std::string fifo = directory + "/Mirelund.txt";
        if (mkfifo(fifo.c_str(), 0600) == 0) {
            search.Dump = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            search.DumpIsFifo = search.Dump >= 0;
        }
    }
    const std::string* program = ProgramFor(choice.MultiThreaded);
    if (program == nullptr) {
        search.Error = std::string("neither ") + kMultiThreaded + " nor " + kSingleThread +
                       " was found beside this program or on PATH";
        return;
    }
    search.Program = *program;

    std::vector<std::string> args{search.Program};
    if (options.Plan.Distance >= 0) args.push_back(std::to_string(options.Plan.Distance));
    args.push_back(options.Plan.ProgramPattern);
    args.push_back(search.Path);
    args.push_back(std::to_string(choice.BufferKb));
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const std::string log = directory + "/run.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int signal : kHandledSignals) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int failed = posix_spawn(&search.Pid, search.Program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        search.Pid = -1;
        search.Error = "cannot run " + search.Program + ": " + std::strerror(failed);
    }
}

void RemoveDirectory(Search& search) {
    if (search.Dump >= 0) close(search.Dump);
    search.Dump = -1;
    if (search.Directory.empty()) return;
    if (DIR* listing = opendir(search.Directory.c_str())) {
        const int fd = dirfd(listing);
        while (const dirent* entry = readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                unlinkat(fd, entry->d_name, 0);
        }
        closedir(listing);
    }
    rmdir(search.Directory.c_str());
    search.Directory.clear();
}

// The last part of run.log, at most this many bytes: where the failure message or the report is.
std::string LogTail(const Search& search, size_t most) {
    std::string tail;
    const int fd = open((search.Directory + "/run.log").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tail;
    struct stat status;
    if (fstat(fd, &status) == 0) {
        const off_t from = status.st_size > static_cast<off_t>(most) ? status.st_size - static_cast<off_t>(most) : 0;
        tail.resize(static_cast<size_t>(status.st_size - from));
        const ssize_t got = pread(fd, tail.data(), tail.size(), from);
        tail.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    close(fd);
    return tail;
}

// The program's failure message: its last line that begins "Mirelund: " (lines end with LF or with
// the progress line's CR), the file named as the user named it.
std::string FailureMessage(const Search& search) {
    const std::string tail = LogTail(search, 65536);
    std::string message;
    size_t begin = 0;
    while (begin < tail.size()) {
        size_t end = tail.find_first_of("\r\n", begin);
        if (end == std::string::npos) end = tail.size();
        if (tail.compare(begin, 10, "Mirelund: ") == 0) message = tail.substr(begin, end - begin);
        begin = end + 1;
    }
    if (message.empty()) return "";
    const size_t at = message.find(search.Path);
    if (at != std::string::npos) message.replace(at, search.Path.size(), search.Name);
    if (message.find("Mirelund.txt") != std::string::npos)
        message += " (the dump in " + search.Directory + ": set TMPDIR to a file system with room for the hits)";
    if (message.find("Increase Master-Buffer size") != std::string::npos)
        message += " (use --buffer with more KB than the longest line's bytes / 32)";
    return message;
}

std::string ProgramName(const Search& search) { return search.Program.substr(search.Program.rfind('/') + 1); }
// --progress: copies what the program printed since the last call to standard error; with
// several files each line (ended by LF or the progress line's CR) after "NAME: ".
void ForwardProgress(Search& search, bool withName) {
    const int fd = open((search.Directory + "/run.log").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char chunk[65536];
    ssize_t got;
    std::string text;
    while ((got = pread(fd, chunk, sizeof chunk, search.LogForwarded)) > 0) {
        search.LogForwarded += got;
        text.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    if (withName) {
        search.LogPartial += text;
        text.clear();
        size_t begin = 0, end;
        while ((end = search.LogPartial.find_first_of("\r\n", begin)) != std::string::npos) {
            text += search.Name + ": " + search.LogPartial.substr(begin, end + 1 - begin);
            begin = end + 1;
        }
        search.LogPartial.erase(0, begin);
    }
    if (!text.empty()) (void)!write(STDERR_FILENO, text.data(), text.size());
}

// ---- Printing the records ---------------------------------------------------------------------

void AppendName(Output& out, const Options& options, const std::string& name) {
    if (options.Color) out.Append(kColorName);
    out.Append(name);
    if (options.Color) out.Append(kColorEnd);
}

// The file name and its separator before a line or a count: ":" (coloured), or a NUL with -Z.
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

// One selected line as grep prints it: whole, with its hits coloured, or (-o) each hit on a line.
void PrintLine(Output& out, const Options& options, Search& search, const char* line, size_t n) {
    const SearchPlan& plan = options.Plan;
    size_t begin = 0, end = 0;
    if (options.OnlyMatching) {
        for (size_t from = 0; from <= n && NextHit(plan, line, n, from, begin, end); from = end > begin ? end : end + 1) {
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

// One record line[0..n) (its LF left out), read line by line. Returns false once the file's search
// has seen enough: -l, -L, -q at the first selected line, -m at its count, a binary file's first.
bool TakeLine(Search& search, const Options& options, Output& out, const char* line, size_t n) {
    if (!LineSelected(options.Plan, line, n)) return true;
    ++search.Selected;
    search.Matched = true;
    const bool more = options.MaxCount < 0 || search.Selected < static_cast<uint64_t>(options.MaxCount);
    switch (options.Output) {
        case Listing::Count: return more;
        case Listing::FileNames:
        case Listing::FilesWithout:
        case Listing::Quiet: return false;
        case Listing::Lines: break;
    }
    if (!options.Text && (search.Binary || std::memchr(line, '\0', n) != nullptr)) {
        search.Binary = search.BinaryMatched = true;
        return false;
    }
    PrintLine(out, options, search, line, n);
    search.Last = '\n';
    return more;
}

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

// Whether every record of this search is looked at one by one (else blocks are printed or counted).
bool LineByLine(const Options& options, const Search& search) {
    return options.Plan.Filtered || options.MaxCount >= 0 || options.OnlyMatching ||
           (options.Color && options.Plan.Literal) || (options.Output == Listing::Lines && search.Named && options.Color) ||
           (options.Output == Listing::Lines && search.Binary);
}

// Gives the dump's pages before what has been read (and so printed, once out is flushed) back to
// the file system: TMPDIR then holds only the records not yet printed. Where holes cannot be
// punched, the dump keeps its size as before.
void PunchReadPart(Search& search) {
    const off_t upto = search.DumpRead & ~static_cast<off_t>(65535);
    if (upto <= search.DumpPunched) return;
    if (fallocate(search.Dump, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, search.DumpPunched,
                  upto - search.DumpPunched) == 0)
        search.DumpPunched = upto;
}

// Reads what the program has added to its dump since the last call and prints it as the listing
// asks. A CR at the end of one read waits at the front of the next, where its LF may be; once the
// program has ended (final) nothing waits. Returns false on a read error; sets got to whether
// anything was read, and StoppedAtMatch when enough was seen.
bool Drain(Search& search, const Options& options, Output& out, bool final, bool& gotAny) {
    static std::vector<char> in(kBlockBytes), lines(kBlockBytes + 64);
    gotAny = false;
    if (search.StoppedAtMatch) return true;
    if (search.Dump < 0) {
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
        if (got == 0 && !(final && search.HeldCr)) return true;
        gotAny = true;
        search.DumpRead += got;
        const size_t bytes = held + static_cast<size_t>(got);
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
        out.Flush();
        if (!out.Stopped && !search.DumpIsFifo) PunchReadPart(search);
        if (!more) {
            search.StoppedAtMatch = true;
            return true;
        }
        if (out.Stopped || got == 0) return true;
    }
}

// ---- The run over all files -------------------------------------------------------------------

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

void Reap(std::vector<Search>& searches) {
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        for (Search& search : searches) {
            if (search.Pid == pid && !search.Ended) {
                search.Ended = true;
                search.Status = status;
            }
        }
    }
}

// LLVM's OpenMP run time registers each process in a file /dev/shm/__KMP_REGISTERED_LIB_<pid>_<uid>
// that only its normal exit removes; a child stopped by a signal leaves it behind, so the front end
// removes the one of each child it stopped (the name holds that child's pid: no other file matches).
void RemoveRunTimeRegistration(pid_t pid) {
    const std::string path =
        "/dev/shm/__KMP_REGISTERED_LIB_" + std::to_string(pid) + "_" + std::to_string(static_cast<long>(getuid()));
    unlink(path.c_str());
}

// Stops one child: SIGTERM, then waits for it. The programs hold nothing that a TERM loses: their
// dump and log are in the private directory, which goes next.
void StopChild(Search& search) {
    if (search.Pid <= 0 || search.Ended) return;
    kill(search.Pid, SIGTERM);
    int status = 0;
    while (waitpid(search.Pid, &status, 0) < 0 && errno == EINTR) {
    }
    search.Ended = true;
    search.Status = status;
    if (WIFSIGNALED(status)) RemoveRunTimeRegistration(search.Pid);
}

// Stops every running child and removes every temporary directory.
void StopAll(std::vector<Search>& searches) {
    for (Search& search : searches) {
        if (search.Pid > 0 && !search.Ended) kill(search.Pid, SIGTERM);
    }
    for (Search& search : searches) {
        StopChild(search);
        RemoveDirectory(search);
    }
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
    const bool directory = options.Recursive != 0 && name != "-" && stat(name.c_str(), &status) == 0 &&
                           S_ISDIR(status.st_mode);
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
    const long smallJobs = options.Jobs > 0 ? options.Jobs
                                            : (cpus * kSmallFileJobsPerCpu > kSmallFileJobsAtLeast
                                                   ? cpus * kSmallFileJobsPerCpu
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
        while (read(gWakePipe[0], drained, sizeof drained) > 0) {
        }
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

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = ParseCommandLine(argc, argv, options);
    if (parsed != 0) return parsed < 0 ? 0 : parsed;
    if (options.MaxCount == 0) return options.NoMatchStatus;  // grep -m 0 reads nothing
    if (!InstallSignalHandlers()) {
        std::fprintf(stderr, "%s: cannot set up the signal handling: %s\n", kName, std::strerror(errno));
        return 2;
    }
    return Run(options);
}

// mirelund-grep: the two search programs with a grep user's interface. For each file it runs
// Mirelund or Mirelund_MONAD (an argv, never a shell) in a private temporary directory, so that the
// dump Mirelund.txt of the current directory is never touched, then prints the dump's records as
// lines on standard output (CR LF becomes LF), counts them or names the file, in the order the
// files were given, and exits as grep does: 0 a line matched, 1 none, 2 an error.
//
// One thread runs everything as an event loop: up to -j children at a time, each with its console
// output in its directory's run.log; a file's results are printed when all earlier files are, and a
// file is started only while fewer than -j files wait to be printed, so at most -j dumps are on
// disk. The programs append whole records to the dump in file order, so the file next in turn is
// printed while its program still runs (read every 20 ms): its lines reach a pipe early, and -l and
// -q stop its program at the first record. Signals (INT, TERM, HUP, PIPE) only note their number
// and wake the loop through a pipe; the loop then kills the children, waits for them, removes every
// temporary directory and re-raises the signal. A reader that goes away (| head) ends the run that
// way, silently.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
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

#include "grep/line_ends.h"

extern char** environ;

namespace {

constexpr const char* kName = "mirelund-grep";
constexpr const char* kMultiThreaded = "Mirelund";
constexpr const char* kSingleThread = "Mirelund_MONAD";
constexpr long kLargestBufferKb = 2097151;  // the programs refuse more
constexpr int kMostJobs = 1024;
constexpr size_t kBlockBytes = 1 << 20;  // the dump is read and standard output written in blocks of this size
constexpr int kStreamMilliseconds = 20;  // how often the dump of a running search is read

// ---- Command line -----------------------------------------------------------------------------

enum class Listing { Lines, Count, FileNames, Quiet };

struct Options {
    Listing Output = Listing::Lines;
    int WithFileName = -1;  // -1: on for several files, as grep does; 0 -h; 1 -H
    long Distance = -1;     // -k; -1: the regime follows from the pattern
    long Jobs = 0;          // 0: the CPU count
    long BufferKb = 0;      // 0: chosen from the file size
    bool Progress = false;
    std::string Pattern;
    std::vector<std::string> Files;
};

void PrintUsageError(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nUsage: %s [OPTION]... PATTERN FILE...\nTry '%s --help' for more information.\n",
                 kName, message.c_str(), kName, kName);
}

void PrintHelp() {
    std::printf(
        "Usage: %s [OPTION]... PATTERN FILE...\n"
        "Print the lines of each FILE that match PATTERN, searched by Mirelund.\n"
        "PATTERN without any of the nine wildcards * . ` @ # ^ $ | ~ is found as an\n"
        "exact, case-sensitive substring (2 to 126 bytes); with one, it must match the\n"
        "whole line, ASCII letters in either case (quote it: 'out^^^ize*'). No regexps.\n"
        "  -k N                      fuzzy: whole lines within Levenshtein distance N\n"
        "  -c, --count               print only the number of matching lines per FILE\n"
        "  -l, --files-with-matches  print only the names of the FILEs with a match\n"
        "  -q, --quiet               print nothing; exit 0 at the first match\n"
        "  -H, --with-filename       print the file name with each line (the default\n"
        "  -h, --no-filename         for several FILEs) / never print it\n"
        "  -j N                      search N FILEs at once (default: the CPU count)\n"
        "      --buffer KB           Master-Buffer of KB kilobytes (default: chosen from\n"
        "                            the file's size; an even KB is raised by one)\n"
        "      --progress            copy the programs' console output to standard error\n"
        "      --help                print this help and exit\n"
        "      --version             print the version and exit\n"
        "Each FILE must be a regular file: no directories (no recursion), no standard\n"
        "input, pipes or devices. Mirelund and Mirelund_MONAD are taken from this\n"
        "program's own directory, else from PATH. Each search runs in a private\n"
        "directory under TMPDIR (default /tmp), which must hold its hits.\n"
        "Exit status: 0 if a line matched, 1 if none, 2 if an error occurred.\n",
        kName);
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

// Fills options from argv; returns 0 to go on, or the exit status (help, version, usage error).
int ParseCommandLine(int argc, char** argv, Options& options) {
    enum { BufferOption = 256, ProgressOption, HelpOption, VersionOption };
    static const option longOptions[] = {
        {"count", no_argument, nullptr, 'c'},
        {"files-with-matches", no_argument, nullptr, 'l'},
        {"quiet", no_argument, nullptr, 'q'},
        {"silent", no_argument, nullptr, 'q'},
        {"with-filename", no_argument, nullptr, 'H'},
        {"no-filename", no_argument, nullptr, 'h'},
        {"buffer", required_argument, nullptr, BufferOption},
        {"progress", no_argument, nullptr, ProgressOption},
        {"help", no_argument, nullptr, HelpOption},
        {"version", no_argument, nullptr, VersionOption},
        {nullptr, 0, nullptr, 0},
    };
    bool quiet = false, names = false, count = false;
    opterr = 0;
    for (;;) {
        const int option = getopt_long(argc, argv, ":k:clqHhj:", longOptions, nullptr);
        if (option == -1) break;
        switch (option) {
            case 'k':
                options.Distance = ParseNumber(optarg, 0, INT_MAX);
                if (options.Distance < 0) {
                    PrintUsageError(std::string("invalid distance '") + optarg + "' for -k: a whole number from 0");
                    return 2;
                }
                break;
            case 'c': count = true; break;
            case 'l': names = true; break;
            case 'q': quiet = true; break;
            case 'H': options.WithFileName = 1; break;
            case 'h': options.WithFileName = 0; break;
            case 'j':
                options.Jobs = ParseNumber(optarg, 1, kMostJobs);
                if (options.Jobs < 0) {
                    PrintUsageError(std::string("invalid number '") + optarg + "' for -j: from 1 to " +
                                    std::to_string(kMostJobs));
                    return 2;
                }
                break;
            case BufferOption:
                options.BufferKb = ParseNumber(optarg, 1, kLargestBufferKb);
                if (options.BufferKb < 0) {
                    PrintUsageError(std::string("invalid size '") + optarg + "' for --buffer: KB from 1 to " +
                                    std::to_string(kLargestBufferKb));
                    return 2;
                }
                options.BufferKb |= 1;  // odd: the records are the plain lines
                break;
            case ProgressOption: options.Progress = true; break;
            case HelpOption: PrintHelp(); return -1;
            case VersionOption:
                std::printf("%s (Mirelund) %s\n", kName, MIRELUND_VERSION);
                return -1;
            case ':':
                if (optopt != 0 && optopt < BufferOption)
                    PrintUsageError(std::string("option requires an argument -- '") + char(optopt) + "'");
                else PrintUsageError(std::string("option '") + argv[optind - 1] + "' requires an argument");
                return 2;
            default:
                if (optopt != 0) PrintUsageError(std::string("invalid option -- '") + char(optopt) + "'");
                else PrintUsageError(std::string("unrecognized option '") + argv[optind - 1] + "'");
                return 2;
        }
    }
    options.Output = quiet ? Listing::Quiet : names ? Listing::FileNames : count ? Listing::Count : Listing::Lines;
    if (optind >= argc) {
        PrintUsageError("no PATTERN given");
        return 2;
    }
    options.Pattern = argv[optind++];
    for (; optind < argc; ++optind) options.Files.emplace_back(argv[optind]);
    if (options.Files.empty()) {
        PrintUsageError("no FILE given: standard input is not searched, name one or more regular files");
        return 2;
    }
    if (options.WithFileName < 0) options.WithFileName = options.Files.size() > 1 ? 1 : 0;
    if (options.Jobs == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        options.Jobs = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : sysconf(_SC_NPROCESSORS_ONLN);
        if (options.Jobs < 1) options.Jobs = 1;
    }
    return 0;
}

// ---- The program and the Master-Buffer for a file ---------------------------------------------

struct RunChoice {
    bool MultiThreaded;
    long BufferKb;  // odd
};

// The rule the README gives under "Choosing the program and MasterBufferSize". A file below 8 MB
// is scanned on one thread by either program: the single-thread one with a buffer that holds the
// whole file, read at once and never cut into slices. A file searched beside others (several at
// once) gets the single-thread program too, with at most 64 MB. From 8 MB on, one file alone gets
// Mirelund with 64 MB: its team reads and scans a buffer of that size, and a file smaller than the
// buffer as one final chunk, which the team scans too.
RunChoice ChooseRun(uint64_t fileSize, bool besideOthers, long bufferKb) {
    constexpr uint64_t kMegabyte = 1024 * 1024;
    const long wholeFileKb = static_cast<long>(fileSize / 1024 + 1);
    RunChoice choice{false, 65535};
    if (besideOthers || fileSize < 8 * kMegabyte) {
        if (wholeFileKb < choice.BufferKb) choice.BufferKb = wholeFileKb;
    } else {
        choice.MultiThreaded = true;
    }
    if (bufferKb > 0) choice.BufferKb = bufferKb;
    choice.BufferKb |= 1;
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
    std::string Name;    // as given: in every line and message printed
    std::string Path;    // what the program is given: absolute, since it runs elsewhere
    std::string Error;   // found before any run (missing, a directory, ...)
    std::string Program; // the program's path
    std::string Directory;
    pid_t Pid = -1;
    bool Started = false, Ended = false;
    int Status = 0;
    off_t LogForwarded = 0;     // --progress: bytes of run.log already copied to standard error
    std::string LogPartial;     // --progress with file names: the unfinished line
    // The dump as it grows: the programs append whole records in file order, so what is read of it
    // is final. Read only while the search is the next to report.
    int Dump = -1;
    bool HeldCr = false;        // the last byte read was a CR, not yet known to end a record
    bool LineStart = true;      // the next byte printed begins a line (its file name goes first)
    char Last = '\n';           // the last byte printed
    uint64_t Records = 0;       // -c: the LFs read
    bool Matched = false;       // the dump is not empty
    bool StoppedAtMatch = false;  // -l, -q: the program was stopped once the dump held a record
};

std::string TemporaryBase() {
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base == '/' ? base : "/tmp";
}

// The checks the programs would make with a vaguer message, and the ones a grep user expects.
std::string CheckFile(const std::string& name, uint64_t& size) {
    if (name == "-") return "standard input is not searched: save it to a regular file first";
    struct stat status;
    if (stat(name.c_str(), &status) != 0) return std::strerror(errno);
    if (S_ISDIR(status.st_mode)) return "Is a directory (directories are not searched: name the files)";
    if (!S_ISREG(status.st_mode))
        return "not a regular file (pipes, devices and standard input are not searched: save the stream to a "
               "regular file first)";
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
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

// Starts the program on the search's file in a fresh temporary directory; its console output goes
// to run.log there, its standard input is /dev/null, its standard error is ours.
void Start(Search& search, const Options& options, bool besideOthers) {
    search.Started = true;
    uint64_t size = 0;
    search.Error = CheckFile(search.Name, size);
    if (!search.Error.empty()) return;
    const RunChoice choice = ChooseRun(size, besideOthers, options.BufferKb);
    const std::string* program = ProgramFor(choice.MultiThreaded);
    if (program == nullptr) {
        search.Error = std::string("neither ") + kMultiThreaded + " nor " + kSingleThread +
                       " was found beside this program or on PATH";
        return;
    }
    search.Program = *program;
    std::string directory = TemporaryBase() + "/mirelund-grep-XXXXXX";
    if (mkdtemp(directory.data()) == nullptr) {
        search.Error = "cannot make a temporary directory in " + TemporaryBase() + ": " + std::strerror(errno);
        return;
    }
    search.Directory = directory;
    search.Path = AbsolutePath(search.Name);

    std::vector<std::string> args{search.Program};
    if (options.Distance >= 0) args.push_back(std::to_string(options.Distance));
    args.push_back(options.Pattern);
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

// Reads what the program has added to its dump since the last call and prints it as the listing
// asks: lines (CR LF become LF, each line after prefix), or a count at the end. A CR at the end of
// one read waits at the front of the next, where its LF may be; once the program has ended (final)
// nothing waits. Returns false on a read error.
bool Drain(Search& search, const Options& options, Output& out, bool final) {
    static std::vector<char> in(kBlockBytes), lines(kBlockBytes + 64);
    if (search.Dump < 0) {
        search.Dump = open((search.Directory + "/Mirelund.txt").c_str(), O_RDONLY | O_CLOEXEC);
        if (search.Dump < 0) return !final && errno == ENOENT;  // not made yet
    }
    const std::string prefix = options.WithFileName ? search.Name + ":" : "";
    for (;;) {
        const size_t held = search.HeldCr ? 1 : 0;
        if (held == 1) in[0] = '\r';
        const ssize_t got = read(search.Dump, in.data() + held, in.size() - held);
        if (got < 0 && errno == EINTR) {
            if (gCaughtSignal != 0) return true;
            continue;
        }
        if (got < 0) return false;
        if (got == 0 && !(final && search.HeldCr)) return true;
        const size_t bytes = held + static_cast<size_t>(got);
        search.HeldCr = got > 0 && in[bytes - 1] == '\r';
        const size_t length = bytes - (search.HeldCr ? 1 : 0);
        search.Matched = true;
        if (options.Output == Listing::Count) {
            search.Records += CountLineFeeds(in.data(), length);
        } else if (options.Output != Listing::Lines) {
            return true;  // -l, -q: one record is enough
        } else if (prefix.empty()) {
            char* room = out.Reserve(length + 64);
            const size_t count = DropCrBeforeLf(in.data(), length, room);
            if (count > 0) search.Last = room[count - 1];
            out.Commit(count);
        } else {
            const size_t count = DropCrBeforeLf(in.data(), length, lines.data());
            for (const char *at = lines.data(), *end = at + count; at < end && !out.Stopped;) {
                if (search.LineStart) out.Append(prefix);
                const char* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
                const char* stop = lf != nullptr ? lf + 1 : end;
                out.Append(at, static_cast<size_t>(stop - at));
                search.LineStart = lf != nullptr;
                search.Last = stop[-1];
                at = stop;
            }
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
    auto fail = [&](const std::string& message) {
        if (search.Last != '\n') out.Append("\n", 1);  // hits printed before the failure keep their own line
        PrintError(out, search.Name + ": " + message);
        totals.Failed = true;
        return !out.Stopped;
    };
    if (!search.Error.empty()) return fail(search.Error);
    const int status = search.Status;
    if (!search.StoppedAtMatch) {
        if (WIFSIGNALED(status))
            return fail(ProgramName(search) + " was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                        strsignal(WTERMSIG(status)) + ")");
        const std::string tail = LogTail(search, 4096);
        constexpr std::string_view kDone = "\nMirelund: Done.\n";  // a completed run's last line
        const bool done =
            tail.size() >= kDone.size() && tail.compare(tail.size() - kDone.size(), kDone.size(), kDone) == 0;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !done) {
            (void)Drain(search, options, out, true);  // the hits found before the failure, as grep prints them
            std::string message = FailureMessage(search);
            if (message.empty() || WEXITSTATUS(status) == 0)
                message = ProgramName(search) + " ended with status " + std::to_string(WEXITSTATUS(status)) +
                          " and without its report";
            return fail(message);
        }
        if (!Drain(search, options, out, true))
            return fail("cannot read the dump in " + search.Directory + ": " + std::strerror(errno));
    }
    totals.Matched = totals.Matched || search.Matched;
    if (options.Output == Listing::FileNames && search.Matched) out.Append(search.Name + "\n");
    if (options.Output == Listing::Count)
        out.Append((options.WithFileName ? search.Name + ":" : "") + std::to_string(search.Records) + "\n");
    if (options.Output == Listing::Lines && search.Last != '\n') out.Append("\n", 1);
    out.Flush();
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

// Kills every running child, waits for it and removes every temporary directory.
void StopAll(std::vector<Search>& searches) {
    for (Search& search : searches) {
        if (search.Pid > 0 && !search.Ended) kill(search.Pid, SIGKILL);
    }
    for (Search& search : searches) {
        if (search.Pid > 0 && !search.Ended) {
            int status = 0;
            while (waitpid(search.Pid, &status, 0) < 0 && errno == EINTR) {
            }
            search.Ended = true;
        }
        RemoveDirectory(search);
    }
}

int Run(const Options& options) {
    std::vector<Search> searches(options.Files.size());
    for (size_t f = 0; f < searches.size(); ++f) searches[f].Name = options.Files[f];
    const size_t window = static_cast<size_t>(options.Jobs);
    const bool besideOthers = window > 1 && searches.size() > 1;
    const bool withName = options.Files.size() > 1;
    Output out;
    Totals totals;
    size_t nextToReport = 0, nextToStart = 0, running = 0;
    bool stopped = false;

    while (nextToReport < searches.size() && !stopped && gCaughtSignal == 0) {
        while (nextToStart < searches.size() && nextToStart < nextToReport + window && running < window &&
               gCaughtSignal == 0) {
            Search& search = searches[nextToStart++];
            Start(search, options, besideOthers);
            if (search.Pid > 0) ++running;
            else search.Ended = true;
        }
        Reap(searches);
        Search& head = searches[nextToReport];
        if (head.Ended) {
            if (options.Progress && head.Pid > 0) ForwardProgress(head, withName);
            if (head.Pid > 0) --running;
            stopped = !Report(head, options, out, totals);
            RemoveDirectory(head);
            ++nextToReport;
            continue;
        }
        // The next file to report streams its hits while its program runs; -l and -q stop the
        // program at its first record.
        if (head.Pid > 0 && !Drain(head, options, out, false))
            head.Error = "cannot read the dump in " + head.Directory + ": " + std::strerror(errno);
        if (head.Matched && (options.Output == Listing::FileNames || options.Output == Listing::Quiet)) {
            kill(head.Pid, SIGKILL);
            head.StoppedAtMatch = true;
        }
        out.Flush();  // what was found so far reaches a pipe now, not at the end of the file
        if (out.Stopped) break;
        pollfd wake{gWakePipe[0], POLLIN, 0};
        poll(&wake, 1, options.Progress ? 100 : kStreamMilliseconds);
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
    return totals.Failed ? 2 : totals.Matched ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = ParseCommandLine(argc, argv, options);
    if (parsed != 0) return parsed < 0 ? 0 : parsed;
    if (!InstallSignalHandlers()) {
        std::fprintf(stderr, "%s: cannot set up the signal handling: %s\n", kName, std::strerror(errno));
        return 2;
    }
    return Run(options);
}

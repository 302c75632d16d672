#include "grep/children.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "driver/memory_limit.h"
#include "grep/signals.h"
#include "grep/spool.h"
#include "grep/split_range.h"
#include "match/limits.h"

extern char** environ;

namespace {

struct RunChoice {
    bool MultiThreaded;
    long BufferKb;           // odd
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

std::string TemporaryBase() {
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base == '/' ? base : "/tmp";
}

// LLVM's OpenMP run time registers each process in a file /dev/shm/__KMP_REGISTERED_LIB_<pid>_<uid>
// that only its normal exit removes; a child stopped by a signal leaves it behind, so the front end
// removes the one of each child it stopped (the name holds that child's pid: no other file matches).
void RemoveRunTimeRegistration(pid_t pid) {
    const std::string path =
        "/dev/shm/__KMP_REGISTERED_LIB_" + std::to_string(pid) + "_" + std::to_string(static_cast<long>(getuid()));
    unlink(path.c_str());
}

}  // namespace

void Start(Search& search, const Options& options, bool besideOthers, long sideBySide) {
    search.Started = true;
    uint64_t size = 0;
    bool spool = false;
    search.Error = CheckFile(search.Path, size, spool);
    if (!search.Error.empty()) return;
    std::string directory = TemporaryBase() + "/mirelund-grep-XXXXXX";
    if (mkdtemp(directory.data()) == nullptr) {
        search.Error = "cannot make a temporary directory in " + TemporaryBase() + ": " + std::strerror(errno);
        return;
    }
    search.Directory = directory;
    if (spool || options.Split.Parts > 0) {
        uint64_t first = 0, count = UINT64_MAX;
        if (!spool) search.Error = SplitRange(search.Path, size, options.Split, first, count);
        const std::string copy = directory + "/input";
        if (search.Error.empty()) search.Error = CopyInto(search.Path, copy, first, count);
        if (!search.Error.empty()) return;
        if (spool && options.Split.Parts > 0) {  // a stream is split once it is a file
            struct stat status;
            stat(copy.c_str(), &status);
            search.Error = SplitRange(copy, static_cast<uint64_t>(status.st_size), options.Split, first, count);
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

// Stops one child: SIGTERM, then waits for it. The programs hold nothing that a TERM loses: their
// dump and log are in the private directory, which goes next.
void StopChild(Search& search) {
    if (search.Pid <= 0 || search.Ended) return;
    kill(search.Pid, SIGTERM);
    int status = 0;
    while (waitpid(search.Pid, &status, 0) < 0 && errno == EINTR) {}
    search.Ended = true;
    search.Status = status;
    if (WIFSIGNALED(status)) RemoveRunTimeRegistration(search.Pid);
}

void StopAll(std::vector<Search>& searches) {
    for (Search& search : searches) {
        if (search.Pid > 0 && !search.Ended) kill(search.Pid, SIGTERM);
    }
    for (Search& search : searches) {
        StopChild(search);
        RemoveDirectory(search);
    }
}

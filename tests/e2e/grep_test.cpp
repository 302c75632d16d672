// mirelund-grep as a grep user meets it. The lines, counts, file names and exit statuses are
// compared with GNU grep run side by side on the same files: grep -F for the exact regime, an
// equivalent grep -i -x -E for the wildcards regime, and grep -x -F -f with the lines that the
// reference distance accepts for the fuzzy regime. Then what grep cannot show: errors on standard
// error with status 2, the current directory's Mirelund.txt left alone, no temporary directory
// left behind (after signals and a reader that goes away too), and the program and buffer chosen
// from the file's size.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

extern char** environ;

namespace e2e {
namespace {
namespace fs = std::filesystem;

const Program kFrontEnd{"mirelund-grep", MIRELUND_GREP_BIN, false};
const Program kGrep{"grep", "/bin/grep", false};
const Program kShell{"sh", "/bin/sh", false};
const Program kEnv{"env", "/usr/bin/env", false};

const std::string kSample = std::string(MIRELUND_SOURCE_DIR) + "/samples/words.txt";
const std::string kWordList = "/usr/share/dict/american-english-insane";

// The ERE that grep -i -x -E (C locale) matches on exactly the lines the wildcard pattern matches.
std::string WildcardRegex(std::string_view pattern) {
    std::string regex;
    for (const char c : pattern) {
        switch (c) {
            case '*': regex += ".*"; break;
            case '.': regex += "[A-Za-z]*"; break;
            case '`': regex += "[^A-Za-z]*"; break;
            case '@': regex += ".?"; break;
            case '#': regex += "."; break;
            case '^': regex += "[A-Za-z]?"; break;
            case '$': regex += "[A-Za-z]"; break;
            case '|': regex += "[^A-Za-z]?"; break;
            case '~': regex += "[^A-Za-z]"; break;
            default:
                if (std::string_view("\\[](){}+?").find(c) != std::string_view::npos) regex += '\\';
                regex += c;
        }
    }
    return regex;
}

struct Search {
    std::string Pattern;
    int Distance = -1;  // -1: exact or wildcards, as the pattern says
};

class GrepFrontEndTest : public E2eTest {
protected:
    // The options that make grep select the same lines in these files: for a fuzzy search a list of
    // the lines within the distance, by the reference, written into the test directory.
    std::vector<std::string> OracleOptions(const Search& search, const std::vector<std::string>& files,
                                           const std::string& label) const {
        if (search.Distance < 0 && search.Pattern.find_first_of("*@#^$|~`.") == std::string::npos)
            return {"-F", "--", search.Pattern};
        if (search.Distance < 0) return {"-i", "-x", "-E", "--", WildcardRegex(search.Pattern)};
        std::string accepted;
        for (const std::string& file : files) {
            for (const std::string& line : SplitLines(*ReadFile(file))) {
                const std::string_view xgram = WithoutCr(line);
                const size_t shorter = std::min(xgram.size(), search.Pattern.size());
                const size_t longer = std::max(xgram.size(), search.Pattern.size());
                if (xgram.size() <= 126 && longer - shorter <= size_t(search.Distance) &&
                    WagnerFischerDistance(xgram, search.Pattern) <= uint32_t(search.Distance))
                    accepted.append(xgram).append("\n");
            }
        }
        // grep with no pattern at all prints no counts: a line that no file here holds stands for none.
        if (accepted.empty()) accepted = std::string(200, '\x01') + "\n";
        WriteFile(label + ".accepted", accepted);
        return {"-x", "-F", "-f", PathOf(label + ".accepted").string()};
    }

    // Every search with every listing, over one file and over two: mirelund-grep must print what
    // grep prints, byte for byte, and exit with its status; nothing on standard error.
    void ExpectSameAsGrep(const std::vector<Search>& searches, const std::string& file, const std::string& second) {
        const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> listings = {
            {{}, {file}},
            {{"-c"}, {file}},
            {{"-l"}, {file}},
            {{"-q"}, {file}},
            {{}, {file, second}},
            {{"-c"}, {file, second}},
            {{"-h"}, {file, second}},
            {{"-l"}, {second, file}},
            {{"-q"}, {second, file}},
        };
        std::vector<Invocation> runs;
        for (size_t s = 0; s < searches.size(); ++s) {
            for (size_t l = 0; l < listings.size(); ++l) {
                const auto& [options, files] = listings[l];
                const std::string label = std::to_string(s) + "-" + std::to_string(l);
                std::vector<std::string> ours = options;
                if (searches[s].Distance >= 0) ours.insert(ours.end(), {"-k", std::to_string(searches[s].Distance)});
                ours.push_back(searches[s].Pattern);
                std::vector<std::string> theirs = options;
                theirs.insert(theirs.begin(), {"LC_ALL=C", kGrep.Path, "-a"});
                for (const std::string& option : OracleOptions(searches[s], files, label)) theirs.push_back(option);
                ours.insert(ours.end(), files.begin(), files.end());
                theirs.insert(theirs.end(), files.begin(), files.end());
                runs.emplace_back(&kFrontEnd, ours, label);
                runs.emplace_back(&kEnv, theirs, label);
            }
        }
        const std::vector<Outcome> outcomes = RunAll(runs);
        for (size_t r = 0; r < runs.size(); r += 2) {
            std::string command = "mirelund-grep";
            for (const std::string& arg : runs[r].Args) command += " " + arg;
            SCOPED_TRACE(command);
            EXPECT_EQ(outcomes[r].ExitCode, outcomes[r + 1].ExitCode);
            EXPECT_TRUE(outcomes[r].Out == outcomes[r + 1].Out)
                << outcomes[r].Out.size() << " bytes printed, grep printed " << outcomes[r + 1].Out.size()
                << "; ours begin: " << outcomes[r].Out.substr(0, 200)
                << "\ngrep's begin: " << outcomes[r + 1].Out.substr(0, 200);
        }
    }
};

// A line found in both files, one in neither, a hit in the second file only: the statuses 0 and 1
// and the file-name forms all come up.
const std::vector<Search> kSearches = {
    {"ramjet"}, {"er's"},      {"zzzzzz"},           {"out^^^^^^^^^^^^^ize*"}, {"*a~b*"}, {"psyched^^^^^^ize^"},
    {"#####"},  {"ramjet", 1}, {"psychedlicize", 3}, {"qqqqqqqqqqq", 1},
};

// The front end's temporary directories left in tmp. Only those count: a sanitized build of the
// programs leaves files of its own run time there when it is killed.
size_t FrontEndDirectories(const fs::path& tmp) {
    size_t count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(tmp))
        if (entry.path().filename().string().rfind("mirelund-grep-", 0) == 0) ++count;
    return count;
}

TEST_F(GrepFrontEndTest, PrintsWhatGrepPrintsOnTheSample) {
    WriteFile("few.txt", "ramjets\nRamjet\nscramjet's\nout of size\nsize\n");
    ExpectSameAsGrep(kSearches, kSample, PathOf("few.txt").string());
}

TEST_F(GrepFrontEndTest, PrintsWhatGrepPrintsOnTheWordList) {
    if (!fs::is_regular_file(kWordList)) GTEST_SKIP() << kWordList << " is missing (Debian: wamerican-insane)";
    ExpectSameAsGrep(kSearches, kWordList, kSample);
}

// What the dump's records become: LF line ends whatever the file had, a CR inside a line kept, a
// last line without LF printed with one; the current directory's Mirelund.txt stays as it was and
// the temporary directories are gone.
TEST_F(GrepFrontEndTest, PrintsPlainLinesAndLeavesTheDirectoriesAsTheyWere) {
    const std::string oldDump = "[ramjet] an older run /words.txt/\r\n";
    WriteFile("here/Mirelund.txt", oldDump);
    WriteFile("here/crlf.txt", "alpha\r\nbeta\nalphabet\r\n\r\nal\rpha alpha\r\nlast alpha");
    fs::create_directories(PathOf("tmp"));
    const std::string tmpdir = "TMPDIR=" + PathOf("tmp").string();
    std::vector<Invocation> runs;
    for (const std::string buffer : {"1", "2", "65535"}) {  // 1 and 2 KB: several passes; 2 is made odd
        runs.emplace_back(
            &kEnv, std::vector<std::string>{tmpdir, kFrontEnd.Path, "--buffer", buffer, "alpha", "crlf.txt"}, "here");
    }
    runs.emplace_back(&kEnv, std::vector<std::string>{tmpdir, kFrontEnd.Path, "-k", "3", "alpha", "crlf.txt"}, "here");
    const std::vector<Outcome> outcomes = RunAll(runs);
    for (size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(outcomes[r].ExitCode, 0);
        EXPECT_EQ(outcomes[r].Out, "alpha\nalphabet\nal\rpha alpha\nlast alpha\n");
    }
    EXPECT_EQ(outcomes[3].Out, "alpha\nalphabet\n");
    for (const Outcome& outcome : outcomes) EXPECT_EQ(outcome.Dump, oldDump);
    EXPECT_EQ(FrontEndDirectories(PathOf("tmp")), 0u);
}

// Many passes at a small buffer lose no line; a dump larger than one read of it: 61,681 records of
// 17 bytes put a CR LF across the first 1 MiB boundary (17 x 61,681 = 2^20 + 1), whose CR must go;
// and a 24 MB file, which Mirelund searches with a team, printed while its dump grows.
TEST_F(GrepFrontEndTest, LargeOutputsKeepEveryLine) {
    std::string large;
    for (int i = 0; large.size() < (24u << 20); ++i)
        large += (i % 3 == 0 ? "ramjet " : "other ") + std::to_string(i) + "\n";
    WriteFile("large.txt", large);
    std::string content;
    for (int i = 0; i < 20000; ++i) content += (i % 7 == 0 ? "ramjet " : "line ") + std::to_string(i) + "\n";
    WriteFile("many.txt", content);
    std::string seams, named;
    for (int i = 0; i < 70000; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "ramjet-%08d\n", i);
        seams += line;
        named += std::string("seams.txt:") + line;
    }
    WriteFile("seams.txt", seams);
    const std::vector<Outcome> outcomes = RunAll({
        Invocation(&kFrontEnd, {"--buffer", "9", "ramjet", "many.txt"}, "."),
        Invocation(&kFrontEnd, {"--buffer", "9", "-c", "*7", "many.txt"}, "."),
        Invocation(&kEnv, {"LC_ALL=C", kGrep.Path, "ramjet", "many.txt"}, "."),
        Invocation(&kEnv, {"LC_ALL=C", kGrep.Path, "-c", "7$", "many.txt"}, "."),
        Invocation(&kFrontEnd, {"ramjet", "seams.txt"}, "."),
        Invocation(&kFrontEnd, {"-H", "ramjet", "seams.txt"}, "."),
        Invocation(&kFrontEnd, {"ramjet", "large.txt"}, "."),
        Invocation(&kFrontEnd, {"*7", "large.txt"}, "."),
        Invocation(&kEnv, {"LC_ALL=C", kGrep.Path, "ramjet", "large.txt"}, "."),
        Invocation(&kEnv, {"LC_ALL=C", kGrep.Path, "7$", "large.txt"}, "."),
    });
    EXPECT_EQ(outcomes[0].Out, outcomes[2].Out);
    EXPECT_EQ(outcomes[1].Out, outcomes[3].Out);
    EXPECT_TRUE(outcomes[4].Out == seams) << outcomes[4].Out.size() << " bytes, " << seams.size() << " expected";
    EXPECT_TRUE(outcomes[5].Out == named) << outcomes[5].Out.size() << " bytes, " << named.size() << " expected";
    for (size_t r : {6, 7})
        EXPECT_TRUE(outcomes[r].Out == outcomes[r + 2].Out)
            << outcomes[r].Out.size() << " bytes, grep printed " << outcomes[r + 2].Out.size();
}

struct ErrorCase {
    std::vector<std::string> Args;
    int ExpectedExit;
    std::string ExpectedOut;
    std::string ExpectedErr;  // exactly, or its start when it ends with "..."
};

// grep's statuses: 2 for any error, even when another file has hits (but 0 under -q with a hit);
// each message names the file; a usage error prints a short usage.
TEST_F(GrepFrontEndTest, ErrorsGoToStandardErrorWithStatusTwo) {
    WriteFile("words.txt", "ramjet\nother\n");
    std::string longLines(40000, 'x');
    longLines = "short\n" + longLines + "\n" + longLines + "\nshort\n";
    WriteFile("long.txt", longLines);
    fs::create_directories(PathOf("adir"));
    const std::string usage =
        "Usage: mirelund-grep [OPTION]... PATTERN [FILE]...\n"
        "Try 'mirelund-grep --help' for more information.\n";
    const std::vector<ErrorCase> cases = {
        {{"ramjet", "missing.txt"}, 2, "", "mirelund-grep: missing.txt: No such file or directory\n"},
        {{"ramjet", "missing.txt", "words.txt"},
         2,
         "words.txt:ramjet\n",
         "mirelund-grep: missing.txt: No such file or directory\n"},
        {{"-q", "ramjet", "missing.txt", "words.txt"},
         0,
         "",
         "mirelund-grep: missing.txt: No such file or directory\n"},
        {{"ramjet", "adir"}, 2, "", "mirelund-grep: adir: Is a directory..."},
        {{"ramjet", "/dev/null"}, 1, "", ""},            // a device is read (spooled) as grep reads it
        {{"r", "words.txt"}, 0, "ramjet\nother\n", ""},  // one byte: served through the wildcards regime
        {{"--buffer", "1", "short", "long.txt"},
         2,
         "",
         "mirelund-grep: long.txt: Mirelund: Failure! Too long line encountered. Increase Master-Buffer size. (use..."},
        {{}, 2, "", "mirelund-grep: no PATTERN given\n" + usage},
        {{"-Q", "ramjet", "words.txt"}, 2, "", "mirelund-grep: invalid option -- 'Q'\n" + usage},
        {{"--recurse", "ramjet", "words.txt"}, 2, "", "mirelund-grep: unrecognized option '--recurse'\n" + usage},
        {{"-k", "-1", "ramjet", "words.txt"},
         2,
         "",
         "mirelund-grep: invalid distance '-1' for -k: a whole number from 0\n" + usage},
        {{"--buffer", "0", "ramjet", "words.txt"},
         2,
         "",
         "mirelund-grep: invalid size '0' for --buffer: KB from 1 to 2097151\n" + usage},
        {{"-j", "x", "ramjet", "words.txt"},
         2,
         "",
         "mirelund-grep: invalid number 'x' for -j: from 1 to 1024\n" + usage},
        {{"ramjet", "words.txt", "-k"}, 2, "", "mirelund-grep: option requires an argument -- 'k'\n" + usage},
        {{"ramjet", "words.txt", "--buffer"}, 2, "", "mirelund-grep: option '--buffer' requires an argument\n" + usage},
        {{"--", "-x", "words.txt"}, 1, "", ""},
        {{"--version"}, 0, "mirelund-grep (Mirelund) " MIRELUND_VERSION "\n", ""},
    };
    std::vector<Invocation> runs;
    for (const ErrorCase& error : cases) {
        runs.emplace_back(&kFrontEnd, error.Args, ".");
        runs.back().StderrExpected = true;
    }
    // The first four are grep's own cases too: it must give the same statuses.
    for (size_t c = 0; c < 4; ++c) {
        runs.emplace_back(&kGrep, cases[c].Args, ".");
        runs.back().StderrExpected = true;
    }
    const std::vector<Outcome> outcomes = RunAll(runs);
    for (size_t c = 0; c < 4; ++c) EXPECT_EQ(outcomes[c].ExitCode, outcomes[cases.size() + c].ExitCode) << c;
    for (size_t c = 0; c < cases.size(); ++c) {
        std::string command = "mirelund-grep";
        for (const std::string& arg : cases[c].Args) command += " " + arg;
        SCOPED_TRACE(command);
        EXPECT_EQ(outcomes[c].ExitCode, cases[c].ExpectedExit);
        EXPECT_EQ(outcomes[c].Out, cases[c].ExpectedOut);
        const std::string& want = cases[c].ExpectedErr;
        if (want.size() >= 3 && want.compare(want.size() - 3, 3, "...") == 0) {
            EXPECT_EQ(outcomes[c].Err.substr(0, want.size() - 3), want.substr(0, want.size() - 3)) << outcomes[c].Err;
            EXPECT_EQ(std::count(outcomes[c].Err.begin(), outcomes[c].Err.end(), '\n'), 1) << outcomes[c].Err;
        } else {
            EXPECT_EQ(outcomes[c].Err, want);
        }
    }
}

TEST_F(GrepFrontEndTest, HelpFitsOneScreen) {
    const std::vector<Outcome> outcomes = RunAll({Invocation(&kFrontEnd, {"--help"}, ".")});
    EXPECT_EQ(outcomes[0].ExitCode, 0);
    EXPECT_EQ(outcomes[0].Out.rfind("Usage: mirelund-grep [OPTION]... PATTERN [FILE]...\n", 0), 0u);
    EXPECT_LE(std::count(outcomes[0].Out.begin(), outcomes[0].Out.end(), '\n'), 24);
    for (const std::string& line : SplitLines(outcomes[0].Out)) EXPECT_LE(line.size(), 80u) << line;
}

// Piped into head: one line, status 0, nothing on standard error, no temporary directory left,
// also with several files searched at once and more output than a pipe holds.
TEST_F(GrepFrontEndTest, StopsQuietlyWhenTheReaderGoesAway) {
    fs::create_directories(PathOf("tmp"));
    const std::string front = "TMPDIR='" + PathOf("tmp").string() + "' '" + kFrontEnd.Path + "'";
    std::string many;
    for (int i = 0; i < 200000; ++i) many += "a line that matches " + std::to_string(i) + "\n";
    WriteFile("many.txt", many);
    const std::vector<Outcome> outcomes = RunAll({
        Invocation(&kShell, {"-c", front + " ramjet '" + kSample + "' | head -n 1"}, "."),
        Invocation(&kShell, {"-c", front + " '*' many.txt many.txt many.txt | head -n 1"}, "."),
        Invocation(&kShell, {"-c", front + " -j 1 matches many.txt many.txt | head -n 1"}, "."),
    });
    EXPECT_EQ(outcomes[0].Out, "ramjet\n");
    EXPECT_EQ(outcomes[1].Out, "many.txt:a line that matches 0\n");
    EXPECT_EQ(outcomes[2].Out, outcomes[1].Out);
    for (const Outcome& outcome : outcomes) EXPECT_EQ(outcome.ExitCode, 0);
    EXPECT_EQ(FrontEndDirectories(PathOf("tmp")), 0u);
}

// INT, TERM and HUP while the programs run: the front end ends by the same signal, after it has
// stopped its program and removed its directory. Twenty files one after another keep it busy for
// many seconds, since each run waits for the next second of the clock.
TEST_F(GrepFrontEndTest, SignalsStopTheSearchAndRemoveItsDirectory) {
    std::vector<std::string> args{kFrontEnd.Path, "-j", "1", "ramjet"};
    for (int i = 0; i < 20; ++i) args.push_back(kSample);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const fs::path tmp = PathOf("tmp-" + std::to_string(signal));
        fs::create_directories(tmp);
        std::vector<std::string> environment{"TMPDIR=" + tmp.string(), "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (std::string& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, kFrontEnd.Path, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (FrontEndDirectories(tmp) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_NE(FrontEndDirectories(tmp), 0u) << "no temporary directory appeared";
        kill(pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        EXPECT_EQ(FrontEndDirectories(tmp), 0u);
    }
}

// The program and the Master-Buffer chosen from the size, as --progress shows them (the thread
// lines and the allocation line). The files are sparse: one line of zeros, so every run that makes
// a full pass stops there, at once, with the too-long-line failure.
TEST_F(GrepFrontEndTest, ChoosesTheProgramAndBufferFromTheFileSize) {
    const std::vector<std::pair<std::string, uint64_t>> sizes = {
        {"small", 3u << 20}, {"medium", 20u << 20}, {"large", 100u << 20}, {"huge", 600u << 20}};
    for (const auto& [name, size] : sizes) {
        WriteFile(name, "");
        fs::resize_file(PathOf(name), size);
    }
    struct Choice {
        std::vector<std::string> Args;
        std::vector<std::string> Shown;  // in what --progress shows
    };
    const std::vector<Choice> choices = {
        {{"ramjet", "small"}, {"Enforcing MONAD", "Allocating Master-Buffer 3073KB "}},
        {{"ramjet", "medium"}, {"Enforcing HEXADECAD", "Allocating Master-Buffer 65535KB "}},
        {{"*ramjet*", "medium"}, {"Enforcing HEXADECAD", "Allocating Master-Buffer 65535KB "}},
        {{"-k", "1", "ramjet", "large"}, {"Enforcing HEXADECAD", "Allocating Master-Buffer 65535KB "}},
        {{"ramjet", "huge"}, {"Enforcing HEXADECAD", "Allocating Master-Buffer 65535KB "}},
        {{"--buffer", "100", "ramjet", "huge"}, {"Enforcing HEXADECAD", "Allocating Master-Buffer 101KB "}},
        // Searched at once: the single-thread program for each; one after another: the rule per file.
        {{"ramjet", "huge", "small"},
         {"huge: Enforcing MONAD", "huge: Allocating Master-Buffer 65535KB ", "small: Enforcing MONAD",
          "small: Allocating Master-Buffer 3073KB "}},
        {{"-j", "1", "ramjet", "medium", "small"},
         {"medium: Enforcing HEXADECAD", "medium: Allocating Master-Buffer 65535KB ", "small: Enforcing MONAD",
          "small: Allocating Master-Buffer 3073KB "}},
    };
    std::vector<Invocation> runs;
    for (const Choice& choice : choices) {
        std::vector<std::string> args{"--progress"};
        args.insert(args.end(), choice.Args.begin(), choice.Args.end());
        runs.emplace_back(&kFrontEnd, args, ".");
        runs.back().StderrExpected = true;
    }
    const std::vector<Outcome> outcomes = RunAll(runs);
    for (size_t c = 0; c < choices.size(); ++c) {
        for (const std::string& shown : choices[c].Shown)
            EXPECT_NE(outcomes[c].Err.find(shown), std::string::npos) << shown << " not in:\n" << outcomes[c].Err;
    }
}

}  // namespace
}  // namespace e2e

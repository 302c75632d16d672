// mirelund-grep's grep options side by side with GNU grep (C locale): one table of command lines,
// each run by both on the same small files; standard output, the exit status and standard error
// ("grep:" read as "mirelund-grep:") must be the same byte for byte. Then the options that are
// refused: status 2, one line that says why, and the usage lines.
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

const Program kFrontEnd{"mirelund-grep", MIRELUND_GREP_BIN, false};
const Program kShell{"sh", "/bin/sh", false};

// Lines a grep user searches with dots, at signs, dollars and other wildcard bytes, words in
// several cases and places, empty lines, a long line, a last line without LF.
std::string MixedLines() {
    std::string lines =
        "www.example.com\nexamplexcom\nmail me@example.com now\nfoo\nFoo bar\nfoo_bar foo\nfoobar\nbarfoo\n"
        "\n"
        "a.b a\na@b$c\n$5 off\nprice: $5\n~tilde~\nback`tick\nx|y\nhash#tag\n^caret\nSTAR*star\n"
        "\xE9t\xE9 foo\n\n";
    lines.append(300, 'z');
    lines.append(" foo\nthe end foo");
    return lines;
}

struct Case {
    std::vector<std::string> Args;  // the same for both; "STDIN<file" first: the file on standard input
};

std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string Command(const std::string& program, const Case& c) {
    std::string command = "LC_ALL=C ";
    command.append(program);
    std::string input;
    for (const std::string& arg : c.Args) {
        if (arg.rfind("STDIN<", 0) == 0) {
            input = arg.substr(6);
        } else {
            command.push_back(' ');
            command.append(ShellQuote(arg));
        }
    }
    if (!input.empty()) command += " < " + ShellQuote(input);
    return command;
}

class GrepOptionsTest : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        WriteFile("mixed.txt", MixedLines());
        WriteFile("other.txt", "nothing here\nfoo again\n");
        WriteFile("empty.txt", "");
        WriteFile("bin.dat", std::string("abc\n\0\nabc def\n", 14));
        WriteFile("tree/a.txt", "foo in a\n");
        WriteFile("tree/sub/b.txt", "foo in b\nno\n");
        WriteFile("tree/sub/c.txt", "nothing\n");
        fs::create_symlink("a.txt", PathOf("tree/link.txt"));
    }
};

TEST_F(GrepOptionsTest, PrintWhatGrepPrints) {
    const std::string longFixed = std::string(130, 'z') + " foo";
    const std::vector<Case> cases = {
        // -F: wildcard bytes are plain bytes.
        {{"-F", "example.com", "mixed.txt"}},
        {{"-F", "@example.com", "mixed.txt"}},
        {{"-F", "$5", "mixed.txt"}},
        {{"-F", "-c", ".", "mixed.txt"}},
        {{"-F", "a.b", "mixed.txt"}},
        {{"-F", "~", "mixed.txt"}},
        {{"-F", "`", "mixed.txt"}},
        {{"-F", "x|y", "mixed.txt"}},
        {{"-F", "#", "mixed.txt"}},
        {{"-F", "^", "mixed.txt"}},
        {{"-F", "*", "mixed.txt"}},
        {{"-F", "-x", "a@b$c", "mixed.txt"}},
        {{"-F", longFixed, "mixed.txt"}},
        {{"-F", "-o", "o", "mixed.txt"}},
        {{"o", "mixed.txt"}},
        {{"\xE9t", "mixed.txt"}},
        // -i, -x, -w, alone and together.
        {{"-i", "foo", "mixed.txt"}},
        {{"-i", "FOO", "mixed.txt", "other.txt"}},
        {{"-F", "-i", "EXAMPLE.COM", "mixed.txt"}},
        {{"-x", "foo", "mixed.txt"}},
        {{"-x", "-i", "foo bar", "mixed.txt"}},
        {{"-w", "foo", "mixed.txt"}},
        {{"-w", "-i", "foo", "mixed.txt"}},
        {{"-w", "-x", "foo", "mixed.txt"}},
        {{"-w", "-c", "bar", "mixed.txt"}},
        {{"-w", "-F", "$5", "mixed.txt"}},
        {{"-w", "-o", "foo", "mixed.txt"}},
        {{"-o", "-i", "FOO", "mixed.txt"}},
        {{"-c", "-i", "-w", "FOO", "mixed.txt", "other.txt"}},
        // -e, -m, -s, -q, -l, -L, -H, -h, -Z.
        {{"-e", "foo", "mixed.txt"}},
        {{"-e", "-x", "mixed.txt"}},
        {{"-m", "2", "foo", "mixed.txt"}},
        {{"-m", "2", "-c", "foo", "mixed.txt", "other.txt"}},
        {{"-m", "1", "-i", "-w", "foo", "mixed.txt", "other.txt"}},
        {{"-m", "0", "foo", "mixed.txt"}},
        {{"-s", "foo", "missing.txt", "other.txt"}},
        {{"foo", "missing.txt", "other.txt"}},
        {{"-q", "foo", "missing.txt", "other.txt"}},
        {{"-l", "foo", "mixed.txt", "empty.txt", "other.txt"}},
        {{"-L", "foo", "mixed.txt", "empty.txt", "other.txt"}},
        {{"-L", "nowhere", "other.txt"}},
        {{"-l", "-i", "-x", "FOO", "mixed.txt", "other.txt"}},
        {{"-H", "again", "other.txt"}},
        {{"-h", "foo", "mixed.txt", "other.txt"}},
        {{"-Z", "foo", "mixed.txt", "other.txt"}},
        {{"-Z", "-l", "foo", "mixed.txt", "other.txt"}},
        {{"-Z", "-c", "foo", "mixed.txt", "other.txt"}},
        {{"-Z", "-L", "foo", "mixed.txt", "empty.txt"}},
        // --color for exact and fixed-string hits.
        {{"--color=always", "foo", "mixed.txt"}},
        {{"--color=always", "-i", "-w", "foo", "mixed.txt", "other.txt"}},
        {{"--color=always", "-o", "-F", ".", "mixed.txt"}},
        {{"--color=always", "-l", "foo", "mixed.txt", "other.txt"}},
        {{"--color=always", "-c", "foo", "mixed.txt", "other.txt"}},
        {{"--color=never", "foo", "mixed.txt"}},
        {{"--color=auto", "foo", "mixed.txt"}},
        // Standard input: "-", no FILE, --label.
        {{"STDIN<mixed.txt", "foo"}},
        {{"STDIN<mixed.txt", "-c", "foo", "-", "other.txt"}},
        {{"STDIN<mixed.txt", "--label=piped", "-H", "foo"}},
        {{"STDIN<empty.txt", "foo"}},
        // -r and -R: the files under a directory, symbolic links as grep treats them.
        {{"-r", "foo", "tree"}},
        {{"-r", "foo", "tree/"}},
        {{"-R", "foo", "tree"}},
        {{"-r", "-l", "foo", "tree", "other.txt"}},
        {{"-r", "-c", "foo", "tree/a.txt"}},
        {{"-r", "-L", "foo", "tree"}},
        {{"foo", "tree"}},
        // Binary files: the notice in place of the lines, unless -a.
        {{"abc", "bin.dat"}},
        {{"abc", "bin.dat", "other.txt"}},
        {{"-a", "abc", "bin.dat"}},
        {{"-c", "abc", "bin.dat"}},
        {{"-l", "abc", "bin.dat"}},
        {{"-o", "abc", "bin.dat"}},
        {{"-q", "abc", "bin.dat"}},
        // Wildcard bytes without -F keep Mirelund's meaning; these agree with grep because the
        // pattern spells the whole line.
        {{"-c", "zz", "mixed.txt"}},
        {{"--", "-x", "mixed.txt"}},
    };
    std::vector<Invocation> runs;
    for (const Case& c : cases) {
        for (const std::string& program : {std::string("'") + kFrontEnd.Path + "'", std::string("grep")}) {
            runs.emplace_back(&kShell, std::vector<std::string>{"-c", Command(program, c)}, ".");
            runs.back().StderrExpected = true;
        }
    }
    const std::vector<Outcome> outcomes = RunAll(runs);
    for (size_t c = 0; c < cases.size(); ++c) {
        const Outcome& ours = outcomes[2 * c];
        const Outcome& theirs = outcomes[2 * c + 1];
        SCOPED_TRACE(Command("mirelund-grep", cases[c]));
        EXPECT_EQ(ours.ExitCode, theirs.ExitCode);
        EXPECT_EQ(ours.Out, theirs.Out);
        std::string theirErr = theirs.Err;
        for (size_t at = 0; (at = theirErr.find("grep: ", at)) != std::string::npos; at += 15)
            theirErr.replace(at, 6, "mirelund-grep: ");
        EXPECT_EQ(ours.Err, theirErr);
    }
}

// What cannot be served is refused before any run: status 2 (or --usage-error-status), the reason
// and what to use instead on one line, then the usage lines; nothing on standard output.
TEST_F(GrepOptionsTest, RefusesWhatItCannotServe) {
    struct Refusal {
        std::vector<std::string> Args;
        std::string Reason;  // the start of the first line after "mirelund-grep: "
        int Status = 2;
    };
    const std::vector<Refusal> refusals = {
        {{"-v", "foo", "mixed.txt"}, "-v is not served"},
        {{"-n", "foo", "mixed.txt"}, "-n is not served"},
        {{"-A", "1", "foo", "mixed.txt"}, "context lines (-A, -B, -C) are not served"},
        {{"-C2", "foo", "mixed.txt"}, "context lines"},
        {{"-2", "foo", "mixed.txt"}, "context lines"},
        {{"-E", "fo+", "mixed.txt"}, "regular expressions (-E, -G, -P) are not served"},
        {{"-f", "other.txt", "mixed.txt"}, "-f is not served"},
        {{"-e", "foo", "-e", "bar", "mixed.txt"}, "several patterns (-e more than once)"},
        {{"foo\nbar", "mixed.txt"}, "a pattern with a line feed stands for several patterns"},
        {{"", "mixed.txt"}, "an empty pattern selects every line"},
        {{"-o", "*foo*", "mixed.txt"}, "-o is served for fixed strings only"},
        {{"-k", "1", "-i", "foo", "mixed.txt"}, "-k compares whole lines"},
        {{std::string(126, 'a') + "*", "mixed.txt"}, "PATTERN has 127 bytes; with -k or a wildcard byte"},
        {{"--split", "3/2", "foo", "mixed.txt"}, "invalid part '3/2' for --split"},
        {{"--split", "1/2", "foo", "mixed.txt", "other.txt"}, "--split K/N searches a part of one FILE"},
        {{"--color=sometimes", "foo", "mixed.txt"}, "invalid argument 'sometimes' for --color"},
        {{"--usage-error-status", "9", "-v", "foo", "mixed.txt"}, "-v is not served", 9},
    };
    std::vector<Invocation> runs;
    for (const Refusal& refusal : refusals) {
        runs.emplace_back(&kFrontEnd, refusal.Args, ".");
        runs.back().StderrExpected = true;
    }
    const std::vector<Outcome> outcomes = RunAll(runs);
    const std::string usage =
        "Usage: mirelund-grep [OPTION]... PATTERN [FILE]...\n"
        "Try 'mirelund-grep --help' for more information.\n";
    for (size_t r = 0; r < refusals.size(); ++r) {
        SCOPED_TRACE(refusals[r].Reason);
        EXPECT_EQ(outcomes[r].ExitCode, refusals[r].Status);
        EXPECT_EQ(outcomes[r].Out, "");
        const std::string want = "mirelund-grep: " + refusals[r].Reason;
        EXPECT_EQ(outcomes[r].Err.substr(0, want.size()), want) << outcomes[r].Err;
        const size_t lineEnd = outcomes[r].Err.find('\n');
        ASSERT_NE(lineEnd, std::string::npos);
        EXPECT_EQ(outcomes[r].Err.substr(lineEnd + 1), usage);
    }
}

// A NUL first met in a matching line far into the file: the lines before it are printed, then the
// notice, with and without file names (grep decides per 96 KiB buffer, so it stops up to a buffer
// earlier: a documented difference). Regression: the line was once printed over itself.
TEST_F(GrepOptionsTest, ANulLateInTheFileEndsItsLinesWithTheNotice) {
    std::string lines, before, named;
    for (int i = 0; i < 20000; ++i) {
        const std::string line = "foo line " + std::to_string(i) + "\n";
        lines += line;
        named += "late.txt:" + line;
    }
    before = lines;
    lines += std::string("foo\0bar\nfoo end\n", 16);
    WriteFile("late.txt", lines);
    std::vector<Invocation> runs = {Invocation(&kFrontEnd, {"foo", "late.txt"}, "."),
                                    Invocation(&kFrontEnd, {"-H", "foo", "late.txt"}, "."),
                                    Invocation(&kFrontEnd, {"-a", "-c", "foo", "late.txt"}, ".")};
    for (Invocation& run : runs) run.StderrExpected = true;
    const std::vector<Outcome> outcomes = RunAll(runs);
    EXPECT_TRUE(outcomes[0].Out == before) << outcomes[0].Out.size() << " bytes, " << before.size() << " expected";
    EXPECT_TRUE(outcomes[1].Out == named) << outcomes[1].Out.size() << " bytes, " << named.size() << " expected";
    for (size_t r = 0; r < 2; ++r) {
        EXPECT_EQ(outcomes[r].Err, "mirelund-grep: late.txt: binary file matches\n");
        EXPECT_EQ(outcomes[r].ExitCode, 0);
    }
    EXPECT_EQ(outcomes[2].Out, "20002\n");
}

// --split K/N for engines: the N parts' outputs put together in order are the whole file's, for
// every N, also where parts hold no line start at all (N larger than the lines) or one long line;
// --no-match-status makes "no line" another status, and an error stays 2.
TEST_F(GrepOptionsTest, SplitPartsPutTogetherAreTheWholeFile) {
    std::string lines;
    for (int i = 0; i < 3000; ++i) lines += (i % 5 == 0 ? "foo " : "bar ") + std::to_string(i) + "\n";
    lines += std::string(5000, 'f') + "oo\nlast foo";
    WriteFile("split.txt", lines);
    std::vector<Invocation> runs;
    const std::vector<int> parts = {1, 2, 7, 4000};
    runs.emplace_back(&kFrontEnd, std::vector<std::string>{"foo", "split.txt"}, ".");
    for (const int n : parts) {
        for (int k = 1; k <= n; k += n > 10 ? 997 : 1)
            runs.emplace_back(&kFrontEnd,
                              std::vector<std::string>{"--no-match-status", "0", "--split",
                                                       std::to_string(k) + "/" + std::to_string(n), "foo", "split.txt"},
                              ".");
    }
    runs.emplace_back(
        &kShell, std::vector<std::string>{"-c", std::string("'") + kFrontEnd.Path + "' --split 2/7 foo < split.txt"},
        ".");
    runs.emplace_back(&kFrontEnd, std::vector<std::string>{"--no-match-status", "0", "nowhere", "split.txt"}, ".");
    runs.emplace_back(&kFrontEnd, std::vector<std::string>{"--no-match-status", "0", "foo", "missing.txt"}, ".");
    runs.back().StderrExpected = true;
    const std::vector<Outcome> outcomes = RunAll(runs);
    const std::string& whole = outcomes[0].Out;
    ASSERT_EQ(outcomes[0].ExitCode, 0);
    size_t r = 1;
    for (const int n : parts) {
        SCOPED_TRACE(n);
        std::string together;
        for (int k = 1; k <= n; k += n > 10 ? 997 : 1, ++r) {
            EXPECT_EQ(outcomes[r].ExitCode, 0);
            together += outcomes[r].Out;
        }
        if (n <= 10) {
            EXPECT_TRUE(together == whole) << together.size() << " bytes, " << whole.size() << " whole";
        }
    }
    EXPECT_EQ(outcomes[r].Out, outcomes[5].Out);  // standard input split as the file is (2/7)
    EXPECT_EQ(outcomes[r + 1].ExitCode, 0);
    EXPECT_EQ(outcomes[r + 1].Out, "");
    EXPECT_EQ(outcomes[r + 2].ExitCode, 2);
}

// A TMPDIR far smaller than the hits: every line still arrives, in order, with status 0 (a small
// file system of its own is mounted where the test may mount one; elsewhere it is skipped). 4 MB,
// not less: a sanitizer's run time keeps a file of its own in TMPDIR.
TEST_F(GrepOptionsTest, SmallTmpdirHoldsOnlyTheUnprintedHits) {
    const fs::path tmp = PathOf("small-tmp");
    fs::create_directories(tmp);
    if (geteuid() != 0 ||
        std::system(("mount -t tmpfs -o size=4m tmpfs '" + tmp.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no tmpfs of 4 MB could be mounted here";
    std::string lines;
    for (int i = 0; lines.size() < (24u << 20); ++i) lines += "a line of the file, number " + std::to_string(i) + "\n";
    WriteFile("hits.txt", lines);
    std::vector<Invocation> runs = {
        Invocation(&kShell, {"-c", "TMPDIR='" + tmp.string() + "' '" + kFrontEnd.Path + "' '*' hits.txt > out.txt"},
                   "."),
        Invocation(&kShell, {"-c", "TMPDIR='" + tmp.string() + "' '" + kFrontEnd.Path + "' -c line - < hits.txt"}, "."),
    };
    runs[1].StderrExpected = true;
    // One after the other: the second run fills the file system on purpose, and a sanitizer's run time
    // beside it that maps its file there (ThreadSanitizer's tsan.rodata.PID) then dies of SIGBUS.
    const std::vector<Outcome> outcomes = {RunAll({runs[0]})[0], RunAll({runs[1]})[0]};
    EXPECT_EQ(std::system(("umount '" + tmp.string() + "'").c_str()), 0);
    EXPECT_EQ(outcomes[0].ExitCode, 0) << outcomes[0].Err;
    EXPECT_TRUE(ReadFile(PathOf("out.txt")) == lines);
    // Standard input is spooled whole into TMPDIR first: 24 MB do not fit 4 MB, and it says so.
    EXPECT_EQ(outcomes[1].ExitCode, 2);
    EXPECT_NE(outcomes[1].Err.find("cannot spool into"), std::string::npos) << outcomes[1].Err;
}

}  // namespace
}  // namespace e2e

// mirelund-grep's grep options side by side with GNU grep (C locale): one table of command lines,
// each run by both on the same small files; standard output, the exit status and standard error
// ("grep:" read as "mirelund-grep:") must be the same byte for byte. Then the options that are
// refused: status 2, one line that says why, and the usage lines.
#include <unistd.h>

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
    const std::string usage = "Usage: mirelund-grep [OPTION]... PATTERN [FILE]...\n"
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

}  // namespace
}  // namespace e2e

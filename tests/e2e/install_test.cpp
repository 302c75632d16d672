// What a user gets: `cmake --install` into a fresh prefix and the Debian package from `cpack -G DEB`
// each carry both programs, the gzip-compressed man page, the README with every page it links to,
// the changelog in Debian's format and the copyright file, and the programs they carry run; the
// package passes lintian; the man page formats without a warning; the version is the same in the
// package, the man page, the README and the changelog.
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

struct CommandResult {
    std::string Output;
    int ExitCode = -1;  // -1 when the shell could not be started or did not exit normally
};

// Runs a command line through /bin/sh and captures its standard output.
CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.Output.append(chunk, got);
    const int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
    return result;
}

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool HaveCommand(const std::string& name) {
    return RunCommand("command -v " + Quoted(name) + " >/dev/null 2>&1").ExitCode == 0;
}

// The build tree of the programs under test: the directory that holds the Mirelund binary.
fs::path BuildDir() { return fs::path(MIRELUND_BIN).parent_path(); }

// A CMake tool as the build tree was configured with it, from its CMakeCache.txt.
std::string ConfiguredTool(const std::string& cacheKey, const std::string& fallback) {
    const std::optional<std::string> cache = ReadFile(BuildDir() / "CMakeCache.txt");
    const std::string key = "\n" + cacheKey + ":INTERNAL=";
    const size_t at = cache ? cache->find(key) : std::string::npos;
    if (at == std::string::npos) return fallback;
    const size_t from = at + key.size();
    return cache->substr(from, cache->find('\n', from) - from);
}

const fs::path kSourcePage = fs::path(MIRELUND_SOURCE_DIR) / "doc" / "Mirelund.1";
const fs::path kSourceGrepPage = fs::path(MIRELUND_SOURCE_DIR) / "doc" / "mirelund-grep.1";
const fs::path kSourceReadme = fs::path(MIRELUND_SOURCE_DIR) / "README.md";
const fs::path kSourceChangelog = fs::path(MIRELUND_SOURCE_DIR) / "doc" / "CHANGELOG";
const fs::path kSourceLicense = fs::path(MIRELUND_SOURCE_DIR) / "LICENSE";

// The targets of the README's relative links, without their #anchors, in README order.
std::vector<std::string> RelativeLinks(const std::string& markdown) {
    std::vector<std::string> targets;
    for (size_t at = markdown.find("]("); at != std::string::npos; at = markdown.find("](", at + 2)) {
        const size_t end = markdown.find(')', at + 2);
        if (end == std::string::npos) break;
        const std::string target = markdown.substr(at + 2, end - at - 2);
        if (target.empty() || target[0] == '#' || target.find("://") != std::string::npos) continue;
        targets.push_back(target.substr(0, target.find('#')));
    }
    return targets;
}

// The content of a gzip file; nullopt when gzip cannot decompress it (not gzip, or missing).
std::optional<std::string> Gunzipped(const fs::path& path) {
    const CommandResult result = RunCommand("gzip -dc " + Quoted(path.string()) + " 2>/dev/null");
    if (result.ExitCode != 0) return std::nullopt;
    return result.Output;
}

// The tiny search every installed copy must get right: exact, plain records, file order.
const std::string kTinyFile = "Ramjet engine\nramjet\nscramjets\r\nother\n";
const std::vector<std::string> kTinySearch = {"ramjet", "words.txt", "1537"};
const std::string kTinyDump = "ramjet\r\nscramjets\r\n";

class InstallTest : public E2eTest {
protected:
    // bin/ with both programs and mirelund-grep, share/man/man1/ with the compressed page for both
    // programs and mirelund-grep's own, and share/doc/mirelund/ with the README and the pages it links
    // to (as in the source tree), the changelog in Debian's format and the copyright file, under root.
    void ExpectLayout(const fs::path& root) const {
        for (const char* program : {"Mirelund", "Mirelund_MONAD", "mirelund-grep"}) {
            const fs::path path = root / "bin" / program;
            EXPECT_TRUE(fs::is_regular_file(path)) << path;
            EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none) << path;
        }
        const std::optional<std::string> source = ReadFile(kSourcePage);
        ASSERT_TRUE(source.has_value()) << kSourcePage;
        // Mirelund_MONAD.1.gz may be a link or a copy; either way it must read as the same page.
        for (const char* page : {"Mirelund.1.gz", "Mirelund_MONAD.1.gz"}) {
            const fs::path path = root / "share" / "man" / "man1" / page;
            EXPECT_TRUE(Gunzipped(path) == source) << path << " is missing, not gzip or differs from " << kSourcePage;
        }
        const fs::path grepPage = root / "share" / "man" / "man1" / "mirelund-grep.1.gz";
        EXPECT_TRUE(Gunzipped(grepPage) == ReadFile(kSourceGrepPage))
            << grepPage << " differs from " << kSourceGrepPage;
        const fs::path docs = root / "share" / "doc" / "mirelund";
        const std::optional<std::string> readme = ReadFile(kSourceReadme);
        ASSERT_TRUE(readme.has_value()) << kSourceReadme;
        EXPECT_TRUE(ReadFile(docs / "README.md") == readme) << docs / "README.md";
        const std::vector<std::string> links = RelativeLinks(*readme);
        EXPECT_NE(std::find(links.begin(), links.end(), "doc/CHANGELOG"), links.end());
        for (const std::string& link : links) {
            EXPECT_TRUE(ReadFile(docs / link) == ReadFile(fs::path(MIRELUND_SOURCE_DIR) / link))
                << "the installed README links to " << link << ", which is not installed beside it as it is";
        }

        const std::optional<std::string> changelog = Gunzipped(docs / "changelog.gz");
        ASSERT_TRUE(changelog.has_value()) << docs / "changelog.gz";
        EXPECT_EQ(changelog->rfind("mirelund (" + std::string(MIRELUND_VERSION) + ") unstable; urgency=medium\n\n", 0),
                  0u)
            << *changelog;
        const std::optional<std::string> copyright = ReadFile(docs / "copyright");
        const std::optional<std::string> license = ReadFile(kSourceLicense);
        ASSERT_TRUE(copyright && license);
        EXPECT_NE(copyright->find("\nCopyright: 2026 The Mirelund developers\nLicense: Expat\n"), std::string::npos)
            << *copyright;
        EXPECT_NE(copyright->find("\n THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY"), std::string::npos)
            << "the licence text is missing: " << *copyright;
    }

    // Runs both programs found in binDir on the tiny file, each in its own directory.
    void ExpectProgramsRun(const fs::path& binDir, const std::string& label) const {
        const std::string mirelundPath = (binDir / "Mirelund").string();
        const std::string monadPath = (binDir / "Mirelund_MONAD").string();
        const Program mirelund{"Mirelund", mirelundPath.c_str(), true};
        const Program monad{"Mirelund_MONAD", monadPath.c_str(), false};
        std::vector<Invocation> runs;
        for (const Program* program : {&monad, &mirelund}) {
            const std::string subdir = label + "-" + program->Name;
            WriteFile(subdir + "/words.txt", kTinyFile);
            runs.emplace_back(program, kTinySearch, subdir);
        }
        const std::vector<Outcome> outcomes = RunAll(runs);
        for (size_t r = 0; r < runs.size(); ++r) {
            SCOPED_TRACE(runs[r].Binary->Path);
            EXPECT_EQ(outcomes[r].ExitCode, 0);
            EXPECT_EQ(Normalized(outcomes[r], runs[r]), SetupLines("1537") + ExactReport(2));
            EXPECT_EQ(outcomes[r].Dump, kTinyDump);
        }
        // The front end finds the programs beside itself, wherever they were installed.
        const std::string grepPath = (binDir / "mirelund-grep").string();
        const Program grep{"mirelund-grep", grepPath.c_str(), false};
        WriteFile(label + "-grep/words.txt", kTinyFile);
        const std::vector<Outcome> found = RunAll({Invocation(&grep, {"ramjet", "words.txt"}, label + "-grep")});
        EXPECT_EQ(found[0].ExitCode, 0);
        EXPECT_EQ(found[0].Out, "ramjet\nscramjets\n");
    }
};

TEST(ManPageTest, FormatsWithoutWarnings) {
    if (!HaveCommand("man")) GTEST_SKIP() << "man is not installed (Debian packages man-db and groff-base)";
    for (const fs::path& page : {kSourcePage, kSourceGrepPage}) {
        ASSERT_TRUE(fs::is_regular_file(page)) << page;
        const CommandResult warnings =
            RunCommand("MANWIDTH=80 man --warnings -l " + Quoted(page.string()) + " 2>&1 >/dev/null");
        EXPECT_EQ(warnings.ExitCode, 0);
        EXPECT_EQ(warnings.Output, "") << "man reports formatting problems in " << page;
    }
}

// The wildcard list once broke in two with a blank line at 100 columns (a table that tbl split).
TEST(ManPageTest, WildcardListStaysWholeAtEveryWidth) {
    if (!HaveCommand("man")) GTEST_SKIP() << "man is not installed (Debian packages man-db and groff-base)";
    for (const int width : {60, 80, 100, 120, 160}) {
        SCOPED_TRACE(width);
        const std::string page =
            RunCommand("MANWIDTH=" + std::to_string(width) + " man -l " + Quoted(kSourcePage.string()) + " 2>/dev/null")
                .Output;
        const size_t first = page.find("any run of bytes, or none\n");
        const size_t last = page.find("exactly one NON-ALPHA byte\n");
        ASSERT_NE(first, std::string::npos) << page;
        ASSERT_NE(last, std::string::npos) << page;
        const std::string list = page.substr(first, last - first);
        EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 8) << list;
        EXPECT_EQ(list.find("\n\n"), std::string::npos) << list;
    }
}

// Where a user looks for the version: the man page's title line, the README, the changelog's top.
TEST(VersionTest, ManPageReadmeAndChangelogShowTheProjectVersion) {
    const std::string version = MIRELUND_VERSION;
    const std::optional<std::string> page = ReadFile(kSourcePage);
    const std::optional<std::string> readme = ReadFile(kSourceReadme);
    const std::optional<std::string> changelog = ReadFile(kSourceChangelog);
    const std::optional<std::string> grepPage = ReadFile(kSourceGrepPage);
    ASSERT_TRUE(page && grepPage && readme && changelog);
    for (const auto& [text, title] : {std::pair{*page, "MIRELUND"}, std::pair{*grepPage, "MIRELUND-GREP"}}) {
        const size_t at = text.find(std::string("\n.TH ") + title + " 1 ");
        ASSERT_NE(at, std::string::npos) << title;
        const std::string titleLine = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
        EXPECT_NE(titleLine.find("\"Mirelund " + version + "\""), std::string::npos) << titleLine;
    }
    EXPECT_NE(readme->find("Version " + version), std::string::npos);
    EXPECT_NE(changelog->find("\n" + version + " ("), std::string::npos);
}

TEST_F(InstallTest, PrefixGetsBothProgramsAndTheirPage) {
    const fs::path prefix = Dir() / "prefix";
    const std::string cmake = ConfiguredTool("CMAKE_COMMAND", "cmake");
    const CommandResult install =
        RunCommand("env -u DESTDIR " + Quoted(cmake) + " --install " + Quoted(BuildDir().string()) + " --prefix " +
                   Quoted(prefix.string()) + " 2>&1");
    ASSERT_EQ(install.ExitCode, 0) << install.Output;
    ExpectLayout(prefix);
    ExpectProgramsRun(prefix / "bin", "installed");

    // man finds the page under the prefix by either program's name.
    if (HaveCommand("man")) {
        const CommandResult page =
            RunCommand("MANWIDTH=80 man -M " + Quoted((prefix / "share" / "man").string()) + " Mirelund_MONAD 2>&1");
        EXPECT_EQ(page.ExitCode, 0) << page.Output;
        EXPECT_NE(page.Output.find("Mirelund, Mirelund_MONAD - search"), std::string::npos) << page.Output;
    }
}

TEST_F(InstallTest, DebianPackageCarriesBothProgramsAndTheirPage) {
    if (!HaveCommand("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
    const fs::path config = BuildDir() / "CPackConfig.cmake";
    ASSERT_TRUE(fs::is_regular_file(config)) << config;
    const fs::path packageDir = Dir() / "package";
    const std::string cpack = ConfiguredTool("CMAKE_CPACK_COMMAND", "cpack");
    const CommandResult pack = RunCommand("env -u DESTDIR " + Quoted(cpack) + " --config " + Quoted(config.string()) +
                                          " -G DEB -B " + Quoted(packageDir.string()) + " 2>&1");
    ASSERT_EQ(pack.ExitCode, 0) << pack.Output;

    std::vector<fs::path> packages;
    for (const fs::directory_entry& entry : fs::directory_iterator(packageDir)) {
        if (entry.path().extension() == ".deb") packages.push_back(entry.path());
    }
    ASSERT_EQ(packages.size(), 1u) << pack.Output;
    const std::string deb = Quoted(packages[0].string());

    EXPECT_EQ(RunCommand("dpkg-deb -f " + deb + " Package").Output, "mirelund\n");
    EXPECT_EQ(RunCommand("dpkg-deb -f " + deb + " Version").Output, std::string(MIRELUND_VERSION) + "\n");
    const fs::path root = Dir() / "unpacked";
    const CommandResult unpack = RunCommand("dpkg-deb -x " + deb + " " + Quoted(root.string()) + " 2>&1");
    ASSERT_EQ(unpack.ExitCode, 0) << unpack.Output;
    ExpectLayout(root / "usr");
    ExpectProgramsRun(root / "usr" / "bin", "packaged");

    // The Debian changelog parses as one, with the package's version.
    if (HaveCommand("dpkg-parsechangelog")) {
        const fs::path changelog = Dir() / "changelog";
        ASSERT_EQ(RunCommand("gzip -dc " + Quoted((root / "usr/share/doc/mirelund/changelog.gz").string()) + " > " +
                             Quoted(changelog.string()))
                      .ExitCode,
                  0);
        const CommandResult parsed =
            RunCommand("dpkg-parsechangelog -l " + Quoted(changelog.string()) + " -S Version 2>&1");
        EXPECT_EQ(parsed.Output, std::string(MIRELUND_VERSION) + "\n");
    }
    // lintian (where installed; CI installs it): no error and no warning, with its pedantic checks
    // on too. Their "P:" notes and the "I:" ones are shown only when the test fails for another tag.
    if (!HaveCommand("lintian")) GTEST_SKIP() << "lintian is not installed: the package was not checked with it";
    const CommandResult lintian = RunCommand("lintian --pedantic --info " + deb + " 2>&1");
    std::string problems;
    for (size_t at = 0; at < lintian.Output.size();) {
        const size_t end = std::min(lintian.Output.find('\n', at), lintian.Output.size());
        const std::string line = lintian.Output.substr(at, end - at);
        if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) problems += line + "\n";
        at = end + 1;
    }
    EXPECT_EQ(problems, "") << "lintian:\n" << lintian.Output;
    EXPECT_NE(lintian.ExitCode, -1) << lintian.Output;
}

}  // namespace
}  // namespace e2e

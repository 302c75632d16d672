/*
 * Turns the command line into an Options that Run can use, or into a usage error with an
 * explanation. ParseCommandLine looks for the error status first, then lets getopt_long walk the
 * options, with numbers checked by ParseNumber, and only then settles the output, the pattern and
 * the files and has PlanSearch plan the pattern. RefusedOption answers for grep options that are
 * recognised but not served, so that they get a reason of their own. Errors leave by refuse, which
 * prints the message and yields the status held in gUsageStatus.
 */
#include "grep/options.h"

#include <getopt.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "grep/file_search.h"
#include "match/limits.h"

namespace {

constexpr int kMostJobs = 1024;

int gUsageStatus = 2;  // --usage-error-status: the status of a bad option or pattern

void PrintUsageError(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nUsage: %s [OPTION]... PATTERN [FILE]...\nTry '%s --help' for more information.\n",
                 kName, message.c_str(), kName, kName);
}

// n with a comma before every group of three digits, as the programs print their numbers.
std::string Grouped(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string grouped;
    // A comma goes in where the digits still to come are a multiple of three: 1234567 gets one
    // before the 2 (six left) and one before the 5 (three left). The test of i keeps 123456 from
    // starting with one.
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
        grouped.push_back(digits[i]);
    }
    return grouped;
}

// Help that was asked for goes to standard output, unlike a usage error. The three limits are
// filled in from constants in the order exact, wildcards, fuzzy, so a reworded text must keep the
// order of its %s.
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
    // strtol would accept leading blanks and a sign; this test refuses both, and an empty text as
    // well.
    if (*text < '0' || *text > '9') return -1;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // errno catches a number too large for a long, *end a tail as in "12k". -1 can stand for a
    // refusal only while low is 0 or more, so callers must keep to such ranges.
    if (errno != 0 || *end != '\0' || value < low || value > high) return -1;
    return value;
}

// Why a grep option is not served, and what to use instead.
const char* RefusedOption(int option) {
    // Gives nullptr for anything not refused. The letter is the value getopt_long returns, so a
    // long form such as --invert-match finds the same text as -v.
    switch (option) {
        case 'v': return "-v is not served: the programs write only the lines that match; use grep -v";
        case 'n':
            return "-n is not served: the dump holds no line numbers; use grep -n on the files mirelund-grep -l names";
        case 'b':
            return "-b is not served: the dump holds no byte offsets; use grep -b on the files mirelund-grep -l names";
        case 'A':
        case 'B':
        case 'C':
            return "context lines (-A, -B, -C) are not served: the dump holds only the matching lines; use grep on "
                   "the files mirelund-grep -l names";
        case 'E':
        case 'P':
        case 'G':
            return "regular expressions (-E, -G, -P) are not served: PATTERN is exact, or wildcards; -F takes any bytes "
                   "as they are";
        case 'f': return "-f is not served: one pattern per run; run mirelund-grep once per pattern";
        case 'z': return "-z is not served: the programs' lines end with LF";
        case 'U': return "-U is not served: lines ending in CR LF are printed with LF";
        case 'I': return "-I is not served: binary files are searched; use -l, or -a to print their lines";
        default: return nullptr;
    }
}

}  // namespace

int ParseCommandLine(int argc, char** argv, Options& options) {
    // Options without a letter start at 256, above every char value, so that they cannot clash
    // with a short option. The missing-argument case below relies on BufferOption being the lowest
    // of them.
    enum {
        BufferOption = 256,
        ProgressOption,
        HelpOption,
        VersionOption,
        ColorOption,
        LabelOption,
        SplitOption,
        NoMatchStatusOption,
        UsageErrorStatusOption,
        LineBufferedOption
    };
    // A long option with a letter as its value runs the same case as the short one. Refused
    // options stand here too, with their arguments declared, so that they reach RefusedOption
    // rather than count as unrecognized. The row of zeros ends the table for getopt_long.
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
            // A value out of range leaves the status as it was; the main loop refuses it when it
            // gets there.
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
        // The leading ':' makes a missing argument come back as ':' and not as '?', so the two
        // errors can be told apart. GNU getopt_long by default also moves the operands behind the
        // options, so PATTERN -i FILE works and optind ends at the first operand.
        const int option = getopt_long(argc, argv, ":k:clLqHhFixwe:sm:rRaoZj:vnbA:B:C:EGPf:zUI", longOptions, nullptr);
        if (option == -1) break;
        // Comes before the switch, so refused letters need no case there, but each must still be
        // in the option string above.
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
            // -R outlasts a later -r, so -R -r and -r -R both end at 2.
            case 'r': options.Recursive = options.Recursive == 2 ? 2 : 1; break;
            case 'R': options.Recursive = 2; break;
            case 'a': options.Text = true; break;
            case 'o': options.OnlyMatching = true; break;
            case 'Z': options.NullAfterName = true; break;
            case LabelOption: options.Label = optarg; break;
            case LineBufferedOption: break;  // lines reach a pipe as they are found anyway
            case ColorOption: {
                // The argument is optional, so getopt_long takes it only in the form --color=WHEN;
                // in "--color always" the second word is an operand. A bare --color means auto.
                const std::string_view when = optarg != nullptr ? optarg : "auto";
                if (when == "always" || when == "yes" || when == "force")
                    options.Color = true;
                else if (when == "never" || when == "no" || when == "none")
                    options.Color = false;
                else if (when == "auto" || when == "tty" || when == "if-tty") {
                    const char* term = std::getenv("TERM");
                    // Here colour needs a terminal that can show it: output to a pipe or a file,
                    // an unset TERM and TERM=dumb all stay plain.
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
                // 1024 becomes 1025, while 1025 stays as it is.
                options.BufferKb |= 1;  // odd: the records are the plain lines
                break;
            case SplitOption: {
                const char* slash = std::strchr(optarg, '/');
                const std::string part =
                    slash != nullptr ? std::string(optarg, static_cast<size_t>(slash - optarg)) : "";
                // N is read before K since it is K's upper bound. "3/8" gives Parts 8 and Part 3;
                // "9/8" fails on K, and a text without a slash sets both to -1, so the one test of
                // Part below catches every bad form.
                options.Split.Parts = slash != nullptr ? ParseNumber(slash + 1, 1, 1 << 20) : -1;
                options.Split.Part = options.Split.Parts > 0 ? ParseNumber(part.c_str(), 1, options.Split.Parts) : -1;
                if (options.Split.Part < 0)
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
            // -1 tells main to exit with 0 without a search. What follows on the command line is
            // no longer looked at, but an error before this option has already ended the parsing.
            case HelpOption: PrintHelp(); return -1;
            case VersionOption: std::printf("%s (Mirelund) %s\n", kName, MIRELUND_VERSION); return -1;
            case ':':
                // optopt holds the option's value: a letter for a short option and for a long one
                // that shares it, so --max-count without a number is reported as 'm'. From 256 on
                // there is no letter to show, and the word itself is quoted.
                if (optopt != 0 && optopt < BufferOption)
                    return refuse(std::string("option requires an argument -- '") + char(optopt) + "'");
                return refuse(std::string("option '") + argv[optind - 1] + "' requires an argument");
            default:
                // getopt_long takes the 3 of -3 for an unknown letter; this turns it into the
                // advice on context lines.
                if (optopt >= '0' && optopt <= '9') return refuse(RefusedOption('C'));  // grep's -NUM: context
                if (optopt != 0) return refuse(std::string("invalid option -- '") + char(optopt) + "'");
                // optopt is 0 for an unknown long option, and optind has already moved past it, so
                // the word stands at optind - 1.
                return refuse(std::string("unrecognized option '") + argv[optind - 1] + "'");
        }
    }
    // The first one set wins, whatever the order on the command line: -q -c is quiet, and -L -l
    // lists the names with a match.
    options.Output = quiet     ? Listing::Quiet
                     : names   ? Listing::FileNames
                     : without ? Listing::FilesWithout
                     : count   ? Listing::Count
                               : Listing::Lines;
    // With -e the first operand is already a FILE. Without it that operand is the pattern, and
    // optind moves on so that it is not searched as a file too.
    if (options.Patterns.empty()) {
        if (optind >= argc) return refuse("no PATTERN given");
        options.Patterns.emplace_back(argv[optind++]);
    }
    for (; optind < argc; ++optind) options.Files.emplace_back(argv[optind]);
    if (options.Patterns.size() > 1)
        return refuse(
            "several patterns (-e more than once) are not searched together: run mirelund-grep once per "
            "pattern");
    // Must wait until all flags are read, since they may follow the pattern and are part of what
    // is planned. An empty string means that the plan stands.
    const std::string problem = PlanSearch(options.Patterns[0], options.Flags, options.Plan);
    if (!problem.empty()) return refuse(problem);
    // Plan.Literal can be asked only now that PlanSearch has run.
    if (options.OnlyMatching && !options.Plan.Literal)
        return refuse(
            "-o is served for fixed strings only: a wildcards or fuzzy hit is the whole line, so leave out -o");
    // ImplicitDirectory records that "." was put in here and not named by the user. Without -r or
    // -R the default is "-", standard input.
    if (options.Files.empty()) {
        options.ImplicitDirectory = options.Recursive != 0;
        options.Files.emplace_back(options.Recursive != 0 ? "." : "-");
    }
    // Checked after the default was filled in, so a call without a FILE counts as one file, "-".
    if (options.Split.Parts > 0 && (options.Files.size() != 1 || options.Recursive != 0))
        return refuse("--split K/N searches a part of one FILE: name exactly one (or none: standard input)");
    return 0;
}

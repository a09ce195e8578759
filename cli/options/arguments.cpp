/*
 * Turns the argument list of varbek-diff into a DiffOptions, or into a usage error with its text.
 * ParseArguments walks the arguments once and looks each option up in one of two tables, one for
 * options that stand alone and one for options that take the next argument; the row found writes
 * straight into the options. Checks that involve more than one option wait until the whole line is
 * read, so the order of options on the command line does not matter to them. Zero in a numeric
 * option means "not given", which is why the readers of those numbers refuse 0.
 */
#include "arguments.h"

namespace {

// Gives 0 to 15 for a hexadecimal digit of either case, for example 'b' - 'a' + 10 = 11, and -1
// for any other character, which the caller has to test before it casts the result to unsigned.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

// Writes rva only on success, so a refused text leaves the caller's value as it was. RVA 0 is a
// valid result, so success has to be read from the return value and not from rva.
bool ParseRvaText(const std::string& text, std::uint32_t& rva) {
    std::size_t start = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        start = 2;
    }
    const std::size_t digits = text.size() - start;
    // The prefix is not counted: "0x" alone leaves no digits and is refused, while "0x" with eight
    // digits passes. Eight digits of four bits fill the 32 bits exactly, so the shift in the loop
    // can't lose a leading digit.
    if (digits == 0 || digits > 8) {
        return false;
    }
    std::uint32_t value = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        const int digit = HexDigitValue(text[i]);
        if (digit < 0) {
            return false;
        }
        // The shift binds tighter than the OR. For "1f" the value goes from 0 to 1, then to 1 * 16
        // + 15 = 31.
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    rva = value;
    return true;
}

// The match is exact and case-sensitive, and mode keeps its value when nothing matches. A mode
// added to this table also has to go into the error texts of the --mode row and into UsageText,
// which spell the names out.
bool ParseListingModeText(const std::string& text, ListingMode& mode) {
    static const struct {
        const char* name;
        ListingMode mode;
    } kModes[] = {
        {"normal", ListingMode::Normal},
        {"noaddr", ListingMode::WithoutAddress},
        {"hex", ListingMode::HexBytes},
        {"masked", ListingMode::WithoutAddressMasked},
    };
    for (const auto& entry : kModes) {
        if (text == entry.name) {
            mode = entry.mode;
            return true;
        }
    }
    return false;
}

// Works as ParseListingModeText does: an exact match against the table, with format left alone on
// failure.
bool ParseOutputFormatText(const std::string& text, OutputFormat& format) {
    static const struct {
        const char* name;
        OutputFormat format;
    } kFormats[] = {{"text", OutputFormat::kText}, {"json", OutputFormat::kJson}, {"csv", OutputFormat::kCsv}};
    for (const auto& entry : kFormats) {
        if (text == entry.name) {
            format = entry.format;
            return true;
        }
    }
    return false;
}

namespace {

// What the options fill while the arguments are read.
struct ParseState {
    // A reference to the caller's options, so whatever was read before an error stays in them;
    // they are only meaningful when ParseArguments returns kOk.
    DiffOptions& options;
    // Needed because "--mode normal" leaves listing_mode at its default and so could not be told
    // from no --mode at all when the check for --listing runs.
    bool mode_given = false;
};

// An option that stands alone.
struct FlagOption {
    const char* name;
    // A plain function pointer; the lambdas in the table capture nothing, which is what lets them
    // convert to it.
    void (*set)(DiffOptions& options);
};

// These setters only switch something on, so repeating a flag changes nothing and no later
// argument can switch it off again.
const FlagOption kFlagOptions[] = {
    {"-h", [](DiffOptions& options) { options.help = true; }},
    {"--help", [](DiffOptions& options) { options.help = true; }},
    {"--html-matched", [](DiffOptions& options) { options.html_matched = true; }},
    {"--replace-comments", [](DiffOptions& options) { options.map.replace_comments = true; }},
    {"--plan", [](DiffOptions& options) { options.plan = true; }},
    {"--summarize", [](DiffOptions& options) { options.summarize = true; }},
};

// An option that takes the next argument as its value. `missing` is the error when there is none;
// `take` reads the value, and a value it refuses without an error of its own (an empty file name,
// say) is reported as missing.
struct ValueOption {
    const char* name;
    const char* missing;
    bool (*take)(const std::string& value, ParseState& state, std::string& error);
};

// A file or folder name, which may not be empty.
bool TakeName(const std::string& value, std::string& target) {
    // Stored before the test, so a refused empty name also replaces an earlier one; the parse ends
    // there with the option's `missing` text.
    target = value;
    return !value.empty();
}

// Reads a comma-separated list of words. An empty value returns false without an error, so the
// caller reports the `missing` text; an unknown word sets an error of its own.
bool TakeRemap(const std::string& value, MapOptions& map, std::string& error) {
    if (value.empty()) {
        return false;
    }
    map.remap_given = true;
    // Both lists are cleared first so that only the words of this value count: with "--remap
    // matched --remap levenshtein" the second replaces the first.
    map.remap_matched = false;
    map.remap_levenshtein = false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        // For "matched,levenshtein" the comma is at 7, so the first word is 7 characters long and
        // the next search starts at 8. A trailing or doubled comma gives an empty word, which is
        // refused below as unknown.
        const std::string word = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (word == "matched") {
            map.remap_matched = true;
        } else if (word == "levenshtein") {
            map.remap_levenshtein = true;
        } else {
            error = "--remap: not matched or levenshtein: " + word;
            return false;
        }
        if (comma == std::string::npos) {
            return true;
        }
        start = comma + 1;
    }
}

// 1 to 1000, in decimal digits.
bool TakeJobs(const std::string& value, unsigned& jobs) {
    unsigned number = 0;
    for (char c : value) {
        // 10000 marks a bad value and sticks: being above 1000, it sends every later character to
        // the same branch. "1001" passes through 1, 10 and 100 to 1001 and is refused by the range
        // test; "5x" goes from 5 to 10000. Since another digit is only added while number is at
        // most 1000, it never exceeds 10009 and can't overflow.
        number = c >= '0' && c <= '9' && number <= 1000 ? number * 10 + static_cast<unsigned>(c - '0') : 10000;
    }
    jobs = number;
    return !value.empty() && number != 0 && number <= 1000;
}

// 1 to 604800 (a week), in decimal digits.
bool TakeSeconds(const std::string& value, unsigned& seconds) {
    constexpr unsigned kMost = 604800;
    unsigned number = 0;
    for (char c : value) {
        // The same scheme as in TakeJobs, with kMost + 1 as the value that sticks. The largest
        // number reached is 604800 * 10 + 9 = 6048009, well within range.
        number = c >= '0' && c <= '9' && number <= kMost ? number * 10 + static_cast<unsigned>(c - '0') : kMost + 1;
    }
    seconds = number;
    return !value.empty() && number != 0 && number <= kMost;
}

// Rows are found by exact name, so their order is free. The rows assign rather than add, so when
// an option is repeated the last value counts.
const ValueOption kValueOptions[] = {
    {"--listing", "--listing needs an RVA",
     [](const std::string& value, ParseState& state, std::string& error) {
         if (!ParseRvaText(value, state.options.listing_rva)) {
             error = "--listing: not a hexadecimal RVA: " + value;
             return false;
         }
         // A flag of its own is needed because listing_rva 0 is a value the user may ask for. It
         // is set only once the RVA has been read.
         state.options.listing = true;
         return true;
     }},
    {"--mode", "--mode needs normal, noaddr, hex or masked",
     [](const std::string& value, ParseState& state, std::string& error) {
         if (!ParseListingModeText(value, state.options.listing_mode)) {
             error = "--mode: not normal, noaddr, hex or masked: " + value;
             return false;
         }
         state.mode_given = true;
         return true;
     }},
    {"--format", "--format needs text, json or csv",
     [](const std::string& value, ParseState& state, std::string& error) {
         if (!ParseOutputFormatText(value, state.options.format)) {
             error = "--format: not text, json or csv: " + value;
             return false;
         }
         return true;
     }},
    {"--output", "--output needs a file name",
     [](const std::string& value, ParseState& state, std::string&) { return TakeName(value, state.options.output); }},
    {"--html", "--html needs a file or folder name",
     [](const std::string& value, ParseState& state, std::string&) { return TakeName(value, state.options.html); }},
    {"--jobs", "--jobs needs a number from 1 to 1000",
     [](const std::string& value, ParseState& state, std::string&) { return TakeJobs(value, state.options.jobs); }},
    {"--pair-timeout", "--pair-timeout needs a number of seconds from 1 to 604800",
     [](const std::string& value, ParseState& state, std::string&) {
         return TakeSeconds(value, state.options.pair_timeout);
     }},
    {"--plan-line", "--plan-line needs a line number from 1",
     [](const std::string& value, ParseState& state, std::string&) {
         unsigned long long number = 0;
         for (char c : value) {
             // The accumulator is wider than the result so that a number just above 32 bits is
             // seen as too large instead of wrapping round to a small line number. A bad character
             // or an overlong number becomes 100000000000, which sticks.
             number = c >= '0' && c <= '9' && number < 100000000000ull ? number * 10 + static_cast<unsigned>(c - '0')
                                                                        : 100000000000ull;
         }
         // 4294967295 is the largest line accepted; 4294967296 and above become 0, and 0 is
         // refused on the next line because it stands for "not asked" in DiffOptions.
         state.options.plan_line = number <= 0xFFFFFFFFull ? static_cast<unsigned>(number) : 0;
         return !value.empty() && state.options.plan_line != 0;
     }},
    {"--import-map", "--import-map needs a file name",
     [](const std::string& value, ParseState& state, std::string&) {
         return TakeName(value, state.options.map.import_map);
     }},
    {"--export-map", "--export-map needs a file name",
     [](const std::string& value, ParseState& state, std::string&) {
         return TakeName(value, state.options.map.export_map);
     }},
    {"--pairing", "--pairing needs standard or extended",
     [](const std::string& value, ParseState& state, std::string& error) {
         if (value != "standard" && value != "extended") {
             error = "--pairing: not standard or extended: " + value;
             return false;
         }
         state.options.extended_pairing = value == "extended";
         return true;
     }},
    {"--remap", "--remap needs matched, levenshtein or both",
     [](const std::string& value, ParseState& state, std::string& error) {
         return TakeRemap(value, state.options.map, error);
     }},
};

// N is deduced from the array, so a row added to a table is searched without a count to update.
// The whole argument must equal the name: "--format=json" is not found and ends as an unknown
// option. The result points into the table itself, or is null.
template <class Option, std::size_t N>
const Option* FindOption(const Option (&table)[N], const std::string& name) {
    for (const Option& option : table) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

// The commands of many machines: one at a time, each with its own files, none with the options of
// one comparison's listing or maps, nor with the folder run's own.
bool CheckPlanOptions(const DiffOptions& options, std::string& error) {
    // Counts the commands given; a nonzero plan_line is proof enough of --plan-line, as its reader
    // lets no 0 through. This function also reads options.files, so ParseArguments must fill that
    // before the call.
    const int commands = (options.plan ? 1 : 0) + (options.plan_line != 0 ? 1 : 0) + (options.summarize ? 1 : 0);
    if (commands == 0) {
        return true;
    }
    if (commands > 1) {
        error = "--plan, --plan-line and --summarize exclude each other";
        return false;
    }
    if (options.listing || options.map.Any() || options.jobs != 0 || options.pair_timeout != 0) {
        error = "--plan, --plan-line and --summarize take no --listing, map options, --jobs or --pair-timeout";
        return false;
    }
    if (options.plan) {
        // Only a format other than the default is noticed, so "--plan --format text" passes.
        if (options.format != OutputFormat::kText || !options.html.empty()) {
            error = "--plan prints JSON lines; it takes no --format or --html";
            return false;
        }
        if (options.files.size() != 2) {
            error = "--plan needs two folders";
            return false;
        }
    } else if (options.plan_line != 0) {
        if (options.format != OutputFormat::kText) {
            error = "--plan-line prints the folder mode's JSON line; it takes no --format";
            return false;
        }
        if (options.files.size() != 1) {
            error = "--plan-line needs one plan file";
            return false;
        }
    } else {
        if (options.format == OutputFormat::kJson) {
            error = "--summarize writes text or csv";
            return false;
        }
        // One name, the plan, is enough here: a summary without any result file is accepted.
        if (options.files.empty()) {
            error = "--summarize needs the plan file and the result files";
            return false;
        }
    }
    return true;
}

}  // namespace

ParseStatus ParseArguments(const std::vector<std::string>& args, DiffOptions& options, std::string& error) {
    // Starts from the defaults, so nothing from an earlier parse into the same object survives.
    // The error is cleared too, because an empty error later means that a reader refused its value
    // without a text.
    options = DiffOptions{};
    error.clear();
    if (args.empty()) {
        return ParseStatus::kUsage;
    }
    ParseState state{options};
    std::vector<std::string> files;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty argument count as file names, and after "--" so does everything
        // else, which is how a file whose name begins with a dash can be given.
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
        } else if (arg == "--") {
            options_ended = true;
        } else if (const FlagOption* flag = FindOption(kFlagOptions, arg)) {
            flag->set(options);
        } else if (const ValueOption* option = FindOption(kValueOptions, arg)) {
            if (i + 1 == args.size()) {
                error = option->missing;
                return ParseStatus::kUsage;
            }
            // The next argument is taken whatever it looks like: "--output --plan" names a file
            // "--plan" and does not ask for a plan. The increment makes the loop skip the value.
            if (!option->take(args[++i], state, error)) {
                if (error.empty()) {
                    error = option->missing;
                }
                return ParseStatus::kUsage;
            }
        } else {
            error = "unknown option " + arg;
            return ParseStatus::kUsage;
        }
    }
    // Help is answered before the checks between options, so "--help" works beside an incomplete
    // command line. An unknown option or a bad value anywhere in the arguments still fails first,
    // and the file names are not stored.
    if (options.help) {
        return ParseStatus::kOk;
    }
    if (!CheckMapOptions(options.map, options.listing, error)) {
        return ParseStatus::kUsage;
    }
    if (state.mode_given && !options.listing) {
        error = "--mode needs --listing";
        return ParseStatus::kUsage;
    }
    if (options.listing && (options.format != OutputFormat::kText || !options.html.empty())) {
        error = "--listing cannot be combined with --format or --html";
        return ParseStatus::kUsage;
    }
    if (options.html_matched && options.html.empty()) {
        error = "--html-matched needs --html";
        return ParseStatus::kUsage;
    }
    // Must come before CheckPlanOptions, which counts these names.
    options.files = files;
    if (!CheckPlanOptions(options, error)) {
        return ParseStatus::kUsage;
    }
    if (options.plan_line != 0 || options.summarize) {
        // CheckPlanOptions has made sure that there is at least one name. file2 stays empty here,
        // and result files are found in options.files from the second entry on. --plan does not
        // return here but goes on to the two-name case below.
        options.file1 = files[0];
        return ParseStatus::kOk;
    }
    if (files.size() != 2) {
        error = files.size() < 2 ? "two files are needed" : "too many files";
        return ParseStatus::kUsage;
    }
    options.file1 = files[0];
    options.file2 = files[1];
    return ParseStatus::kOk;
}

// One string literal joined from its lines, so the pointer stays valid for the whole run and
// nobody frees it. It is not built from the option tables: an option added there has to be
// described here by hand.
const char* UsageText() {
    return "usage: varbek-diff [--format text|json|csv] [--output FILE] [--html REPORT.html [--html-matched]]\n"
           "                   [--import-map FILE.map [--replace-comments]] [--export-map OUT.map\n"
           "                   [--remap LISTS]] [--pairing standard|extended] FILE1 FILE2\n"
           "       varbek-diff --listing RVA [--mode normal|noaddr|hex|masked] [--pairing standard|extended]\n"
           "                   FILE1 FILE2\n"
           "       varbek-diff [--format text|json|csv] [--output FILE] [--html DIR [--html-matched]]\n"
           "                   [--jobs N] [--pair-timeout SECONDS] [--pairing standard|extended]\n"
           "                   DIR1 DIR2\n"
           "       varbek-diff --plan [--pairing standard|extended] [--output PLAN.jsonl] DIR1 DIR2\n"
           "       varbek-diff --plan-line N [--html DIR [--html-matched]] [--output FILE] PLAN.jsonl\n"
           "       varbek-diff --summarize [--format text|csv] [--html DIR] [--output FILE] PLAN.jsonl\n"
           "                   RESULTS.jsonl...\n"
           "Compares two PE modules, both 32-bit (PE32) or both 64-bit (PE32+), function by function\n"
           "and prints the counters of both modules and the matched, levenshtein, unmatched 1 and\n"
           "unmatched 2 lists.\n"
           "  --format FORMAT  text (the default), json (one document on one line; its schema is\n"
           "                 docs/varbek-diff.schema.json) or csv (one row per function)\n"
           "  --output FILE  write what would go to stdout to FILE instead\n"
           "  --html REPORT.html  also write a report page to read in a browser: summary, lists\n"
           "                 to sort and search, listings side by side\n"
           "  --html-matched  put the listings of matched pairs in the report too\n"
           "  --listing RVA  print the listing of the function of FILE1 at RVA (hexadecimal)\n"
           "                 beside the listing of its partner in FILE2\n"
           "  --mode MODE    render both listings as the program's lower pane does: normal,\n"
           "                 noaddr (without addresses), hex (the bytes) or masked (without\n"
           "                 addresses, registers and hexadecimal numbers masked)\n"
           "  --import-map FILE.map  put the public symbols of FILE1's map file into the comment\n"
           "                 column of the matched, levenshtein and unmatched 1 lists (its lines\n"
           "                 end with CR LF, as a linker on Windows writes them)\n"
           "  --replace-comments  an imported name replaces a comment already there\n"
           "  --export-map OUT.map  write the commented pairs as a map file of FILE2\n"
           "  --remap LISTS  the lists --export-map writes: matched, levenshtein or\n"
           "                 matched,levenshtein (the default)\n"
           "  --pairing PAIRING  standard (the default) or extended: also finds functions reached\n"
           "                 only through pointers, tells functions of equal opcodes apart by their\n"
           "                 operands and calls, and pairs changed functions along the call graph\n"
           "Two folders: the modules at the same path in both (letter case aside) are compared,\n"
           "each pair in a process of its own, and summed up one pair a row; json gives each\n"
           "pair's document as one line, --html DIR one report per pair and DIR/index.html.\n"
           "  --jobs N       compare N pairs at once (default: the number of processors)\n"
           "  --pair-timeout SECONDS  end a pair still running after SECONDS; it counts as failed\n"
           "Many machines: --plan prints the folder mode's pairs as JSON lines, one per line;\n"
           "--plan-line N compares line N's pair and prints the folder mode's JSON line for it;\n"
           "--summarize sums the plan and the result lines up as the folder mode does (a plan\n"
           "line no result answers is \"missing\").\n"
           "Exit codes: 0 done, 1 a file or the comparison failed (for two folders: a pair\n"
           "failed or a file or folder could not be read), 2 usage, 130 and 143 a folder run\n"
           "interrupted (SIGINT, SIGTERM).\n";
}

#include "arguments.h"

namespace {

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

bool ParseRvaText(const std::string& text, std::uint32_t& rva) {
    std::size_t start = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        start = 2;
    }
    const std::size_t digits = text.size() - start;
    if (digits == 0 || digits > 8) {
        return false;
    }
    std::uint32_t value = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        const int digit = HexDigitValue(text[i]);
        if (digit < 0) {
            return false;
        }
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    rva = value;
    return true;
}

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

ParseStatus ParseArguments(const std::vector<std::string>& args, DiffOptions& options, std::string& error) {
    options = DiffOptions{};
    error.clear();
    if (args.empty()) {
        return ParseStatus::kUsage;
    }
    std::vector<std::string> files;
    bool options_ended = false;
    bool mode_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--listing") {
            if (i + 1 == args.size()) {
                error = "--listing needs an RVA";
                return ParseStatus::kUsage;
            }
            if (!ParseRvaText(args[++i], options.listing_rva)) {
                error = "--listing: not a hexadecimal RVA: " + args[i];
                return ParseStatus::kUsage;
            }
            options.listing = true;
        } else if (arg == "--mode") {
            if (i + 1 == args.size()) {
                error = "--mode needs normal, noaddr, hex or masked";
                return ParseStatus::kUsage;
            }
            if (!ParseListingModeText(args[++i], options.listing_mode)) {
                error = "--mode: not normal, noaddr, hex or masked: " + args[i];
                return ParseStatus::kUsage;
            }
            mode_given = true;
        } else if (arg == "--format") {
            if (i + 1 == args.size()) {
                error = "--format needs text, json or csv";
                return ParseStatus::kUsage;
            }
            if (!ParseOutputFormatText(args[++i], options.format)) {
                error = "--format: not text, json or csv: " + args[i];
                return ParseStatus::kUsage;
            }
        } else if (arg == "--output" || arg == "--html") {
            if (i + 1 == args.size() || args[i + 1].empty()) {
                error = arg + (arg == "--html" ? " needs a file or folder name" : " needs a file name");
                return ParseStatus::kUsage;
            }
            (arg == "--output" ? options.output : options.html) = args[++i];
        } else if (arg == "--html-matched") {
            options.html_matched = true;
        } else if (arg == "--jobs") {
            const std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
            unsigned jobs = 0;
            for (char c : value) {
                jobs = c >= '0' && c <= '9' && jobs <= 1000 ? jobs * 10 + static_cast<unsigned>(c - '0') : 10000;
            }
            if (value.empty() || jobs == 0 || jobs > 1000) {
                error = "--jobs needs a number from 1 to 1000";
                return ParseStatus::kUsage;
            }
            ++i;
            options.jobs = jobs;
        } else if (const MapOptionParse taken = ParseMapOption(args, i, options.map, error);
                   taken != MapOptionParse::kNotMine) {
            if (taken == MapOptionParse::kError) {
                return ParseStatus::kUsage;
            }
        } else {
            error = "unknown option " + arg;
            return ParseStatus::kUsage;
        }
    }
    if (options.help) {
        return ParseStatus::kOk;
    }
    if (!CheckMapOptions(options.map, options.listing, error)) {
        return ParseStatus::kUsage;
    }
    if (mode_given && !options.listing) {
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
    if (files.size() != 2) {
        error = files.size() < 2 ? "two files are needed" : "too many files";
        return ParseStatus::kUsage;
    }
    options.file1 = files[0];
    options.file2 = files[1];
    return ParseStatus::kOk;
}

const char* UsageText() {
    return "usage: varbek-diff [--format text|json|csv] [--output FILE] [--html REPORT.html [--html-matched]]\n"
           "                   [--import-map FILE.map [--replace-comments]] [--export-map OUT.map\n"
           "                   [--remap LISTS]] FILE1 FILE2\n"
           "       varbek-diff --listing RVA [--mode normal|noaddr|hex|masked] FILE1 FILE2\n"
           "       varbek-diff [--format text|json|csv] [--output FILE] [--html DIR [--html-matched]]\n"
           "                   [--jobs N] DIR1 DIR2\n"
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
           "Two folders: the modules at the same path in both (letter case aside) are compared,\n"
           "each pair in a process of its own, and summed up one pair a row; json gives each\n"
           "pair's document as one line, --html DIR one report per pair and DIR/index.html.\n"
           "  --jobs N       compare N pairs at once (default: the number of processors)\n"
           "Exit codes: 0 done, 1 a file or the comparison failed (for two folders: a pair\n"
           "failed), 2 usage.\n";
}

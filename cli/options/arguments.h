// The command line of varbek-diff: what it is asked to do, parsed in one place so that an option is
// one more field here and one more row in a table of ParseArguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "map_options.h"

#include "listing_render.h"

enum class OutputFormat { kText, kJson, kCsv };

struct DiffOptions {
    std::string file1;
    std::string file2;
    bool help = false;
    // --listing RVA: list the module-1 function at this RVA beside its partner instead of the lists.
    bool listing = false;
    std::uint32_t listing_rva = 0;
    // --import-map, --replace-comments, --export-map and --remap.
    MapOptions map;
    // --mode normal|noaddr|hex|masked: how --listing renders both listings, as the program's
    // lower pane does.
    ListingMode listing_mode = ListingMode::Normal;
    // --format text|json|csv: what goes to stdout, or to --output FILE.
    OutputFormat format = OutputFormat::kText;
    std::string output;
    // --html REPORT.html, for two folders --html DIR; --html-matched embeds the listings of matched
    // pairs too.
    std::string html;
    bool html_matched = false;
    // --jobs N: pairs compared at once in the folder mode; 0 for the number of cores.
    unsigned jobs = 0;
    // --pair-timeout SECONDS: a pair of the folder mode still running after this long is ended and
    // counted as failed; 0 for no limit.
    unsigned pair_timeout = 0;
    // --plan DIR1 DIR2, --plan-line N PLAN, --summarize PLAN RESULTS...: the folder mode over many
    // machines. `files` holds every file named, in order (file1 and file2 the first two).
    bool plan = false;
    unsigned plan_line = 0;  // from 1; 0 when not asked
    bool summarize = false;
    std::vector<std::string> files;
    // --pairing standard|extended: the engine's extended pairing for every comparison of the run.
    bool extended_pairing = false;
};

// "text", "json" or "csv"; false for any other text.
bool ParseOutputFormatText(const std::string& text, OutputFormat& format);

// "normal", "noaddr", "hex" or "masked"; false for any other text.
bool ParseListingModeText(const std::string& text, ListingMode& mode);

enum class ParseStatus {
    kOk,
    kUsage,  // bad or missing arguments; `error` says what, "" when there were no arguments at all
};

// args excludes the program name.
ParseStatus ParseArguments(const std::vector<std::string>& args, DiffOptions& options, std::string& error);

// An RVA as hexadecimal digits, with or without "0x"; at most 8 digits.
bool ParseRvaText(const std::string& text, std::uint32_t& rva);

// The usage text, ending with a newline.
const char* UsageText();

// varbek-diff --format json|csv, --output and --html on the sample pair: the documents hold what the
// plain report holds, row for row; outputs go through the safe write and never over a module.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "fixture_paths.h"
#include "report/json.h"
#include "support/crafted_pairs.h"
#include "support/pe_writer.h"
#include "support/temp_files_environment.h"
#include "support/plain_report.h"
#include "support/test_files.h"
#include "varbek_diff.h"

namespace {

using varbek::test::read_file;
using varbek::test::sample_file;

// Takes a double because that is how a JsonValue holds a number, so the value must be whole, not
// negative and within 32 bits for the cast. digits is a minimum width: Hex(4096, 8) gives
// "0x00001000", as RVAs are printed, and Hex(26, 1) gives "0x1A", as sizes are printed. Eight
// digits with the prefix and the closing null take 11 of the 16 bytes.
std::string Hex(double value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

using TextReport = varbek::test::PlainReport;
using varbek::test::parse_plain_report;

// A JSON row as the plain report prints it: its cells in the list's column order.
std::vector<std::string> TextCells(const std::string& list, const JsonValue& row) {
    // Find's result is dereferenced at once, so ask only for keys the row has and whose value is a
    // number.
    const auto number = [&](const char* key) { return row.Find(key)->number; };
    if (list == "matched") {
        return {Hex(number("rva1"), 8), Hex(number("size1"), 1), Hex(number("rva2"), 8), Hex(number("size2"), 1)};
    }
    // The distance stands between the two sides here, so rva2 is cell 3 in this list but cell 2 in
    // "matched".
    if (list == "levenshtein") {
        return {Hex(number("rva1"), 8), Hex(number("size1"), 1), std::to_string(static_cast<unsigned>(number("distance"))),
                Hex(number("rva2"), 8), Hex(number("size2"), 1)};
    }
    // An unmatched row has one function, so only the keys of its own side are read. Every name
    // other than "unmatched 1" ends up on side 2, so a new list needs its own branch above.
    const char* side = list == "unmatched 1" ? "1" : "2";
    return {Hex(number((std::string("rva") + side).c_str()), 8), Hex(number((std::string("size") + side).c_str()), 1)};
}

// Holds the paths of the 32-bit pair and its first map, and runs the command line in-process.
// Tests that need the pair skip themselves through VARBEK_SKIP_IF_MISSING, since SetUp only builds
// the names.
class SamplePairFormats : public ::testing::Test {
protected:
    void SetUp() override {
        v1_ = sample_file("sample_v1.dll");
        v2_ = sample_file("sample_v2.dll");
        map_ = sample_file("sample_v1.map");
    }

    // Returns stdout even when the exit code is wrong, since EXPECT_EQ does not stop the test.
    // What went to stderr is shown with that failure but is not checked otherwise; tests that care
    // about it call RunVarbekDiff themselves.
    std::string Run(std::vector<std::string> args, int expected = kExitOk) {
        std::string out;
        std::string err;
        EXPECT_EQ(RunVarbekDiff(args, out, err, false), expected) << err;
        return out;
    }

    JsonValue RunJson(std::vector<std::string> args) {
        const std::string text = Run(args);
        // The first newline must also be the last character. For empty output both sides are npos,
        // because size() - 1 wraps around, so that case is left to the parse below.
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "one document, one line";
        JsonValue document;
        std::string error;
        EXPECT_TRUE(ParseJson(text, document, error)) << error;
        return document;
    }

    // Every list of the document holds the plain report's rows, cell for cell.
    static void ExpectRowsOfThePlainReport(const TextReport& text, const JsonValue& json) {
        // The plain report decides which lists are visited, so callers that need all four lists
        // must check the size of text.rows themselves. An ASSERT in here leaves only this helper,
        // not the test that called it.
        for (const auto& [list, rows] : text.rows) {
            const JsonValue* json_rows = json.Find("lists")->Find(list);
            ASSERT_NE(json_rows, nullptr) << list;
            // The sizes must agree before the loop, which indexes the JSON array by the plain
            // report's row count.
            ASSERT_EQ(json_rows->array.size(), rows.size()) << list;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                EXPECT_EQ(TextCells(list, json_rows->array[i]), rows[i]) << list << " row " << i;
            }
        }
    }

    std::string v1_;
    std::string v2_;
    std::string map_;
};

// Both builds of the pair: the document holds the plain report's counters (the x64 build's eight,
// exception_count among them) and rows, both files with their size, digest and kind, and the pair's
// similarity.
TEST_F(SamplePairFormats, JsonHoldsTheCountersAndEveryRowOfThePlainReport) {
    // The similarity is compared exactly further down, which relies on the document giving it to
    // four decimals: 35 / 37 = 0.94594..., written 0.9459.
    const struct {
        const char* file1;
        const char* file2;
        const char* kind;
        std::size_t counters;
        double similarity;
    } cases[] = {
        {"sample_v1.dll", "sample_v2.dll", "PE32", 7, 0.9459},  // 35 of 37 functions paired
        {"sample64_v1.dll", "sample64_v2.dll", "PE32+", 8, 0.9459},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string one = sample_file(c.file1);
        const std::string two = sample_file(c.file2);
        VARBEK_SKIP_IF_MISSING(one, "the sample pairs");
        const TextReport text = parse_plain_report(Run({one, two}));
        const JsonValue json = RunJson({"--format", "json", one, two});
        const JsonValue* modules = json.Find("modules");
        ASSERT_NE(modules, nullptr);
        ASSERT_EQ(modules->array.size(), 2u);
        ASSERT_EQ(text.counters.size(), c.counters);
        ASSERT_EQ(text.counters.count("exception_count"), c.counters == 8 ? 1u : 0u);
        for (std::size_t side = 0; side < 2; ++side) {
            const JsonValue& module = modules->array[side];
            // Equal sizes here, together with the lookup of each plain counter by name below, mean
            // that the document has no counter the plain report lacks.
            EXPECT_EQ(module.Find("counters")->object.size(), text.counters.size());
            for (const auto& [name, values] : text.counters) {
                EXPECT_EQ(module.Find("counters")->Find(name)->number, side == 0 ? values.first : values.second)
                    << name;
            }
            // Both files named with their size and digest, as the engine read them.
            const std::string& path = side == 0 ? one : two;
            EXPECT_EQ(module.Find("path")->string, path);
            // JSON numbers are doubles, which hold whole numbers exactly up to 2^53, so a file
            // size can be compared with ==.
            EXPECT_EQ(module.Find("size")->number, static_cast<double>(read_file(path).size()));
            // Only the length is checked, 32 bytes as 64 hex digits. The digests' difference is
            // checked after the loop, which would catch one file's digest being given for both.
            EXPECT_EQ(module.Find("sha256")->string.size(), 64u);
            EXPECT_EQ(module.Find("kind")->string, c.kind);
        }
        EXPECT_NE(modules->array[0].Find("sha256")->string, modules->array[1].Find("sha256")->string);
        // Without this count a report that parsed to no lists would pass the row comparison
        // without comparing a row.
        ASSERT_EQ(text.rows.size(), 4u);
        ExpectRowsOfThePlainReport(text, json);
        // The key is present with a null value when the similarity pass was not stopped; after a
        // stop it holds an object, as the budget test below expects.
        EXPECT_EQ(json.Find("similarity_stop")->type, JsonValue::Type::kNull);
        EXPECT_EQ(json.Find("similarity")->number, c.similarity);
    }
}

// --pairing extended: the plain report names it in one more line and shows its module facts, JSON
// says which pairing ran and gives every paired row its basis, CSV gains the basis column; the
// standard pairing's reports have none of it.
TEST_F(SamplePairFormats, TheExtendedPairingIsNamedAndEveryPairGivesItsBasis) {
    VARBEK_SKIP_IF_MISSING(v1_, "the sample pairs");
    const std::string standard_text = Run({v1_, v2_});
    // The word may appear nowhere in the report, and the report includes both module paths, so a
    // checkout folder with "pairing" in its name would fail here.
    EXPECT_EQ(standard_text.find("pairing"), std::string::npos);
    const std::string extended_text = Run({"--pairing", "extended", v1_, v2_});
    // The line has a fixed place: directly after the second module's line and before the blank
    // line that ends the heading.
    const std::string named = "module 2: " + v2_ + "\npairing: extended\n\n";
    EXPECT_NE(extended_text.find(named), std::string::npos);
    const TextReport text = parse_plain_report(extended_text);
    EXPECT_EQ(text.counters.count("relocation_count"), 1u);
    EXPECT_EQ(text.counters.count("data_export_count"), 1u);

    const JsonValue standard = RunJson({"--format", "json", v1_, v2_});
    EXPECT_EQ(standard.Find("format_version")->number, 2);
    EXPECT_EQ(standard.Find("pairing")->string, "standard");
    // A standard row has no such key at all, which Find reports as nullptr. This differs from an
    // unmatched row of the extended pairing, where the key is there and its value is null.
    EXPECT_EQ(standard.Find("lists")->Find("matched")->array.at(0).Find("basis"), nullptr);

    const JsonValue json = RunJson({"--pairing", "extended", "--format", "json", v1_, v2_});
    EXPECT_EQ(json.Find("pairing")->string, "extended");
    // TextCells reads only the columns the plain report has, so the basis does not disturb this
    // comparison and is checked separately below.
    ExpectRowsOfThePlainReport(text, json);
    // A paired row may give any one of these names. The test does not require that each of them
    // occurs in the sample.
    const std::set<std::string> bases = {"fingerprint", "operands", "calls", "distance", "name"};
    for (const char* list : {"matched", "levenshtein", "unmatched 1", "unmatched 2"}) {
        // The list is a const char*, so it is turned into a string first; comparing the pointers
        // with == would compare addresses, not text.
        const bool paired = std::string(list) == "matched" || std::string(list) == "levenshtein";
        for (const JsonValue& row : json.Find("lists")->Find(list)->array) {
            const JsonValue* basis = row.Find("basis");
            ASSERT_NE(basis, nullptr) << list;
            if (paired) {
                EXPECT_EQ(bases.count(basis->string), 1u) << list << " " << basis->string;
            } else {
                EXPECT_EQ(basis->type, JsonValue::Type::kNull) << list;
            }
        }
    }

    const std::string standard_csv = Run({"--format", "csv", v1_, v2_});
    // CSV lines end in "\r\n", so the text up to the first '\r' is the header. Only the header is
    // searched.
    EXPECT_EQ(standard_csv.substr(0, standard_csv.find('\r')).find("basis"), std::string::npos);
    const std::string csv = Run({"--pairing", "extended", "--format", "csv", v1_, v2_});
    EXPECT_EQ(csv.substr(0, csv.find('\r')),
              "list,rva1,size1,rva2,size2,distance,similarity,opcode_count1,opcode_count2,basis,comment");
}

TEST_F(SamplePairFormats, CsvAndJsonAgreeCellForCellWithImportedComments) {
    VARBEK_SKIP_IF_MISSING(v1_, "the sample pair");
    const JsonValue json = RunJson({"--format", "json", "--import-map", map_, v1_, v2_});
    // std::getline splits at '\n' and leaves the '\r' on the line. The header is therefore
    // compared with its '\r', and each row drops its last character before it is split.
    std::istringstream csv(Run({"--format", "csv", "--import-map", map_, v1_, v2_}));
    std::string line;
    ASSERT_TRUE(std::getline(csv, line));
    EXPECT_EQ(line, "list,rva1,size1,rva2,size2,distance,similarity,opcode_count1,opcode_count2,comment\r");
    std::size_t commented = 0;
    // The CSV is read forward, one line for each JSON row, so this order must be the order in
    // which the lists are written to the CSV.
    for (const char* list : {"matched", "levenshtein", "unmatched 1", "unmatched 2"}) {
        for (const JsonValue& row : json.Find("lists")->Find(list)->array) {
            ASSERT_TRUE(std::getline(csv, line)) << list;
            std::vector<std::string> fields;
            std::istringstream cells(line.substr(0, line.size() - 1));  // the sample's comments need no quotes
            for (std::string cell; std::getline(cells, cell, ',');) {
                fields.push_back(cell);
            }
            // Splitting with getline yields no last cell when the line ends in a comma: "a,b,"
            // gives two cells, not three. A row with an empty comment therefore comes out one
            // short, and the resize restores the empty cell so that fields[9] exists.
            fields.resize(10);
            EXPECT_EQ(fields[0], list);
            // Gives a JSON value the way its CSV cell is written: null becomes an empty cell,
            // digits above 0 ask for hex and 0 asks for decimal. So 26 is "0x1A" for text("size1",
            // 1) and "26" for text("distance", 0).
            const auto text = [&](const char* key, int digits) -> std::string {
                const JsonValue* value = row.Find(key);
                if (value->type == JsonValue::Type::kNull) {
                    return "";
                }
                return digits > 0 ? Hex(value->number, digits) : std::to_string(static_cast<unsigned>(value->number));
            };
            EXPECT_EQ(fields[1], text("rva1", 8));
            EXPECT_EQ(fields[2], text("size1", 1));
            EXPECT_EQ(fields[3], text("rva2", 8));
            EXPECT_EQ(fields[4], text("size2", 1));
            EXPECT_EQ(fields[5], text("distance", 0));
            // Index 6, the similarity, is passed over; the cells on both sides of it are compared.
            EXPECT_EQ(fields[7], text("opcode_count1", 0));
            EXPECT_EQ(fields[8], text("opcode_count2", 0));
            // The comment is read as a string in every row, the unmatched ones included, and an
            // empty string stands for no comment.
            EXPECT_EQ(fields[9], row.Find("comment")->string);
            commented += row.Find("comment")->string.empty() ? 0 : 1;
        }
    }
    EXPECT_FALSE(std::getline(csv, line)) << "a row more than the JSON has: " << line;
    // Version 1's map names every function of the lists that hold module 1's functions.
    EXPECT_EQ(commented, 37u);
}

TEST_F(SamplePairFormats, OutputAndHtmlGoToTheirFilesAndNeverOverAModule) {
    VARBEK_SKIP_IF_MISSING(v1_, "the sample pair");
    const std::string output = varbek::test::temp_dir() + "/report.json";
    const std::string html = varbek::test::temp_dir() + "/report.html";
    const std::string stdout_text = Run({"--format", "json", v1_, v2_});
    // With --output the document goes to the file alone, so stdout must stay empty. The earlier
    // run without the option supplies the text the file must equal.
    EXPECT_EQ(Run({"--format", "json", "--output", output, "--html", html, v1_, v2_}), "");
    EXPECT_EQ(read_file(output), stdout_text);
    EXPECT_NE(read_file(html).find("<script type=\"application/json\" id=\"report-data\">{\"tool\":\"varbek-diff\""),
              std::string::npos);

    const std::string before = read_file(v1_);
    for (const char* option : {"--output", "--html"}) {
        std::string out;
        std::string err;
        // The command line itself is well formed, so the refusal is a failure of the run,
        // kExitFailure, and not kExitUsage.
        EXPECT_EQ(RunVarbekDiff({option, v1_, "--format", "csv", v1_, v2_}, out, err, false), kExitFailure);
        EXPECT_EQ(err, "varbek-diff: " + v1_ + ": not written: it is the module " + v1_ + "\n") << option;
        // A refused --html must also keep the CSV report off stdout, although that report was not
        // meant for the refused file.
        EXPECT_EQ(out, "");
    }
    EXPECT_EQ(read_file(v1_), before);
}

TEST_F(SamplePairFormats, ImportedCommentsReachTheHtmlReport) {
    VARBEK_SKIP_IF_MISSING(v1_, "the sample pair");
    const std::string html = varbek::test::temp_dir() + "/commented.html";
    const std::string text = Run({"--html", html, "--import-map", map_, v1_, v2_});
    EXPECT_NE(text.find("\nimport "), std::string::npos) << "the plain report as always";
    const std::string page = read_file(html);
    // The 17 is the length of the searched text, id="report-data">, so start is the first
    // character of the JSON. Change the marker and the number together.
    const std::size_t start = page.find("id=\"report-data\">") + 17;
    JsonValue data;
    std::string error;
    // The data ends at the first closing script tag after start, so the embedded JSON must not
    // contain that tag literally.
    ASSERT_TRUE(ParseJson(page.substr(start, page.find("</script>", start) - start), data, error)) << error;
    const JsonValue& first = data.Find("lists")->Find("matched")->array.at(0);
    // rfind with position 0 can match only at the beginning, so this is a prefix test. Whatever
    // follows the name in the comment is left open.
    EXPECT_EQ(first.Find("comment")->string.rfind("_str_length", 0), 0u) << first.Find("comment")->string;
}

TEST(VarbekDiffFormats, RefusesMisusedOptionsWithUsage) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--format", "xml", "a", "b"}, "--format: not text, json or csv: xml"},
        {{"a", "b", "--format"}, "--format needs text, json or csv"},
        {{"--output", "", "a", "b"}, "--output needs a file name"},
        {{"--listing", "1000", "--format", "json", "a", "b"}, "--listing cannot be combined with --format or --html"},
        {{"--listing", "1000", "--html", "r.html", "a", "b"}, "--listing cannot be combined with --format or --html"},
        {{"--html-matched", "a", "b"}, "--html-matched needs --html"},
        {{"--jobs", "0", "a", "b"}, "--jobs needs a number from 1 to 1000"},
        {{"--jobs", "2x", "a", "b"}, "--jobs needs a number from 1 to 1000"},
        {{"--jobs", "99999999999", "a", "b"}, "--jobs needs a number from 1 to 1000"},
        {{"--jobs", "2", "a.dll", "b.dll"}, "--jobs needs two folders"},
    };
    // The file names need not exist: the complaint about the option is expected, not one about a
    // missing file. The message must come first on stderr with the usage text right behind it.
    for (const auto& [args, message] : cases) {
        std::string out;
        std::string err;
        EXPECT_EQ(RunVarbekDiff(args, out, err, false), kExitUsage) << message;
        EXPECT_EQ(err.rfind(std::string("varbek-diff: ") + message + "\nusage: ", 0), 0u) << err;
    }
}

#if defined(VARBEK_BUDGET_PAIR)
// A pair that exhausts the similarity pass's budget: the JSON and the HTML report carry the stop,
// and CSV, which has no place for it, says it on stderr.
TEST(VarbekDiffFormats, TheBudgetStopIsInEveryFormat) {
    const varbek::test::ImagePair pair = varbek::test::permuted_opcodes_pair(16000);
    const std::string a = varbek::test::write_temp_file("budget1.dll", pair.first);
    const std::string b = varbek::test::write_temp_file("budget2.dll", pair.second);
    const std::string html = varbek::test::temp_dir() + "/budget.html";
    std::string out;
    std::string err;
    ASSERT_EQ(RunVarbekDiff({"--format", "json", "--html", html, a, b}, out, err, false), kExitOk) << err;
    JsonValue json;
    std::string error;
    ASSERT_TRUE(ParseJson(out, json, error)) << error;
    const JsonValue* stop = json.Find("similarity_stop");
    ASSERT_NE(stop, nullptr);
    ASSERT_EQ(stop->type, JsonValue::Type::kObject);
    const double not_searched = stop->Find("not_searched")->number;
    EXPECT_GT(not_searched, 0);
    // The count in the sentence must be the one in not_searched: 12 would need "12 functions of
    // module 1 were not searched". Without the cast, to_string would turn the double into
    // "12.000000".
    EXPECT_NE(stop->Find("message")->string.find(std::to_string(static_cast<unsigned>(not_searched)) +
                                                 " functions of module 1 were not searched"),
              std::string::npos);
    EXPECT_NE(read_file(html).find("\"similarity_stop\":{\"not_searched\":"), std::string::npos);

    out.clear();
    err.clear();
    ASSERT_EQ(RunVarbekDiff({"--format", "csv", a, b}, out, err, false), kExitOk) << err;
    // The whole of stderr is compared, so the CSV run may print this one line and nothing else,
    // and it still exits with kExitOk.
    EXPECT_EQ(err, "varbek-diff: " + stop->Find("message")->string + "\n");
}
#endif

}  // namespace

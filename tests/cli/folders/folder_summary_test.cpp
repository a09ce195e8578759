// The folder summary's four forms from entries made by hand, in every build (the folder mode itself
// runs child processes, which only the native builds test): one entry of each status, a pair
// without a similarity, two kinds at one path, and a path that needs escaping.
#include "folders/folder_summary.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "report/json.h"
#include "support/temp_files_environment.h"

namespace {

using Kind = varbek::pe::ImageKind;

class FolderSummary : public ::testing::Test {
protected:
    // A child's report as the folder run keeps it: a file, the document ending in a line end.
    static std::string ReportFile(const std::string& name, const std::string& document) {
        const std::string path = varbek::test::temp_dir() + "/" + name;
        std::ofstream(path, std::ios::binary) << document << "\n";
        return path;
    }

    void SetUp() override {
        compared_.timed = true;
        compared_.seconds = 1.5;
        compared_.has_similarity = true;
        compared_.similarity = 0.9459;
        const std::uint64_t counts[kSummaryCounts] = {37, 38, 29, 6, 2, 3};
        std::copy(std::begin(counts), std::end(counts), compared_.counts);
        compared_.report_file = ReportFile("compared.json", R"({"tool":"varbek-diff","similarity":0.9459})");
        unscored_.timed = true;
        unscored_.seconds = 12.25;
        unscored_.report_file = ReportFile("unscored.json", R"({"tool":"varbek-diff","similarity":null})");
        failed_.failed = true;
        failed_.timed = true;
        failed_.seconds = 0.25;
        failed_.reason = "cut.dll changed while reading";
        entries_ = {
            {"a.dll", PairStatus::kCompared, {"1/a.dll", "2/A.DLL"}, {Kind::kPe32, Kind::kPe32}, &compared_, ""},
            {"cut.dll", PairStatus::kFailed, {"1/cut.dll", "2/cut.dll"}, {Kind::kPe32, Kind::kPe32}, &failed_,
             failed_.reason},
            {"deep/spa ce&<x>.dll", PairStatus::kCompared, {"1/deep/spa ce&<x>.dll", "2/deep/spa ce&<x>.dll"},
             {Kind::kPe32Plus, Kind::kPe32Plus}, &unscored_, ""},
            {"gone.dll", PairStatus::kRemoved, {"1/gone.dll", ""}, {Kind::kPe32, Kind::kNone}, &idle_, ""},
            {"Lib/wide.dll", PairStatus::kKindsDiffer, {"1/Lib/wide.dll", "2/lib/wide.dll"}, {Kind::kPe32, Kind::kPe32Plus},
             &idle_, ""},
            {"readme.txt", PairStatus::kSkipped, {"1/readme.txt", "2/readme.txt"}, {Kind::kNone, Kind::kNone}, &idle_,
             "not a PE image"},
            {"up", PairStatus::kSkipped, {"1/up", ""}, {Kind::kNone, Kind::kNone}, nullptr,
             "in folder 1: a link out of the folder, not followed"},
        };
    }

    PairOutcome compared_;
    PairOutcome unscored_;
    PairOutcome failed_;
    PairOutcome idle_;
    std::vector<SummaryEntry> entries_;
};

// The path and kind columns as wide as their longest cell, the counts right-aligned, rows without
// counts ending after their kind, and the totals by status in the order of the statuses.
TEST_F(FolderSummary, TextAlignsItsColumnsAndTotalsEveryStatus) {
    std::string text;
    AppendSummaryText(entries_, "one", "two", text);
    EXPECT_EQ(text,
              "folder 1: one\n"
              "folder 2: two\n"
              "\n"
              "path                 status        kind        functions 1  functions 2   matched  levenshtein"
              "  unmatched 1  unmatched 2  similarity  time\n"
              "a.dll                compared      PE32                 37           38        29            6"
              "            2            3     94.59 %  1.50 s\n"
              "cut.dll              failed        PE32\n"
              "deep/spa ce&<x>.dll  compared      PE32+                 0            0         0            0"
              "            0            0           -  12.25 s\n"
              "gone.dll             removed       PE32\n"
              "Lib/wide.dll         kinds differ  PE32/PE32+\n"
              "\n"
              "failed:\n"
              "cut.dll: cut.dll changed while reading\n"
              "\n"
              "skipped:\n"
              "readme.txt: not a PE image\n"
              "up: in folder 1: a link out of the folder, not followed\n"
              "\n"
              "7 paths: 2 compared, 1 failed, 0 added, 1 removed, 1 kinds differ, 2 skipped, 0 unreadable\n");
}

TEST_F(FolderSummary, CsvHasOneFieldPerColumnAndSideAndTheReasonLast) {
    std::string csv;
    AppendSummaryCsv(entries_, csv);
    EXPECT_EQ(csv,
              "path,status,kind1,kind2,function_count1,function_count2,matched,levenshtein,unmatched1,unmatched2,"
              "similarity,seconds,reason\r\n"
              "a.dll,compared,PE32,PE32,37,38,29,6,2,3,0.9459,1.50,\r\n"
              "cut.dll,failed,PE32,PE32,,,,,,,,0.25,cut.dll changed while reading\r\n"
              "deep/spa ce&<x>.dll,compared,PE32+,PE32+,0,0,0,0,0,0,,12.25,\r\n"
              "gone.dll,removed,PE32,,,,,,,,,,\r\n"
              "Lib/wide.dll,kinds differ,PE32,PE32+,,,,,,,,,\r\n"
              "readme.txt,skipped,,,,,,,,,,,not a PE image\r\n"
              "up,skipped,,,,,,,,,,,\"in folder 1: a link out of the folder, not followed\"\r\n");
}

// A compared pair's line is its own report with the pair's place added as the last member; every
// other entry is a document of its own. Each line is JSON.
TEST_F(FolderSummary, JsonLinesExtendEachComparedPairsReport) {
    std::string lines;
    ASSERT_TRUE(WriteSummaryJsonLines(entries_, "extended", [&](std::string_view piece) {
        lines += piece;
        return true;
    }));
    std::istringstream in(lines);
    std::vector<JsonValue> documents;
    for (std::string line; std::getline(in, line);) {
        JsonValue document;
        std::string error;
        ASSERT_TRUE(ParseJson(line, document, error)) << error << "\n" << line;
        documents.push_back(document);
    }
    ASSERT_EQ(documents.size(), entries_.size());
    EXPECT_EQ(documents[0].Find("similarity")->number, 0.9459) << "the child's own report";
    EXPECT_EQ(documents[0].Find("pair")->Find("seconds")->number, 1.5);
    EXPECT_EQ(documents[1].Find("version")->string, "1.0");
    EXPECT_EQ(documents[1].Find("pairing")->string, "extended") << "a line without a report names the run's pairing";
    EXPECT_EQ(documents[1].Find("pair")->Find("status")->string, "failed");
    EXPECT_EQ(documents[1].Find("pair")->Find("reason")->string, failed_.reason);
    const JsonValue* kinds = documents[4].Find("pair")->Find("kinds");
    ASSERT_EQ(kinds->array.size(), 2u);
    EXPECT_EQ(kinds->array[0].string, "PE32");
    EXPECT_EQ(kinds->array[1].string, "PE32+");
    EXPECT_EQ(documents[3].Find("pair")->Find("files")->array[1].type, JsonValue::Type::kNull);
    EXPECT_EQ(documents[6].Find("pair")->Find("seconds")->type, JsonValue::Type::kNull);
}

// Compared pairs link their report under pairs/, the path percent-encoded in the link and escaped
// in the text; a row without counts gives its reason across the number columns.
TEST_F(FolderSummary, IndexPageLinksComparedPairsAndSpansTheOthers) {
    const std::string page = SummaryIndexPage(entries_, "one", "two");
    EXPECT_NE(page.find("<tr><th>path</th><th>status</th><th>kind</th><th>functions 1</th><th>functions 2</th>"
                        "<th>matched</th><th>levenshtein</th><th>unmatched 1</th><th>unmatched 2</th>"
                        "<th>similarity</th><th>time</th></tr>\n"),
              std::string::npos);
    EXPECT_NE(page.find("<tr><td><a href=\"pairs/a.dll.html\">a.dll</a></td><td>compared</td><td>PE32</td>"
                        "<td class=\"number\">37</td>"),
              std::string::npos);
    EXPECT_NE(page.find("<td class=\"number\">94.59 %</td><td class=\"number\">1.50 s</td></tr>\n"),
              std::string::npos);
    EXPECT_NE(page.find("<a href=\"pairs/deep/spa%20ce%26%3Cx%3E.dll.html\">deep/spa ce&amp;&lt;x&gt;.dll</a>"),
              std::string::npos);
    EXPECT_NE(page.find("<tr class=\"failed\"><td>cut.dll</td><td>failed</td><td>PE32</td>"
                        "<td colspan=\"8\">cut.dll changed while reading</td></tr>\n"),
              std::string::npos);
    EXPECT_NE(page.find("<li>up: in folder 1: a link out of the folder, not followed</li>"), std::string::npos);
    EXPECT_EQ(page.find("readme.txt</td>"), std::string::npos) << "skipped entries are listed apart";
}

// The counts come from the report under the names its writers give the lists and the counters.
TEST(ReadPairCounts, TakesTheListSizesAndFunctionCountsOfAReport) {
    const std::string report =
        R"({"modules":[{"counters":{"function_count":5}},{"counters":{"function_count":6}}],"similarity":0.5,)"
        R"("lists":{"matched":[{},{}],"levenshtein":[{}],"unmatched 1":[],"unmatched 2":[{},{},{}]}})";
    PairOutcome outcome;
    ASSERT_TRUE(ReadPairCounts(report, outcome));
    const std::uint64_t expected[kSummaryCounts] = {5, 6, 2, 1, 0, 3};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), outcome.counts));
    EXPECT_TRUE(outcome.has_similarity);
    EXPECT_EQ(outcome.similarity, 0.5);

    // Read in pieces of any size, however the text inside strings looks: a comment with braces,
    // brackets, quotes and the word "lists" counts as nothing; what follows the lists (the folder
    // mode's "pair") is kept for the document.
    const std::string tricky =
        R"({"tool":"varbek-diff","note":"{\"lists\":[{}]}","modules":[{"counters":{"function_count":3}},)"
        R"({"counters":{"function_count":4}}],"similarity":null,"lists":{"matched":[{"comment":"}]{[\""},{}],)"
        R"("levenshtein":[],"unmatched 1":[{"comment":"\\"}],"unmatched 2":[]},"pair":{"path":"a.dll"}})"
        "\n";
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, tricky.size()}) {
        SCOPED_TRACE(piece);
        PairCountScanner scanner;
        for (std::size_t at = 0; at < tricky.size(); at += piece) {
            scanner.Feed(std::string_view(tricky).substr(at, piece));
        }
        PairOutcome read;
        ASSERT_TRUE(scanner.Finish(read));
        const std::uint64_t counts[kSummaryCounts] = {3, 4, 2, 0, 1, 0};
        EXPECT_TRUE(std::equal(std::begin(counts), std::end(counts), read.counts));
        EXPECT_FALSE(read.has_similarity);
        JsonValue document;
        ASSERT_TRUE(scanner.Document(document));
        EXPECT_EQ(document.Find("pair")->Find("path")->string, "a.dll");
        EXPECT_EQ(document.Find("lists"), nullptr) << "the lists are counted, not kept";
    }

    PairOutcome refused;
    for (const char* broken : {R"({"modules":[],"lists":{}})", "not json",
                               R"({"modules":[{"counters":{"function_count":5}},{"counters":{"function_count":6}}],)"
                               R"("lists":{"matched":[],"levenshtein":[],"unmatched 1":[]}})"}) {
        EXPECT_FALSE(ReadPairCounts(broken, refused)) << broken;
    }
}

}  // namespace

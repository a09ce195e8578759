// The HTML report as a file: self-contained, its data the JSON report with the listings, and
// nothing from a comment or a path ever reaching the page as markup.
#include "report/html_report.h"

#include <gtest/gtest.h>

#include "hand_made_result.h"
#include "report/json.h"

namespace {

// Builds HTML reports from hand-made results and inspects them both as raw text and as data. Count
// and find search the page for markup, while PageData cuts out the JSON element and parses it, so
// that comments, paths and listings can be followed back to their rows. A row holds the number of
// a listing, the listing holds numbers of lines, and the line texts sit in one shared array. The
// budget test makes its own records because its row count depends on kHtmlListingBudget.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The page's data, read back from its JSON element.
JsonValue PageData(const std::string& page) {
    // This must match the page's opening tag character for character, or no data is found.
    const std::string open = "<script type=\"application/json\" id=\"report-data\">";
    const std::size_t start = page.find(open);
    EXPECT_NE(start, std::string::npos);
    // The data ends at the first closing tag, as it does for a browser. A comment that put a raw
    // closing tag into the data would cut the JSON short and make ParseJson fail.
    const std::size_t end = page.find("</script>", start);
    JsonValue data;
    std::string error;
    EXPECT_TRUE(ParseJson(page.substr(start + open.size(), end - start - open.size()), data, error)) << error;
    return data;
}

class HtmlReport : public ::testing::Test {
protected:
    // Each list gets one row, so the tests can read entry 0 of all four. A size of 8 covers the
    // five instructions of the hand-made code; a size of 7 stops before the final ret and leaves
    // four.
    void SetUp() override {
        made_.result.modules[0].path = "dir/<img src=x onerror=alert(1)>.dll";
        made_.Add(kListMatched, made_.Record(0x1000, 8, 5), made_.Record(0x1000, 8, 5), kHostile);
        made_.Add(kListLevenshtein, made_.Record(0x1100, 8, 5, 1), made_.Record(0x1200, 7, 4), "</script><!--");
        made_.Add(kListUnmatched1, made_.Record(0x1300, 8, 5), nullptr, "a & b");
        made_.Add(kListUnmatched2, nullptr, made_.Record(0x1400, 8, 5), "");
    }

    static constexpr const char* kHostile = "<script>document.title='owned'</script>";
    varbek::test::HandMadeResult made_;
};

TEST_F(HtmlReport, CommentsAndPathsStayTextAndComeBackExactly) {
    const std::string page = BuildHtmlReport(made_.result, false);
    // The page's own two script elements and nothing else: no comment opens or closes one.
    EXPECT_EQ(Count(page, "<script"), 2u);
    EXPECT_EQ(Count(page, "</script>"), 2u);
    // The path brings an <img and the levenshtein comment a <!--. The page's own markup must hold
    // neither, or these two checks could not tell the difference.
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("<!--"), std::string::npos);
    const JsonValue data = PageData(page);
    const JsonValue* lists = data.Find("lists");
    ASSERT_NE(lists, nullptr);
    EXPECT_EQ(lists->Find("matched")->array.at(0).Find("comment")->string, kHostile);
    EXPECT_EQ(lists->Find("levenshtein")->array.at(0).Find("comment")->string, "</script><!--");
    EXPECT_EQ(lists->Find("unmatched 1")->array.at(0).Find("comment")->string, "a & b");
    // The data keeps the path with its folder, while the title below shows the file name without
    // "dir/".
    EXPECT_EQ(data.Find("modules")->array.at(0).Find("path")->string, made_.result.modules[0].path);
    // The title names the file, escaped.
    EXPECT_NE(page.find("<title>varbek-diff: &lt;img src=x onerror=alert(1)&gt;.dll / two.dll</title>"),
              std::string::npos);
}

TEST_F(HtmlReport, SelfContainedWithNothingToFetch) {
    const std::string page = BuildHtmlReport(made_.result, false);
    // The attribute patterns include the opening quote, so the src=x in the hostile path does not
    // match them.
    for (const char* fetch : {"src=\"", "href=\"", "@import", "url(http", "//fonts", "http://", "https://"}) {
        EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
    }
}

TEST_F(HtmlReport, ListingsOfLevenshteinAndUnmatchedAndOfMatchedOnlyWhenAsked) {
    for (const bool matched_listings : {false, true}) {
        SCOPED_TRACE(matched_listings ? "with matched listings" : "without");
        const JsonValue data = PageData(BuildHtmlReport(made_.result, matched_listings));
        const JsonValue* lists = data.Find("lists");
        const JsonValue& matched = lists->Find("matched")->array.at(0);
        // A row without a listing lacks the key altogether, which Find reports as null.
        EXPECT_EQ(matched.Find("listing1") != nullptr, matched_listings);
        EXPECT_EQ(matched.Find("listing2") != nullptr, matched_listings);
        const JsonValue& levenshtein = lists->Find("levenshtein")->array.at(0);
        ASSERT_NE(levenshtein.Find("listing1"), nullptr);
        ASSERT_NE(levenshtein.Find("listing2"), nullptr);
        // An unmatched row has a listing only on the side where its function exists.
        EXPECT_NE(lists->Find("unmatched 1")->array.at(0).Find("listing1"), nullptr);
        EXPECT_EQ(lists->Find("unmatched 1")->array.at(0).Find("listing2"), nullptr);
        EXPECT_NE(lists->Find("unmatched 2")->array.at(0).Find("listing2"), nullptr);

        // Listings are masked lines, each line text stored once.
        const JsonValue* lines = data.Find("lines");
        const JsonValue* listings = data.Find("listings");
        ASSERT_NE(lines, nullptr);
        ASSERT_NE(listings, nullptr);
        // Two listings for the levenshtein row and one for each unmatched row make 4, and the
        // matched pair adds 2. Functions with the same code still get a listing each; only the
        // lines are shared.
        EXPECT_EQ(listings->array.size(), matched_listings ? 6u : 4u);
        std::vector<std::string> left;
        // Two lookups: listing1 is an index into listings, and each number found there is an index
        // into lines.
        for (const JsonValue& line : listings->array.at(static_cast<std::size_t>(levenshtein.Find("listing1")->number)).array) {
            left.push_back(lines->array.at(static_cast<std::size_t>(line.number)).string);
        }
        // Stops the test before left[2] is read from a listing that is too short.
        ASSERT_EQ(left.size(), 5u);
        EXPECT_EQ(left.front().rfind("push", 0), 0u) << left.front();
        EXPECT_NE(left[2].find("$$$"), std::string::npos) << "registers masked: " << left[2];
        EXPECT_EQ(left[2].find("1000"), std::string::npos) << "no addresses: " << left[2];
        // Compares each pair of lines once, so a text stored twice fails whatever listing it came
        // from.
        for (std::size_t i = 0; i < lines->array.size(); ++i) {
            for (std::size_t j = i + 1; j < lines->array.size(); ++j) {
                EXPECT_NE(lines->array[i].string, lines->array[j].string);
            }
        }
    }
}

TEST(HtmlEscape, EscapesMarkupAndKeepsTheRestAsUtf8) {
    // The apostrophe is left as it is, so escaped text may stand between tags or in double-quoted
    // attributes, but not in single-quoted ones.
    EXPECT_EQ(EscapeHtml("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c'");
    // A lone E9 is not valid UTF-8 and is read as the Windows-1252 letter, which UTF-8 writes as
    // C3 A9.
    EXPECT_EQ(EscapeHtml("caf\xE9"), "caf\xC3\xA9");
}

}  // namespace

namespace {

// Past the listing budget only the most changed rows carry listings: every levenshtein pair (the
// most different first), then the larger unmatched functions; the page says how many were left out.
TEST(HtmlListingBudget, OnlyTheMostChangedRowsCarryListings) {
    std::vector<std::uint8_t> code(64, 0xCC);
    const std::uint8_t body[] = {0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x5D, 0xC3};
    std::copy(std::begin(body), std::end(body), code.begin());
    constexpr std::size_t kLevenshtein = 3;
    constexpr std::size_t kSmall = 6;
    // Together with the levenshtein pairs these fill the budget exactly, so the small functions
    // are what is left over.
    const std::size_t large = kHtmlListingBudget - kLevenshtein;
    // The rows keep pointers into this vector, so it gets its full size at once and must not grow
    // later. A levenshtein row takes two records, an unmatched row one.
    std::vector<FunctionRecord> records(2 * kLevenshtein + large + kSmall);
    std::size_t next = 0;
    const auto record = [&](std::uint32_t size, std::uint32_t distance) {
        FunctionRecord& made = records.at(next++);
        made.code_ptr = code.data();
        made.rva = 0x1000 + static_cast<std::uint32_t>(next) * 0x10;
        made.size = size;
        made.opcode_count = 5;
        made.distance = distance;
        return &made;
    };
    ComparisonResult result;
    result.modules[0].kind = result.modules[1].kind = varbek::pe::ImageKind::kPe32;
    // The small functions go into the earlier of the two unmatched lists, so a choice by list
    // order instead of size would show.
    for (std::size_t i = 0; i < kSmall; ++i) {
        result.lists[kListUnmatched1].push_back({record(8, 0), nullptr, ""});
    }
    for (std::size_t i = 0; i < large; ++i) {
        result.lists[kListUnmatched2].push_back({nullptr, record(16, 0), ""});
    }
    for (std::uint32_t distance = 1; distance <= kLevenshtein; ++distance) {
        result.lists[kListLevenshtein].push_back({record(8, distance), record(8, 0), ""});
    }
    const JsonValue data = PageData(BuildHtmlReport(result, false));
    const JsonValue* budget = data.Find("listing_budget");
    ASSERT_NE(budget, nullptr);
    // A levenshtein pair counts as one row although it carries two listings: 3 pairs, the large
    // functions and 6 small ones make the budget plus 6.
    EXPECT_EQ(budget->Find("rows")->number, static_cast<double>(kHtmlListingBudget + kSmall));
    EXPECT_EQ(budget->Find("listed")->number, static_cast<double>(kHtmlListingBudget));
    const JsonValue* lists = data.Find("lists");
    for (const JsonValue& row : lists->Find("levenshtein")->array) {
        EXPECT_NE(row.Find("listing1"), nullptr);
        EXPECT_NE(row.Find("listing2"), nullptr);
    }
    for (const JsonValue& row : lists->Find("unmatched 1")->array) {
        EXPECT_EQ(row.Find("listing1"), nullptr) << "a small unmatched function is past the budget";
    }
    std::size_t listed = 0;
    for (const JsonValue& row : lists->Find("unmatched 2")->array) {
        listed += row.Find("listing2") != nullptr ? 1 : 0;
    }
    EXPECT_EQ(listed, large);

    // Within the budget the page says nothing of it.
    result.lists[kListUnmatched2].pop_back();
    // What remains is one row fewer than the budget.
    result.lists[kListUnmatched1].clear();
    EXPECT_EQ(PageData(BuildHtmlReport(result, false)).Find("listing_budget"), nullptr);
}

}  // namespace

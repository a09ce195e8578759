// CSV as RFC 4180 has it: quoting of commas, quotes and line breaks, CR LF records, and one row per
// function of the four lists with exactly the cells each list has.
#include "report/csv_report.h"

#include <gtest/gtest.h>

#include "hand_made_result.h"

namespace {

// A strict RFC 4180 reader: records end with CR LF, quoted fields may hold anything.
std::vector<std::vector<std::string>> ReadCsv(const std::string& text) {
    // Finished records collect here, while record and field hold the parts still being read.
    // Between characters the reader's state is the quoted flag and whether the field is still
    // empty.
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    std::size_t i = 0;
    bool quoted = false;
    while (i < text.size()) {
        const char c = text[i];
        if (quoted) {
            // The doubled quote has to be tested before the closing one, or its first half would
            // end the field. In "say ""hi""" the last three quotes give one quote character and
            // then the end of the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                i += 2;
            } else if (c == '"') {
                quoted = false;
                ++i;
            } else {
                // Inside quotes a comma, CR or LF is plain data and ends nothing.
                field += c;
                ++i;
            }
        } else if (c == '"' && field.empty()) {
            quoted = true;
            ++i;
        } else if (c == ',') {
            // A comma closes the field even when it is empty, so the absent cells of an unmatched
            // row still count.
            record.push_back(field);
            field.clear();
            ++i;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            record.push_back(field);
            records.push_back(record);
            record.clear();
            field.clear();
            i += 2;
        } else {
            // A quote in the middle of an unquoted field, or a CR or LF that is not part of a
            // pair, ends up here. The failure is recorded and reading goes on, so i still advances
            // and the loop ends.
            EXPECT_TRUE(c != '"' && c != '\r' && c != '\n') << "unquoted special character at " << i;
            field += c;
            ++i;
        }
    }
    // Only the CR LF branch empties both, so text after the last line end leaves something behind.
    EXPECT_TRUE(record.empty() && field.empty()) << "the last record does not end with CR LF";
    return records;
}

TEST(CsvField, QuotesOnlyWhatMustBeQuoted) {
    // A lone CR or LF needs quotes just as the pair does, while blanks at either end are kept
    // without them.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"lf\nonly", "\"lf\nonly\""},
        {"cr\ronly", "\"cr\ronly\""},
        {" blanks kept ", " blanks kept "},
    };
    for (const auto& [field, csv] : cases) {
        std::string out;
        AppendCsvField(out, field);
        EXPECT_EQ(out, csv);
    }
}

TEST(CsvReport, OneRowPerFunctionWithHostileCommentsIntact) {
    varbek::test::HandMadeResult made;
    // The fifth comment imitates CSV itself, with quotes, commas and a line break that would split
    // the record if written as they stand.
    const std::string comments[] = {
        "plain_name", "name, with commas", "say \"cheese\"", "first line\r\nsecond line", "\"\",\r\n,\"", "",
    };
    made.Add(kListMatched, made.Record(0x1000, 0x37, 18), made.Record(0x1010, 0x37, 18), comments[0]);
    made.Add(kListMatched, made.Record(0x1040, 0xA0, 47), made.Record(0x10D0, 0xA0, 47), comments[1]);
    // The longer count is 60, so the similarity is 1 - 9/60 = 0.85.
    made.Add(kListLevenshtein, made.Record(0x1510, 0xB0, 51, 9), made.Record(0x1600, 0xD2, 60), comments[2]);
    made.Add(kListUnmatched1, made.Record(0x2000, 0x10, 4), nullptr, comments[3]);
    // The opcode count is written in full, although similarity looks at 255 at most.
    made.Add(kListUnmatched2, nullptr, made.Record(0x3000, 0x10000, 70000), comments[4]);
    // A size and count of 0 must appear as 0x0 and 0, which sets them apart from the empty cells
    // of a missing side.
    made.Add(kListUnmatched2, nullptr, made.Record(0x3100, 0, 0), comments[5]);
    std::string out;
    AppendCsvReport(made.result, out);
    const auto records = ReadCsv(out);
    const std::vector<std::vector<std::string>> expected = {
        {"list", "rva1", "size1", "rva2", "size2", "distance", "similarity", "opcode_count1", "opcode_count2",
         "comment"},
        {"matched", "0x00001000", "0x37", "0x00001010", "0x37", "0", "1", "18", "18", comments[0]},
        {"matched", "0x00001040", "0xA0", "0x000010D0", "0xA0", "0", "1", "47", "47", comments[1]},
        {"levenshtein", "0x00001510", "0xB0", "0x00001600", "0xD2", "9", "0.85", "51", "60", comments[2]},
        {"unmatched 1", "0x00002000", "0x10", "", "", "", "", "4", "", comments[3]},
        {"unmatched 2", "", "", "0x00003000", "0x10000", "", "", "", "70000", comments[4]},
        {"unmatched 2", "", "", "0x00003100", "0x0", "", "", "", "0", comments[5]},
    };
    EXPECT_EQ(records, expected);
}

}  // namespace

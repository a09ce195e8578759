// JSON strings as the reports write them, and the reader the folder mode uses on its children's
// documents.
#include "report/json.h"

#include <gtest/gtest.h>

namespace {

// Checks the JSON writer and reader against fixed texts and against each other. AppendJsonString
// writes a string that is compared byte for byte, then ParseJson reads it back and ValidUtf8 gives
// the text that must come out. Bytes that do not form valid UTF-8 are taken one by one as
// Windows-1252 characters. The remaining tests give the reader whole documents, broken ones and
// nesting at and far beyond its limit.
struct StringCase {
    const char* name;
    std::string text;
    bool html_safe;
    std::string json;
};

TEST(JsonString, EscapesWhatJsonAndHtmlNeed) {
    // In the cut sequence E2 becomes U+00E2, written C3 A2, and 82 becomes U+201A, written E2 80
    // 9A. The zero byte is added as a separate string because a literal would end at it.
    const StringCase cases[] = {
        {"plain", "abc", false, "\"abc\""},
        {"quote and backslash", "a\"b\\c", false, "\"a\\\"b\\\\c\""},
        {"line ends and tab", "a\r\nb\tc", false, "\"a\\r\\nb\\tc\""},
        {"other control characters", std::string("a\x01\x1f", 3) + std::string(1, '\0'), false,
         "\"a\\u0001\\u001f\\u0000\""},
        {"valid UTF-8 kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", false, "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"a Windows-1252 letter", "caf\xE9", false, "\"caf\xC3\xA9\""},
        {"a cut sequence", "\xE2\x82", false, "\"\xC3\xA2\xE2\x80\x9A\""},
        {"an overlong form", "\xC0\xAF", false, "\"\xC3\x80\xC2\xAF\""},
        {"a surrogate", "\xED\xA0\x80", false, "\"\xC3\xAD\xC2\xA0\xE2\x82\xAC\""},
        {"Windows-1252 at 80h to 9Fh", "\x80\x8A\x99\x9F", false, "\"\xE2\x82\xAC\xC5\xA0\xE2\x84\xA2\xC5\xB8\""},
        {"its five undefined bytes", "\x81\x8D\x8F\x90\x9D", false,
         "\"\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D\""},
        {"markup as is", "</script><b>&", false, "\"</script><b>&\""},
        {"markup for a page", "</script><b>&", true, "\"\\u003c/script\\u003e\\u003cb\\u003e\\u0026\""},
    };
    for (const StringCase& test : cases) {
        std::string out;
        AppendJsonString(out, test.text, test.html_safe);
        EXPECT_EQ(out, test.json) << test.name;
        // Whatever was written reads back as the valid UTF-8 form of the text.
        JsonValue value;
        std::string error;
        ASSERT_TRUE(ParseJson(out, value, error)) << test.name << ": " << error;
        EXPECT_EQ(value.string, ValidUtf8(test.text)) << test.name;
    }
}

TEST(JsonReader, ReadsDocumentsAndRefusesBrokenOnes) {
    JsonValue value;
    std::string error;
    ASSERT_TRUE(ParseJson(R"( {"a": [1, -2.5e1, true, false, null, "x\u00e9\ud83d\ude00"], "b": {}} )", value, error))
        << error;
    const JsonValue* a = value.Find("a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->array.size(), 6u);
    EXPECT_EQ(a->array[0].number, 1);
    EXPECT_EQ(a->array[1].number, -25);
    EXPECT_TRUE(a->array[2].boolean);
    EXPECT_EQ(a->array[4].type, JsonValue::Type::kNull);
    EXPECT_EQ(a->array[5].string, "x\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(value.Find("b")->type, JsonValue::Type::kObject);
    EXPECT_EQ(value.Find("c"), nullptr);
    EXPECT_EQ(a->Find("x"), nullptr) << "an array has no members";

    // Among these are commas before a closing bracket, a leading zero, numbers cut short, a raw
    // line break in a string, half a surrogate pair, and a second value after the first.
    const char* broken[] = {
        "", "{", "[1,]", "{\"a\" 1}", "{\"a\":1,}", "01", "1.", "-", "\"abc", "\"a\nb\"", "\"\\x\"", "\"\\u12\"",
        "\"\\ud800\"", "tru", "nul", "{} x", "[1] [2]",
    };
    for (const char* text : broken) {
        EXPECT_FALSE(ParseJson(text, value, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(JsonReader, RefusesNestingBeyondItsLimitWithoutExhaustingTheStack) {
    JsonValue value;
    std::string error;
    // 64 levels are still accepted.
    EXPECT_TRUE(ParseJson(std::string(64, '[') + std::string(64, ']'), value, error)) << error;
    EXPECT_FALSE(ParseJson(std::string(100000, '['), value, error));
    // The text also lacks its closing brackets, so only the message shows that depth was the
    // reason for the refusal.
    EXPECT_NE(error.find("too deep"), std::string::npos) << error;
}

}  // namespace

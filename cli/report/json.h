// JSON as varbek-diff writes and reads it: strings escaped for a JSON document (and, on request,
// for a JSON document inside an HTML page), and a small reader for the documents that the folder
// mode's child processes print.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Appends `text` as a JSON string, quotes included. Bytes that are not valid UTF-8 (an 8-bit ANSI
// comment from a map file, a path in a legacy code page) are decoded as Windows-1252 (AppendAsUtf8),
// so the document stays valid and nothing is dropped. With `html_safe`, '<', '>' and '&' are escaped too,
// so the document can sit in an HTML <script> element whatever the strings hold.
void AppendJsonString(std::string& out, std::string_view text, bool html_safe = false);

// `text` as valid UTF-8, under the same rule.
std::string ValidUtf8(std::string_view text);

struct JsonValue {
    enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
    Type type = Type::kNull;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<JsonValue> array;
    std::map<std::string, JsonValue> object;

    // The member `key` of an object; null for a missing member or a value that is no object.
    const JsonValue* Find(const std::string& key) const;
};

// Parses one JSON value, with nothing but white space after it. False, with a short reason in
// `error`, for anything else; nesting deeper than 64 levels is refused.
bool ParseJson(std::string_view text, JsonValue& value, std::string& error);

/*
 * Reads and writes JSON. ParseJson runs a recursive descent Parser over the text: ParseValue picks
 * the routine by the first character, objects and arrays call it again one level deeper, and the
 * first failure travels back as false with its reason in error_. The routines share the read
 * position pos_, which stays within the text. AppendJsonString works the other way, copying text
 * into a quoted string with the escapes and the UTF-8 conversion a document needs.
 */
#include "json.h"

#include <cstdlib>

#include "text_encoding.h"

namespace {

// Holds a view, not a copy, so the text must outlive the parse. One Parser serves one document, as
// pos_ is not reset.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    bool ParseDocument(JsonValue& value, std::string& error) {
        if (!ParseValue(value, 0)) {
            error = error_;
            return false;
        }
        // ParseValue stops right after the value, so trailing white space is skipped here before
        // anything left over is refused.
        SkipSpace();
        if (pos_ != text_.size()) {
            error = "text after the value at offset " + std::to_string(pos_);
            return false;
        }
        return true;
    }

private:
    // Bounds the recursion, and with it the stack that nested input can use. The outermost value
    // has depth 0, so a value at depth 64 is read and one at 65 refused.
    static constexpr int kMaxDepth = 64;

    // Returns false so that callers can write "return Fail(...)". The offset is wherever pos_
    // stands at that moment, which may be just past the offending character.
    bool Fail(const std::string& what) {
        error_ = what + " at offset " + std::to_string(pos_);
        return false;
    }

    void SkipSpace() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    bool Literal(std::string_view word) {
        // substr shortens the piece at the end of the text, so a cut-off "tru" compares unequal
        // instead of being read past its end.
        if (text_.substr(pos_, word.size()) != word) {
            return Fail("unexpected character");
        }
        pos_ += word.size();
        return true;
    }

    bool ParseValue(JsonValue& value, int depth) {
        if (depth > kMaxDepth) {
            return Fail("nesting too deep");
        }
        SkipSpace();
        if (pos_ == text_.size()) {
            return Fail("unexpected end");
        }
        const char c = text_[pos_];
        if (c == '{') {
            return ParseObject(value, depth);
        }
        if (c == '[') {
            return ParseArray(value, depth);
        }
        if (c == '"') {
            value.type = JsonValue::Type::kString;
            return ParseString(value.string);
        }
        if (c == 't' || c == 'f') {
            // Type and value are set from the first letter alone; Literal then checks the whole
            // word, and its failure discards the result.
            value.type = JsonValue::Type::kBool;
            value.boolean = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            value.type = JsonValue::Type::kNull;
            return Literal("null");
        }
        // Everything else goes to the number reader, which also reports characters that cannot
        // start a value.
        return ParseNumber(value);
    }

    bool ParseObject(JsonValue& value, int depth) {
        value.type = JsonValue::Type::kObject;
        ++pos_;
        SkipSpace();
        // An empty object is accepted here only. After a comma the loop insists on a name, so
        // {"a":1,} is refused.
        if (pos_ < text_.size() && text_[pos_] == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            SkipSpace();
            if (pos_ == text_.size() || text_[pos_] != '"') {
                return Fail("expected a member name");
            }
            std::string key;
            if (!ParseString(key)) {
                return false;
            }
            SkipSpace();
            if (pos_ == text_.size() || text_[pos_] != ':') {
                return Fail("expected ':'");
            }
            ++pos_;
            JsonValue member;
            if (!ParseValue(member, depth + 1)) {
                return false;
            }
            // A repeated name overwrites the earlier member, so the last one wins.
            value.object[key] = std::move(member);
            SkipSpace();
            if (pos_ < text_.size() && text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < text_.size() && text_[pos_] == '}') {
                ++pos_;
                return true;
            }
            return Fail("expected ',' or '}'");
        }
    }

    bool ParseArray(JsonValue& value, int depth) {
        value.type = JsonValue::Type::kArray;
        ++pos_;
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            value.array.emplace_back();
            // The element is parsed in place. Deeper calls grow only that element's own array, so
            // the reference from back() stays valid. A comma before ']' fails here, as ']' starts
            // no value.
            if (!ParseValue(value.array.back(), depth + 1)) {
                return false;
            }
            SkipSpace();
            if (pos_ < text_.size() && text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < text_.size() && text_[pos_] == ']') {
                ++pos_;
                return true;
            }
            return Fail("expected ',' or ']'");
        }
    }

    bool ParseHex4(unsigned& code) {
        // Written as a subtraction because pos_ never exceeds the size, so it cannot wrap around.
        if (text_.size() - pos_ < 4) {
            return Fail("short \\u escape");
        }
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            int digit = -1;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            }
            if (digit < 0) {
                return Fail("bad \\u escape");
            }
            // Each digit shifts the earlier ones up by four bits: 00e9 ends as 0xE9.
            code = code << 4 | static_cast<unsigned>(digit);
        }
        return true;
    }

    // Spreads the code point over one to four bytes. 0xE9 takes two: 0xC0 | 3 gives 0xC3, and 0x80
    // | 0x29 gives 0xA9. Surrogates must be combined or refused before this call, as ParseString
    // does.
    static void AppendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Expects pos_ on the opening quote and appends to out without clearing it; the callers pass a
    // string that is still empty.
    bool ParseString(std::string& out) {
        ++pos_;
        for (;;) {
            if (pos_ == text_.size()) {
                return Fail("unterminated string");
            }
            const char c = text_[pos_++];
            if (c == '"') {
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return Fail("control character in a string");
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ == text_.size()) {
                return Fail("unterminated string");
            }
            const char escape = text_[pos_++];
            switch (escape) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned code = 0;
                if (!ParseHex4(code)) {
                    return false;
                }
                if (code >= 0xD800 && code <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
                    pos_ += 2;
                    unsigned low = 0;
                    if (!ParseHex4(low)) {
                        return false;
                    }
                    if (low < 0xDC00 || low > 0xDFFF) {
                        return Fail("unpaired surrogate");
                    }
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xD800 && code <= 0xDFFF) {
                    return Fail("unpaired surrogate");
                }
                AppendUtf8(out, code);
                break;
            }
            default:
                return Fail("bad escape");
            }
        }
    }

    bool ParseNumber(JsonValue& value) {
        const std::size_t start = pos_;
        if (pos_ < text_.size() && text_[pos_] == '-') {
            ++pos_;
        }
        const auto digits = [&] {
            const std::size_t first = pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
                ++pos_;
            }
            return pos_ - first;
        };
        const std::size_t integer_start = pos_;
        const std::size_t integer_digits = digits();
        // JSON allows no leading zeros: 0 and 0.5 pass, 01 does not. The sign is already skipped,
        // so -01 is refused too.
        if (integer_digits == 0 || (integer_digits > 1 && text_[integer_start] == '0')) {
            // Steps back over a minus sign so that the error gives the offset where the value
            // began.
            pos_ = start;
            return Fail("unexpected character");
        }
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (digits() == 0) {
                return Fail("bad number");
            }
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
                ++pos_;
            }
            if (digits() == 0) {
                return Fail("bad number");
            }
        }
        value.type = JsonValue::Type::kNumber;
        // strtod needs a terminated string, which a view into the text is not, hence the copy. The
        // checks above have already limited it to JSON's number syntax.
        value.number = std::strtod(std::string(text_.substr(start, pos_ - start)).c_str(), nullptr);
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string error_;
};

}  // namespace

void AppendJsonString(std::string& out, std::string_view text, bool html_safe) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            // A length of 0 marks a byte that starts no valid sequence. That one byte is converted
            // alone and the scan resumes at the next, so a stray byte does not swallow its
            // neighbours.
            const std::size_t length = Utf8SequenceLength(text, i);
            AppendAsUtf8(out, text.substr(i, length == 0 ? 1 : length));
            i += length == 0 ? 1 : length;
            continue;
        }
        ++i;
        switch (byte) {
        // Inside the switch, continue moves on to the next character of the loop, past the general
        // case below.
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
        }
        if (byte < 0x20 || (html_safe && (byte == '<' || byte == '>' || byte == '&'))) {
            out += "\\u00";
            out += "0123456789abcdef"[byte >> 4];
            out += "0123456789abcdef"[byte & 0xF];
        } else {
            out += static_cast<char>(byte);
        }
    }
    out += '"';
}

std::string ValidUtf8(std::string_view text) {
    return AsUtf8(text);
}

const JsonValue* JsonValue::Find(const std::string& key) const {
    if (type != Type::kObject) {
        return nullptr;
    }
    const auto found = object.find(key);
    // Points into the object's own map, so it is valid only while that member and its JsonValue
    // exist.
    return found == object.end() ? nullptr : &found->second;
}

bool ParseJson(std::string_view text, JsonValue& value, std::string& error) {
    // Clears what an earlier parse left. After a failure value may hold the part read so far, so
    // callers should go by the return value.
    value = JsonValue{};
    error.clear();
    return Parser(text).ParseDocument(value, error);
}

/*
 * Checks md5_words against known MD5 digests: hex_digest turns its four output words into the
 * usual 32-digit text, and both tests compare that text, first for the RFC strings and then for
 * lengths where the padding changes shape.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "md5.h"

namespace varbek {
namespace {

std::string hex_digest(const std::string& text) {
    std::uint32_t words[4];
    md5_words(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), words);
    // The words are the digest bytes in order, each little-endian.
    std::string hex;
    for (std::uint32_t word : words) {
        for (int i = 0; i < 4; ++i) {
            // Two hex digits and the terminating NUL.
            char byte[3];
            // The lowest byte comes first, so a first word of 0x98500190 prints as 90015098, the
            // start of the digest of "abc".
            std::snprintf(byte, sizeof byte, "%02x", (word >> (8 * i)) & 0xFF);
            hex += byte;
        }
    }
    return hex;
}

TEST(Md5, GivesTheTestVectorsOfRfc1321) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : vectors) {
        // A mismatch doesn't end the loop, so the quoted input tells which vector failed.
        EXPECT_EQ(hex_digest(text), digest) << '"' << text << '"';
    }
}

TEST(Md5, HandlesTailsAroundTheBlockBoundary) {
    // 55 and 56 bytes put the length in the first or in a second final block; 64 fills a block exactly.
    EXPECT_EQ(hex_digest(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
    // MD5 appends a 0x80 byte and an 8-byte length: 55 + 1 + 8 = 64 just fits one block, while 56
    // makes 65 and needs another.
    EXPECT_EQ(hex_digest(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
    EXPECT_EQ(hex_digest(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

}  // namespace
}  // namespace varbek

// SHA-256 against the test vectors of FIPS 180-2, fed whole and in awkward pieces.
#include "report/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

struct Vector {
    const char* name;
    std::string message;
    const char* digest;
};

std::string HexOf(Sha256& hash) {
    std::uint8_t digest[32];
    hash.Finish(digest);
    std::string hex;
    for (std::uint8_t byte : digest) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 0xF];
    }
    return hex;
}

TEST(Sha256, FipsVectorsWholeAndInPieces) {
    const Vector vectors[] = {
        {"one block", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits after the padding's first byte, so it takes a block.
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const Vector& vector : vectors) {
        SCOPED_TRACE(vector.name);
        EXPECT_EQ(Sha256Hex(vector.message.data(), vector.message.size()), vector.digest);
        for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 1000u}) {
            Sha256 hash;
            for (std::size_t at = 0; at < vector.message.size(); at += piece) {
                hash.Update(vector.message.data() + at, std::min(piece, vector.message.size() - at));
            }
            EXPECT_EQ(HexOf(hash), vector.digest) << "pieces of " << piece;
        }
    }
}

// Around the padding's edge the digest of a message must not depend on how it is fed.
TEST(Sha256, PaddingEdgesAgreeWhateverThePieces) {
    for (std::size_t size : {55u, 56u, 57u, 63u, 64u, 119u, 120u}) {
        const std::string message(size, 'q');
        const std::string whole = Sha256Hex(message.data(), message.size());
        Sha256 bytewise;
        for (char c : message) {
            bytewise.Update(&c, 1);
        }
        EXPECT_EQ(HexOf(bytewise), whole) << size;
        EXPECT_NE(whole, Sha256Hex(message.data(), size - 1)) << size;
    }
}

}  // namespace

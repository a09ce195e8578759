/*
 * Pads a byte string to whole 64-byte blocks and folds them, in order, into four 32-bit words that
 * become the MD5 result. md5_words owns the running state and passes it to absorb_block for each
 * full block, then for one or two padded tail blocks. absorb_block decodes a block into sixteen
 * words and runs four rounds through sixteen_steps, which differ in mixing function and word
 * order. The state carries over from block to block, so blocks cannot be reordered or skipped.
 */
#include "md5.h"

#include <cstring>

namespace varbek {

namespace {

constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr int kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,  14, 20,
    5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

inline std::uint32_t rotate_left(std::uint32_t value, int count) {
    // `count` must stay within 1 to 31, since a shift by 32 is undefined; kShift holds 4 to 23.
    return (value << count) | (value >> (32 - count));
}

// Sixteen steps of one round, four at a time so that the four words keep their places:
// step i computes a = b + ((a + f(b, c, d) + K[i] + X[g(i)]) <<< s[i]) with the words rotated.
template <typename F>
inline void sixteen_steps(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                          const std::uint32_t x[16], int first, int g_factor, int g_offset, F f) {
#pragma GCC unroll 4
    for (int i = first; i < first + 16; i += 4) {
        // Each line uses the word the previous line has just written, so the four cannot be
        // reordered. The index picks the message word: in the second round (factor 5, offset 1),
        // step 17 reads x[86 % 16], which is x[6].
        a = b + rotate_left(a + f(b, c, d) + kSine[i] + x[(g_factor * i + g_offset) % 16], kShift[i]);
        d = a + rotate_left(d + f(a, b, c) + kSine[i + 1] + x[(g_factor * (i + 1) + g_offset) % 16], kShift[i + 1]);
        c = d + rotate_left(c + f(d, a, b) + kSine[i + 2] + x[(g_factor * (i + 2) + g_offset) % 16], kShift[i + 2]);
        b = c + rotate_left(b + f(c, d, a) + kSine[i + 3] + x[(g_factor * (i + 3) + g_offset) % 16], kShift[i + 3]);
    }
}

void absorb_block(std::uint32_t state[4], const std::uint8_t* block) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        // Bytes are widened before shifting, as a promoted int could not hold a high byte shifted
        // by 24.
        x[i] = static_cast<std::uint32_t>(block[4 * i]) | (static_cast<std::uint32_t>(block[4 * i + 1]) << 8) |
               (static_cast<std::uint32_t>(block[4 * i + 2]) << 16) |
               (static_cast<std::uint32_t>(block[4 * i + 3]) << 24);
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    sixteen_steps(a, b, c, d, x, 0, 1, 0, [](std::uint32_t u, std::uint32_t v, std::uint32_t w) { return (u & v) | (~u & w); });
    sixteen_steps(a, b, c, d, x, 16, 5, 1, [](std::uint32_t u, std::uint32_t v, std::uint32_t w) { return (w & u) | (~w & v); });
    sixteen_steps(a, b, c, d, x, 32, 3, 5, [](std::uint32_t u, std::uint32_t v, std::uint32_t w) { return u ^ v ^ w; });
    sixteen_steps(a, b, c, d, x, 48, 7, 0, [](std::uint32_t u, std::uint32_t v, std::uint32_t w) { return v ^ (u | ~w); });
    // The rounds worked on copies, so the state from before this block is still here to be added,
    // modulo 2^32.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void md5_words(const std::uint8_t* data, std::size_t length, void* words) {
    std::uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::size_t done = 0;
    // `done` never exceeds `length`, so the subtraction cannot wrap; 0 to 63 bytes are left over.
    for (; length - done >= 64; done += 64) {
        absorb_block(state, data + done);
    }
    // The tail, the 0x80 marker and the bit length fill one or two final blocks.
    std::uint8_t tail[128] = {};
    const std::size_t rest = length - done;
    // With nothing left over, memcpy is skipped, so `data` may be null when `length` is 0.
    if (rest != 0) {
        std::memcpy(tail, data + done, rest);
    }
    tail[rest] = 0x80;
    // The marker and the 8 length bytes need 9 bytes: 55 left over just fit in 64, while 56 need a
    // second block.
    const std::size_t tail_size = rest < 56 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
    for (int i = 0; i < 8; ++i) {
        tail[tail_size - 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    absorb_block(state, tail);
    if (tail_size == 128) {
        absorb_block(state, tail + 64);
    }
    // Words are copied in the host's byte order.
    std::memcpy(words, state, sizeof state);
}

}  // namespace varbek

// The edit (Levenshtein) distance of opcode sequences, over their first kCompareOpcodes opcodes,
// and the work it costs in the units of the similarity pass's budget (matching.h).
#pragma once

#include <cstdint>
#include <cstring>

namespace varbek {

// Opcode sequences are compared over at most this many opcodes.
inline constexpr std::uint32_t kCompareOpcodes = 255;

// How many of `count` opcodes are compared.
inline std::uint32_t compared_length(std::uint32_t count) { return count < kCompareOpcodes ? count : kCompareOpcodes; }

// Work units of a distance (see kSimilarityBudget): one 64-bit word of one column of the distance of
// a pattern longer than 64 opcodes, whose words overlap; a column of a shorter pattern, one
// dependent chain, costs twice that.
inline constexpr std::uint64_t kColumnWordWork = 1;
inline constexpr std::uint64_t kShortColumnWork = 2;

// The bit-parallel edit distance (Myers, in Hyyro's block form) of one pattern of up to
// kCompareOpcodes opcodes against many texts. Eq masks are built once per pattern; about 8 KiB, so
// callers keep one and load each pattern into it.
struct OpcodePattern {
    static constexpr int kWords = 4;  // kCompareOpcodes opcodes fit in four 64-bit words
    static_assert(kCompareOpcodes <= 64 * kWords);

    std::uint64_t eq[256][kWords] = {};
    std::uint32_t length = 0;
    int words = 0;
    std::uint64_t last_bit = 0;
    std::uint32_t last_shift = 0;  // last_bit's position

    void load(const std::uint8_t* s, std::uint32_t p) {
        length = p;
        words = static_cast<int>((p + 63) / 64);
        last_shift = (p - 1) % 64;
        last_bit = std::uint64_t{1} << last_shift;
        for (std::uint32_t i = 0; i < p; ++i) {
            eq[s[i]][i / 64] |= std::uint64_t{1} << (i % 64);
        }
    }
    void unload(const std::uint8_t* s) {
        for (std::uint32_t i = 0; i < length; ++i) {
            std::memset(eq[s[i]], 0, sizeof eq[s[i]]);
        }
    }

    // Distance to t[0..q), or `bound` as soon as the distance cannot end below it. Adds the work of
    // the columns computed to `work`.
    std::uint32_t distance(const std::uint8_t* t, std::uint32_t q, std::uint32_t bound, std::uint64_t& work) const {
        return words == 1 ? distance_in_one_word(t, q, bound, work) : distance_in_blocks(t, q, bound, work);
    }

    // Two texts of one length against a one-word pattern, each with its own bound; the results and
    // the work are those of two distance() calls. Each column waits for the one before, so one text
    // at a time leaves the processor idle; two independent chains side by side take about 0.6 of
    // the time.
    void two_distances_in_one_word(const std::uint8_t* const (&t)[2], std::uint32_t q,
                                   const std::uint32_t (&bound)[2], std::uint32_t (&out)[2],
                                   std::uint64_t& work) const {
        std::uint64_t pv[2] = {~std::uint64_t{0}, ~std::uint64_t{0}};
        std::uint64_t mv[2] = {};
        std::int64_t score[2] = {length, length};
        for (std::uint32_t j = 0; j < q; ++j) {
            score[0] += one_word_column(eq[t[0][j]][0], pv[0], mv[0]);
            score[1] += one_word_column(eq[t[1][j]][0], pv[1], mv[1]);
            for (int k = 0; k < 2; ++k) {
                if (cannot_end_below(score[k], q - 1 - j, bound[k])) {
                    // This one is done; the other goes on alone.
                    out[k] = bound[k];
                    work += kShortColumnWork * (j + 1);
                    const int other = 1 - k;
                    if (cannot_end_below(score[other], q - 1 - j, bound[other])) {
                        out[other] = bound[other];
                        work += kShortColumnWork * (j + 1);
                    } else {
                        out[other] = finish_in_one_word(t[other], q, bound[other], j + 1, pv[other], mv[other],
                                                        score[other], work);
                    }
                    return;
                }
            }
        }
        for (int k = 0; k < 2; ++k) {
            out[k] = static_cast<std::uint32_t>(score[k]);
        }
        work += 2 * kShortColumnWork * q;
    }

private:
    // Each remaining column can lower the bottom-right cell by one at most.
    static bool cannot_end_below(std::int64_t score, std::uint32_t columns_left, std::uint32_t bound) {
        return score - static_cast<std::int64_t>(columns_left) >= static_cast<std::int64_t>(bound);
    }

    std::uint32_t distance_in_blocks(const std::uint8_t* t, std::uint32_t q, std::uint32_t bound,
                                     std::uint64_t& work) const {
        std::uint64_t pv[kWords] = {~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}};
        std::uint64_t mv[kWords] = {};
        std::int64_t score = length;
        for (std::uint32_t j = 0; j < q; ++j) {
            const std::uint64_t* column = eq[t[j]];
            int carry = 1;  // the top row grows by one per column
            for (int w = 0; w < words; ++w) {
                std::uint64_t e = column[w];
                const std::uint64_t xv = e | mv[w];
                const std::uint64_t negative_in = carry < 0 ? 1 : 0;
                e |= negative_in;
                const std::uint64_t xh = (((e & pv[w]) + pv[w]) ^ pv[w]) | e;
                std::uint64_t ph = mv[w] | ~(xh | pv[w]);
                std::uint64_t mh = pv[w] & xh;
                const std::uint64_t high = w == words - 1 ? last_bit : std::uint64_t{1} << 63;
                const int out = (ph & high) != 0 ? 1 : ((mh & high) != 0 ? -1 : 0);
                ph <<= 1;
                mh <<= 1;
                mh |= negative_in;
                ph |= carry > 0 ? 1 : 0;
                pv[w] = mh | ~(xv | ph);
                mv[w] = ph & xv;
                carry = out;
            }
            score += carry;
            if (cannot_end_below(score, q - 1 - j, bound)) {
                work += kColumnWordWork * (j + 1) * static_cast<std::uint64_t>(words);
                return bound;
            }
        }
        work += kColumnWordWork * q * static_cast<std::uint64_t>(words);
        return static_cast<std::uint32_t>(score);
    }

    // One column of a pattern of at most 64 opcodes, where no carry crosses a word: updates the
    // vertical deltas and returns the bottom cell's change. Branch-free, since that change is random
    // and a branch on it would mispredict half the time.
    std::int64_t one_word_column(std::uint64_t e, std::uint64_t& pv, std::uint64_t& mv) const {
        const std::uint64_t xv = e | mv;
        const std::uint64_t xh = (((e & pv) + pv) ^ pv) | e;
        std::uint64_t ph = mv | ~(xh | pv);
        std::uint64_t mh = pv & xh;
        const std::int64_t change =
            static_cast<std::int64_t>((ph >> last_shift) & 1) - static_cast<std::int64_t>((mh >> last_shift) & 1);
        ph = (ph << 1) | 1;
        mh <<= 1;
        pv = mh | ~(xv | ph);
        mv = ph & xv;
        return change;
    }

    // One text against a one-word pattern from column `j` on, with the state reached there.
    std::uint32_t finish_in_one_word(const std::uint8_t* t, std::uint32_t q, std::uint32_t bound, std::uint32_t j,
                                     std::uint64_t pv, std::uint64_t mv, std::int64_t score,
                                     std::uint64_t& work) const {
        for (; j < q; ++j) {
            score += one_word_column(eq[t[j]][0], pv, mv);
            if (cannot_end_below(score, q - 1 - j, bound)) {
                work += kShortColumnWork * (j + 1);
                return bound;
            }
        }
        work += kShortColumnWork * q;
        return static_cast<std::uint32_t>(score);
    }

    std::uint32_t distance_in_one_word(const std::uint8_t* t, std::uint32_t q, std::uint32_t bound,
                                       std::uint64_t& work) const {
        return finish_in_one_word(t, q, bound, 0, ~std::uint64_t{0}, 0, length, work);
    }
};

// Levenshtein distance between the first min(a, kCompareOpcodes) opcodes of s and the first
// min(b, kCompareOpcodes) of t.
std::uint32_t opcode_distance(const std::uint8_t* s, const std::uint8_t* t, std::uint32_t a, std::uint32_t b);

// The same, but any distance of `bound` or more may be reported as `bound`, which lets the
// computation stop as soon as it cannot end below it.
std::uint32_t bounded_opcode_distance(const std::uint8_t* s, const std::uint8_t* t, std::uint32_t a,
                                      std::uint32_t b, std::uint32_t bound);

}  // namespace varbek

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "analysis_support.h"
#include "edit_distance.h"
#include "reference.h"

namespace varbek {
namespace {

using Sequence = std::vector<std::uint8_t>;

TEST(OpcodeDistance, AgreesWithTheFullTable) {
    std::mt19937 engine(99);
    auto random = [&](std::uint32_t n) { return static_cast<std::uint32_t>(engine() % n); };
    std::vector<std::uint8_t> scratch(510 * 510);
    for (int k = 0; k < 400; ++k) {
        const std::uint32_t a = 1 + random(k % 4 == 0 ? 320 : 70);
        const std::uint32_t b = 1 + random(k % 4 == 0 ? 320 : 70);
        const std::uint32_t alphabet = 1 + random(6);
        Sequence s(a), t(b);
        for (auto& x : s) x = static_cast<std::uint8_t>(random(alphabet));
        for (auto& x : t) x = static_cast<std::uint8_t>(random(alphabet));
        const std::uint32_t expected = reference::opcode_distance(s.data(), t.data(), a, b, scratch.data());
        ASSERT_EQ(opcode_distance(s.data(), t.data(), a, b), expected) << a << " x " << b;
        // A bound above the distance gives it exactly; at or below it gives the bound.
        const std::uint32_t bound = random(expected + 3);
        const std::uint32_t bounded = bounded_opcode_distance(s.data(), t.data(), a, b, bound);
        if (expected < bound) {
            ASSERT_EQ(bounded, expected);
        } else {
            ASSERT_GE(bounded, bound);
        }
    }
    // Word boundaries of the bit-parallel form.
    for (const std::uint32_t n : {63u, 64u, 65u, 127u, 128u, 129u, 191u, 192u, 193u, 255u}) {
        const Sequence s = test::counting_opcodes(n);
        const Sequence t = test::edited_opcodes(s, 5);
        EXPECT_EQ(opcode_distance(s.data(), t.data(), n, n),
                  reference::opcode_distance(s.data(), t.data(), n, n, scratch.data()))
            << n;
    }
}

// The similarity pass meets candidates of a one-word pattern two at a time: that must give what two
// separate distances give, results and work alike, whichever text stops first at its bound. One
// pattern object serves every case, so a mask left over from an earlier pattern shows too.
TEST(OpcodePattern, TwoTextsAtOnceGiveTheResultsAndTheWorkOfTwoDistances) {
    std::mt19937 engine(5);
    auto random = [&](std::uint32_t n) { return static_cast<std::uint32_t>(engine() % n); };
    std::vector<std::uint8_t> scratch(510 * 510);
    auto pattern = std::make_unique<OpcodePattern>();
    for (int k = 0; k < 3000; ++k) {
        const std::uint32_t p = 1 + random(64);
        const std::uint32_t q = 1 + random(80);
        const std::uint32_t alphabet = 1 + random(5);
        Sequence s(p), t0(q), t1(q);
        for (auto* sequence : {&s, &t0, &t1}) {
            for (auto& x : *sequence) x = static_cast<std::uint8_t>(random(alphabet));
        }
        // Bounds from 0 (stop at once) to past any distance (never stop).
        const std::uint32_t bounds[2] = {random(p + q + 2), random(p + q + 2)};
        pattern->load(s.data(), p);
        ASSERT_EQ(pattern->words, 1);
        std::uint64_t separate = 0;
        const std::uint32_t expected[2] = {pattern->distance(t0.data(), q, bounds[0], separate),
                                           pattern->distance(t1.data(), q, bounds[1], separate)};
        std::uint64_t together = 0;
        std::uint32_t out[2] = {};
        pattern->two_distances_in_one_word({t0.data(), t1.data()}, q, bounds, out, together);
        pattern->unload(s.data());
        const Sequence* texts[2] = {&t0, &t1};
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(out[i], expected[i]) << "case " << k << " text " << i;
            if (expected[i] < bounds[i]) {
                ASSERT_EQ(expected[i], reference::opcode_distance(s.data(), texts[i]->data(), p, q, scratch.data()))
                    << "case " << k << " text " << i;
            } else {
                ASSERT_EQ(expected[i], bounds[i]);
            }
        }
        ASSERT_EQ(together, separate) << "case " << k;
    }
}

}  // namespace
}  // namespace varbek

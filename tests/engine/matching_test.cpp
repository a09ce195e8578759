#include <cstddef>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "analysis_support.h"
#include "discovery.h"
#include "heap.h"
#include "matching.h"
#include "md5.h"
#include "reference.h"

namespace varbek {
namespace {

using Sequence = std::vector<std::uint8_t>;

// Two module tables built directly from opcode sequences, for the engine and for the reference.
// Records get distinct code_ptrs in a private buffer; size equals the sequence's length, or the
// given size (0 stands for a function with no sequence).
class Tables {
public:
    struct Function {
        Sequence sequence;
        std::uint32_t size = 0xFFFFFFFFu;  // default: the sequence's length
    };

    Tables(const std::vector<Function>& left, const std::vector<Function>& right, bool reference)
        : views_(2, std::vector<std::uint8_t>(std::max(left.size(), right.size()) * 16 + 16)),
          module1_(&files_[0], reference), module2_(&files_[1], reference), reference_(reference) {
        fill(module1_, views_[0], left);
        fill(module2_, views_[1], right);
    }

    void match() {
        if (reference_) {
            reference::match_functions(module1_.get(), module2_.get());
        } else {
            match_functions(module1_.get(), module2_.get());
        }
    }

    // The exact pass and a similarity pass with this budget; the tables stay in size order.
    SimilarityOutcome match_within(std::uint64_t budget) {
        match_exact(module1_.get(), module2_.get());
        return match_similar(module1_.get(), module2_.get(), budget);
    }

    std::string dump() const {
        return test::dump_module(module1_.get(), module2_.get()) + test::dump_module(module2_.get(), module1_.get());
    }

    ModuleRecord* module1() const { return module1_.get(); }
    ModuleRecord* module2() const { return module2_.get(); }
    // The record that was given as function `index` of the module.
    const FunctionRecord& record(int module, std::size_t index) const {
        const ModuleRecord* m = module == 1 ? module1_.get() : module2_.get();
        const std::uint8_t* ptr = views_[static_cast<std::size_t>(module - 1)].data() + 16 * (index + 1);
        for (std::uint32_t i = 0; i < m->function_count; ++i) {
            if (module_functions(m)[i].code_ptr == ptr) {
                return module_functions(m)[i];
            }
        }
        ADD_FAILURE() << "no record " << index;
        return module_functions(m)[m->function_count];
    }
    std::size_t index_of(int module, varbek_ptr code_ptr) const {
        return static_cast<std::size_t>(code_ptr - views_[static_cast<std::size_t>(module - 1)].data()) / 16 - 1;
    }

private:
    void fill(test::ModuleBlock& module, std::vector<std::uint8_t>& view, const std::vector<Function>& functions) {
        FunctionRecord* t = module.table();
        for (std::size_t i = 0; i < functions.size(); ++i) {
            const Function& f = functions[i];
            FunctionRecord& r = t[i];
            r.code_ptr = view.data() + 16 * (i + 1);
            r.file_offset = static_cast<std::uint32_t>(16 * (i + 1));
            r.rva = 0x1000 + r.file_offset;
            r.size = f.size == 0xFFFFFFFFu ? static_cast<std::uint32_t>(f.sequence.size()) : f.size;
            if (r.size != 0) {
                r.opcodes = static_cast<std::uint8_t*>(reference_ ? std::calloc(r.size, 1) : heap_alloc(r.size));
                std::copy(f.sequence.begin(), f.sequence.end(), r.opcodes);
                r.opcode_count = static_cast<std::uint32_t>(f.sequence.size());
                md5_words(r.opcodes, r.opcode_count, r.hash);
            }
        }
        module->function_count = static_cast<std::uint32_t>(functions.size());
    }

    MappedFile files_[2]{};
    std::vector<std::vector<std::uint8_t>> views_;
    test::ModuleBlock module1_;
    test::ModuleBlock module2_;
    bool reference_;
};

// Runs both the engine and the reference on the same tables and requires identical results.
std::unique_ptr<Tables> match_both(const std::vector<Tables::Function>& left,
                                   const std::vector<Tables::Function>& right) {
    auto fast = std::make_unique<Tables>(left, right, false);
    Tables slow(left, right, true);
    fast->match();
    slow.match();
    const std::string difference = test::first_difference(slow.dump(), fast->dump());
    EXPECT_EQ(difference, "") << "engine differs from the reference";
    for (ModuleRecord* m : {fast->module1(), fast->module2()}) {
        EXPECT_EQ(m->matched_count + m->levenshtein_count + m->unmatched_count, m->function_count);
        EXPECT_EQ(m->paired_count, m->matched_count + m->levenshtein_count);
    }
    EXPECT_EQ(fast->module1()->matched_count, fast->module2()->matched_count);
    EXPECT_EQ(fast->module1()->levenshtein_count, fast->module2()->levenshtein_count);
    EXPECT_EQ(fast->module1()->progress, 100u);
    EXPECT_EQ(fast->module2()->progress, 0u);
    return fast;
}

TEST(Matching, PairsEqualFingerprintsAndTheLowerCopyFirst) {
    const Sequence f = test::counting_opcodes(12);
    const Sequence g = test::counting_opcodes(30, 3);
    // Module 2 holds two identical copies of f; the one of lower code_ptr is taken.
    const auto t = match_both({{f}, {g}}, {{g}, {f}, {f}});
    EXPECT_EQ(test::value(t->record(1, 0).kind), kMatched);
    EXPECT_EQ(t->index_of(2, t->record(1, 0).partner), 1u);
    EXPECT_EQ(test::value(t->record(1, 1).kind), kMatched);
    EXPECT_EQ(t->index_of(2, t->record(1, 1).partner), 0u);
    // The other copy is left to the similarity pass, which finds no free function for it.
    EXPECT_EQ(test::value(t->record(2, 2).kind), kUnmatched);
    EXPECT_EQ(t->module2()->unmatched_count, 1u);
}

TEST(Matching, FunctionsWithoutASequenceAreNeverPaired) {
    const auto t = match_both({{{}, 0}, {{}, 0}}, {{{}, 0}});
    EXPECT_EQ(t->module1()->unmatched_count, 2u);
    EXPECT_EQ(t->module2()->unmatched_count, 1u);
}

TEST(Matching, ShortSequencesPairOnlyAtDistanceZero) {
    struct Case {
        const char* name;
        Sequence left, right;
        std::uint8_t kind;
    };
    const Case cases[] = {
        {"one opcode, different hash impossible: distance 1", {0x55}, {0x56}, kUnmatched},
        {"two opcodes, distance 1", {0x55, 0xC3}, {0x55, 0xC2}, kUnmatched},
        {"three opcodes, distance 1", {0x55, 0x8B, 0xC3}, {0x55, 0x8B, 0xC2}, kUnmatched},
        {"three against two with distance 1", {0x55, 0x8B, 0xC3}, {0x55, 0xC3}, kUnmatched},
        {"four opcodes, distance 1", {0x55, 0x8B, 0x5D, 0xC3}, {0x55, 0x8B, 0x5D, 0xC2}, kLevenshtein},
    };
    for (const Case& c : cases) {
        const auto t = match_both({{c.left}}, {{c.right}});
        EXPECT_EQ(test::value(t->record(1, 0).kind), c.kind) << c.name;
    }
}

TEST(Matching, TheLengthFilterAndThe255OpcodeCut) {
    struct Case {
        const char* name;
        std::size_t a, b, edits;
        std::uint8_t kind;
        std::uint32_t distance;
    };
    const Case cases[] = {
        // 10 and 21: 2 x 10 < 21, never compared, even though 21 starts with the same 10 opcodes.
        {"10 and 21", 10, 21, 0, kUnmatched, 0},
        {"10 and 14", 10, 14, 0, kLevenshtein, 4},
        // 200 and 327 differ by 127.
        {"200 and 327", 200, 327, 0, kUnmatched, 0},
        {"200 and 326", 200, 326, 0, kLevenshtein, 55},
        // 300 and 310 are compared over their first 255 opcodes.
        {"300 and 310, equal prefixes", 300, 310, 0, kLevenshtein, 0},
        {"300 and 310, 126 edits in the prefix", 300, 310, 126, kLevenshtein, 126},
        {"300 and 310, 127 edits in the prefix", 300, 310, 127, kUnmatched, 0},
    };
    for (const Case& c : cases) {
        const Sequence base = test::counting_opcodes(std::max(c.a, c.b), 1);
        Sequence left(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(c.a));
        Sequence right(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(c.b));
        if (c.edits != 0) {
            Sequence prefix(right.begin(), right.begin() + 255);
            prefix = test::edited_opcodes(prefix, c.edits);
            std::copy(prefix.begin(), prefix.end(), right.begin());
        }
        const auto t = match_both({{left}}, {{right}});
        EXPECT_EQ(test::value(t->record(1, 0).kind), c.kind) << c.name;
        if (c.kind == kLevenshtein) {
            EXPECT_EQ(test::value(t->record(1, 0).distance), c.distance) << c.name;
            EXPECT_EQ(test::value(t->record(2, 0).distance), c.distance) << c.name;
        }
    }
}

TEST(Matching, TheSmallestDistanceWinsAndTiesGoToTheFirstRecordInSizeOrder) {
    const Sequence f = test::counting_opcodes(40);
    // Module 2: distances 3, 1, 1, 2 from f; the two at distance 1 have equal sizes, so the table
    // sort decides which comes first (the fixed quicksort reverses these two).
    std::vector<Tables::Function> right = {{test::edited_opcodes(f, 3)}, {test::edited_opcodes(f, 1), 50}, {test::edited_opcodes(f, 1), 50}, {test::edited_opcodes(f, 2)}};
    const auto t = match_both({{f}}, right);
    EXPECT_EQ(test::value(t->record(1, 0).kind), kLevenshtein);
    EXPECT_EQ(test::value(t->record(1, 0).distance), 1u);
    EXPECT_EQ(t->index_of(2, t->record(1, 0).partner), 2u);
}

TEST(Matching, GreedyOrderFollowsModuleOnesSizeOrder) {
    const Sequence f = test::counting_opcodes(40);
    // Both functions of module 1 are closest to the same function of module 2; the smaller one is
    // taken first in size order and gets it, the other takes the next best.
    const auto t = match_both({{test::edited_opcodes(f, 2), 90}, {test::edited_opcodes(f, 1), 80}}, {{f}, {test::edited_opcodes(f, 5)}});
    EXPECT_EQ(t->index_of(2, t->record(1, 1).partner), 0u);
    EXPECT_EQ(t->index_of(2, t->record(1, 0).partner), 1u);
}

TEST(Matching, AnEmptyFirstModuleLeavesEverythingUnmatched) {
    const auto t = match_both({}, {{test::counting_opcodes(5)}, {test::counting_opcodes(9)}});
    EXPECT_EQ(t->module1()->progress, 100u);
    EXPECT_EQ(t->module2()->unmatched_count, 2u);
}

TEST(Matching, AgreesWithTheReferenceOnRandomTables) {
    // Small alphabets, many lengths around each other and many repeated sequences: ties, equal
    // sizes, exact copies and near copies everywhere.
    std::mt19937 engine(1234);
    auto random = [&](std::uint32_t n) { return static_cast<std::uint32_t>(engine() % n); };
    for (int round = 0; round < 12; ++round) {
        std::vector<Sequence> pool;
        for (int k = 0; k < 25; ++k) {
            const std::uint32_t length = 1 + random(round % 3 == 0 ? 300 : 40);
            Sequence s(length);
            for (auto& byte : s) {
                byte = static_cast<std::uint8_t>(random(round % 2 == 0 ? 3 : 12));
            }
            pool.push_back(s);
        }
        auto pick = [&]() {
            Sequence s = pool[random(static_cast<std::uint32_t>(pool.size()))];
            const std::uint32_t edits = random(4);
            for (std::uint32_t e = 0; e < edits && !s.empty(); ++e) {
                const std::uint32_t at = random(static_cast<std::uint32_t>(s.size()));
                switch (random(3)) {
                case 0: s[at] = static_cast<std::uint8_t>(random(5)); break;
                case 1: s.erase(s.begin() + at); break;
                default: s.insert(s.begin() + at, static_cast<std::uint8_t>(random(5))); break;
                }
            }
            Tables::Function f{s};
            if (s.empty()) {
                f.size = 0;
            } else if (random(3) == 0) {
                f.size = static_cast<std::uint32_t>(s.size()) + random(3);  // sizes in bytes tie more often
            }
            return f;
        };
        std::vector<Tables::Function> left, right;
        for (int k = 0; k < 60; ++k) {
            left.push_back(pick());
        }
        for (int k = 0; k < 70; ++k) {
            right.push_back(pick());
        }
        SCOPED_TRACE("round " + std::to_string(round));
        match_both(left, right);
    }
}

// Module 1: ten functions of different lengths; an exact copy (paired by the exact pass), a function
// of one opcode (searched, never paired) and one without a sequence (never searched). Module 2 holds
// for each of the ten a decoy of the same length, three substitutions away, which the pass meets
// and takes as its best first, and the partner, one opcode longer and one insertion away.
struct BudgetFixture {
    std::vector<Tables::Function> left, right;
    std::size_t searched = 0;  // free functions of module 1 with a sequence after the exact pass

    BudgetFixture() {
        const Sequence shared = test::counting_opcodes(33, 200);
        left.push_back({shared});
        right.push_back({shared});
        left.push_back({{0xC3}});
        left.push_back({{}, 0});
        searched = 1;
        for (std::size_t k = 0; k < 10; ++k) {
            const Sequence f = test::counting_opcodes(20 + 3 * k, static_cast<std::uint8_t>(11 * k));
            Sequence longer = f;
            longer.insert(longer.begin() + 5, 0xF4);
            left.push_back({f});
            right.push_back({test::edited_opcodes(f, 3)});
            right.push_back({longer});
            ++searched;
        }
    }
};

TEST(MatchingBudget, AStoppedPassPairsWhatAFullPassPairsUpToTheStopAndCountsTheRest) {
    const BudgetFixture fixture;
    Tables full(fixture.left, fixture.right, false);
    const SimilarityOutcome unbounded = full.match_within(~std::uint64_t{0});
    ASSERT_EQ(unbounded.not_searched, 0u);
    ASSERT_EQ(full.module1()->levenshtein_count, 10u) << "every searched function but the short one pairs";
    ASSERT_EQ(full.module1()->matched_count, 1u);

    // The pass only stops between candidates, and may hold one to compute with the next, so it
    // overruns its budget by less than two candidates' work.
    bool stopped_midway = false;
    // About 150 budgets up to the full pass's work, and one past it: stops before, inside and after
    // each search, among them between the decoy and the partner.
    std::vector<std::uint64_t> budgets;
    const std::uint64_t stride = std::max<std::uint64_t>(1, unbounded.work / 150);
    for (std::uint64_t budget = 0; budget <= unbounded.work; budget += stride) {
        budgets.push_back(budget);
    }
    budgets.push_back(unbounded.work + 1);
    for (const std::uint64_t budget : budgets) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        Tables t(fixture.left, fixture.right, false);
        const SimilarityOutcome outcome = t.match_within(budget);
        EXPECT_LT(outcome.work, budget + 2 * kMostWorkPerCandidate);
        EXPECT_EQ(t.module1()->progress, 100u);
        if (budget > unbounded.work) {
            EXPECT_EQ(outcome.not_searched, 0u);
        }
        if (budget == 0) {
            EXPECT_EQ(outcome.not_searched, fixture.searched);
        }
        ASSERT_LE(outcome.not_searched, fixture.searched);
        stopped_midway = stopped_midway || (outcome.not_searched > 0 && outcome.not_searched < fixture.searched);

        // In the pass's order (size order), the searched functions before the stop carry exactly the
        // full pass's result; the ones counted as not searched are all still free. Since every one
        // of them but the first pairs in the full pass, a count off by one either way shows here.
        std::size_t seen = 0;
        const FunctionRecord* table = module_functions(t.module1());
        for (std::uint32_t i = 0; i < t.module1()->function_count; ++i) {
            const FunctionRecord& l = table[i];
            const std::size_t index = t.index_of(1, l.code_ptr);
            const FunctionRecord& expected = full.record(1, index);
            const bool searchable = l.opcode_count != 0 && test::value(expected.kind) != kMatched;
            if (searchable && seen++ >= fixture.searched - outcome.not_searched) {
                EXPECT_EQ(test::value(l.kind), kUnmatched) << "function " << index;
                EXPECT_EQ(test::value(l.partner), nullptr) << "function " << index;
                continue;
            }
            EXPECT_EQ(test::value(l.kind), test::value(expected.kind)) << "function " << index;
            EXPECT_EQ(test::value(l.distance), test::value(expected.distance)) << "function " << index;
            const bool paired = l.partner != nullptr;
            ASSERT_EQ(paired, expected.partner != nullptr) << "function " << index;
            if (paired) {
                EXPECT_EQ(t.index_of(2, l.partner), full.index_of(2, expected.partner)) << "function " << index;
            }
        }
        // Every pair is counted once per module, and module 2 agrees.
        EXPECT_EQ(t.module1()->levenshtein_count, t.module2()->levenshtein_count);
        EXPECT_EQ(t.module1()->levenshtein_count + outcome.not_searched,
                  10u + (outcome.not_searched == fixture.searched ? 1u : 0u));
    }
    EXPECT_TRUE(stopped_midway);
}

}  // namespace
}  // namespace varbek

/*
 * Exercises the exported compare API end to end on small PE files written to temporary paths. The
 * fixture assembles two modules, compares them with a test decoder in place, and leaves the
 * finished context to each of its tests. These check the sorted and paired record tables first,
 * then the lookups by kind and index, by partner and by address. The last two tests build their
 * own contexts, for an input that is no PE file and for a run with no decoder. The calls go in the
 * order init, start, lookups, close.
 */
#include <cstddef>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "analysis_support.h"
#include "pe_writer.h"
#include "tiny_decoder.h"
#include "varbek.h"

namespace varbek {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Grows the buffer only when needed, so pieces can be placed at any offset. The gaps between them
// become 0xCC, the int3 byte, and bytes already there are overwritten where pieces overlap.
void put(Bytes& code, std::size_t at, const Bytes& bytes) {
    if (code.size() < at + bytes.size()) {
        code.resize(at + bytes.size(), 0xCC);
    }
    std::copy(bytes.begin(), bytes.end(), code.begin() + static_cast<std::ptrdiff_t>(at));
}

Bytes call(std::size_t at, std::size_t target) {
    // The displacement counts from the end of the five-byte instruction and is stored low byte
    // first. A call at 0x05 to 0x20 gets 0x20 - 0x05 - 5 = 0x16. A backward target wraps modulo
    // 2^32, which is the encoding the processor expects.
    const auto rel = static_cast<std::uint32_t>(target - at - 5);
    return {0xE8, static_cast<std::uint8_t>(rel), static_cast<std::uint8_t>(rel >> 8),
            static_cast<std::uint8_t>(rel >> 16), static_cast<std::uint8_t>(rel >> 24)};
}

std::string write_module(const std::string& name, const Bytes& code) {
    test::PeLayout pe_layout;
    test::SectionLayout text;
    text.data = code;
    pe_layout.sections = {text};
    // The entry point is offset 0 of the code, so whatever the caller puts there is found as a
    // function even though nothing calls it.
    pe_layout.entry_point_rva = 0x1000;
    return test::write_temp_file(name, test::build_pe(pe_layout));
}

// kB and kB2 both decode to eleven instructions and differ in one, a nop against xor eax, eax,
// hence a distance of 1 although kB2 is a byte longer. kC has seven instructions and kD two,
// sharing only the final ret, so they are too far apart to pair.
const Bytes kA = {0x55, 0x8B, 0xEC, 0x5D, 0xC3};
const Bytes kB = {0x55, 0x8B, 0xEC, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x5D, 0xC3};
const Bytes kB2 = {0x55, 0x8B, 0xEC, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x33, 0xC0, 0x5D, 0xC3};
const Bytes kC = {0x55, 0x8B, 0xEC, 0x33, 0xC0, 0x33, 0xC0, 0x33, 0xC0, 0x5D, 0xC3};
const Bytes kD = {0xB8, 1, 0, 0, 0, 0xC3};

// Module 1: entry (calls A, B, C), A, B, C. Module 2: the same entry code, A moved, B with one
// instruction changed, and D instead of C.
class Exports : public ::testing::Test {
protected:
    void SetUp() override {
        Bytes one;
        put(one, 0x00, call(0x00, 0x10));
        put(one, 0x05, call(0x05, 0x20));
        put(one, 0x0A, call(0x0A, 0x40));
        put(one, 0x0F, {0xC3});
        put(one, 0x10, kA);
        put(one, 0x20, kB);
        put(one, 0x40, kC);
        Bytes two;
        put(two, 0x00, call(0x00, 0x18));
        put(two, 0x05, call(0x05, 0x30));
        put(two, 0x0A, call(0x0A, 0x50));
        put(two, 0x0F, {0xC3});
        put(two, 0x18, kA);
        put(two, 0x30, kB2);
        put(two, 0x50, kD);
        // The entry code differs between the modules only in its call displacements, since its
        // callees moved. It is still expected to be matched, so the displacements must not count
        // as a difference.
        context_ = varbek_compare_init(write_module("one.dll", one).c_str(), write_module("two.dll", two).c_str());
        // A fatal failure here makes GoogleTest skip the test body, so the tests use context_
        // without checking it again.
        ASSERT_NE(context_, nullptr);
        varbek_compare_start(context_);
    }
    void TearDown() override { varbek_compare_close(context_); }

    // The (i+1)-th record of a kind by walking the table, as the lookup is defined.
    FunctionRecord* walk(std::uint32_t module, std::uint8_t kind, std::uint32_t index) const {
        FunctionRecord* t = module_functions(module == 0 ? context_->module1 : context_->module2);
        // A record with a null code_ptr ends the table. The index is counted down only on records
        // of the wanted kind, because && skips the decrement for the others: index 1 of kMatched
        // passes the entry function and returns A.
        for (std::uint32_t i = 0; t[i].code_ptr != nullptr; ++i) {
            if (t[i].kind == kind && index-- == 0) {
                return &t[i];
            }
        }
        return nullptr;
    }

    // As a member it is constructed before SetUp runs and destroyed after TearDown, so the decoder
    // is in place for the whole comparison.
    test::ScopedDecoder decoder_{&test::tiny_disasm};
    CompareContext* context_ = nullptr;
};

TEST_F(Exports, ACompareRunFillsSortsAndPairsBothTables) {
    const ModuleRecord* one = context_->module1;
    const ModuleRecord* two = context_->module2;
    ASSERT_EQ(one->function_count, 4u);
    ASSERT_EQ(two->function_count, 4u);
    EXPECT_EQ(one->call_target_count, 3u);
    EXPECT_EQ(one->progress, 100u);
    // Each RVA is 0x1000 plus the offset given to put() in SetUp, in ascending order. Both modules
    // keep the order entry, A, B, then C or D, so one list of kinds serves both.
    const std::uint32_t expected_rvas[2][4] = {{0x1000, 0x1010, 0x1020, 0x1040}, {0x1000, 0x1018, 0x1030, 0x1050}};
    const std::uint8_t expected_kinds[4] = {kMatched, kMatched, kLevenshtein, kUnmatched};
    for (int m = 0; m < 2; ++m) {
        const FunctionRecord* t = module_functions(m == 0 ? one : two);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(test::value(t[i].rva), expected_rvas[m][i]) << m << "/" << i;
            EXPECT_EQ(test::value(t[i].kind), expected_kinds[i]) << m << "/" << i;
        }
        EXPECT_EQ(test::value(t[2].distance), 1u);
    }
    for (const ModuleRecord* m : {one, two}) {
        EXPECT_EQ(m->matched_count, 2u);
        EXPECT_EQ(m->levenshtein_count, 1u);
        EXPECT_EQ(m->unmatched_count, 1u);
        // Paired covers matched and levenshtein records, 2 + 1; with the one unmatched record that
        // accounts for all four functions.
        EXPECT_EQ(m->paired_count, 3u);
    }
}

TEST_F(Exports, EnumeratingEachKindVisitsEveryRecordOnce) {
    for (std::uint32_t module : {0u, 1u}) {
        const ModuleRecord* m = module == 0 ? context_->module1 : context_->module2;
        std::map<const FunctionRecord*, int> seen;
        // Indexed by the numeric value of the kind, so the order must stay unmatched 0, matched 1,
        // levenshtein 2.
        const std::uint32_t expected[3] = {m->unmatched_count, m->matched_count, m->levenshtein_count};
        for (std::uint32_t kind = 0; kind < 3; ++kind) {
            std::uint32_t count = 0;
            while (FunctionRecord* r = varbek_get_function(context_, module, kind, count)) {
                EXPECT_EQ(test::value(r->kind), kind);
                ++seen[r];
                ++count;
            }
            EXPECT_EQ(count, expected[kind]) << "module " << module << " kind " << kind;
            // Asking again past the end must still give null, not start over.
            EXPECT_EQ(varbek_get_function(context_, module, kind, count), nullptr);
        }
        // Together with the count of one per record below, this shows that the three kinds split
        // the table with no record left out or listed twice.
        EXPECT_EQ(seen.size(), m->function_count);
        for (const auto& [record, times] : seen) {
            EXPECT_EQ(times, 1);
        }
    }
}

TEST_F(Exports, LookupsInAnyOrderGiveTheWalkedRecord) {
    std::mt19937 engine(5);
    for (int k = 0; k < 300; ++k) {
        const auto module = static_cast<std::uint32_t>(engine() % 3);  // 2 also selects module 2
        // Only the low byte of the kind selects, so 0x301 must act as 1; walk() gets the same
        // truncated value. Kind 3 has no records and index 3 lies past the end of each kind, so
        // null answers are compared too.
        const auto kind = static_cast<std::uint32_t>(engine() % 4) | (k % 5 == 0 ? 0x300u : 0u);
        const auto index = static_cast<std::uint32_t>(engine() % 4);
        EXPECT_EQ(varbek_get_function(context_, module, kind, index),
                  walk(module == 0 ? 0 : 1, static_cast<std::uint8_t>(kind), index))
            << module << " " << kind << " " << index;
    }
}

TEST_F(Exports, PartnersAreFoundInTheOtherModule) {
    for (std::uint32_t module : {0u, 1u}) {
        for (std::uint32_t kind : {1u, 2u}) {
            for (std::uint32_t i = 0; FunctionRecord* r = varbek_get_function(context_, module, kind, i); ++i) {
                // The partner field holds the code_ptr of the other function, not a pointer to its
                // record, so it has to be looked up. Following it twice must lead back to the
                // start.
                FunctionRecord* partner = varbek_get_matched_function(context_, r->partner);
                ASSERT_NE(partner, nullptr);
                EXPECT_EQ(test::value(partner->partner), test::value(r->code_ptr));
                EXPECT_EQ(test::value(partner->kind), test::value(r->kind));
                EXPECT_EQ(test::value(partner->distance), test::value(r->distance));
                const ModuleRecord* other = module == 0 ? context_->module2 : context_->module1;
                EXPECT_GE(partner, module_functions(other));
                EXPECT_LT(partner, module_functions(other) + other->function_count);
            }
        }
    }
    EXPECT_EQ(varbek_get_matched_function(context_, nullptr), nullptr);
    // An address inside the first file's view at which no function starts.
    EXPECT_EQ(varbek_get_matched_function(context_, context_->file1->view + 1), nullptr);
}

TEST_F(Exports, ARecordIsListedFromItsCodePtrAndRva) {
    const FunctionRecord* b = varbek_get_function(context_, 0, kLevenshtein, 0);
    ASSERT_NE(b, nullptr);
    std::vector<char> out(1024);
    // The return value is the number of bytes listed, which must cover the function exactly.
    EXPECT_EQ(varbek_disasm(b->rva, b->code_ptr, b->size, out.data()), test::value(b->size));
    EXPECT_EQ(std::string(out.data()).substr(0, 16), "00001020: push\r\n");
}

TEST(ExportsEmpty, AnEmptyFirstModuleLeavesEverySecondFunctionUnmatched) {
    test::ScopedDecoder decoder(&test::tiny_disasm);
    Bytes code;
    put(code, 0, kA);
    // A file that is not a PE image does not make init fail: its module simply stays empty, and
    // the run still completes with progress at 100.
    CompareContext* context = varbek_compare_init(test::write_temp_file("text.txt", {'n', 'o', 't', ' ', 'p', 'e'}).c_str(),
                                                  write_module("only.dll", code).c_str());
    ASSERT_NE(context, nullptr);
    varbek_compare_start(context);
    EXPECT_EQ(context->module1->function_count, 0u);
    EXPECT_EQ(context->module1->progress, 100u);
    EXPECT_EQ(context->module2->function_count, 1u);
    EXPECT_EQ(context->module2->unmatched_count, 1u);
    EXPECT_EQ(varbek_get_function(context, 1, 0, 0), module_functions(context->module2));
    varbek_compare_close(context);
}

TEST(ExportsUnbound, StartWithoutADecoderLeavesBothTablesEmpty) {
    // With no decoder set, init still succeeds and start finds no functions, not even the entry
    // point, so lookups return null.
    test::ScopedDecoder decoder(nullptr);
    Bytes code;
    put(code, 0, kA);
    const std::string path = write_module("unbound.dll", code);
    CompareContext* context = varbek_compare_init(path.c_str(), path.c_str());
    ASSERT_NE(context, nullptr);
    varbek_compare_start(context);
    EXPECT_EQ(context->module1->function_count, 0u);
    EXPECT_EQ(context->module2->function_count, 0u);
    EXPECT_EQ(varbek_get_function(context, 0, 0, 0), nullptr);
    varbek_compare_close(context);
}

}  // namespace
}  // namespace varbek

#include <cstddef>
#include <gtest/gtest.h>

#include <vector>

#include "analysis_support.h"
#include "discovery.h"
#include "pe_writer.h"
#include "reference.h"
#include "tiny_decoder.h"

namespace varbek {
namespace {

using Bytes = std::vector<std::uint8_t>;

// .text at RVA 0x1000 with its raw data at file offset 0x200; exports, when given, in .rdata.
struct Image {
    Bytes code;
    std::vector<std::uint32_t> exports;
    std::uint32_t entry_rva = 0x1000;
};

Bytes build(const Image& image) {
    test::PeLayout pe_layout;
    test::SectionLayout text;
    text.data = image.code;
    pe_layout.sections.push_back(text);
    if (!image.exports.empty()) {
        test::SectionLayout rdata;
        rdata.name = ".rdata";
        rdata.virtual_address = 0x1000 + static_cast<std::uint32_t>((image.code.size() + 0xFFF) / 0x1000 * 0x1000);
        pe_layout.sections.push_back(rdata);
        test::add_exports(pe_layout, 1, image.exports);
    }
    pe_layout.entry_point_rva = image.entry_rva;
    return test::build_pe(pe_layout);
}

// A call at `at` (offset in .text) to `target` (offset in .text).
void put_call(Bytes& code, std::size_t at, std::ptrdiff_t target) {
    const auto rel = static_cast<std::uint32_t>(target - static_cast<std::ptrdiff_t>(at) - 5);
    code[at] = 0xE8;
    for (int i = 0; i < 4; ++i) {
        code[at + 1 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rel >> (8 * i));
    }
}

struct Row {
    std::uint32_t rva;
    std::uint32_t size;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << std::hex << "{rva 0x" << row.rva << ", size 0x" << row.size << "}";
}

class Discovery : public ::testing::Test {
protected:
    void discover(const Image& image) { discover_bytes(build(image)); }
    void discover_bytes(const Bytes& bytes) {
        bytes_ = bytes;
        file_ = test::memory_file(bytes_);
        module_ = std::make_unique<test::ModuleBlock>(&file_, false);
        DiscoveryScratch scratch;
        facts_ = ModuleFacts{};
        found_ = discover_functions(file_, module_->get(), scratch, facts_);
    }
    std::vector<Row> rows() const {
        std::vector<Row> out;
        const FunctionRecord* t = module_->table();
        for (std::uint32_t i = 0; i < (*module_)->function_count; ++i) {
            out.push_back(Row{t[i].rva, t[i].size});
            EXPECT_EQ(test::value(t[i].file_offset), static_cast<std::uint32_t>(t[i].code_ptr - bytes_.data()));
        }
        EXPECT_EQ(test::value(t[(*module_)->function_count].code_ptr), nullptr) << "end mark";
        return out;
    }

    test::ScopedDecoder decoder_{&test::tiny_disasm};
    Bytes bytes_;
    MappedFile file_{};
    std::unique_ptr<test::ModuleBlock> module_;
    bool found_ = false;
    ModuleFacts facts_;
};

TEST_F(Discovery, TakesExportsCallTargetsAndTheEntryPointOnce) {
    Image image;
    image.code.assign(0x50, 0xCC);
    put_call(image.code, 0x00, 0x20);       // exported too: recorded once, not counted as a call target
    put_call(image.code, 0x05, 0x30);       // an import thunk: refused
    put_call(image.code, 0x0A, 0x300000);   // past the end of the file: ignored
    put_call(image.code, 0x0F, -0x1000);    // before the file: ignored
    put_call(image.code, 0x14, 0x40);       // a plain call target
    image.code[0x19] = 0xC3;
    const Bytes f = {0x55, 0x8B, 0xEC, 0x5D, 0xC3};
    std::copy(f.begin(), f.end(), image.code.begin() + 0x20);
    const Bytes thunk = {0xFF, 0x25, 0, 0, 0, 0};
    std::copy(thunk.begin(), thunk.end(), image.code.begin() + 0x30);
    image.code[0x40] = 0xC3;
    image.exports = {0x1020};
    discover(image);
    ASSERT_TRUE(found_);
    EXPECT_EQ(rows(), (std::vector<Row>{{0x1000, 0x1A}, {0x1020, 5}, {0x1040, 1}}));
    EXPECT_EQ((*module_)->export_count, 1u);
    EXPECT_EQ((*module_)->call_target_count, 1u);
    EXPECT_EQ((*module_)->gap_count, 0u);
}

TEST_F(Discovery, OnlyTheOneByteE8IsACall) {
    Image image;
    image.code.assign(0x20, 0xCC);
    image.code[0] = 0x0F;  // 0F E8 C0: opcode 0x0FE8
    image.code[1] = 0xE8;
    image.code[2] = 0xC0;
    put_call(image.code, 3, 0x10);
    image.code[8] = 0xC3;
    image.code[0x10] = 0xC3;
    discover(image);
    EXPECT_EQ((*module_)->call_target_count, 1u);
    EXPECT_EQ(rows(), (std::vector<Row>{{0x1000, 9}, {0x1010, 1}}));
}

TEST_F(Discovery, AnEntryPointAloneGivesOneRecordAndNoGapSearch) {
    Image image;
    image.code = {0x55, 0x8B, 0xEC, 0x5D, 0xC3, 0x55, 0x8B, 0xEC, 0xC3};
    discover(image);
    EXPECT_EQ(rows(), (std::vector<Row>{{0x1000, 5}}));
    EXPECT_EQ((*module_)->gap_count, 0u);
}

// An unused export slot (0), a forwarder (an RVA inside the export directory, where its "DLL.name"
// string lies) and an AddressOfEntryPoint of 0 name no code: none of them gives a record, which
// would otherwise be the file header or a string. The export count stays NumberOfFunctions.
TEST_F(Discovery, EmptySlotsForwardersAndEntryPointZeroOfferNoFunction) {
    Image image;
    image.code.assign(0x20, 0xCC);
    image.code[0x10] = 0xC3;
    // .rdata starts at 0x2000 with the export directory: 40 bytes and four entries.
    image.exports = {0, 0x1010, 0x2004, 0x2000 + 40 + 4 * 4 - 1};
    image.entry_rva = 0;
    discover(image);
    EXPECT_EQ(rows(), (std::vector<Row>{{0x1010, 1}}));
    EXPECT_EQ((*module_)->export_count, 4u);

    test::ModuleBlock slow(&file_, false);
    reference::discover_functions(file_, slow.get());
    EXPECT_EQ(slow->function_count, 1u);
    EXPECT_EQ(test::value(slow.table()[0].rva), 0x1010u);

    // Just past the directory's end an entry is code again.
    image.exports = {0x1010, 0x2000 + 40 + 4 * 2};
    discover(image);
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(Discovery, GapSearchFindsOneFunctionAfterEachKnownOne) {
    Image image;
    image.code = {
        0x55, 0x8B, 0xEC, 0x5D, 0xC3,        // 00 entry
        0xCC, 0xCC,                          // 05 padding, then a prologue within 15 bytes
        0x55, 0x8B, 0xEC, 0x90, 0x5D, 0xC3,  // 07 found by the gap search
        0xCC, 0xCC, 0xCC,                    // 0D
        0xC3,                                // 10 export
        0x90, 0x90, 0x90,                    // 11 no return before the next function: nothing
        0xC3,                                // 14 export
        0xC3,                                // 15 export right after it: no gap
        0x90, 0xC3,                          // 16 no prologue: the search starts right here
        0xCC,                                // 18
        0xC3,                                // 19 export
    };
    image.exports = {0x1010, 0x1014, 0x1015, 0x1019};
    discover(image);
    EXPECT_EQ(rows(), (std::vector<Row>{{0x1000, 5}, {0x1007, 6}, {0x1010, 1}, {0x1014, 1}, {0x1015, 1},
                                        {0x1016, 2}, {0x1019, 1}}));
    EXPECT_EQ((*module_)->gap_count, 2u);
    EXPECT_EQ((*module_)->export_count, 4u);
}

TEST_F(Discovery, AGapWhosePrologueLiesPastTheNextFunctionIsNoGap) {
    Image image;
    // f ends at 1, the next function starts at 3, and the prologue search finds 55 8B EC at 4.
    image.code = {0xC3, 0xCC, 0xCC, 0x90, 0x55, 0x8B, 0xEC, 0xC3};
    image.exports = {0x1003};
    discover(image);
    EXPECT_EQ(rows(), (std::vector<Row>{{0x1000, 1}, {0x1003, 5}}));
    EXPECT_EQ((*module_)->gap_count, 0u);
}

TEST_F(Discovery, ImagesWithoutAUsableFirstSectionGiveAnEmptyTable) {
    Image image;
    image.code = {0xC3};
    // An optional header of no known kind (a ROM image's magic).
    Bytes rom;
    {
        test::PeLayout pe_layout;
        test::SectionLayout text;
        text.data = {0xC3};
        pe_layout.sections = {text};
        pe_layout.entry_point_rva = 0x1000;
        rom = test::build_pe(pe_layout);
        test::put_u16(rom, pe_layout.e_lfanew + 24, 0x107);
    }
    Bytes raw_zero;
    {
        test::PeLayout pe_layout;
        test::SectionLayout bss;
        bss.place_raw = false;
        bss.pointer_to_raw_data = 0;
        bss.size_of_raw_data = 0;
        pe_layout.sections = {bss};
        pe_layout.entry_point_rva = 0x1000;
        raw_zero = test::build_pe(pe_layout);
    }
    const Bytes cases[] = {rom, raw_zero, Bytes{'M', 'Z', 0xC3}, Bytes(64, 0xC3)};
    for (const Bytes& bytes : cases) {
        discover_bytes(bytes);
        EXPECT_FALSE(found_);
        EXPECT_EQ((*module_)->function_count, 0u);
        EXPECT_EQ((*module_)->export_count, 0u);
    }
}

TEST_F(Discovery, AHostileExportCountWalksOnlyTheEntriesInTheFile) {
    Image image;
    image.code.assign(0x20, 0xCC);
    image.code[0] = 0xC3;
    image.code[4] = 0xC3;
    image.exports = {0x1000, 0x1004};
    Bytes bytes = build(image);
    // NumberOfFunctions FFFFFFFFh: the .rdata section starts at file offset 0x400.
    test::put_u32(bytes, 0x400 + 20, 0xFFFFFFFFu);
    discover_bytes(bytes);
    EXPECT_EQ((*module_)->export_count, 0xFFFFFFFFu);
    // The walk stops where the table leaves the file: no more slots than the file has words.
    EXPECT_GT(facts_.export_slots_walked, 2u);
    EXPECT_LE(facts_.export_slots_walked, bytes.size() / 4);
    // The two real entries; the zero words up to the end of the file are unused slots.
    const std::vector<Row> found = rows();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].rva, 0x1000u);
    EXPECT_EQ(found[1].rva, 0x1004u);
}

TEST_F(Discovery, TheTableHoldsAtMost1048575RecordsAndKeepsItsEndMark) {
    // Every instruction is a call to itself: one distinct target per 5 bytes, more than the table holds.
    const std::size_t calls = std::size_t{kMaxFunctions} + 1000;
    Image image;
    image.code.resize(calls * 5);
    for (std::size_t i = 0; i < calls; ++i) {
        put_call(image.code, i * 5, static_cast<std::ptrdiff_t>(i * 5));
    }
    discover(image);
    EXPECT_EQ((*module_)->function_count, kMaxFunctions);
    EXPECT_EQ((*module_)->call_target_count, kMaxFunctions);
    EXPECT_EQ(test::value(module_->table()[kMaxFunctions].code_ptr), nullptr);
    EXPECT_EQ(test::value(module_->table()[kMaxFunctions - 1].rva), 0x1000u + 5 * (kMaxFunctions - 1));
}

// A PE32+ image, read with the built-in decoder in 64-bit mode. .text at 0x1000:
//   00 f0 (exported, the entry point): sub rsp, 28h; call f1; call thunk; add rsp, 28h; ret
//   20 f1: xor eax, eax; ret                     30 thunk: jmp qword ptr [rip+0] (48 FF 25)
//   40 f3: mov rax, rcx; ret                     44 int3 padding, then 50 nop; ret (a chained fragment)
//   60 f5: ret                                   70 ret, behind an indirect entry
// The exception directory lists f0, f1, f3, the fragment, f5 and the indirect entry.
TEST(Discovery64, SourcesOfAPe32PlusModuleAndItsExceptionDirectory) {
    test::ScopedDecoder decoder(&Disasm);
    Bytes code(0x80, 0xCC);
    const Bytes f0 = {0x48, 0x83, 0xEC, 0x28, 0xE8, 0x17, 0x00, 0x00, 0x00, 0xE8, 0x22, 0x00, 0x00, 0x00,
                      0x48, 0x83, 0xC4, 0x28, 0xC3};
    std::copy(f0.begin(), f0.end(), code.begin());
    const Bytes f1 = {0x31, 0xC0, 0xC3};
    std::copy(f1.begin(), f1.end(), code.begin() + 0x20);
    const Bytes thunk = {0x48, 0xFF, 0x25, 0x00, 0x00, 0x00, 0x00};
    std::copy(thunk.begin(), thunk.end(), code.begin() + 0x30);
    const Bytes f3 = {0x48, 0x8B, 0xC1, 0xC3};
    std::copy(f3.begin(), f3.end(), code.begin() + 0x40);
    code[0x50] = 0x90;
    code[0x51] = 0xC3;
    code[0x60] = 0xC3;
    code[0x70] = 0xC3;

    test::PeLayout layout;
    layout.pe32plus = true;
    test::SectionLayout text;
    text.data = code;
    layout.sections = {text};
    test::add_exception_directory(layout, {{0x1000, 0x1013, 0x2000}, {0x1020, 0x1023, 0x2000},
                                           {0x1040, 0x1044, 0x2000}, {0x1050, 0x1052, 0x2004},
                                           {0x1060, 0x1061, 0x2000}, {0x1070, 0x1071, 0x3000 | 1}});
    test::SectionLayout rdata;
    rdata.name = ".rdata";
    rdata.virtual_address = 0x4000;
    layout.sections.push_back(rdata);
    layout.entry_point_rva = 0x1000;
    test::add_exports(layout, 3, {0x1000});
    const Bytes bytes = test::build_pe(layout);

    const MappedFile file = test::memory_file(bytes);
    test::ModuleBlock module(&file, false);
    DiscoveryScratch scratch;
    ModuleFacts facts;
    ASSERT_TRUE(discover_functions(file, module.get(), scratch, facts));
    std::vector<Row> found;
    for (std::uint32_t i = 0; i < module->function_count; ++i) {
        found.push_back(Row{module.table()[i].rva, module.table()[i].size});
    }
    // The thunk is refused as a call target; f3 and f5 come from the exception directory only; the
    // gap search after f3 starts right where it ends (no prologue to look for) and finds the padding
    // and the fragment up to its return.
    EXPECT_EQ(found, (std::vector<Row>{{0x1000, 0x13}, {0x1020, 3}, {0x1040, 4}, {0x1044, 0xE}, {0x1060, 1}}));
    EXPECT_EQ(module->export_count, 1u);
    EXPECT_EQ(module->call_target_count, 1u);
    EXPECT_EQ(facts.exception_count, 2u);
    EXPECT_EQ(module->gap_count, 1u);

    test::ModuleBlock slow(&file, true);
    reference::discover_functions(file, slow.get());
    EXPECT_EQ(test::first_difference(test::dump_module(slow.get(), nullptr), test::dump_module(module.get(), nullptr)),
              "");
}

}  // namespace
}  // namespace varbek

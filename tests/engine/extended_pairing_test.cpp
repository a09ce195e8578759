// The extended pairing on hand-built images: the sources it adds to discovery, the ones it refuses,
// and how it tells functions of equal opcodes apart. Each case also runs the standard pairing where
// the difference is the point.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis_support.h"
#include "discovery.h"
#include "matching.h"
#include "module_facts.h"
#include "pe_writer.h"
#include "varbek.h"

namespace varbek {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kImageBase = 0x10000000;
constexpr std::uint32_t kText = 0x1000;
constexpr std::uint32_t kData = 0x2000;

// .text at 0x1000 (code) and, when it has bytes or exports, .rdata at 0x2000 (data only); the
// relocation sites, given as offsets into .rdata, get a .reloc section.
struct Image {
    Bytes code;
    Bytes data;
    std::vector<std::uint32_t> data_relocations;
    std::vector<std::uint32_t> exports;
    std::vector<std::string> export_names;  // of exports[k]; missing or empty: by ordinal only
    std::vector<std::string> imports;  // from one DLL, their address table at import_slot(imports, 0)
    std::uint32_t entry_rva = kText;
    bool pe32plus = false;  // 64-bit code
};

// Where build() puts the import address table slot of imports[k]: after .rdata's first 0x40 bytes,
// two import descriptors and the lookup table.
std::uint32_t import_slot(const std::vector<std::string>& imports, std::size_t k) {
    return kData + 0x40 + 40 + static_cast<std::uint32_t>((imports.size() + 1 + k) * 4);
}

// An absolute pointer to `rva` in .rdata at `at`.
void put_pointer(Bytes& data, std::size_t at, std::uint32_t rva) {
    test::put_u32(data, at, kImageBase + rva);
}

Bytes build(const Image& image) {
    test::PeLayout pe_layout;
    pe_layout.pe32plus = image.pe32plus;
    pe_layout.image_base = kImageBase;
    test::SectionLayout text;
    text.data = image.code;
    pe_layout.sections.push_back(text);
    test::SectionLayout rdata;
    rdata.name = ".rdata";
    rdata.virtual_address = kData;
    rdata.characteristics = 0x40000040;  // initialised data, read
    rdata.data = image.data;
    rdata.data.resize(std::max<std::size_t>(rdata.data.size(), 0x40), 0);
    pe_layout.sections.push_back(rdata);
    if (!image.imports.empty()) {
        EXPECT_EQ(rdata.data.size(), 0x40u) << "import_slot() expects .rdata's own bytes to end at 0x40";
        EXPECT_EQ(test::add_imports(pe_layout, 1, "KERNEL32.dll", image.imports), import_slot(image.imports, 0));
    }
    if (!image.exports.empty()) {
        test::add_exports(pe_layout, 1, image.exports, image.export_names);
    }
    if (!image.data_relocations.empty()) {
        std::vector<std::uint32_t> sites;
        for (const std::uint32_t at : image.data_relocations) {
            sites.push_back(kData + at);
        }
        test::add_relocations(pe_layout, sites);
    }
    pe_layout.entry_point_rva = image.entry_rva;
    return test::build_pe(pe_layout);
}

void put(Bytes& code, std::size_t at, const Bytes& bytes) {
    if (code.size() < at + bytes.size()) {
        code.resize(at + bytes.size(), 0xCC);
    }
    std::copy(bytes.begin(), bytes.end(), code.begin() + static_cast<std::ptrdiff_t>(at));
}

// A function at 0x1030 that only an export offers: the gap search looks only between known
// functions, so the fixtures end with one.
void end_with_export(Image& image) {
    put(image.code, 0x30, {0x33, 0xC0, 0xC3});
    image.exports.push_back(kText + 0x30);
}

// Discovery of one image with the built-in decoder: the function RVAs and the facts.
struct Discovered {
    std::vector<std::uint32_t> rvas;
    std::vector<std::uint32_t> sizes;
    ModuleFacts facts;
};

Discovered discover(const Bytes& bytes, Pairing pairing) {
    MappedFile file = test::memory_file(bytes);
    test::ModuleBlock module(&file, false);
    DiscoveryScratch scratch;
    Discovered out;
    EXPECT_TRUE(discover_functions(file, module.get(), scratch, out.facts, pairing));
    const FunctionRecord* table = module.table();
    for (std::uint32_t i = 0; i < module->function_count; ++i) {
        out.rvas.push_back(std::uint32_t{table[i].rva});
        out.sizes.push_back(std::uint32_t{table[i].size});
    }
    return out;
}

Discovered discover(const Image& image, Pairing pairing) { return discover(build(image), pairing); }

using Rvas = std::vector<std::uint32_t>;

TEST(ExtendedDiscovery, AFunctionReachedOnlyFromAPointerTableIsFoundByTheExtendedPairingOnly) {
    Image image;
    put(image.code, 0x0, {0xC3});                                // the entry point
    put(image.code, 0x1, {0x31, 0xC0, 0xC3});                    // pointer target: xor eax, eax; ret
    put(image.code, 0x4, {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3});  // pointer target: mov eax, 1; ret
    put_pointer(image.data, 0x10, kText + 0x1);
    put_pointer(image.data, 0x14, kText + 0x4);
    image.data_relocations = {0x10, 0x14};
    end_with_export(image);
    // The standard gap search takes one function after each known one: the second never.
    EXPECT_EQ(discover(image, Pairing::kStandard).rvas, (Rvas{0x1000, 0x1001, 0x1030}));
    const Discovered extended = discover(image, Pairing::kExtended);
    EXPECT_EQ(extended.rvas, (Rvas{0x1000, 0x1001, 0x1004, 0x1030}));
    EXPECT_EQ(extended.facts.relocation_count, 2u);
}

TEST(ExtendedDiscovery, TheEntriesOfAJumpTableAreNoStarts) {
    Image image;
    // jmp [table + eax*4]; case 0: mov eax, 1; jmp end; case 1: xor eax, eax; end: ret
    put(image.code, 0x00, {0xFF, 0x24, 0x85});
    test::put_u32(image.code, 0x03, kImageBase + kData);
    put(image.code, 0x07, {0xB8, 0x01, 0x00, 0x00, 0x00, 0xEB, 0x02});
    put(image.code, 0x0E, {0x31, 0xC0});
    put(image.code, 0x10, {0xC3});
    // A callback after it, whose pointer lies apart from the table.
    put(image.code, 0x11, {0x31, 0xC0, 0x40, 0xC3});
    put_pointer(image.data, 0x00, kText + 0x07);
    put_pointer(image.data, 0x04, kText + 0x0E);
    put_pointer(image.data, 0x20, kText + 0x11);
    image.data_relocations = {0x00, 0x04, 0x20};
    const Discovered extended = discover(image, Pairing::kExtended);
    EXPECT_EQ(extended.rvas, (Rvas{0x1000, 0x1011}));
    EXPECT_EQ(extended.facts.relocation_count, 1u);
}

TEST(ExtendedDiscovery, AGapStartSkipsAlignmentFiller) {
    Image image;
    put(image.code, 0x0, {0xC3});
    put(image.code, 0x1, {0x8D, 0x76, 0x00});                    // lea esi, [esi + 0]
    put(image.code, 0x4, {0x90});
    put(image.code, 0x5, {0x31, 0xC0, 0xC3});                    // no prologue to look for
    put(image.code, 0x8, {0x8D, 0xB4, 0x26, 0, 0, 0, 0});        // lea esi, [esi + eiz + 0]
    put(image.code, 0xF, {0x31, 0xDB, 0xC3});                    // the next one in the same gap
    end_with_export(image);
    EXPECT_EQ(discover(image, Pairing::kStandard).rvas, (Rvas{0x1000, 0x1001, 0x1030}));
    EXPECT_EQ(discover(image, Pairing::kExtended).rvas, (Rvas{0x1000, 0x1005, 0x100F, 0x1030}));
}

TEST(ExtendedDiscovery, ATailJumpEndsAFunctionSoThatTheNextOneIsFound) {
    // add ecx, 24h; jmp 0x30 (exported) | nops | add ecx, 28h; jmp 0x30, which nothing calls.
    Image image;
    put(image.code, 0x00, {0x83, 0xC1, 0x24, 0xE9});
    test::put_u32(image.code, 0x04, 0x30 - 0x08);
    put(image.code, 0x08, Bytes(8, 0x90));
    put(image.code, 0x10, {0x83, 0xC1, 0x28, 0xE9});
    test::put_u32(image.code, 0x14, 0x30 - 0x18);
    image.exports.push_back(kText);
    end_with_export(image);
    image.entry_rva = 0;
    // The standard walk goes on past the jump: the first function's extent swallows the second.
    EXPECT_EQ(discover(image, Pairing::kStandard).rvas, (Rvas{0x1000, 0x1030}));
    EXPECT_EQ(discover(image, Pairing::kExtended).rvas, (Rvas{0x1000, 0x1010, 0x1030}));

    // A jump that an earlier branch jumps past does not end it: jz over jmp 0x30, then ret.
    Image branching;
    put(branching.code, 0x00, {0x74, 0x05, 0xE9});
    test::put_u32(branching.code, 0x03, 0x30 - 0x07);
    put(branching.code, 0x07, {0x31, 0xC0, 0xC3});
    branching.exports.push_back(kText);
    end_with_export(branching);
    branching.entry_rva = 0;
    EXPECT_EQ(discover(branching, Pairing::kExtended).rvas, (Rvas{0x1000, 0x1030}));
}

TEST(ExtendedDiscovery, TheTargetOfAJumpFromOutsideAGapStartsAFunctionInIt) {
    Image image;
    put(image.code, 0x0, {0xC3, 0x90});
    put(image.code, 0x2, Bytes(14, 0x40));     // inc eax, fourteen times: it runs on into the next
    put(image.code, 0x10, {0x31, 0xDB, 0xC3});
    put(image.code, 0x30, {0xE9});             // the last function's tail call back to 0x1010
    test::put_u32(image.code, 0x31, static_cast<std::uint32_t>(0x10 - 0x35));
    image.exports = {kText + 0x30};
    EXPECT_EQ(discover(image, Pairing::kStandard).rvas, (Rvas{0x1000, 0x1001, 0x1030}));
    const Discovered extended = discover(image, Pairing::kExtended);
    EXPECT_EQ(extended.rvas, (Rvas{0x1000, 0x1002, 0x1010, 0x1030}));
    EXPECT_EQ(extended.facts.jump_target_count, 1u);
}

// The entry point f at 0x1000 ends at `block`'s offset, and the block follows with no filler; a
// function that only an export offers lies at 0x1030.
struct ContinuationCase {
    const char* name;
    Bytes f;
    Bytes block;
    bool jump_from_last;  // the function at 0x1030 jumps to the block
    Rvas expected;
    std::uint32_t f_size;
};

TEST(ExtendedDiscovery, ABlockRightAtAFunctionsEndIsMoreOfItUnlessItMayStartOne) {
    const ContinuationCase cases[] = {
        {"after a return, off the alignment", {0x31, 0xC0, 0xC3}, {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3}, false,
         {0x1000, 0x1030}, 9},
        {"after a jump back into the function", {0x31, 0xC0, 0x40, 0xEB, 0xFD}, {0x31, 0xDB, 0xC3}, false,
         {0x1000, 0x1030}, 8},
        {"on the start alignment", {0x31, 0xC0, 0x40, 0xC3}, {0x31, 0xDB, 0xC3}, false, {0x1000, 0x1004, 0x1030}, 4},
        // jmp 0x1031: into the middle of another function, as a cold part jumps back.
        {"after a cold part", {0x40, 0xE9, 0x2B, 0x00, 0x00, 0x00}, {0x31, 0xDB, 0xC3}, false,
         {0x1000, 0x1006, 0x1030}, 6},
        {"reached by a jump from outside", {0x31, 0xC0, 0xC3}, {0x31, 0xDB, 0xC3}, true, {0x1000, 0x1003, 0x1030}, 3},
    };
    for (const ContinuationCase& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        put(image.code, 0x0, c.f);
        put(image.code, c.f.size(), c.block);
        if (c.jump_from_last) {
            put(image.code, 0x30, {0xE9});
            test::put_u32(image.code, 0x31, static_cast<std::uint32_t>(c.f.size()) - 0x35);
            image.exports = {kText + 0x30};
        } else {
            end_with_export(image);
        }
        const Discovered extended = discover(image, Pairing::kExtended);
        EXPECT_EQ(extended.rvas, c.expected);
        ASSERT_FALSE(extended.sizes.empty());
        EXPECT_EQ(extended.sizes[0], c.f_size);
    }
}

TEST(ExtendedDiscovery, AnExportOutsideEveryCodeSectionIsNoFunction) {
    Image image;
    put(image.code, 0x0, {0x31, 0xC0, 0xC3});
    image.exports = {kText, kData + 0x30};  // a function and a variable
    image.entry_rva = 0;
    EXPECT_EQ(discover(image, Pairing::kStandard).rvas, (Rvas{0x1000, 0x2030}));
    const Discovered extended = discover(image, Pairing::kExtended);
    EXPECT_EQ(extended.rvas, (Rvas{0x1000}));
    EXPECT_EQ(extended.facts.data_export_count, 1u);
}

// A PE32+ image whose exception directory describes f (0x1000 to 0x1020) and g (0x1030 on). f ends
// in a tail jump to g at 0x100A, and a block of f that only a later branch would reach follows it;
// a leaf function, which no entry describes, lies at 0x1020.
TEST(ExtendedDiscovery, TheRestOfAFunctionTheExceptionDirectoryDescribesIsNoFunctionOfItsOwn) {
    Bytes code(0x40, 0xCC);
    put(code, 0x00, {0xB8, 0x01, 0x00, 0x00, 0x00, 0xE9, 0x26, 0x00, 0x00, 0x00});  // mov eax, 1; jmp g
    put(code, 0x0A, {0x31, 0xC0, 0xC3});                                           // xor eax, eax; ret
    put(code, 0x20, {0xB8, 0x02, 0x00, 0x00, 0x00, 0xC3});                         // the leaf: mov eax, 2; ret
    put(code, 0x30, {0x48, 0x8B, 0xC1, 0xC3});                                     // g: mov rax, rcx; ret
    test::PeLayout layout;
    layout.pe32plus = true;
    test::SectionLayout text;
    text.data = code;
    layout.sections = {text};
    // The UNWIND_INFO records land at 0x2000, right after .text.
    test::add_exception_directory(layout, {{0x1000, 0x1020, 0x2000}, {0x1030, 0x1034, 0x2000}});
    EXPECT_EQ(discover(test::build_pe(layout), Pairing::kExtended).rvas, (Rvas{0x1000, 0x1020, 0x1030}));
}

struct FillerCase {
    const char* name;
    Bytes bytes;
    std::uint32_t archi;
    std::uint32_t length;
};

TEST(ExtendedDiscovery, PaddingLengthKnowsTheFillersAndNothingElse) {
    const FillerCase cases[] = {
        {"nop", {0x90}, kArchi32, 1},
        {"int3", {0xCC, 0xCC}, kArchi32, 1},
        {"xchg ax, ax", {0x66, 0x90}, kArchi64, 2},
        {"nopl 0(eax)", {0x0F, 0x1F, 0x40, 0x00}, kArchi32, 4},
        {"nopw cs:0(rax,rax)", {0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0, 0, 0, 0}, kArchi64, 10},
        {"lea esi, [esi+0]", {0x8D, 0x76, 0x00}, kArchi32, 3},
        {"lea esi, [esi+eiz+0] disp32", {0x8D, 0xB4, 0x26, 0, 0, 0, 0}, kArchi32, 7},
        {"lea edi, [edi+0] disp32", {0x8D, 0xBF, 0, 0, 0, 0}, kArchi32, 6},
        {"mov esi, esi", {0x89, 0xF6}, kArchi32, 2},
        {"lea esi, [esi+1] does something", {0x8D, 0x76, 0x01}, kArchi32, 0},
        {"lea esi, [edi+0] does something", {0x8D, 0x77, 0x00}, kArchi32, 0},
        {"mov edi, edi starts a hot-patchable function", {0x8B, 0xFF}, kArchi32, 0},
        {"lea is no filler in 64-bit code", {0x8D, 0x76, 0x00}, kArchi64, 0},
        {"nop with a non-zero displacement", {0x0F, 0x1F, 0x40, 0x08}, kArchi32, 0},
        {"cut short by the gap", {0x8D, 0xB4, 0x26, 0, 0}, kArchi32, 0},
        {"push ebp", {0x55, 0x8B, 0xEC}, kArchi32, 0},
    };
    for (const FillerCase& c : cases) {
        EXPECT_EQ(padding_length(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()), c.archi), c.length)
            << c.name;
    }
}

// Both images written to files and compared through the exports.
class ExtendedPairing : public ::testing::Test {
protected:
    void compare(const Image& one, const Image& two, bool extended) {
        close();
        path1_ = test::write_temp_file("one.dll", build(one));
        path2_ = test::write_temp_file("two.dll", build(two));
        context_ = varbek_compare_init(path1_.c_str(), path2_.c_str());
        ASSERT_NE(context_, nullptr);
        if (extended) {
            context_->reserved1 |= kExtendedPairing;
        }
        varbek_compare_start(context_);
        ASSERT_FALSE(analysis_out_of_memory(*context_));
    }
    void TearDown() override { close(); }
    void close() {
        if (context_ != nullptr) {
            varbek_compare_close(context_);
            context_ = nullptr;
        }
    }
    const FunctionRecord* at(int module, std::uint32_t rva) const {
        const ModuleRecord* m = module == 0 ? context_->module1 : context_->module2;
        const FunctionRecord* table = module_functions(m);
        for (std::uint32_t i = 0; i < m->function_count; ++i) {
            if (table[i].rva == rva) {
                return &table[i];
            }
        }
        return nullptr;
    }
    // The RVA of the partner of module 1's function at `rva`, 0 when unpaired.
    std::uint32_t partner_of(std::uint32_t rva) const {
        const FunctionRecord* own = at(0, rva);
        if (own == nullptr || own->partner == nullptr) {
            return 0;
        }
        return varbek_get_matched_function(context_, own->partner)->rva;
    }

    std::string path1_, path2_;
    CompareContext* context_ = nullptr;
};

// Three exported functions that differ only in the constant they return: mov eax, N; ret.
Image constants(const std::vector<std::uint8_t>& order) {
    Image image;
    for (std::size_t k = 0; k < order.size(); ++k) {
        put(image.code, 0x10 * k, {0xB8, order[k], 0x00, 0x00, 0x00, 0xC3});
        image.exports.push_back(kText + static_cast<std::uint32_t>(0x10 * k));
    }
    image.entry_rva = 0;
    return image;
}

TEST_F(ExtendedPairing, FunctionsDifferingOnlyInAnImmediateArePairedByIt) {
    const Image one = constants({1, 2, 3});
    const Image two = constants({3, 1, 2});
    compare(one, two, false);
    // Address order pairs them wrongly.
    EXPECT_EQ(partner_of(0x1000), 0x1000u);
    compare(one, two, true);
    EXPECT_EQ(partner_of(0x1000), 0x1010u);  // mov eax, 1
    EXPECT_EQ(partner_of(0x1010), 0x1020u);  // mov eax, 2
    EXPECT_EQ(partner_of(0x1020), 0x1000u);  // mov eax, 3
    EXPECT_EQ(std::uint32_t{at(0, 0x1000)->reserved2}, kBasisOperands);
    EXPECT_EQ(std::uint32_t{at(1, 0x1010)->reserved2}, kBasisOperands);
    EXPECT_EQ(at(0, 0x1000)->kind, kMatched);
}

// Three exported functions of 64-bit code, one opcode sequence, each told apart only by an operand
// that holds a number (a structure offset) or an address (RIP-relative): `body(image, at, k, moved)`
// gives the bytes of the k-th for offset `at` of .text and puts the data it reads, if any, into
// `image` (further on when `moved`).
struct Operand64Case {
    const char* name;
    std::function<Bytes(Image&, std::uint32_t at, std::uint32_t k, bool moved)> body;
};

TEST_F(ExtendedPairing, FunctionsOf64BitCodeAreToldApartByStructureOffsetsAndByWhatTheyAddress) {
    const Operand64Case cases[] = {
        // mov [rcx+110h+8k], rdx; ret: taken as relative to the instruction, these offsets would
        // point inside the image, but a displacement from a base register is no address.
        {"structure offsets",
         [](Image&, std::uint32_t, std::uint32_t k, bool) {
             return Bytes{0x48, 0x89, 0x91, static_cast<std::uint8_t>(0x10 + 8 * k), 0x01, 0x00, 0x00, 0xC3};
         }},
        // mov eax, [rip+d]; ret: each reads other bytes of .rdata, which the second build moves
        // 100h further on: the displacements change, what they point at does not.
        {"RIP-relative reads",
         [](Image& image, std::uint32_t at, std::uint32_t k, bool moved) {
             const std::uint32_t data = (moved ? 0x140 : 0x40) + 0x10 * k;
             image.data.resize(std::max<std::size_t>(image.data.size(), data + 0x10), 0);
             std::fill_n(image.data.begin() + data, 0x10, static_cast<std::uint8_t>(0x11 * (k + 1)));
             Bytes code = {0x8B, 0x05, 0, 0, 0, 0, 0xC3};
             test::put_u32(code, 2, kData + data - (kText + at + 6));
             return code;
         }},
    };
    for (const Operand64Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The three in order in the first build and reordered (3, 1, 2) in the second.
        const auto image = [&](const std::vector<std::uint32_t>& order, bool moved) {
            Image built;
            built.pe32plus = true;
            for (std::size_t place = 0; place < order.size(); ++place) {
                const auto at = static_cast<std::uint32_t>(0x10 * place);
                put(built.code, at, c.body(built, at, order[place], moved));
                built.exports.push_back(kText + at);
            }
            built.entry_rva = 0;
            return built;
        };
        compare(image({0, 1, 2}, false), image({2, 0, 1}, true), true);
        EXPECT_EQ(partner_of(0x1000), 0x1010u);
        EXPECT_EQ(partner_of(0x1010), 0x1020u);
        EXPECT_EQ(partner_of(0x1020), 0x1000u);
        EXPECT_EQ(std::uint32_t{at(0, 0x1000)->reserved2}, kBasisOperands);
    }
}

// Exported functions at `starts`, each with its body.
Image exported(const std::vector<std::pair<std::uint32_t, Bytes>>& functions) {
    Image image;
    for (const auto& [start, body] : functions) {
        put(image.code, start, body);
        image.exports.push_back(kText + start);
    }
    image.entry_rva = 0;
    return image;
}

TEST_F(ExtendedPairing, EqualFunctionsKeepTheirOrderBetweenTheirPairedNeighbours) {
    // Four copies of xor eax, eax; ret between two unique functions; the second module has a new
    // function before them, so each copy lies 16 bytes further from the first neighbour.
    const Bytes copy = {0x31, 0xC0, 0xC3};
    const Bytes first = {0x40, 0x41, 0xC3};
    const Bytes last = {0x42, 0x43, 0xC3};
    const Image one = exported({{0x00, first}, {0x10, copy}, {0x20, copy}, {0x30, copy}, {0x40, copy}, {0x50, last}});
    const Image two = exported({{0x00, first},
                                {0x10, {0x44, 0x45, 0x46, 0x47, 0xC3}},
                                {0x20, copy},
                                {0x30, copy},
                                {0x40, copy},
                                {0x50, copy},
                                {0x60, last}});
    compare(one, two, true);
    for (std::uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(partner_of(0x1010 + 0x10 * k), 0x1020 + 0x10 * k) << "copy " << k;
        EXPECT_EQ(std::uint32_t{at(0, 0x1010 + 0x10 * k)->reserved2}, kBasisFingerprint);
    }
    EXPECT_EQ(partner_of(0x1050), 0x1060u);
}

// An exported function calling two import thunks, jmp [slot] and two nops as a linker lays them out,
// placed in `order` (indices into `imports`) at 0x20 and 0x28, then an exported function at 0x30.
Image calling_imports(const std::vector<std::string>& imports, const std::vector<std::size_t>& order) {
    Image image;
    image.imports = imports;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const auto thunk = static_cast<std::uint32_t>(0x20 + 8 * k);
        put(image.code, 5 * k, {0xE8});
        test::put_u32(image.code, 5 * k + 1, thunk - static_cast<std::uint32_t>(5 * k + 5));
        put(image.code, thunk, {0xFF, 0x25});
        test::put_u32(image.code, thunk + 2, kImageBase + import_slot(imports, order[k]));
        put(image.code, thunk + 6, {0x90, 0x90});
    }
    put(image.code, 5 * order.size(), {0xC3});
    image.exports = {kText};
    end_with_export(image);
    image.entry_rva = 0;
    return image;
}

TEST_F(ExtendedPairing, ImportThunksAreFunctionsPairedByWhatTheyImport) {
    // The second build imports the two functions in the other order and places their thunks the
    // other way round: each thunk jumps through another slot and lies in the other's place.
    const Image one = calling_imports({"CloseHandle", "ExitProcess"}, {0, 1});
    const Image two = calling_imports({"ExitProcess", "CloseHandle"}, {0, 1});
    compare(one, two, false);
    EXPECT_EQ(at(0, 0x1020), nullptr);
    EXPECT_EQ(at(0, 0x1028), nullptr);
    compare(one, two, true);
    EXPECT_EQ(partner_of(0x1000), 0x1000u);
    EXPECT_EQ(partner_of(0x1020), 0x1028u);  // CloseHandle
    EXPECT_EQ(partner_of(0x1028), 0x1020u);  // ExitProcess
    EXPECT_EQ(std::uint32_t{at(0, 0x1020)->reserved2}, kBasisOperands);
}

TEST_F(ExtendedPairing, ThunksOfDifferentImportsAreNeverPaired) {
    // The second build imports Sleep where the first imported ExitProcess: the two thunks lie in
    // the same place and have the same opcodes, but are not one function.
    const Image one = calling_imports({"CloseHandle", "ExitProcess"}, {0, 1});
    const Image two = calling_imports({"CloseHandle", "Sleep"}, {0, 1});
    compare(one, two, true);
    EXPECT_EQ(partner_of(0x1000), 0x1000u);
    EXPECT_EQ(partner_of(0x1020), 0x1020u);  // CloseHandle
    EXPECT_EQ(partner_of(0x1028), 0u);       // ExitProcess
    EXPECT_TRUE(at(1, 0x1028)->partner == nullptr);
}

// An exported caller and the function it calls, whose body is `callee`.
Image caller_and_callee(const Bytes& callee) {
    Image image;
    put(image.code, 0x0, {0xE8});
    test::put_u32(image.code, 0x1, 0x20 - 5);
    put(image.code, 0x5, {0xC3});
    put(image.code, 0x20, callee);
    image.exports = {kText};
    image.entry_rva = 0;
    return image;
}

TEST_F(ExtendedPairing, AChangedFunctionIsPairedThroughItsCaller) {
    // Five of eleven opcodes changed: too far apart for the similarity pass (it needs fewer edits
    // than half of them), near enough beside a paired caller.
    const Image one = caller_and_callee({0x40, 0x40, 0x40, 0x40, 0x40, 0x41, 0x41, 0x41, 0x41, 0x41, 0xC3});
    const Image two = caller_and_callee({0x40, 0x40, 0x40, 0x40, 0x40, 0x48, 0x48, 0x48, 0x48, 0x48, 0xC3});
    compare(one, two, false);
    EXPECT_EQ(partner_of(0x1020), 0u);
    compare(one, two, true);
    ASSERT_EQ(partner_of(0x1020), 0x1020u);
    const FunctionRecord* callee = at(0, 0x1020);
    EXPECT_EQ(std::uint32_t{callee->kind}, std::uint32_t{kLevenshtein});
    EXPECT_EQ(std::uint32_t{callee->distance}, 5u);
    EXPECT_EQ(std::uint32_t{callee->reserved2}, kBasisCalls);
    EXPECT_EQ(std::uint32_t{at(0, 0x1000)->reserved2}, kBasisFingerprint);
    EXPECT_EQ(context_->module1->levenshtein_count, 1u);
    EXPECT_EQ(context_->module1->unmatched_count, 0u);
}

// An exported caller of two functions at 0x20 and 0x40, each given as letters a-d for inc eax, ecx,
// edx and ebx, then ret.
Image caller_of_two(const char* first, const char* second) {
    Image image;
    put(image.code, 0x0, {0xE8});
    test::put_u32(image.code, 0x1, 0x20 - 5);
    put(image.code, 0x5, {0xE8});
    test::put_u32(image.code, 0x6, 0x40 - 0xA);
    put(image.code, 0xA, {0xC3});
    for (const auto& [at, letters] : {std::pair{0x20, first}, std::pair{0x40, second}}) {
        Bytes body;
        for (const char* c = letters; *c != 0; ++c) {
            body.push_back(static_cast<std::uint8_t>(0x40 + (*c - 'a')));
        }
        body.push_back(0xC3);
        put(image.code, static_cast<std::size_t>(at), body);
    }
    image.exports = {kText};
    image.entry_rva = 0;
    return image;
}

TEST_F(ExtendedPairing, TwoChangedCalleesOfOneCallerArePairedAsAWhole) {
    const struct {
        const char* name;
        const char* first1;
        const char* second1;
        const char* first2;
        const char* second2;
        std::uint32_t distances[2];  // of the first and the second pair
        std::uint32_t bases[2];
    } cases[] = {
        // The first lies one edit from the second one's counterpart and two from its own; the
        // second lies two from its own and four from the first one's. Each closest on its own, the
        // first would take the second's counterpart (1 + 4 edits); in their own places, 2 + 2.
        {"closer in their own places", "cbbcdccaaa", "bbbcddcaaa", "cbccaccaaa", "cbbcdacaaa", {2, 2},
         {kBasisCalls, kBasisCalls}},
        // The second lies one edit from the first one's counterpart: 3 + 1 edits crosswise, as
        // many as 2 + 2 in their own places, which keep the order. The first, left alone beside
        // paired neighbours, is then paired in place.
        {"as close in their own places", "adbccbbcdb", "adbacbbcdb", "abbacbbcdb", "adbacbacab", {2, 2},
         {kBasisDistance, kBasisCalls}},
    };
    for (const auto& c : cases) {
        compare(caller_of_two(c.first1, c.second1), caller_of_two(c.first2, c.second2), true);
        EXPECT_EQ(partner_of(0x1000), 0x1000u) << c.name;
        for (const std::uint32_t k : {0u, 1u}) {
            const std::uint32_t rva = 0x1020 + 0x20 * k;
            EXPECT_EQ(partner_of(rva), rva) << c.name;
            EXPECT_EQ(at(0, rva)->kind, kLevenshtein) << c.name;
            EXPECT_EQ(std::uint32_t{at(0, rva)->distance}, c.distances[k]) << c.name;
            EXPECT_EQ(std::uint32_t{at(0, rva)->reserved2}, c.bases[k]) << c.name;
        }
    }
}

TEST_F(ExtendedPairing, FunctionsWhosePairedCalleesDisagreeAreNotPaired) {
    // x and y are paired by their unique opcodes. f at 0x30 calls x; in the second build the function
    // at 0x30 differs from f in two of ten opcodes and calls `callee`.
    const auto calling = [](std::uint32_t callee, const Bytes& rest) {
        const std::uint32_t rel = callee - (0x30 + 5);
        Bytes body = {0xE8, static_cast<std::uint8_t>(rel), static_cast<std::uint8_t>(rel >> 8),
                      static_cast<std::uint8_t>(rel >> 16), static_cast<std::uint8_t>(rel >> 24)};
        body.insert(body.end(), rest.begin(), rest.end());
        return body;
    };
    const Bytes x = {0x52, 0x5A, 0x52, 0x5A, 0xC3};
    const Bytes y = {0x53, 0x5B, 0x53, 0x5B, 0x53, 0x5B, 0xC3};
    const Bytes f = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0xC3};
    const Bytes changed = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x4E, 0x4F, 0xC3};
    const Image one = exported({{0x00, x}, {0x10, y}, {0x30, calling(0x00, f)}});
    struct Case {
        const char* name;
        std::uint32_t callee;  // of the function at 0x30 in the second build
        std::uint32_t partner;
    };
    for (const Case& c : {Case{"the partner of x", 0x00, 0x1030}, Case{"y", 0x10, 0}}) {
        SCOPED_TRACE(c.name);
        const Image two = exported({{0x00, x}, {0x10, y}, {0x30, calling(c.callee, changed)}});
        compare(one, two, false);
        EXPECT_EQ(partner_of(0x1030), 0x1030u) << "the similarity pass alone pairs them";
        compare(one, two, true);
        EXPECT_EQ(partner_of(0x1000), 0x1000u);
        EXPECT_EQ(partner_of(0x1010), 0x1010u);
        EXPECT_EQ(partner_of(0x1030), c.partner);
        EXPECT_EQ(context_->module1->levenshtein_count + context_->module1->matched_count +
                      context_->module1->unmatched_count,
                  context_->module1->function_count);
        EXPECT_EQ(context_->module1->paired_count, c.partner == 0 ? 2u : 3u);
    }
}

TEST_F(ExtendedPairing, AFunctionIsNotPairedAlongTheCallGraphWhenItsOtherNeighboursDisagree) {
    // P calls f, and f calls x and y; P, x, y, w1 and w2 are paired by their unique opcodes. In the
    // second build P calls g, which lies after all of them (so no in-place rule sees f and g side by
    // side) and differs from f in five of thirteen opcodes, or six of fourteen with a third call: too
    // far for the similarity pass, near enough along the call graph.
    const auto call = [](std::uint32_t at, std::uint32_t target) {
        const auto rel = static_cast<std::uint32_t>(target - (at + 5));
        return Bytes{0xE8, static_cast<std::uint8_t>(rel), static_cast<std::uint8_t>(rel >> 8),
                     static_cast<std::uint8_t>(rel >> 16), static_cast<std::uint8_t>(rel >> 24)};
    };
    const auto calling = [&](std::uint32_t at, const std::vector<std::uint32_t>& callees, std::uint8_t second) {
        Bytes body;
        for (const std::uint32_t callee : callees) {
            const Bytes c = call(at + static_cast<std::uint32_t>(body.size()), callee);
            body.insert(body.end(), c.begin(), c.end());
        }
        body.insert(body.end(), {0x40, 0x40, 0x40, 0x40, 0x40, second, second, second, second, second, 0xC3});
        return body;
    };
    const Bytes x = {0x52, 0x5A, 0xC3};
    const Bytes y = {0x53, 0x5B, 0x53, 0x5B, 0xC3};
    const Bytes w1 = {0x56, 0x5E, 0x56, 0x5E, 0x56, 0x5E, 0xC3};
    const Bytes w2 = {0x57, 0x5F, 0x57, 0x5F, 0x57, 0x5F, 0x57, 0x5F, 0xC3};
    const Image one = exported({{0x00, calling(0x00, {0x10}, 0x42)}, {0x10, calling(0x10, {0x30, 0x40}, 0x41)},
                                {0x30, x}, {0x40, y}, {0x50, w1}, {0x60, w2}});
    struct Case {
        const char* name;
        std::vector<std::uint32_t> callees;  // of g, in the second build
        std::uint32_t partner;
    };
    const Case cases[] = {
        {"g calls the partners of x and y", {0x10, 0x20}, 0x1050},
        {"g calls the partner of x, w1 and w2", {0x10, 0x30, 0x40}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image two = exported({{0x00, calling(0x00, {0x50}, 0x42)}, {0x10, x}, {0x20, y}, {0x30, w1},
                                    {0x40, w2}, {0x50, calling(0x50, c.callees, 0x48)}});
        compare(one, two, true);
        EXPECT_EQ(partner_of(0x1000), 0x1000u);
        EXPECT_EQ(partner_of(0x1030), 0x1010u);
        EXPECT_EQ(partner_of(0x1060), 0x1040u);
        EXPECT_EQ(partner_of(0x1010), c.partner);
        if (c.partner != 0) {
            EXPECT_EQ(std::uint32_t{at(0, 0x1010)->reserved2}, kBasisCalls);
        }
    }
}

TEST(ExtendedMatching, ItsPassesStopAtTheSimilarityBudget) {
    // The changed callee of AChangedFunctionIsPairedThroughItsCaller: only a pass that spends work
    // (along the call graph, or in place) pairs it; the caller's fingerprint is free.
    const Bytes b1 = build(caller_and_callee({0x40, 0x40, 0x40, 0x40, 0x40, 0x41, 0x41, 0x41, 0x41, 0x41, 0xC3}));
    const Bytes b2 = build(caller_and_callee({0x40, 0x40, 0x40, 0x40, 0x40, 0x48, 0x48, 0x48, 0x48, 0x48, 0xC3}));
    for (const std::uint64_t budget : {kSimilarityBudget, std::uint64_t{0}}) {
        MappedFile f1 = test::memory_file(b1);
        MappedFile f2 = test::memory_file(b2);
        test::ModuleBlock m1(&f1, false);
        test::ModuleBlock m2(&f2, false);
        DiscoveryScratch scratch[2];
        ModuleFacts facts[2];
        ASSERT_TRUE(discover_functions(f1, m1.get(), scratch[0], facts[0], Pairing::kExtended));
        ASSERT_TRUE(discover_functions(f2, m2.get(), scratch[1], facts[1], Pairing::kExtended));
        const ModuleGraph graphs[2] = {std::move(scratch[0].graph), std::move(scratch[1].graph)};
        match_functions(m1.get(), m2.get(), Pairing::kExtended, graphs, budget);
        // Copies: the records are packed, and the comparisons bind references to their arguments.
        ASSERT_EQ(std::uint32_t{m1->function_count}, 2u);
        const bool caller_paired = m1.table()[0].partner != nullptr;
        const bool callee_paired = m1.table()[1].partner != nullptr;
        EXPECT_TRUE(caller_paired) << "budget " << budget;
        EXPECT_EQ(callee_paired, budget != 0) << "budget " << budget;
    }
}

TEST_F(ExtendedPairing, AChangedFunctionBetweenPairedNeighboursIsPairedInPlaceUnlessTheChoiceIsOpen) {
    // Five of eleven opcodes changed, as above, but nothing calls the function: only its place
    // between two paired neighbours tells where it went.
    const Bytes first = {0x50, 0x58, 0xC3};
    const Bytes last = {0x51, 0x59, 0xC3};
    const Bytes before = {0x40, 0x40, 0x40, 0x40, 0x40, 0x41, 0x41, 0x41, 0x41, 0x41, 0xC3};
    const Bytes after = {0x40, 0x40, 0x40, 0x40, 0x40, 0x48, 0x48, 0x48, 0x48, 0x48, 0xC3};
    const Bytes other = {0x40, 0x40, 0x40, 0x40, 0x40, 0x49, 0x49, 0x49, 0x49, 0x49, 0xC3};
    compare(exported({{0x00, first}, {0x10, before}, {0x20, last}}), exported({{0x00, first}, {0x10, after}, {0x20, last}}),
            false);
    EXPECT_EQ(partner_of(0x1010), 0u);
    compare(exported({{0x00, first}, {0x10, before}, {0x20, last}}), exported({{0x00, first}, {0x10, after}, {0x20, last}}),
            true);
    ASSERT_EQ(partner_of(0x1010), 0x1010u);
    EXPECT_EQ(std::uint32_t{at(0, 0x1010)->kind}, std::uint32_t{kLevenshtein});
    EXPECT_EQ(std::uint32_t{at(0, 0x1010)->distance}, 5u);
    EXPECT_EQ(std::uint32_t{at(0, 0x1010)->reserved2}, kBasisDistance);

    // Its place outweighs a closer function elsewhere (a new sibling one edit away).
    const Bytes sibling = {0x40, 0x40, 0x40, 0x40, 0x40, 0x41, 0x41, 0x41, 0x41, 0x42, 0xC3};
    compare(exported({{0x00, first}, {0x10, before}, {0x20, last}}),
            exported({{0x00, first}, {0x10, after}, {0x20, last}, {0x30, sibling}}), false);
    EXPECT_EQ(partner_of(0x1010), 0x1030u);
    compare(exported({{0x00, first}, {0x10, before}, {0x20, last}}),
            exported({{0x00, first}, {0x10, after}, {0x20, last}, {0x30, sibling}}), true);
    EXPECT_EQ(partner_of(0x1010), 0x1010u);

    // Two changed copies of one function and two candidates each as close to both: no guess.
    compare(exported({{0x00, first}, {0x10, before}, {0x20, before}, {0x30, last}}),
            exported({{0x00, first}, {0x10, after}, {0x20, other}, {0x30, last}}), true);
    EXPECT_EQ(partner_of(0x1030), 0x1030u);
    EXPECT_EQ(partner_of(0x1010), 0u);
    EXPECT_EQ(partner_of(0x1020), 0u);
}

TEST_F(ExtendedPairing, ACrowdOfChangedFunctionsBetweenPairedNeighboursIsPairedInPlace) {
    // Seventeen functions between two paired neighbours, each changed in six of thirteen opcodes
    // (too many for the similarity pass) and told apart by its own first six: 289 candidate pairs
    // in one stretch.
    constexpr std::uint8_t kOwn[] = {0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
                                     0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x91};
    std::vector<std::pair<std::uint32_t, Bytes>> one = {{0x00, {0x33, 0xC0, 0xC3}}};
    std::vector<std::pair<std::uint32_t, Bytes>> two = one;
    for (std::uint32_t k = 0; k < std::size(kOwn); ++k) {
        Bytes before(6, kOwn[k]);
        Bytes after = before;
        before.insert(before.end(), 6, 0x40);
        after.insert(after.end(), 6, 0x48);
        before.push_back(0xC3);
        after.push_back(0xC3);
        one.emplace_back(0x10 + 0x10 * k, before);
        two.emplace_back(0x10 + 0x10 * k, after);
    }
    const std::uint32_t last = 0x10 + 0x10 * static_cast<std::uint32_t>(std::size(kOwn));
    one.emplace_back(last, Bytes{0x31, 0xC0, 0xC3});
    two.emplace_back(last, Bytes{0x31, 0xC0, 0xC3});
    compare(exported(one), exported(two), false);
    EXPECT_EQ(partner_of(kText + 0x10), 0u);
    compare(exported(one), exported(two), true);
    EXPECT_EQ(partner_of(kText + last), kText + last);
    for (std::uint32_t k = 0; k < std::size(kOwn); ++k) {
        const std::uint32_t rva = kText + 0x10 + 0x10 * k;
        ASSERT_EQ(partner_of(rva), rva) << "function " << k;
        EXPECT_EQ(std::uint32_t{at(0, rva)->kind}, std::uint32_t{kLevenshtein});
        EXPECT_EQ(std::uint32_t{at(0, rva)->distance}, 6u);
        EXPECT_EQ(std::uint32_t{at(0, rva)->reserved2}, kBasisDistance);
    }
}

// Two functions of one shape that read different bytes (movzx eax, byte [ecx+0] or [ecx+1]),
// `changed` alike in the second build by one more instruction: every opcode distance between them
// ties, only their operands tell them apart.
Bytes twin(std::uint8_t displacement, bool changed) {
    Bytes body = {0x0F, 0xB6, 0x41, displacement, 0x83, 0xC0, 0x05, 0x83, 0xC0, 0x06, 0x83, 0xC0, 0x07, 0x40};
    if (changed) {
        body.push_back(0x48);
    }
    body.push_back(0xC3);
    return body;
}

TEST_F(ExtendedPairing, ChangedTwinsThatSwappedPlacesArePairedByTheirOperands) {
    const Bytes first = {0x50, 0x58, 0xC3};
    const Bytes middle = {0x52, 0x5A, 0xC3};
    const Bytes last = {0x51, 0x59, 0xC3};
    struct Layout {
        const char* name;
        std::uint32_t second;  // where the second twin lies in both builds
        PairingBasis basis;
        std::vector<std::pair<std::uint32_t, Bytes>> between;  // functions between the twins
    };
    const Layout layouts[] = {
        // Side by side between two pairs: the in-place rule meets a tie and asks the operands.
        {"side by side", 0x30, kBasisDistance, {}},
        // Each alone between two pairs: each is paired in place with the other's twin, then the
        // twins' pairs are settled by their operands.
        {"apart", 0x40, kBasisOperands, {{0x30, middle}}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const auto build_with = [&](const Bytes& at_first, const Bytes& at_second) {
            std::vector<std::pair<std::uint32_t, Bytes>> functions = {{0x00, first}, {0x10, at_first}};
            functions.insert(functions.end(), layout.between.begin(), layout.between.end());
            functions.push_back({layout.second, at_second});
            functions.push_back({layout.second + 0x20, last});
            return exported(functions);
        };
        const Image one = build_with(twin(0, false), twin(1, false));
        const Image two = build_with(twin(1, true), twin(0, true));
        compare(one, two, true);
        EXPECT_EQ(partner_of(0x1010), kText + layout.second);
        EXPECT_EQ(partner_of(kText + layout.second), 0x1010u);
        for (const std::uint32_t rva : {0x1010u, kText + layout.second}) {
            EXPECT_EQ(std::uint32_t{at(0, rva)->reserved2}, layout.basis);
            EXPECT_EQ(std::uint32_t{at(1, rva)->reserved2}, layout.basis);
            EXPECT_EQ(at(1, rva)->kind, kLevenshtein);
            EXPECT_EQ(std::uint32_t{at(1, rva)->distance}, 1u);
        }
        EXPECT_EQ(context_->module1->levenshtein_count, 2u);
        EXPECT_EQ(context_->module2->levenshtein_count, 2u);
    }
}

TEST_F(ExtendedPairing, ChangedTwinsThatSwappedPlacesArePairedByTheFunctionsTheyJumpTo) {
    // Two functions of one shape that end in a jump to two different functions, changed alike and
    // swapped: only the pair each one jumps to tells them apart.
    const auto jumping = [](std::uint32_t at, std::uint32_t target, bool changed) {
        Bytes body = {0x8B, 0x01, 0x83, 0xC0, 0x05, 0x83, 0xC0, 0x06, 0x40};
        if (changed) {
            body.push_back(0x48);
        }
        const auto rel = static_cast<std::uint32_t>(target - (at + body.size() + 5));
        body.insert(body.end(), {0xE9, static_cast<std::uint8_t>(rel), static_cast<std::uint8_t>(rel >> 8),
                                 static_cast<std::uint8_t>(rel >> 16), static_cast<std::uint8_t>(rel >> 24)});
        return body;
    };
    const Bytes first = {0x50, 0x58, 0xC3};
    const Bytes g = {0x52, 0x5A, 0x52, 0x5A, 0xC3};
    const Bytes h = {0x53, 0x5B, 0x53, 0x5B, 0x53, 0x5B, 0xC3};
    const Bytes last = {0x51, 0x59, 0xC3};
    const Image one = exported({{0x00, first}, {0x10, g}, {0x20, h}, {0x30, jumping(0x30, 0x10, false)},
                                {0x50, jumping(0x50, 0x20, false)}, {0x70, last}});
    const Image two = exported({{0x00, first}, {0x10, g}, {0x20, h}, {0x30, jumping(0x30, 0x20, true)},
                                {0x50, jumping(0x50, 0x10, true)}, {0x70, last}});
    compare(one, two, true);
    EXPECT_EQ(partner_of(0x1030), 0x1050u);  // jumps to g
    EXPECT_EQ(partner_of(0x1050), 0x1030u);  // jumps to h
    EXPECT_EQ(std::uint32_t{at(0, 0x1030)->reserved2}, kBasisDistance);
}

TEST_F(ExtendedPairing, EqualCallersAreToldApartByTheirEqualCalleesOnceThoseAreTold) {
    // p and q (push eax; call; pop eax; ret) call u and v (call; ret), which call x and y. Both
    // pairs of equals swapped places in the second build. Only x and y tell u from v, and only u
    // and v tell p from q: the callers' group, looked at first, is resolved on a later look.
    const auto call = [](std::uint32_t at, std::uint32_t target) {
        const auto rel = static_cast<std::uint32_t>(target - (at + 5));
        return Bytes{0xE8, static_cast<std::uint8_t>(rel), static_cast<std::uint8_t>(rel >> 8),
                     static_cast<std::uint8_t>(rel >> 16), static_cast<std::uint8_t>(rel >> 24)};
    };
    const auto caller = [&](std::uint32_t at, std::uint32_t target) {
        Bytes body = {0x50};
        const Bytes c = call(at + 1, target);
        body.insert(body.end(), c.begin(), c.end());
        body.insert(body.end(), {0x58, 0xC3});
        return body;
    };
    const auto middle = [&](std::uint32_t at, std::uint32_t target) {
        Bytes body = call(at, target);
        body.push_back(0xC3);
        return body;
    };
    const Bytes x = {0x52, 0x5A, 0x52, 0x5A, 0xC3};
    const Bytes y = {0x53, 0x5B, 0x53, 0x5B, 0x53, 0x5B, 0xC3};
    // p, q, u, v, x, y in the first build.
    const Image one = exported({{0x00, caller(0x00, 0x20)}, {0x10, caller(0x10, 0x30)}, {0x20, middle(0x20, 0x40)},
                                {0x30, middle(0x30, 0x50)}, {0x40, x}, {0x50, y}});
    // q, p, v, u, x, y in the second.
    const Image two = exported({{0x00, caller(0x00, 0x20)}, {0x10, caller(0x10, 0x30)}, {0x20, middle(0x20, 0x50)},
                                {0x30, middle(0x30, 0x40)}, {0x40, x}, {0x50, y}});
    compare(one, two, true);
    EXPECT_EQ(partner_of(0x1020), 0x1030u);  // u
    EXPECT_EQ(partner_of(0x1030), 0x1020u);  // v
    EXPECT_EQ(partner_of(0x1000), 0x1010u);  // p
    EXPECT_EQ(partner_of(0x1010), 0x1000u);  // q
    for (const std::uint32_t rva : {0x1000u, 0x1010u, 0x1020u, 0x1030u}) {
        EXPECT_EQ(std::uint32_t{at(0, rva)->reserved2}, kBasisCalls) << std::hex << rva;
    }
}

TEST_F(ExtendedPairing, EqualFunctionsThatSwappedPlacesArePairedByTheirTailCalls) {
    // jmp from `at` to `target`, after `body`.
    const auto ending_in_jump = [](Bytes body, std::uint32_t at, std::uint32_t target) {
        const auto rel = static_cast<std::uint32_t>(target - (at + body.size() + 5));
        body.insert(body.end(), {0xE9, static_cast<std::uint8_t>(rel), static_cast<std::uint8_t>(rel >> 8),
                                 static_cast<std::uint8_t>(rel >> 16), static_cast<std::uint8_t>(rel >> 24)});
        return body;
    };
    const Bytes first = {0x50, 0x58, 0xC3};
    const Bytes last = {0x51, 0x59, 0xC3};
    const Bytes g = {0x52, 0x5A, 0x52, 0x5A, 0xC3};
    const Bytes h = {0x53, 0x5B, 0x53, 0x5B, 0x53, 0x5B, 0xC3};
    const Bytes same = {0x8B, 0x01, 0x40};
    // Two functions of equal opcodes and operands at 0x30 and 0x50; the second build swaps what
    // tells them apart. Nothing calls them.
    struct Case {
        const char* name;
        std::function<Image(bool swapped)> build;
    };
    const Case cases[] = {
        // Wrappers that jump to g or h.
        {"wrappers, by the function each jumps to",
         [&](bool swapped) {
             return exported({{0x00, first}, {0x10, g}, {0x20, h},
                              {0x30, ending_in_jump(same, 0x30, swapped ? 0x20 : 0x10)},
                              {0x50, ending_in_jump(same, 0x50, swapped ? 0x10 : 0x20)}, {0x70, last}});
         }},
        // Cold parts that only a jump from their own function reaches.
        {"cold parts, by the function that jumps to each",
         [&](bool swapped) {
             Bytes cold = same;
             cold.push_back(0xC3);
             return exported({{0x00, first}, {0x10, ending_in_jump({0x52, 0x5A}, 0x10, swapped ? 0x50 : 0x30)},
                              {0x20, ending_in_jump({0x53, 0x5B, 0x53, 0x5B}, 0x20, swapped ? 0x30 : 0x50)},
                              {0x30, cold}, {0x50, cold}, {0x70, last}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        compare(c.build(false), c.build(true), true);
        EXPECT_EQ(partner_of(0x1010), 0x1010u);
        EXPECT_EQ(partner_of(0x1020), 0x1020u);
        EXPECT_EQ(partner_of(0x1030), 0x1050u);
        EXPECT_EQ(partner_of(0x1050), 0x1030u);
        EXPECT_EQ(std::uint32_t{at(0, 0x1030)->reserved2}, kBasisCalls);
        EXPECT_EQ(at(0, 0x1030)->kind, kMatched);
    }
}

// Exported functions, each at its start with its name and body.
struct NamedFunction {
    std::uint32_t start;
    std::string name;
    Bytes body;
};

Image named(const std::vector<NamedFunction>& functions) {
    Image image;
    for (const NamedFunction& f : functions) {
        put(image.code, f.start, f.body);
        image.exports.push_back(kText + f.start);
        image.export_names.push_back(f.name);
    }
    image.entry_rva = 0;
    return image;
}

TEST_F(ExtendedPairing, FunctionsExportedUnderOneNameArePairedByIt) {
    const Bytes getter = {0x8B, 0x41, 0x08, 0xC3};  // mov eax, [ecx+8]; ret
    const Bytes setter = {0x89, 0x51, 0x04, 0xC3};  // mov [ecx+4], edx; ret
    // The setter behind test ecx, ecx; jz.
    const Bytes checked = {0x85, 0xC9, 0x74, 0x03, 0x89, 0x51, 0x04, 0xC3};
    struct Pair {
        std::uint32_t rva1;
        std::uint32_t rva2;
        MatchKind kind;
        std::uint32_t basis;
    };
    const struct {
        const char* name;
        Image one;
        Image two;
        std::vector<Pair> by_names;     // the pairs
        std::vector<Pair> without_names;  // the pairs of the same code exported by ordinal only
    } cases[] = {
        {"equal functions that swapped places",
         named({{0x00, "width", getter}, {0x10, "height", getter}}),
         named({{0x00, "height", getter}, {0x10, "width", getter}}),
         {{0x1000, 0x1010, kMatched, kBasisName}, {0x1010, 0x1000, kMatched, kBasisName}},
         {{0x1000, 0x1000, kMatched, kBasisFingerprint}, {0x1010, 0x1010, kMatched, kBasisFingerprint}}},
        {"a changed function whose old code another one has now",
         named({{0x00, "set_size", setter}}),
         named({{0x00, "set_size", checked}, {0x10, "reset", setter}}),
         {{0x1000, 0x1000, kLevenshtein, kBasisName}},
         {{0x1000, 0x1010, kMatched, kBasisFingerprint}}},
        {"names that lead to two functions",
         named({{0x00, "alpha", getter}, {0x00, "beta", getter}}),
         named({{0x00, "alpha", getter}, {0x10, "beta", getter}}),
         {{0x1000, 0x1000, kMatched, kBasisFingerprint}},
         {{0x1000, 0x1000, kMatched, kBasisFingerprint}}},
    };
    for (const auto& c : cases) {
        for (const bool names : {true, false}) {
            Image one = c.one;
            Image two = c.two;
            if (!names) {
                one.export_names.clear();
                two.export_names.clear();
            }
            compare(one, two, true);
            const std::string label = std::string(c.name) + (names ? "" : ", without names");
            for (const Pair& p : names ? c.by_names : c.without_names) {
                EXPECT_EQ(partner_of(p.rva1), p.rva2) << label;
                ASSERT_NE(at(0, p.rva1), nullptr) << label;
                EXPECT_EQ(at(0, p.rva1)->kind, p.kind) << label;
                EXPECT_EQ(std::uint32_t{at(0, p.rva1)->reserved2}, p.basis) << label;
            }
        }
    }
    // A pair by name that is not matched has its distance, as every levenshtein pair.
    compare(cases[1].one, cases[1].two, true);
    EXPECT_EQ(std::uint32_t{at(0, 0x1000)->distance}, 2u);
}

TEST_F(ExtendedPairing, AnEngineThatRanItKeepsTheRequestBitAndTheStandardPairingLeavesEveryBasisAtZero) {
    const Image one = constants({1, 2, 3});
    compare(one, one, true);
    EXPECT_EQ(context_->reserved1, kExtendedPairing);
    EXPECT_FALSE(analysis_out_of_memory(*context_));
    compare(one, one, false);
    EXPECT_EQ(context_->reserved1, 0u);
    for (const std::uint32_t rva : {0x1000u, 0x1010u, 0x1020u}) {
        EXPECT_EQ(std::uint32_t{at(0, rva)->reserved2}, kBasisStandard);
        EXPECT_EQ(std::uint32_t{at(1, rva)->reserved2}, kBasisStandard);
    }
}

}  // namespace
}  // namespace varbek

// The engine against the reference implementation on real modules: identical tables (every
// record's rva, offset, size, extent, hash, opcode count, kind, partner and distance) and identical
// counters, for the sample pair and for the mingw runtime DLLs built with the posix and with the
// win32 thread model, 32-bit and x64.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis_support.h"
#include "discovery.h"
#include "matching.h"
#include "reference.h"
#include "tiny_decoder.h"
#include "zydis_disasm.h"

namespace varbek {
namespace {

namespace fs = std::filesystem;

// The i686 (or x86_64) runtime of one thread model, from the Debian mingw-w64 runtime packages.
std::string mingw_dll(const std::string& model, const std::string& name, const char* target = "i686-w64-mingw32") {
    const fs::path root = fs::path("/usr/lib/gcc") / target;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root, error)) {
        const std::string dir = entry.path().filename().string();
        if (dir.size() > model.size() && dir.compare(dir.size() - model.size(), model.size(), model) == 0 &&
            fs::exists(entry.path() / name)) {
            return (entry.path() / name).string();
        }
    }
    return "";
}

struct PairCase {
    std::string name;
    std::string first, second;
    // The reference's similarity pass walks every free pair with a full distance table; where that
    // takes more than a few seconds both tables are cut to this many records (in code_ptr order)
    // after discovery, and the matching of that prefix is compared. 0: no cut.
    std::uint32_t cut = 0;
};

std::vector<PairCase> pair_cases() {
    std::vector<PairCase> cases;
    const std::string sample = std::string(VARBEK_FIXTURE_DIR) + "/sample/";
    cases.push_back({"sample pair", sample + "sample_v1.dll", sample + "sample_v2.dll"});
    cases.push_back({"sample without entry", sample + "sample_noentry.dll", sample + "sample_v2.dll"});
    for (const char* dll : {"libgomp-1.dll", "libgfortran-5.dll", "libstdc++-6.dll"}) {
        cases.push_back({std::string(dll) + " posix against win32", mingw_dll("-posix", dll), mingw_dll("-win32", dll)});
    }
    // PE32+ modules, analysed in 64-bit mode.
    cases.push_back({"x64 sample pair", sample + "sample64_v1.dll", sample + "sample64_v2.dll"});
    for (const char* dll : {"libgomp-1.dll", "libstdc++-6.dll"}) {
        cases.push_back({std::string("x64 ") + dll + " posix against win32", mingw_dll("-posix", dll, "x86_64-w64-mingw32"),
                         mingw_dll("-win32", dll, "x86_64-w64-mingw32")});
    }
    // Unrelated modules: almost nothing matches exactly, so the similarity pass sees nearly every
    // function. Cut to keep the reference within seconds.
    cases.push_back({"libgomp-1.dll against libgfortran-5.dll", mingw_dll("-posix", "libgomp-1.dll"),
                     mingw_dll("-posix", "libgfortran-5.dll"), 1500});
    return cases;
}

class Differential : public ::testing::TestWithParam<DisasmFn> {};

TEST_P(Differential, EngineAndReferenceGiveIdenticalTables) {
    test::ScopedDecoder decoder(GetParam());
    for (const PairCase& c : pair_cases()) {
        SCOPED_TRACE(c.name);
        if (c.first.empty() || c.second.empty() || !fs::exists(c.first) || !fs::exists(c.second)) {
            ADD_FAILURE() << "missing input " << c.first << " / " << c.second;
            continue;
        }
        test::MappedInput one(c.first);
        test::MappedInput two(c.second);
        ASSERT_TRUE(one.ok() && two.ok());

        test::ModuleBlock fast1(one.get(), false), fast2(two.get(), false);
        test::ModuleBlock slow1(one.get(), true), slow2(two.get(), true);
        const auto start = std::chrono::steady_clock::now();
        discover_functions(one.file(), fast1.get());
        discover_functions(two.file(), fast2.get());
        const auto discovered = std::chrono::steady_clock::now();
        reference::discover_functions(one.file(), slow1.get());
        reference::discover_functions(two.file(), slow2.get());
        const auto referenced = std::chrono::steady_clock::now();
        EXPECT_EQ(test::first_difference(test::dump_module(slow1.get(), nullptr), test::dump_module(fast1.get(), nullptr)), "")
            << "discovery of the first module";
        EXPECT_EQ(test::first_difference(test::dump_module(slow2.get(), nullptr), test::dump_module(fast2.get(), nullptr)), "")
            << "discovery of the second module";
        EXPECT_GT(fast1->function_count, 0u);

        if (c.cut != 0) {
            for (test::ModuleBlock* m : {&fast1, &fast2, &slow1, &slow2}) {
                m->cut(c.cut);
            }
        }
        match_functions(fast1.get(), fast2.get());
        const auto matched = std::chrono::steady_clock::now();
        reference::match_functions(slow1.get(), slow2.get());
        const auto slow_matched = std::chrono::steady_clock::now();
        EXPECT_EQ(test::first_difference(test::dump_module(slow1.get(), slow2.get()),
                                         test::dump_module(fast1.get(), fast2.get())),
                  "")
            << "first module after matching";
        EXPECT_EQ(test::first_difference(test::dump_module(slow2.get(), slow1.get()),
                                         test::dump_module(fast2.get(), fast1.get())),
                  "")
            << "second module after matching";
        EXPECT_EQ(fast1->progress, 100u);

        using ms = std::chrono::milliseconds;
        auto count = [](auto d) { return std::chrono::duration_cast<ms>(d).count(); };
        std::printf("  %-45s %7u/%7u functions, %5u matched %5u levenshtein; discovery %5lld ms (reference %5lld), "
                    "matching %5lld ms (reference %6lld)\n",
                    c.name.c_str(), fast1->function_count, fast2->function_count, fast1->matched_count,
                    fast1->levenshtein_count, static_cast<long long>(count(discovered - start)),
                    static_cast<long long>(count(referenced - discovered)),
                    static_cast<long long>(count(matched - referenced)),
                    static_cast<long long>(count(slow_matched - matched)));
    }
}

// Every function an x64 module's exception directory names (not a chained fragment, not an indirect
// entry) and that lies in an executable section is a record of the table, with that RVA.
TEST(Discovery64Real, EveryExceptionDirectoryStartInCodeIsARecord) {
    for (const char* model : {"-posix", "-win32"}) {
        const std::string path = mingw_dll(model, "libstdc++-6.dll", "x86_64-w64-mingw32");
        SCOPED_TRACE(path);
        if (path.empty()) {
            ADD_FAILURE() << "missing the x86_64 mingw runtime";
            continue;
        }
        test::MappedInput input(path);
        ASSERT_TRUE(input.ok());
        test::ModuleBlock module(input.get(), false);
        ASSERT_TRUE(discover_functions(input.file(), module.get()));
        std::set<std::uint32_t> rvas;
        for (std::uint32_t i = 0; i < module->function_count; ++i) {
            rvas.insert(module.table()[i].rva);
        }
        // The headers and the .pdata read here by hand.
        const std::uint8_t* view = input.file().view;
        const std::uint32_t nt = read_u32(view + 0x3C);
        const std::uint32_t sections = read_u16(view + nt + 6);
        const std::uint32_t table = nt + 24 + read_u16(view + nt + 20);
        auto section_of = [&](std::uint32_t rva) -> const std::uint8_t* {
            for (std::uint32_t i = 0; i < sections; ++i) {
                const std::uint8_t* h = view + table + 40 * i;
                if (read_u32(h + 12) <= rva && rva - read_u32(h + 12) < std::max(read_u32(h + 8), read_u32(h + 16))) {
                    return h;
                }
            }
            return nullptr;
        };
        auto offset_of = [&](std::uint32_t rva) {
            const std::uint8_t* h = section_of(rva);
            return h == nullptr ? rva : rva - read_u32(h + 12) + read_u32(h + 20);
        };
        const std::uint32_t pdata = offset_of(read_u32(view + nt + 24 + 112 + 24));
        const std::uint32_t count = read_u32(view + nt + 24 + 112 + 28) / 12;
        ASSERT_GT(count, 1000u);
        std::uint32_t checked = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t begin = read_u32(view + pdata + 12 * k);
            const std::uint32_t unwind = read_u32(view + pdata + 12 * k + 8);
            if ((unwind & 1) != 0 || ((view[offset_of(unwind)] >> 3) & 4) != 0) {
                continue;
            }
            const std::uint8_t* h = section_of(begin);
            if (h == nullptr || (read_u32(h + 36) & 0x20000000u) == 0) {
                continue;
            }
            EXPECT_EQ(rvas.count(begin), 1u) << std::hex << begin;
            ++checked;
        }
        EXPECT_GT(checked, 1000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Decoders, Differential,
                         ::testing::Values(&test::zydis_disasm, &Disasm),
                         [](const ::testing::TestParamInfo<DisasmFn>& decoder) {
                             return std::string(decoder.param == &Disasm ? "BuiltIn" : "Zydis");
                         });

}  // namespace
}  // namespace varbek

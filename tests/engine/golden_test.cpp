// Golden cases: the full tables of a generated module pair, compared with a checked-in dump. The
// dump holds only file offsets, RVAs, sizes, extents, hashes and counters, so every build (32-bit
// or 64-bit, Linux or Windows) must produce it byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "analysis_support.h"
#include "pe_writer.h"
#include "test_files.h"
#include "tiny_decoder.h"
#include "varbek.h"

namespace varbek {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A small deterministic generator (the same numbers on every platform).
struct Lcg {
    // The whole sequence follows from this seed, and the checked-in dump depends on it: one draw
    // more, one fewer or a swapped order changes what is generated afterwards.
    std::uint32_t state;
    std::uint32_t next(std::uint32_t n) {
        state = state * 1664525u + 1013904223u;
        // The low eight bits are dropped because they repeat after short periods in a generator
        // with a power-of-two modulus. The result lies in 0 to n - 1, and n must not be zero.
        return (state >> 8) % n;
    }
};

// calls and callees run in parallel: callees[k] is the index, in the vector of functions, of the
// target of the call at calls[k]. The four bytes after such an E8 stay zero until build_module
// knows where the functions lie.
struct Function {
    Bytes body;                     // without calls resolved
    std::vector<std::size_t> calls; // offsets in body of E8 instructions, each to `callees`
    std::vector<std::size_t> callees;
    bool hidden = false;            // reachable only by the gap search
};

Bytes instruction(Lcg& g) {
    switch (g.next(9)) {
    case 0: return {0x90};
    case 1: return {0x33, 0xC0};
    case 2: return {0x89, 0xC8};
    case 3: return {0x83, 0xC0, static_cast<std::uint8_t>(g.next(256))};
    case 4: return {0xB8, static_cast<std::uint8_t>(g.next(256)), 0, 0, 0};
    case 5: return {0x50};
    case 6: return {0x58};
    case 7: return {0x0F, 0xE8, 0xC1};
    default: return {0x8B, 0xD0};
    }
}

std::vector<Function> generate(Lcg& g, std::size_t count) {
    std::vector<Function> functions(count);
    for (std::size_t i = 0; i < count; ++i) {
        Function& f = functions[i];
        // Function 0 is never hidden: it becomes the entry point, and the search for a visible
        // callee in build_module relies on it to stop.
        f.hidden = i > 0 && g.next(6) == 0;
        if (f.hidden || g.next(3) != 0) {
            f.body = {0x55, 0x8B, 0xEC};
        }
        const std::uint32_t length = 1 + g.next(g.next(8) == 0 ? 300 : 25);
        for (std::uint32_t k = 0; k < length; ++k) {
            if (g.next(12) == 0) {
                f.calls.push_back(f.body.size());
                f.callees.push_back(g.next(static_cast<std::uint32_t>(count)));
                f.body.insert(f.body.end(), {0xE8, 0, 0, 0, 0});
            } else if (g.next(15) == 0) {
                // jz over the next instruction and a return before its target
                f.body.insert(f.body.end(), {0x74, 0x01, 0xC3});
            } else {
                const Bytes op = instruction(g);
                f.body.insert(f.body.end(), op.begin(), op.end());
            }
        }
        if (g.next(4) == 0) {
            f.body.insert(f.body.end(), {0x5D, 0xC2, 0x08, 0x00});
        } else {
            f.body.insert(f.body.end(), {0x5D, 0xC3});
        }
    }
    return functions;
}

// Edits, removals and insertions, as between two builds of one program.
std::vector<Function> next_version(Lcg& g, const std::vector<Function>& old) {
    std::vector<Function> out;
    for (const Function& f : old) {
        const std::uint32_t roll = g.next(20);
        // The first function is kept even on a roll of 0, so index 0 stays a visible function and
        // the result is not empty.
        if (roll == 0 && !out.empty()) {
            continue;
        }
        Function copy = f;
        if (roll < 5) {
            // Change one byte that is not part of a call: a different immediate or a different opcode.
            const std::size_t at = g.next(static_cast<std::uint32_t>(copy.body.size()));
            bool in_call = false;
            for (std::size_t c : copy.calls) {
                in_call = in_call || (at >= c && at < c + 5);
            }
            // One byte replaces one byte, so the offsets in calls stay valid. If the drawn byte is
            // neither 0x90 nor 0x33, the function stays unchanged.
            if (!in_call && copy.body[at] == 0x90) {
                copy.body[at] = 0x50;
            } else if (!in_call && copy.body[at] == 0x33) {
                copy.body[at] = 0x31;
            }
        }
        out.push_back(copy);
        if (roll == 19) {
            // One draw from g seeds a separate generator, so the length of the inserted function
            // does not shift the later draws from g.
            Lcg local{g.next(1000000)};
            std::vector<Function> extra = generate(local, 1);
            extra[0].callees.assign(extra[0].calls.size(), 0);
            out.push_back(extra[0]);
        }
    }
    for (Function& f : out) {
        for (std::size_t& callee : f.callees) {
            // Removals can leave an index past the end: with 390 functions left, callee 399
            // becomes 9. A call can therefore reach another function than in the old module.
            callee %= out.size();
        }
    }
    return out;
}

Bytes build_module(Lcg& g, const std::vector<Function>& functions) {
    Bytes code;
    std::vector<std::size_t> starts;
    for (const Function& f : functions) {
        code.insert(code.end(), g.next(7), 0xCC);
        starts.push_back(code.size());
        code.insert(code.end(), f.body.begin(), f.body.end());
    }
    code.insert(code.end(), 16, 0xCC);
    std::vector<std::uint32_t> exports;
    for (std::size_t i = 0; i < functions.size(); ++i) {
        const Function& f = functions[i];
        for (std::size_t k = 0; k < f.calls.size(); ++k) {
            std::size_t callee = f.callees[k];
            // A hidden callee passes the call on to the next visible function, wrapping at the
            // end. Together with the export filter below, this leaves no call or export that names
            // a hidden function.
            while (functions[callee].hidden) {
                callee = (callee + 1) % functions.size();
            }
            const std::size_t at = starts[i] + f.calls[k];
            // The displacement counts from the end of the five-byte call. A backward call wraps:
            // from at = 0x40 to a start of 0x10 it is 0x10 - 0x40 - 5, stored as 0xFFFFFFCB.
            const auto rel = static_cast<std::uint32_t>(starts[callee] - at - 5);
            for (int b = 0; b < 4; ++b) {
                code[at + 1 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(rel >> (8 * b));
            }
        }
        if (!f.hidden && i % 5 == 0) {
            exports.push_back(0x1000 + static_cast<std::uint32_t>(starts[i]));
        }
    }
    test::PeLayout pe_layout;
    test::SectionLayout text;
    text.data = code;
    pe_layout.sections.push_back(text);
    test::SectionLayout rdata;
    rdata.name = ".rdata";
    // Rounds the code size up to whole 0x1000 pages: 0x1234 bytes give 0x2000, so the section
    // starts at 0x3000; an exact 0x2000 stays 0x2000.
    rdata.virtual_address = 0x1000 + static_cast<std::uint32_t>((code.size() + 0xFFF) / 0x1000 * 0x1000);
    pe_layout.sections.push_back(rdata);
    test::add_exports(pe_layout, 1, exports);
    pe_layout.entry_point_rva = 0x1000 + static_cast<std::uint32_t>(starts[0]);
    return test::build_pe(pe_layout);
}

TEST(GoldenTables, AGeneratedPairGivesTheCheckedInTablesInEveryBuild) {
    test::ScopedDecoder decoder(&test::tiny_disasm);
    Lcg g{20261213};
    const std::vector<Function> v1 = generate(g, 400);
    const std::vector<Function> v2 = next_version(g, v1);
    // Both build_module calls draw from g, so they stand in separate statements; as arguments of
    // one call their order would be unspecified.
    const std::string one = test::write_temp_file("golden_v1.dll", build_module(g, v1));
    const std::string two = test::write_temp_file("golden_v2.dll", build_module(g, v2));
    CompareContext* context = varbek_compare_init(one.c_str(), two.c_str());
    ASSERT_NE(context, nullptr);
    varbek_compare_start(context);
    const std::string dump = "module 1\n" + test::dump_module(context->module1, context->module2) + "module 2\n" +
                             test::dump_module(context->module2, context->module1);
    varbek_compare_close(context);

    const std::string golden_path = std::string(VARBEK_ENGINE_TESTS_DIR) + "/golden/generated_pair.txt";
    if (std::getenv("VARBEK_UPDATE_GOLDEN") != nullptr) {
        // The temporary stream is closed at the end of this statement, so the read below sees the
        // new file. Binary mode keeps the newlines the same on Windows.
        std::ofstream(golden_path, std::ios::binary) << dump;
    }
    const std::string golden = varbek::test::read_file(golden_path);
    ASSERT_FALSE(golden.empty()) << "missing " << golden_path << " (VARBEK_UPDATE_GOLDEN=1 writes it)";
    EXPECT_EQ(test::first_difference(golden, dump), "");
}

}  // namespace
}  // namespace varbek

#include "crafted_pairs.h"

#include <random>

#include "pe_writer.h"

namespace varbek::test {

namespace {

// inc, dec and push of every register and pop of the first five (40h-5Ch), one byte each; with the
// return, 30 opcodes a function.
constexpr std::uint8_t kFirstOpcode = 0x40;
constexpr std::uint32_t kOpcodes = 29;
constexpr std::uint8_t kReturn = 0xC3;

std::vector<std::uint8_t> permuted_module(std::uint32_t functions, std::uint32_t seed) {
    // mt19937 is the same generator everywhere; the shuffle is written out because std::shuffle's
    // use of it differs between standard libraries.
    std::mt19937 random(seed);
    PeLayout pe_layout;
    SectionLayout text;
    std::vector<std::uint32_t> rvas;
    rvas.reserve(functions);
    std::uint8_t order[kOpcodes];
    for (std::uint32_t i = 0; i < kOpcodes; ++i) {
        order[i] = static_cast<std::uint8_t>(kFirstOpcode + i);
    }
    for (std::uint32_t f = 0; f < functions; ++f) {
        for (std::uint32_t i = kOpcodes - 1; i > 0; --i) {
            const auto j = static_cast<std::uint32_t>(random() % (i + 1));
            std::swap(order[i], order[j]);
        }
        rvas.push_back(text.virtual_address + static_cast<std::uint32_t>(text.data.size()));
        text.data.insert(text.data.end(), order, order + kOpcodes);
        text.data.push_back(kReturn);
    }
    // The entry point is the first export, so that it adds no function of its own.
    pe_layout.entry_point_rva = rvas.empty() ? 0 : rvas.front();
    pe_layout.sections.push_back(text);
    add_exports(pe_layout, 0, rvas);
    return build_pe(pe_layout);
}

}  // namespace

ImagePair permuted_opcodes_pair(std::uint32_t functions, std::uint32_t seed) {
    return {permuted_module(functions, seed * 2), permuted_module(functions, seed * 2 + 1)};
}

}  // namespace varbek::test

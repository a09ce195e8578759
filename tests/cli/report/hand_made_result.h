// A comparison result made by hand: a few records of each list over a small piece of real code, so
// that the report writers can be tested on exact values and hostile comments without the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/comparison_result.h"

namespace varbek::test {

class HandMadeResult {
public:
    HandMadeResult() {
        // push ebp; mov ebp, esp; mov eax, [ebp+8]; pop ebp; ret, and room for the decoder's read limit.
        code_ = {0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x5D, 0xC3};
        code_.resize(64, 0xCC);
        records_.reserve(16);
        result.modules[0].path = "one.dll";
        result.modules[1].path = "two.dll";
        result.modules[0].kind = result.modules[1].kind = varbek::pe::ImageKind::kPe32;
        result.modules[0].sha256 = result.modules[1].sha256 = std::string(64, 'a');
        // Zeros under every name, as for modules the engine did not read.
        const CompareContext none{};
        result.modules[0].counters = ReadModuleCounters(none, 0, varbek::pe::ImageKind::kPe32);
        result.modules[1].counters = ReadModuleCounters(none, 1, varbek::pe::ImageKind::kPe32);
    }

    const FunctionRecord* Record(std::uint32_t rva, std::uint32_t size, std::uint32_t opcode_count,
                                 std::uint32_t distance = 0) {
        FunctionRecord record{};
        record.code_ptr = code_.data();
        record.rva = rva;
        record.size = size;
        record.opcode_count = opcode_count;
        record.distance = distance;
        records_.push_back(record);
        return &records_.back();
    }

    void Add(int list, const FunctionRecord* one, const FunctionRecord* two, const std::string& comment) {
        ResultRow row;
        row.function1 = one;
        row.function2 = two;
        row.comment = comment;
        result.lists[static_cast<std::size_t>(list)].push_back(row);
    }

    ComparisonResult result;

private:
    std::vector<std::uint8_t> code_;
    std::vector<FunctionRecord> records_;
};

}  // namespace varbek::test

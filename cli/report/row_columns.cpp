#include "row_columns.h"

namespace {

// The records are packed, so a field is read by name (the compiler then knows it may be unaligned),
// never through a member pointer.
std::uint32_t Rva(const FunctionRecord& function) { return function.rva; }
std::uint32_t Size(const FunctionRecord& function) { return function.size; }
std::uint32_t OpcodeCount(const FunctionRecord& function) { return function.opcode_count; }

// A field of the row's function in module 1 or 2, which the row may not have.
template <int module, std::uint32_t (*read)(const FunctionRecord&)>
bool FieldOf(int, const ResultRow& row, std::uint32_t& value) {
    const FunctionRecord* function = module == 1 ? row.function1 : row.function2;
    if (function == nullptr) {
        return false;
    }
    value = read(*function);
    return true;
}

const RowColumn kRowColumns[] = {
    {"rva1", RowValueForm::kRva, FieldOf<1, Rva>},
    {"size1", RowValueForm::kSize, FieldOf<1, Size>},
    {"rva2", RowValueForm::kRva, FieldOf<2, Rva>},
    {"size2", RowValueForm::kSize, FieldOf<2, Size>},
    {"distance", RowValueForm::kNumber, RowDistance},
    {"similarity", RowValueForm::kSimilarity, RowSimilarity},
    {"opcode_count1", RowValueForm::kNumber, FieldOf<1, OpcodeCount>},
    {"opcode_count2", RowValueForm::kNumber, FieldOf<2, OpcodeCount>},
    {"basis", RowValueForm::kBasis, RowBasis},
    {"comment", RowValueForm::kComment, nullptr},
};

// The columns without the basis, which the standard pairing's reports do not have.
const RowColumn kStandardRowColumns[] = {
    kRowColumns[0], kRowColumns[1], kRowColumns[2], kRowColumns[3], kRowColumns[4],
    kRowColumns[5], kRowColumns[6], kRowColumns[7], kRowColumns[9],
};

}  // namespace

std::span<const RowColumn> RowColumns(bool extended) {
    if (extended) {
        return kRowColumns;
    }
    return kStandardRowColumns;
}

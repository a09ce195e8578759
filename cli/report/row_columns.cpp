#include "row_columns.h"

namespace {

// The records are packed, so a field is read by name (the compiler then knows it may be unaligned),
// never through a member pointer.
template <class Read>
bool Field(const FunctionRecord* function, std::uint32_t& value, Read read) {
    if (function == nullptr) {
        return false;
    }
    value = read(*function);
    return true;
}

const RowColumn kRowColumns[] = {
    {"rva1", RowValueForm::kRva,
     [](int, const ResultRow& row, std::uint32_t& value) {
         return Field(row.function1, value, [](const FunctionRecord& f) { return f.rva; });
     }},
    {"size1", RowValueForm::kSize,
     [](int, const ResultRow& row, std::uint32_t& value) {
         return Field(row.function1, value, [](const FunctionRecord& f) { return f.size; });
     }},
    {"rva2", RowValueForm::kRva,
     [](int, const ResultRow& row, std::uint32_t& value) {
         return Field(row.function2, value, [](const FunctionRecord& f) { return f.rva; });
     }},
    {"size2", RowValueForm::kSize,
     [](int, const ResultRow& row, std::uint32_t& value) {
         return Field(row.function2, value, [](const FunctionRecord& f) { return f.size; });
     }},
    {"distance", RowValueForm::kNumber, RowDistance},
    {"similarity", RowValueForm::kSimilarity, RowSimilarity},
    {"opcode_count1", RowValueForm::kNumber,
     [](int, const ResultRow& row, std::uint32_t& value) {
         return Field(row.function1, value, [](const FunctionRecord& f) { return f.opcode_count; });
     }},
    {"opcode_count2", RowValueForm::kNumber,
     [](int, const ResultRow& row, std::uint32_t& value) {
         return Field(row.function2, value, [](const FunctionRecord& f) { return f.opcode_count; });
     }},
    {"comment", RowValueForm::kComment, nullptr},
};

}  // namespace

std::span<const RowColumn> RowColumns() {
    return kRowColumns;
}

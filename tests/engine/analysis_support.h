// Shared pieces of the analysis tests: module blocks, running the engine or the reference
// implementation on two mapped files, table dumps that compare field by field, and opcode sequences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "varbek.h"

namespace varbek::test {

// A copy of a packed record field: test assertions take their arguments by reference, and a
// reference to a misaligned field is undefined.
template <typename T>
T value(T field) {
    return field;
}

// A zero-filled module block for one file. Opcode buffers are released by the owner that filled
// them: the engine's heap or the reference's calloc.
class ModuleBlock {
public:
    ModuleBlock(const MappedFile* file, bool reference);
    ~ModuleBlock();
    ModuleBlock(const ModuleBlock&) = delete;
    ModuleBlock& operator=(const ModuleBlock&) = delete;
    ModuleRecord* get() const { return module_; }
    ModuleRecord* operator->() const { return module_; }
    FunctionRecord* table() const { return module_functions(module_); }
    // Keeps the first `count` records, as if discovery had found no more.
    void cut(std::uint32_t count);

private:
    ModuleRecord* module_;
    bool reference_;
};

// A file mapped the engine's way, released at the end of the scope.
class MappedInput {
public:
    explicit MappedInput(const std::string& path);
    ~MappedInput();
    MappedInput(const MappedInput&) = delete;
    MappedInput& operator=(const MappedInput&) = delete;
    bool ok() const { return file_.view != nullptr; }
    const MappedFile& file() const { return file_; }
    MappedFile* get() { return &file_; }

private:
    MappedFile file_{};
};

// A file image kept in memory and presented as a MappedFile.
MappedFile memory_file(const std::vector<std::uint8_t>& bytes);

// One line per record: rva, file_offset, size, end_ptr - code_ptr, hash, opcode_count, kind,
// partner's rva (or -), distance; then the module's counters. Independent of where the view lies.
std::string dump_module(const ModuleRecord* module, const ModuleRecord* other);

// First difference of two dumps ("" when equal), with its line number.
std::string first_difference(const std::string& expected, const std::string& actual);

// An opcode sequence of `length` opcodes stepping by 7 from `start`: no two neighbours alike.
std::vector<std::uint8_t> counting_opcodes(std::size_t length, std::uint8_t start = 0);

// A copy of `s` with `edits` substitutions spread over it.
std::vector<std::uint8_t> edited_opcodes(std::vector<std::uint8_t> s, std::size_t edits);

}  // namespace varbek::test

// Decodes arbitrary bytes at every offset with the read limit at the buffer's end, with and without
// text, and checks the result's bounds and the agreement of both forms.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "disasm.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varbek;
    if (size == 0 || size > 4096) {
        return 0;
    }
    // The first byte picks the address the code is taken to lie at, so targets wrap at times.
    const std::uint64_t address = static_cast<std::uint64_t>(data[0]) << 24;
    for (std::size_t offset = 0; offset < size; ++offset) {
        const std::uint32_t remaining = static_cast<std::uint32_t>(size - offset);
        DISASM text{};
        text.EIP = reinterpret_cast<std::uintptr_t>(data + offset);
        text.VirtualAddr = address + offset;
        text.SecurityBlock = remaining;
        std::memset(text.CompleteInstr, 'X', sizeof text.CompleteInstr);
        DISASM fast = text;
        fast.Options = kNoText;

        const int length = Disasm(&text);
        Check(length == kInvalidInstruction || (length >= 0 && length <= 15 && static_cast<std::uint32_t>(length) <= remaining));
        Check(std::memchr(text.CompleteInstr, '\0', sizeof text.CompleteInstr) != nullptr);
        Check(text.Instruction.AddrValue <= 0xFFFFFFFFu);
        Check(length > 0 || (text.Instruction.Opcode == 0 && text.Instruction.BranchType == kNoBranch));

        Check(Disasm(&fast) == length);
        Check(fast.Instruction.Opcode == text.Instruction.Opcode);
        Check(fast.Instruction.BranchType == text.Instruction.BranchType);
        Check(fast.Instruction.AddrValue == text.Instruction.AddrValue);
        Check(fast.CompleteInstr[0] == 'X');
    }
    return 0;
}

// Decodes arbitrary bytes at every offset with the read limit at the buffer's end, with and without
// text, and checks the result's bounds and the agreement of both forms; then sweeps the buffer and
// checks each instruction of the sweep against a call of its own. Every input runs in 32-bit and in
// 64-bit mode.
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

void CheckMode(const std::uint8_t* data, std::size_t size, std::uint32_t archi) {
    using namespace varbek;
    // The first byte picks the address the code is taken to lie at, so targets wrap at times.
    const std::uint64_t address = static_cast<std::uint64_t>(data[0]) << 24;
    for (std::size_t offset = 0; offset < size; ++offset) {
        const std::uint32_t remaining = static_cast<std::uint32_t>(size - offset);
        DISASM text{};
        text.EIP = reinterpret_cast<std::uintptr_t>(data + offset);
        text.VirtualAddr = address + offset;
        text.SecurityBlock = remaining;
        text.Archi = archi;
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

    // A sweep of the whole buffer, in small batches, gives what one call per instruction gives.
    SweepInstruction batch[5];
    std::uint64_t at = 0;
    bool stopped = false;
    while (!stopped) {
        const std::size_t count = sweep_instructions(archi, data, static_cast<std::uint32_t>(size), &at, size, batch, 5, &stopped);
        if (count == 0) {
            break;
        }
        std::uint64_t check = at;
        for (std::size_t i = count; i-- > 0;) {
            check -= batch[i].result < 0 ? 1u : static_cast<std::uint32_t>(batch[i].result);
        }
        for (std::size_t i = 0; i < count; ++i) {
            DISASM one{};
            one.EIP = reinterpret_cast<std::uintptr_t>(data + check);
            one.VirtualAddr = check;
            one.SecurityBlock = static_cast<std::uint32_t>(size - check);
            one.Archi = archi;
            one.Options = kNoText;
            Check(Disasm(&one) == batch[i].result);
            Check(one.Instruction.Opcode == batch[i].instruction.Opcode);
            Check(one.Instruction.BranchType == batch[i].instruction.BranchType);
            Check(one.Instruction.AddrValue == batch[i].instruction.AddrValue);
            check += batch[i].result < 0 ? 1u : static_cast<std::uint32_t>(batch[i].result);
        }
    }
    if (stopped) {
        DISASM last{};
        last.EIP = reinterpret_cast<std::uintptr_t>(data + at);
        last.SecurityBlock = static_cast<std::uint32_t>(size - at);
        last.Archi = archi;
        last.Options = kNoText;
        Check(Disasm(&last) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 4096) {
        return 0;
    }
    CheckMode(data, size, varbek::kArchi32);
    CheckMode(data, size, varbek::kArchi64);
    return 0;
}

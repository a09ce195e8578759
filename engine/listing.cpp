/*
 * Turns a range of machine code into text lines of address and instruction, decoded by whatever
 * bound_disassembler supplies. A fixed table of views, shared between threads through atomics
 * instead of a lock, tells how far a listing may read and in which mode it decodes. The listing
 * looks its code up there once, before the first decode, so a view has to be registered by then
 * for its bound and mode to apply.
 */
#include "listing.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "disasm.h"
#include "varbek.h"

namespace varbek {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// A slot is taken by setting its size first and its view last, and freed by clearing the view, so
// a reader on another thread sees either nothing or a complete entry.
struct ViewSlot {
    std::atomic<const std::uint8_t*> view{nullptr};
    std::atomic<std::uint32_t> size{0};
    std::atomic<std::uint32_t> archi{kArchi32};
};
ViewSlot g_views[kViewSlots];

// End of the readable bytes for a listing of code[0..length), and the decoding mode of its view.
const std::uint8_t* read_end(const std::uint8_t* code, std::uint32_t length, std::uint32_t& archi) {
    for (ViewSlot& slot : g_views) {
        const std::uint8_t* view = slot.view.load(std::memory_order_acquire);
        if (view != nullptr && code >= view) {
            const std::uint32_t size = slot.size.load(std::memory_order_relaxed);
            if (static_cast<std::size_t>(code - view) < size) {
                archi = slot.archi.load(std::memory_order_relaxed);
                return view + size;
            }
        }
    }
    archi = kArchi32;
    // Outside every registered view, the slack of one longest instruction lets one that starts on
    // the range's last byte be decoded whole.
    return code + std::size_t{length} + kMaxInstructionLength;
}

}  // namespace

void register_view(const std::uint8_t* view, std::uint32_t size, std::uint32_t archi) {
    for (ViewSlot& slot : g_views) {
        const std::uint8_t* empty = nullptr;
        if (slot.view.load(std::memory_order_relaxed) == nullptr) {
            slot.size.store(size, std::memory_order_relaxed);
            slot.archi.store(archi, std::memory_order_relaxed);
            // The release order pairs with the acquire load in read_end: a reader that sees the
            // view also sees the size and mode stored above.
            if (slot.view.compare_exchange_strong(empty, view, std::memory_order_release)) {
                return;
            }
        }
    }
}

void unregister_view(const std::uint8_t* view) {
    if (view == nullptr) {
        return;
    }
    for (ViewSlot& slot : g_views) {
        // Set anew for each slot, because a failed exchange overwrites it with what the slot held.
        const std::uint8_t* expected = view;
        if (slot.view.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) {
            return;
        }
    }
}

std::uint32_t disasm_listing(std::uint32_t address, const std::uint8_t* code, std::uint32_t length, char* out,
                             std::size_t capacity) {
    const DisasmFn decode = bound_disassembler();
    if (decode == nullptr || length == 0 || code == nullptr) {
        return 0;
    }
    std::uint32_t archi = kArchi32;
    const std::uint8_t* end = read_end(code, length, archi);
    DISASM disasm{};
    disasm.Archi = archi;
    std::size_t used = 0;
    for (std::uint32_t t = 0; t < length;) {
        const std::uint8_t* at = code + t;
        if (at >= end) {
            return 0;
        }
        disasm.EIP = reinterpret_cast<std::uintptr_t>(at);
        disasm.VirtualAddr = static_cast<std::uint32_t>(address + t);
        // At least 1 here, since at is below end; the clamp keeps a longer remainder from wrapping
        // in 32 bits.
        disasm.SecurityBlock = static_cast<std::uint32_t>(std::min<std::size_t>(end - at, 0xFFFFFFFFu));
        const int result = decode(&disasm);
        if (result == 0) {
            return 0;
        }
        const void* nul = std::memchr(disasm.CompleteInstr, 0, sizeof disasm.CompleteInstr);
        const std::size_t text = nul == nullptr ? sizeof disasm.CompleteInstr - 1
                                                : static_cast<std::size_t>(static_cast<const char*>(nul) -
                                                                           disasm.CompleteInstr);
        // Ten characters of address and blank, the text, CR LF, and the NUL that ends the listing.
        const std::size_t line = 10 + text + 2;
        // One more than the line is asked for, so used stays below capacity and the subtraction
        // cannot wrap. Lines already written stay in out, ended by their NUL.
        if (capacity - used < line + 1) {
            return 0;
        }
        const auto shown = static_cast<std::uint32_t>(disasm.VirtualAddr);
        for (int i = 0; i < 8; ++i) {
            out[used + static_cast<std::size_t>(i)] = kHexDigits[(shown >> (28 - 4 * i)) & 0xF];
        }
        out[used + 8] = ':';
        out[used + 9] = ' ';
        std::memcpy(out + used + 10, disasm.CompleteInstr, text);
        out[used + 10 + text] = '\r';
        out[used + 11 + text] = '\n';
        used += line;
        out[used] = '\0';
        // A negative result still gets its line, then the walk moves on one byte.
        const std::uint32_t step = result < 0 ? 1u : static_cast<std::uint32_t>(result);
        // Compared before adding, so t cannot overflow. The last instruction may cross the end:
        // with length 5, t 3 and step 3, 2 <= 3 ends the walk.
        if (length - t <= step) {
            break;
        }
        t += step;
    }
    return length;
}

}  // namespace varbek

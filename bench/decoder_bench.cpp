// Linear-sweep throughput of the decoder and of Zydis over the code sections of real PE files. PE32+
// files are decoded in 64-bit mode, the others in 32-bit mode; give files of one kind for figures
// of one mode.
// Usage: decoder_bench FILE...   (prints MB/s of each mode side by side)
#include <Zydis/Zydis.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "disasm.h"

namespace {

// Copies four bytes with memcpy because header fields can sit at any alignment in the buffer.
// There is no bounds check here, so the caller must already know that at + 4 lies within the file.
// The value comes out in the host's byte order, which matches PE fields on a little-endian
// machine.
std::uint32_t Read32(const std::vector<std::uint8_t>& file, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, file.data() + at, 4);
    return value;
}

// The raw data of one code section and the mode its code is decoded in.
struct Section {
    std::vector<std::uint8_t> bytes;
    // Taken from the file's optional header, so sections from one file share it, while a run over
    // mixed files can hold both kinds.
    bool mode64;
};

// Appends the raw data of every code section of a PE file.
void AddCodeSections(const std::vector<std::uint8_t>& file, std::vector<Section>& out) {
    // A DOS header is 0x40 bytes long, and its last four, at 0x3C, hold the offset of the PE
    // header. A shorter file, including the empty buffer of one that could not be opened, adds
    // nothing.
    if (file.size() < 0x40) {
        return;
    }
    const std::size_t nt = Read32(file, 0x3C);
    // Comparing nt with the size first keeps the unsigned subtraction from wrapping. The 24 bytes
    // are the signature (4) and the file header (20), which covers the reads at nt + 6 and nt + 20
    // below.
    if (nt > file.size() || file.size() - nt < 24 || std::memcmp(file.data() + nt, "PE\0\0", 4) != 0) {
        return;
    }
    const unsigned sections = file[nt + 6] | (file[nt + 7] << 8);
    // The section table follows the optional header, whose size is stored at nt + 20. With a size
    // of 0xF0, the table starts at nt + 24 + 240 = nt + 264.
    const std::size_t table = nt + 24 + (file[nt + 20] | (file[nt + 21] << 8));
    // The magic needs two bytes beyond the 24 already checked; if they are absent the file counts
    // as 32-bit.
    const bool pe32_plus = file.size() - nt >= 26 && (file[nt + 24] | (file[nt + 25] << 8)) == 0x20B;
    for (unsigned i = 0; i < sections; ++i) {
        const std::size_t header = table + 40 * i;
        // The section count comes from the file and may promise more headers than there are, so
        // the walk ends at the first 40-byte header that doesn't fit.
        if (header > file.size() || file.size() - header < 40) {
            break;
        }
        const std::uint32_t size = Read32(file, header + 16);
        const std::uint32_t offset = Read32(file, header + 20);
        // Either flag is enough: 0x20 marks a section as containing code, 0x20000000 as
        // executable.
        if ((Read32(file, header + 36) & 0x20000020u) != 0 && offset < file.size()) {
            // Cuts a section that claims more raw data than the file holds. With offset 0x400,
            // size 0x1000 and a file of 0x1000 bytes, min(0x1000, 0xC00) gives an end of 0x1000.
            const std::size_t end = offset + std::min<std::size_t>(size, file.size() - offset);
            out.push_back(Section{{file.begin() + offset, file.begin() + static_cast<std::ptrdiff_t>(end)}, pe32_plus});
        }
    }
}

// One timed sweep over all sections; returns MB/s.
template <typename Sweep>
double OneSweep(const std::vector<Section>& sections, std::size_t bytes, std::size_t& instructions, Sweep sweep) {
    using Clock = std::chrono::steady_clock;
    // Reset for each sweep, so after several rounds the caller holds one sweep's count and not a
    // sum.
    instructions = 0;
    const auto start = Clock::now();
    for (const auto& s : sections) {
        instructions += sweep(s.bytes.data(), s.bytes.size(), s.mode64);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The rate is in units of 10^6 bytes per second of wall time; `bytes` must be the total size
    // of `sections`.
    return static_cast<double>(bytes) / 1e6 / seconds;
}

// One record serves the whole sweep, with only its position fields renewed per instruction.
// Options of 0 produce the text as well.
std::size_t SweepOurs(const std::uint8_t* data, std::size_t size, bool mode64, std::uint32_t options) {
    varbek::DISASM record{};
    record.Archi = mode64 ? varbek::kArchi64 : varbek::kArchi32;
    record.Options = options;
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < size;) {
        record.EIP = reinterpret_cast<std::uintptr_t>(data + offset);
        record.VirtualAddr = offset;
        record.SecurityBlock = static_cast<std::uint32_t>(std::min<std::size_t>(size - offset, 0xFFFFFFFFu));
        const int length = varbek::Disasm(&record);
        // A result of zero or less moves on by one byte, so the sweep always ends. Such a byte
        // still counts as an instruction, as it does in the Zydis sweeps, which keeps the counts
        // comparable.
        offset += length > 0 ? static_cast<std::size_t>(length) : 1;
        ++count;
    }
    return count;
}

// The analysis walk's batched sweep.
std::size_t SweepBatched(const std::uint8_t* data, std::size_t size, bool mode64) {
    varbek::SweepInstruction batch[256];
    std::uint64_t offset = 0;
    bool stopped = false;
    std::size_t count = 0;
    const auto view_size = static_cast<std::uint32_t>(size);
    while (!stopped && offset < size) {
        const std::size_t n = varbek::sweep_instructions(mode64 ? varbek::kArchi64 : varbek::kArchi32, data, view_size,
                                                         &offset, size, batch, std::size(batch), &stopped);
        // The loop relies on the call to advance `offset`; an empty batch ends it so that it can't
        // spin in place.
        if (n == 0) {
            break;
        }
        count += n;
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Section> sections;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        AddCodeSections(file, sections);
    }
    std::size_t bytes = 0;
    std::size_t bytes64 = 0;
    for (const auto& s : sections) {
        bytes += s.bytes.size();
        bytes64 += s.mode64 ? s.bytes.size() : 0;
    }
    // Also catches sections that are all empty, which would leave nothing to measure.
    if (bytes == 0) {
        std::fprintf(stderr, "decoder_bench: no code sections in the files given\n");
        return 1;
    }

    // Zydis fixes the machine mode when a decoder is set up, so there is one per mode and the
    // sweeps pick by section.
    ZydisDecoder decoder32;
    ZydisDecoderInit(&decoder32, ZYDIS_MACHINE_MODE_LONG_COMPAT_32, ZYDIS_STACK_WIDTH_32);
    ZydisDecoder decoder64;
    ZydisDecoderInit(&decoder64, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    ZydisFormatter formatter;
    ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);

    std::size_t n_fast = 0, n_batch = 0, n_text = 0, n_zydis = 0, n_full = 0, n_format = 0;
    auto fast_sweep = [](const std::uint8_t* d, std::size_t s, bool m) { return SweepOurs(d, s, m, varbek::kNoText); };
    auto batch_sweep = [](const std::uint8_t* d, std::size_t s, bool m) { return SweepBatched(d, s, m); };
    auto text_sweep = [](const std::uint8_t* d, std::size_t s, bool m) { return SweepOurs(d, s, m, 0); };
    // Decodes without operands, the nearest counterpart to the kNoText sweep. The count rises in
    // the loop header, so undecodable bytes are included.
    auto zydis_sweep = [&](const std::uint8_t* d, std::size_t s, bool m) {
        const ZydisDecoder& decoder = m ? decoder64 : decoder32;
        std::size_t count = 0;
        ZydisDecoderContext context;
        ZydisDecodedInstruction insn;
        for (std::size_t offset = 0; offset < s; ++count) {
            const bool ok = ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, &context, d + offset, s - offset, &insn));
            offset += ok ? insn.length : 1;
        }
        return count;
    };
    auto full_sweep = [&](const std::uint8_t* d, std::size_t s, bool m) {
        const ZydisDecoder& decoder = m ? decoder64 : decoder32;
        std::size_t count = 0;
        ZydisDecodedInstruction insn;
        ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
        for (std::size_t offset = 0; offset < s; ++count) {
            const bool ok = ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, d + offset, s - offset, &insn, operands));
            offset += ok ? insn.length : 1;
        }
        return count;
    };
    auto format_sweep = [&](const std::uint8_t* d, std::size_t s, bool m) {
        const ZydisDecoder& decoder = m ? decoder64 : decoder32;
        std::size_t count = 0;
        ZydisDecodedInstruction insn;
        ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
        char buffer[96];
        for (std::size_t offset = 0; offset < s; ++count) {
            const bool ok = ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, d + offset, s - offset, &insn, operands));
            if (ok) {
                // Formats only after a successful decode, since `insn` and `operands` are not
                // valid otherwise. Passing `offset` as the address matches the VirtualAddr that
                // SweepOurs sets, so both print branch targets relative to the section start.
                ZydisFormatterFormatInstruction(&formatter, &insn, operands, insn.operand_count_visible, buffer,
                                                sizeof buffer, offset, nullptr);
            }
            offset += ok ? insn.length : 1;
        }
        return count;
    };
    // The modes take turns, and each keeps its best round, so a busy machine slows all of them alike.
    double fast = 0, batched = 0, text = 0, zydis = 0, full = 0, format = 0;
    for (int round = 0; round < 7; ++round) {
        // Higher is better here, so the best round is the maximum: 240, 250 and 245 MB/s keep 250.
        fast = std::max(fast, OneSweep(sections, bytes, n_fast, fast_sweep));
        batched = std::max(batched, OneSweep(sections, bytes, n_batch, batch_sweep));
        text = std::max(text, OneSweep(sections, bytes, n_text, text_sweep));
        zydis = std::max(zydis, OneSweep(sections, bytes, n_zydis, zydis_sweep));
        full = std::max(full, OneSweep(sections, bytes, n_full, full_sweep));
        format = std::max(format, OneSweep(sections, bytes, n_format, format_sweep));
    }

    std::printf("code bytes: %zu (%zu sections, %zu bytes of them 64-bit code), instructions: ours %zu, Zydis %zu\n",
                bytes, sections.size(), bytes64, n_fast, n_zydis);
    std::printf("%-44s %10s\n", "mode", "MB/s");
    std::printf("%-44s %10.1f\n", "varbek Disasm, no text (kNoText)", fast);
    std::printf("%-44s %10.1f\n", "varbek sweep_instructions (batches of 256)", batched);
    std::printf("%-44s %10.1f\n", "varbek Disasm, with text", text);
    std::printf("%-44s %10.1f\n", "Zydis decode (instruction only)", zydis);
    std::printf("%-44s %10.1f\n", "Zydis decode (instruction and operands)", full);
    std::printf("%-44s %10.1f\n", "Zydis decode and Intel formatter", format);
    // Ratios above 1 mean this decoder is faster; 900 against 300 MB/s prints 3.00x. The goals are
    // only printed and don't affect the exit code.
    std::printf("no text vs Zydis decode: %.2fx (goal 3x); with text vs Zydis decode+format: %.2fx (goal 1x)\n",
                fast / zydis, text / format);
    (void)n_batch;
    (void)n_text;
    (void)n_full;
    (void)n_format;
    return 0;
}

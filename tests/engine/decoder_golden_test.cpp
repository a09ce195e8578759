// Golden cases of the decoder: one encoding a line with its length, text, opcode value, branch
// kind, branch target and, for 64-bit code, the mode. Every case is decoded with the read limit at
// its last byte, so a decoder that reads one byte too many returns 0 instead of the length.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "disasm.h"

namespace varbek {
namespace {

// Runs a table of hand-written encodings through the decoder and compares each result field with
// the expected value. A row's hex string goes through ParseHex into a heap buffer of that size,
// which is decoded twice, first with text and then with kNoText, and both results are held against
// the same row. CaseName builds a test name from the hex, so a failure shows the bytes concerned.
// The rows share this address, and their branch targets and RIP-relative texts are worked out from
// it: EB 10 gives 401000h + 2 + 10h = 401012h. Changing it means recomputing those rows.
constexpr std::uint64_t kAddress = 0x00401000;

// One row of the table, filled by position, so the order of the fields is part of the table's
// format and a new field belongs at the end with a default. The strings are literals with static
// lifetime, so copies of a row made by the test framework can keep the bare pointers.
struct GoldenCase {
    // Separate the bytes with spaces, because ParseHex makes one byte of each word: "8B45" would
    // give the single byte 45h. Stick to hex digits, since CaseName puts them into the test name.
    // A row may hold more bytes than the instruction needs: 62 F1 7C 48 58 C2 00 has seven, and
    // the expected length is 6.
    const char* bytes;  // hex
    // A positive value counts the bytes of the instruction with its prefixes, up to 15. A row
    // expects -1 where its bytes form no valid instruction, and 0 where they end before the
    // instruction does: 0F 04 gives -1, while 0F alone gives 0 because the opcode byte is still to
    // come.
    int length;         // Disasm's result
    // The test compares this in each row, whatever the length, so rows with length 0 need the
    // right value here too. Rows with length -1 name the first byte of the row, even if that is a
    // prefix: 66 C5 F8 77 expects "db 66h".
    const char* text;   // CompleteInstr; checked when length != 0
    // Holds the map bytes followed by the opcode byte, without prefixes or ModRM: F3 0F 10 45 F8
    // gives 0F10h and 66 0F 38 00 C1 gives 0F3800h. VEX and EVEX rows use the value of the
    // matching legacy map, so C5 F0 58 C2 gives 0F58h. For 3DNow! the suffix byte comes last, as
    // in 0F0F9Eh. Rows with length 0 or -1 expect 0.
    std::uint32_t opcode;
    // The kind is set for indirect, far and relative branches alike, so a kind other than
    // kNoBranch does not imply a target. The loop family, jecxz and xbegin count as kJcc because
    // execution may also continue after them; iretd counts as kRet, while int and syscall count as
    // kNoBranch.
    std::int32_t branch;
    // Set only for relative branches: the address plus the length plus the signed displacement. E8
    // F6 FF FF FF gives 401000h + 5 - 10 = 400FFBh. With a 66 prefix in 32-bit code the sum is cut
    // to 16 bits, so 66 E9 00 10 gives 402004h and then 2004h. Register, memory and far branches
    // expect 0. Thirty-two bits are enough, since targets wrap at 4 GiB in both modes.
    std::uint32_t target;
    // Last and defaulted, so that 32-bit rows can leave it out. A 64-bit row that forgets it is
    // decoded as 32-bit code, where a leading 48 is an instruction of its own, dec eax, and no REX
    // prefix.
    std::uint32_t archi = kArchi32;
};

// clang-format off
constexpr GoldenCase kCases[] = {
    // The three lines the listing documents.
    {"8B 45 08",             3, "mov eax, dword ptr [ebp+08h]", 0x8B, kNoBranch, 0},
    {"68 00 10 40 00",       5, "push 00401000h", 0x68, kNoBranch, 0},
    {"8D 0C 88",             3, "lea ecx, dword ptr [eax+ecx*4]", 0x8D, kNoBranch, 0},

    // One-byte map: register, memory and immediate forms.
    {"55",                   1, "push ebp", 0x55, kNoBranch, 0},
    {"89 E5",                2, "mov ebp, esp", 0x89, kNoBranch, 0},
    {"31 C0",                2, "xor eax, eax", 0x31, kNoBranch, 0},
    {"88 4D FF",             3, "mov byte ptr [ebp-01h], cl", 0x88, kNoBranch, 0},
    {"83 EC 10",             3, "sub esp, 00000010h", 0x83, kNoBranch, 0},
    {"83 C4 F0",             3, "add esp, FFFFFFF0h", 0x83, kNoBranch, 0},
    {"6A FF",                2, "push FFFFFFFFh", 0x6A, kNoBranch, 0},
    {"81 EC 00 01 00 00",    6, "sub esp, 00000100h", 0x81, kNoBranch, 0},
    {"80 7D 08 00",          4, "cmp byte ptr [ebp+08h], 00h", 0x80, kNoBranch, 0},
    {"80 3C 24 7F",          4, "cmp byte ptr [esp], 7Fh", 0x80, kNoBranch, 0},
    {"B0 7F",                2, "mov al, 7Fh", 0xB0, kNoBranch, 0},
    {"BF 78 56 34 12",       5, "mov edi, 12345678h", 0xBF, kNoBranch, 0},
    {"69 C0 E8 03 00 00",    6, "imul eax, eax, 000003E8h", 0x69, kNoBranch, 0},
    {"C1 E0 04",             3, "shl eax, 04h", 0xC1, kNoBranch, 0},
    {"D1 F8",                2, "sar eax, 1", 0xD1, kNoBranch, 0},
    {"D3 E2",                2, "shl edx, cl", 0xD3, kNoBranch, 0},
    {"F7 D8",                2, "neg eax", 0xF7, kNoBranch, 0},
    {"F7 05 00 20 40 00 01 00 00 00", 10, "test dword ptr [00402000h], 00000001h", 0xF7, kNoBranch, 0},
    {"0F B6 45 08",          4, "movzx eax, byte ptr [ebp+08h]", 0x0FB6, kNoBranch, 0},
    {"0F BF C8",             3, "movsx ecx, ax", 0x0FBF, kNoBranch, 0},
    {"87 CA",                2, "xchg edx, ecx", 0x87, kNoBranch, 0},
    {"92",                   1, "xchg edx, eax", 0x92, kNoBranch, 0},
    {"8C D8",                2, "mov eax, ds", 0x8C, kNoBranch, 0},
    {"66 8C D8",             3, "mov ax, ds", 0x8C, kNoBranch, 0},
    {"8C 18",                2, "mov word ptr [eax], ds", 0x8C, kNoBranch, 0},
    {"99",                   1, "cdq", 0x99, kNoBranch, 0},
    {"CD 2E",                2, "int 2Eh", 0xCD, kNoBranch, 0},
    {"E4 60",                2, "in al, 60h", 0xE4, kNoBranch, 0},
    {"EE",                   1, "out dx, al", 0xEE, kNoBranch, 0},

    // SIB forms and displacement widths.
    {"8B 84 24 00 01 00 00", 7, "mov eax, dword ptr [esp+00000100h]", 0x8B, kNoBranch, 0},
    {"8B 44 24 FC",          4, "mov eax, dword ptr [esp-04h]", 0x8B, kNoBranch, 0},
    {"8B 04 8D 00 10 40 00", 7, "mov eax, dword ptr [ecx*4+00401000h]", 0x8B, kNoBranch, 0},
    {"8B 85 F0 FF FF FF",    6, "mov eax, dword ptr [ebp-00000010h]", 0x8B, kNoBranch, 0},
    {"8B 0D 00 30 40 00",    6, "mov ecx, dword ptr [00403000h]", 0x8B, kNoBranch, 0},
    {"8B 04 24",             3, "mov eax, dword ptr [esp]", 0x8B, kNoBranch, 0},
    {"8B 44 58 10",          4, "mov eax, dword ptr [eax+ebx*2+10h]", 0x8B, kNoBranch, 0},
    {"0F 1F 44 00 00",       5, "nop dword ptr [eax+eax+00h]", 0x0F1F, kNoBranch, 0},
    {"0F 1F 84 00 00 00 00 00", 8, "nop dword ptr [eax+eax+00000000h]", 0x0F1F, kNoBranch, 0},

    // Prefixes: operand size, address size (16-bit addressing), segment, rep, lock.
    {"66 8B 45 F8",          4, "mov ax, word ptr [ebp-08h]", 0x8B, kNoBranch, 0},
    {"66 83 C0 FF",          4, "add ax, FFFFh", 0x83, kNoBranch, 0},
    {"66 B8 34 12",          4, "mov ax, 1234h", 0xB8, kNoBranch, 0},
    {"66 68 34 12",          4, "push 1234h", 0x68, kNoBranch, 0},
    {"67 8B 47 08",          4, "mov eax, dword ptr [bx+08h]", 0x8B, kNoBranch, 0},
    {"67 8B 06 34 12",       5, "mov eax, dword ptr [1234h]", 0x8B, kNoBranch, 0},
    {"67 8B 80 00 01",       5, "mov eax, dword ptr [bx+si+0100h]", 0x8B, kNoBranch, 0},
    {"67 8B 43 FE",          4, "mov eax, dword ptr [bp+di-02h]", 0x8B, kNoBranch, 0},
    {"64 8B 0D 00 00 00 00", 7, "mov ecx, dword ptr fs:[00000000h]", 0x8B, kNoBranch, 0},
    {"2E FF 24 85 00 10 40 00", 8, "jmp dword ptr cs:[eax*4+00401000h]", 0xFF, kJmp, 0},
    {"F3 A5",                2, "rep movsd", 0xA5, kNoBranch, 0},
    {"F3 AA",                2, "rep stosb", 0xAA, kNoBranch, 0},
    {"F2 AE",                2, "repne scasb", 0xAE, kNoBranch, 0},
    {"66 A5",                2, "movsw", 0xA5, kNoBranch, 0},
    {"F0 0F B1 0A",          4, "lock cmpxchg dword ptr [edx], ecx", 0x0FB1, kNoBranch, 0},
    {"F0 FF 40 04",          4, "lock inc dword ptr [eax+04h]", 0xFF, kNoBranch, 0},
    {"66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", 15, "nop", 0x90, kNoBranch, 0},
    {"F3 90",                2, "pause", 0x90, kNoBranch, 0},

    // moffs forms.
    {"A1 00 30 40 00",       5, "mov eax, dword ptr [00403000h]", 0xA1, kNoBranch, 0},
    {"64 A1 18 00 00 00",    6, "mov eax, dword ptr fs:[00000018h]", 0xA1, kNoBranch, 0},
    {"A2 00 30 40 00",       5, "mov byte ptr [00403000h], al", 0xA2, kNoBranch, 0},
    {"67 A0 34 12",          4, "mov al, byte ptr [1234h]", 0xA0, kNoBranch, 0},
    {"66 A3 00 30 40 00",    6, "mov word ptr [00403000h], ax", 0xA3, kNoBranch, 0},

    // Branches: kinds and absolute targets from the instruction's address.
    {"E8 00 00 00 00",       5, "call 00401005h", 0xE8, kCall, 0x00401005},
    {"E8 F6 FF FF FF",       5, "call 00400FFBh", 0xE8, kCall, 0x00400FFB},
    {"E9 FB FF FF FF",       5, "jmp 00401000h", 0xE9, kJmp, 0x00401000},
    {"EB 10",                2, "jmp 00401012h", 0xEB, kJmp, 0x00401012},
    {"74 FE",                2, "jz 00401000h", 0x74, kJcc, 0x00401000},
    {"7F 00",                2, "jnle 00401002h", 0x7F, kJcc, 0x00401002},
    {"0F 84 10 00 00 00",    6, "jz 00401016h", 0x0F84, kJcc, 0x00401016},
    {"0F 8C F0 FF FF FF",    6, "jl 00400FF6h", 0x0F8C, kJcc, 0x00400FF6},
    {"E2 FE",                2, "loop 00401000h", 0xE2, kJcc, 0x00401000},
    {"E0 02",                2, "loopne 00401004h", 0xE0, kJcc, 0x00401004},
    {"E3 00",                2, "jecxz 00401002h", 0xE3, kJcc, 0x00401002},
    {"67 E3 00",             3, "jcxz 00401003h", 0xE3, kJcc, 0x00401003},
    {"66 E9 00 10",          4, "jmp 00002004h", 0xE9, kJmp, 0x00002004},
    {"66 E8 FC FF",          4, "call 00001000h", 0xE8, kCall, 0x00001000},
    {"66 0F 85 00 00",       5, "jnz 00001005h", 0x0F85, kJcc, 0x00001005},
    {"FF D0",                2, "call eax", 0xFF, kCall, 0},
    {"FF 15 00 20 40 00",    6, "call dword ptr [00402000h]", 0xFF, kCall, 0},
    {"FF 24 24",             3, "jmp dword ptr [esp]", 0xFF, kJmp, 0},
    {"FF 1C 24",             3, "call fword ptr [esp]", 0xFF, kCall, 0},
    {"FF 2D 00 20 40 00",    6, "jmp fword ptr [00402000h]", 0xFF, kJmp, 0},
    {"9A 00 10 40 00 08 00", 7, "call 0008h:00401000h", 0x9A, kCall, 0},
    {"EA 78 56 34 12 1B 00", 7, "jmp 001Bh:12345678h", 0xEA, kJmp, 0},
    {"66 EA 34 12 1B 00",    6, "jmp 001Bh:1234h", 0xEA, kJmp, 0},
    {"C3",                   1, "ret", 0xC3, kRet, 0},
    {"F3 C3",                2, "ret", 0xC3, kRet, 0},  // the two-byte return some compilers align to
    {"3E 74 00",             3, "jz 00401003h", 0x74, kJcc, 0x00401003},  // branch hint
    {"F2 E9 00 00 00 00",    6, "jmp 00401006h", 0xE9, kJmp, 0x00401006},  // bnd prefix
    {"C2 08 00",             3, "ret 0008h", 0xC2, kRet, 0},
    {"CB",                   1, "retf", 0xCB, kRet, 0},
    {"CA 04 00",             3, "retf 0004h", 0xCA, kRet, 0},
    {"CF",                   1, "iretd", 0xCF, kRet, 0},
    {"C8 10 00 01",          4, "enter 0010h, 01h", 0xC8, kNoBranch, 0},
    {"C9",                   1, "leave", 0xC9, kNoBranch, 0},
    {"CC",                   1, "int3", 0xCC, kNoBranch, 0},
    {"C7 F8 10 00 00 00",    6, "xbegin 00401016h", 0xC7, kJcc, 0x00401016},
    {"C6 F8 01",             3, "xabort 01h", 0xC6, kNoBranch, 0},

    // x87: memory forms by size, register forms, fixed forms.
    {"D9 45 08",             3, "fld dword ptr [ebp+08h]", 0xD9, kNoBranch, 0},
    {"DD 1C 24",             3, "fstp qword ptr [esp]", 0xDD, kNoBranch, 0},
    {"DB 2D 00 10 40 00",    6, "fld tbyte ptr [00401000h]", 0xDB, kNoBranch, 0},
    {"DF 6D F0",             3, "fild qword ptr [ebp-10h]", 0xDF, kNoBranch, 0},
    {"DE 0C 24",             3, "fimul word ptr [esp]", 0xDE, kNoBranch, 0},
    {"D9 7D FE",             3, "fnstcw word ptr [ebp-02h]", 0xD9, kNoBranch, 0},
    {"D9 C9",                2, "fxch st(1)", 0xD9, kNoBranch, 0},
    {"D9 C3",                2, "fld st(3)", 0xD9, kNoBranch, 0},
    {"DE C1",                2, "faddp st(1), st(0)", 0xDE, kNoBranch, 0},
    {"D8 C2",                2, "fadd st(0), st(2)", 0xD8, kNoBranch, 0},
    {"DC E9",                2, "fsub st(1), st(0)", 0xDC, kNoBranch, 0},
    {"DD D8",                2, "fstp st(0)", 0xDD, kNoBranch, 0},
    {"D9 E8",                2, "fld1", 0xD9, kNoBranch, 0},
    {"D9 EE",                2, "fldz", 0xD9, kNoBranch, 0},
    {"DF E0",                2, "fnstsw ax", 0xDF, kNoBranch, 0},
    {"DA E9",                2, "fucompp", 0xDA, kNoBranch, 0},
    {"DB E3",                2, "fninit", 0xDB, kNoBranch, 0},
    {"DF E9",                2, "fucomip st(0), st(1)", 0xDF, kNoBranch, 0},
    {"DC D2",                2, "fcom st(2)", 0xDC, kNoBranch, 0},
    {"DF D1",                2, "fstp st(1)", 0xDF, kNoBranch, 0},

    // 0F map: system instructions and their register fields.
    {"0F A2",                2, "cpuid", 0x0FA2, kNoBranch, 0},
    {"0F 31",                2, "rdtsc", 0x0F31, kNoBranch, 0},
    {"0F 0B",                2, "ud2", 0x0F0B, kNoBranch, 0},
    {"0F 01 D0",             3, "xgetbv", 0x0F01, kNoBranch, 0},
    {"0F 01 10",             3, "lgdt fword ptr [eax]", 0x0F01, kNoBranch, 0},
    {"0F 00 D8",             3, "ltr ax", 0x0F00, kNoBranch, 0},
    {"0F 20 C0",             3, "mov eax, cr0", 0x0F20, kNoBranch, 0},
    {"0F 22 D8",             3, "mov cr3, eax", 0x0F22, kNoBranch, 0},
    {"0F 20 00",             3, "mov eax, cr0", 0x0F20, kNoBranch, 0},  // mod ignored
    {"0F 23 F9",             3, "mov dr7, ecx", 0x0F23, kNoBranch, 0},
    {"0F AE F0",             3, "mfence", 0x0FAE, kNoBranch, 0},
    {"0F AE 5D FC",          4, "stmxcsr dword ptr [ebp-04h]", 0x0FAE, kNoBranch, 0},
    {"0F C7 0E",             3, "cmpxchg8b qword ptr [esi]", 0x0FC7, kNoBranch, 0},
    {"0F C7 F0",             3, "rdrand eax", 0x0FC7, kNoBranch, 0},
    {"0F BA E0 1F",          4, "bt eax, 1Fh", 0x0FBA, kNoBranch, 0},
    {"0F A4 C2 08",          4, "shld edx, eax, 08h", 0x0FA4, kNoBranch, 0},
    {"0F 94 C0",             3, "setz al", 0x0F94, kNoBranch, 0},
    {"0F 44 C8",             3, "cmovz ecx, eax", 0x0F44, kNoBranch, 0},
    {"0F C8",                2, "bswap eax", 0x0FC8, kNoBranch, 0},
    {"0F 02 C1",             3, "lar eax, ecx", 0x0F02, kNoBranch, 0},
    {"0F 02 01",             3, "lar eax, word ptr [ecx]", 0x0F02, kNoBranch, 0},
    {"0F A1",                2, "pop fs", 0x0FA1, kNoBranch, 0},
    {"F3 0F B8 C1",          4, "popcnt eax, ecx", 0x0FB8, kNoBranch, 0},
    {"F3 0F BC C1",          4, "tzcnt eax, ecx", 0x0FBC, kNoBranch, 0},
    {"0F BC C1",             3, "bsf eax, ecx", 0x0FBC, kNoBranch, 0},
    {"F3 0F 1E FB",          4, "endbr32", 0x0F1E, kNoBranch, 0},
    {"0F 18 08",             3, "prefetcht0 byte ptr [eax]", 0x0F18, kNoBranch, 0},
    {"F3 0F AE E2",          4, "ptwrite edx", 0x0FAE, kNoBranch, 0},
    {"0F 38 F9 08",          4, "movdiri dword ptr [eax], ecx", 0x0F38F9, kNoBranch, 0},
    {"F3 0F 1A 00",          4, "bndcl bnd0, dword ptr [eax]", 0x0F1A, kNoBranch, 0},
    {"0F 1A 08",             3, "bndldx bnd1, [eax]", 0x0F1A, kNoBranch, 0},
    {"0F A7 C0",             3, "xstore", 0x0FA7, kNoBranch, 0},

    // SSE with mandatory prefixes, MMX, SSSE3..SSE4.2, AES, PCLMUL, SHA.
    {"0F 28 C8",             3, "movaps xmm1, xmm0", 0x0F28, kNoBranch, 0},
    {"0F 10 45 F8",          4, "movups xmm0, xmmword ptr [ebp-08h]", 0x0F10, kNoBranch, 0},
    {"66 0F 10 00",          4, "movupd xmm0, xmmword ptr [eax]", 0x0F10, kNoBranch, 0},
    {"F3 0F 10 45 F8",       5, "movss xmm0, dword ptr [ebp-08h]", 0x0F10, kNoBranch, 0},
    {"F2 0F 11 04 24",       5, "movsd qword ptr [esp], xmm0", 0x0F11, kNoBranch, 0},
    {"F2 0F 59 C1",          4, "mulsd xmm0, xmm1", 0x0F59, kNoBranch, 0},
    {"66 F3 0F 58 C1",       5, "addss xmm0, xmm1", 0x0F58, kNoBranch, 0},
    {"66 0F 6F 01",          4, "movdqa xmm0, xmmword ptr [ecx]", 0x0F6F, kNoBranch, 0},
    {"F3 0F 7E 01",          4, "movq xmm0, qword ptr [ecx]", 0x0F7E, kNoBranch, 0},
    {"66 0F D6 45 F0",       5, "movq qword ptr [ebp-10h], xmm0", 0x0FD6, kNoBranch, 0},
    {"66 0F 7E C0",          4, "movd eax, xmm0", 0x0F7E, kNoBranch, 0},
    {"F2 0F 2C C0",          4, "cvttsd2si eax, xmm0", 0x0F2C, kNoBranch, 0},
    {"F2 0F 2A 45 08",       5, "cvtsi2sd xmm0, dword ptr [ebp+08h]", 0x0F2A, kNoBranch, 0},
    {"0F 12 C1",             3, "movhlps xmm0, xmm1", 0x0F12, kNoBranch, 0},
    {"0F 12 00",             3, "movlps xmm0, qword ptr [eax]", 0x0F12, kNoBranch, 0},
    {"66 0F 70 C1 1B",       5, "pshufd xmm0, xmm1, 1Bh", 0x0F70, kNoBranch, 0},
    {"66 0F 73 D8 08",       5, "psrldq xmm0, 08h", 0x0F73, kNoBranch, 0},
    {"0F C2 C1 01",          4, "cmpps xmm0, xmm1, 01h", 0x0FC2, kNoBranch, 0},
    {"66 0F C4 C0 03",       5, "pinsrw xmm0, eax, 03h", 0x0FC4, kNoBranch, 0},
    {"0F 6F 04 24",          4, "movq mm0, qword ptr [esp]", 0x0F6F, kNoBranch, 0},
    {"0F 71 D0 04",          4, "psrlw mm0, 04h", 0x0F71, kNoBranch, 0},
    {"0F EF C0",             3, "pxor mm0, mm0", 0x0FEF, kNoBranch, 0},
    {"0F 77",                2, "emms", 0x0F77, kNoBranch, 0},
    {"66 0F 38 00 C1",       5, "pshufb xmm0, xmm1", 0x0F3800, kNoBranch, 0},
    {"0F 38 00 C1",          4, "pshufb mm0, mm1", 0x0F3800, kNoBranch, 0},
    {"66 0F 38 10 C1",       5, "pblendvb xmm0, xmm1, xmm0", 0x0F3810, kNoBranch, 0},
    {"66 0F 38 30 00",       5, "pmovzxbw xmm0, qword ptr [eax]", 0x0F3830, kNoBranch, 0},
    {"F2 0F 38 F1 C1",       5, "crc32 eax, ecx", 0x0F38F1, kNoBranch, 0},
    {"0F 38 F0 01",          4, "movbe eax, dword ptr [ecx]", 0x0F38F0, kNoBranch, 0},
    {"66 0F 38 DC C1",       5, "aesenc xmm0, xmm1", 0x0F38DC, kNoBranch, 0},
    {"0F 38 C8 C1",          4, "sha1nexte xmm0, xmm1", 0x0F38C8, kNoBranch, 0},
    {"66 0F 3A 0F C1 08",    6, "palignr xmm0, xmm1, 08h", 0x0F3A0F, kNoBranch, 0},
    {"66 0F 3A 16 C0 01",    6, "pextrd eax, xmm0, 01h", 0x0F3A16, kNoBranch, 0},
    {"66 0F 3A 63 C1 0C",    6, "pcmpistri xmm0, xmm1, 0Ch", 0x0F3A63, kNoBranch, 0},
    {"66 0F 3A 44 C1 11",    6, "pclmulqdq xmm0, xmm1, 11h", 0x0F3A44, kNoBranch, 0},
    {"66 0F 3A DF C1 01",    6, "aeskeygenassist xmm0, xmm1, 01h", 0x0F3ADF, kNoBranch, 0},
    {"0F 3A CC C1 00",       5, "sha1rnds4 xmm0, xmm1, 00h", 0x0F3ACC, kNoBranch, 0},

    // 3DNow!: the suffix byte after the operands names the operation.
    {"0F 0F C1 9E",          4, "pfadd mm0, mm1", 0x0F0F9E, kNoBranch, 0},
    {"0F 0F 40 08 B4",       5, "pfmul mm0, qword ptr [eax+08h]", 0x0F0FB4, kNoBranch, 0},
    {"0F 0E",                2, "femms", 0x0F0E, kNoBranch, 0},

    // VEX, 2- and 3-byte forms; C4/C5 are LES/LDS unless the next byte's top bits are 11.
    {"C5 F8 77",             3, "vzeroupper", 0x0F77, kNoBranch, 0},
    {"C5 FC 77",             3, "vzeroall", 0x0F77, kNoBranch, 0},
    {"C5 F0 58 C2",          4, "vaddps xmm0, xmm1, xmm2", 0x0F58, kNoBranch, 0},
    {"C5 F4 58 C2",          4, "vaddps ymm0, ymm1, ymm2", 0x0F58, kNoBranch, 0},
    {"C5 FB 10 45 08",       5, "vmovsd xmm0, qword ptr [ebp+08h]", 0x0F10, kNoBranch, 0},
    {"C5 FD 6F 00",          4, "vmovdqa ymm0, ymmword ptr [eax]", 0x0F6F, kNoBranch, 0},
    {"C4 E2 79 18 00",       5, "vbroadcastss xmm0, dword ptr [eax]", 0x0F3818, kNoBranch, 0},
    {"C4 E2 F9 98 C1",       5, "vfmadd132pd xmm0, xmm0, xmm1", 0x0F3898, kNoBranch, 0},
    {"C4 E2 79 98 C1",       5, "vfmadd132ps xmm0, xmm0, xmm1", 0x0F3898, kNoBranch, 0},
    {"C4 E2 70 F2 C2",       5, "andn eax, ecx, edx", 0x0F38F2, kNoBranch, 0},
    {"C4 E2 70 F7 C2",       5, "bextr eax, edx, ecx", 0x0F38F7, kNoBranch, 0},
    {"C4 E3 79 0F C1 08",    6, "vpalignr xmm0, xmm0, xmm1, 08h", 0x0F3A0F, kNoBranch, 0},
    {"C4 E3 71 4A C2 30",    6, "vblendvps xmm0, xmm1, xmm2, xmm3", 0x0F3A4A, kNoBranch, 0},
    {"C4 E3 7D 19 C1 01",    6, "vextractf128 xmm1, ymm0, 01h", 0x0F3A19, kNoBranch, 0},
    {"C4 E3 79 68 C1 20",    6, "vfmaddps xmm0, xmm0, xmm1, xmm2", 0x0F3A68, kNoBranch, 0},
    {"C4 E3 F9 68 C1 20",    6, "vfmaddps xmm0, xmm0, xmm2, xmm1", 0x0F3A68, kNoBranch, 0},
    {"C4 E3 4D 6B E1 32",    6, "vfmaddsd xmm4, xmm6, xmm1, xmm3", 0x0F3A6B, kNoBranch, 0},
    {"C5 FD F2 D4",          4, "vpslld ymm2, ymm0, xmm4", 0x0FF2, kNoBranch, 0},
    {"C4 E2 8D 92 54 DB B7", 7, "vgatherdpd ymm2, qword ptr [ebx+xmm3*8-49h], ymm6", 0x0F3892, kNoBranch, 0},
    {"C4 E2 6D 90 04 88",    6, "vpgatherdd ymm0, dword ptr [eax+ymm1*4], ymm2", 0x0F3890, kNoBranch, 0},
    {"C5 F8 90 C1",          4, "kmovw k0, k1", 0x0F90, kNoBranch, 0},
    {"C5 F5 41 C2",          4, "kandb k0, k1, k2", 0x0F41, kNoBranch, 0},
    {"C5 78 00",             3, "lds edi, fword ptr [eax+00h]", 0xC5, kNoBranch, 0},
    {"C4 08",                2, "les ecx, fword ptr [eax]", 0xC4, kNoBranch, 0},

    // XOP (8F with a map field of 8 or more; 8F /0 stays POP).
    {"8F E9 58 93 C1",       5, "vprotq xmm0, xmm1, xmm4", 0x8F0993, kNoBranch, 0},
    {"8F E9 D8 93 C1",       5, "vprotq xmm0, xmm4, xmm1", 0x8F0993, kNoBranch, 0},
    {"8F E8 78 C3 C1 05",    6, "vprotq xmm0, xmm1, 05h", 0x8F08C3, kNoBranch, 0},
    {"8F EA 78 10 C1 78 56 34 12", 9, "bextr eax, ecx, 12345678h", 0x8F0A10, kNoBranch, 0},
    {"8F 45 FC",             3, "pop dword ptr [ebp-04h]", 0x8F, kNoBranch, 0},
    // Longer than 63 characters with its size keyword, so written without it.
    {"2E 8F E8 38 85 84 DD 76 07 12 D5 3D", 12, "vpmacssww xmm0, xmm0, cs:[ebp+ebx*8-2AEDF88Ah], xmm3", 0x8F0885, kNoBranch, 0},
    {"8F E8 79 C3 C1 05",    -1, "db 8Fh", 0, kNoBranch, 0},  // XOP with a prefix field
    {"8F E8",                0, "", 0, kNoBranch, 0},

    // EVEX: the length and the mnemonic where the VEX maps know the opcode.
    {"62 F1 7C 48 58 C2",    6, "vaddps", 0x0F58, kNoBranch, 0},
    {"62 F1 7C 48 58 44 24 01", 8, "vaddps", 0x0F58, kNoBranch, 0},
    {"62 F3 7D 48 0F C1 08", 7, "vpalignr", 0x0F3A0F, kNoBranch, 0},
    {"62 F1 7D 48 72 E0 05", 7, "vpsrad", 0x0F72, kNoBranch, 0},
    {"62 01",                2, "bound eax, qword ptr [ecx]", 0x62, kNoBranch, 0},

    // No valid instruction: undefined opcodes, operand forms the opcode does not allow, lock
    // where it is not allowed, VEX after a legacy prefix, more than 15 bytes.
    {"0F 04",                -1, "db 0Fh", 0, kNoBranch, 0},
    {"0F 0A",                -1, "db 0Fh", 0, kNoBranch, 0},
    {"0F 38 FF C0",          -1, "db 0Fh", 0, kNoBranch, 0},
    {"8D C0",                -1, "db 8Dh", 0, kNoBranch, 0},
    {"8E C8",                -1, "db 8Eh", 0, kNoBranch, 0},
    {"8C F0",                -1, "db 8Ch", 0, kNoBranch, 0},
    {"FF F8",                -1, "db FFh", 0, kNoBranch, 0},
    {"FE 10",                -1, "db FEh", 0, kNoBranch, 0},
    {"C6 C8 00",             -1, "db C6h", 0, kNoBranch, 0},
    {"8F 38 00",             -1, "db 8Fh", 0, kNoBranch, 0},  // XOP map 24
    {"0F 20 C8",             -1, "db 0Fh", 0, kNoBranch, 0},
    {"0F 71 10 04",          -1, "db 0Fh", 0, kNoBranch, 0},
    {"0F B2 C0",             -1, "db 0Fh", 0, kNoBranch, 0},
    {"0F 0F C1 00",          -1, "db 0Fh", 0, kNoBranch, 0},
    {"F0 01 C0",             -1, "db F0h", 0, kNoBranch, 0},
    {"F0 8B 00",             -1, "db F0h", 0, kNoBranch, 0},
    {"66 C5 F8 77",          -1, "db 66h", 0, kNoBranch, 0},
    {"C5 F0 28 C1",          -1, "db C5h", 0, kNoBranch, 0},
    {"C4 E0 79 18 00",       -1, "db C4h", 0, kNoBranch, 0},
    {"C4 E2 75 90 04 88",    -1, "db C4h", 0, kNoBranch, 0},  // gather mask is its index
    {"C4 E2 6D 90 00",       -1, "db C4h", 0, kNoBranch, 0},  // gather without SIB
    {"C5 F8 12 00",          4, "vmovlps xmm0, xmm0, qword ptr [eax]", 0x0F12, kNoBranch, 0},
    {"C5 FC 12 00",          -1, "db C5h", 0, kNoBranch, 0},  // vmovlps has no 256-bit form
    {"67 0F 1A 00",          -1, "db 67h", 0, kNoBranch, 0},  // MPX needs 32-bit addressing
    {"62 F1 7C 48 58 C2 00", 6, "vaddps", 0x0F58, kNoBranch, 0},
    {"62 F1 7C 40 58 C2",    -1, "db 62h", 0, kNoBranch, 0},  // EVEX.V' clear
    {"62 F1 7C C8 58 C2",    -1, "db 62h", 0, kNoBranch, 0},  // zeroing without a mask
    {"66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", -1, "db 66h", 0, kNoBranch, 0},
    {"8D 04 24 66 66 66 66 66 66 66 66 66 66 66 66 66", 3, "lea eax, dword ptr [esp]", 0x8D, kNoBranch, 0},

    // Cut by the read limit: nothing decoded.
    {"8B 45",                0, "", 0, kNoBranch, 0},
    {"E8 00 00 00",          0, "", 0, kNoBranch, 0},
    {"0F",                   0, "", 0, kNoBranch, 0},
    {"0F 38 00",             0, "", 0, kNoBranch, 0},
    {"66",                   0, "", 0, kNoBranch, 0},
    {"C5",                   0, "", 0, kNoBranch, 0},
    {"C4 E2 79",             0, "", 0, kNoBranch, 0},
    {"8B 04",                0, "", 0, kNoBranch, 0},
    {"62 F1 7C 48 58",       0, "", 0, kNoBranch, 0},
    {"0F 0F C1",             0, "", 0, kNoBranch, 0},
    {"66 0F 3A 0F C1",       0, "", 0, kNoBranch, 0},

    // 64-bit mode. The documented forms: 64-bit registers and immediates written at their operand
    // width, RIP-relative operands as the address they reach (from the address the caller passes,
    // like a branch target) with no AddrValue, so that FF 25 tail jumps are no direct targets.
    {"48 8B 45 08",          4, "mov rax, qword ptr [rbp+08h]", 0x8B, kNoBranch, 0, kArchi64},
    {"41 57",                2, "push r15", 0x57, kNoBranch, 0, kArchi64},
    {"48 8D 0D 10 00 00 00", 7, "lea rcx, qword ptr [00401017h]", 0x8D, kNoBranch, 0, kArchi64},
    {"FF 25 10 00 00 00",    6, "jmp qword ptr [00401016h]", 0xFF, kJmp, 0, kArchi64},
    {"48 FF 25 10 00 00 00", 7, "jmp qword ptr [00401017h]", 0xFF, kJmp, 0, kArchi64},
    {"FF 15 10 00 00 00",    6, "call qword ptr [00401016h]", 0xFF, kCall, 0, kArchi64},
    {"48 B8 F0 DE BC 9A 78 56 34 12", 10, "mov rax, 123456789ABCDEF0h", 0xB8, kNoBranch, 0, kArchi64},
    {"49 BF 08 00 00 00 00 00 00 00", 10, "mov r15, 0000000000000008h", 0xBF, kNoBranch, 0, kArchi64},
    {"B8 44 33 22 11",       5, "mov eax, 11223344h", 0xB8, kNoBranch, 0, kArchi64},
    {"48 83 EC 28",          4, "sub rsp, 0000000000000028h", 0x83, kNoBranch, 0, kArchi64},
    {"48 83 C4 F0",          4, "add rsp, FFFFFFFFFFFFFFF0h", 0x83, kNoBranch, 0, kArchi64},
    {"48 81 EC 00 01 00 00", 7, "sub rsp, 0000000000000100h", 0x81, kNoBranch, 0, kArchi64},
    {"48 C7 C0 FF FF FF FF", 7, "mov rax, FFFFFFFFFFFFFFFFh", 0xC7, kNoBranch, 0, kArchi64},
    {"48 89 E5",             3, "mov rbp, rsp", 0x89, kNoBranch, 0, kArchi64},
    {"45 31 C0",             3, "xor r8d, r8d", 0x31, kNoBranch, 0, kArchi64},
    {"66 41 89 C0",          4, "mov r8w, ax", 0x89, kNoBranch, 0, kArchi64},
    {"4C 87 C0",             3, "xchg rax, r8", 0x87, kNoBranch, 0, kArchi64},

    // Byte registers: any REX turns ah..bh into spl..dil.
    {"88 E0",                2, "mov al, ah", 0x88, kNoBranch, 0, kArchi64},
    {"40 88 E0",             3, "mov al, spl", 0x88, kNoBranch, 0, kArchi64},
    {"45 8A C4",             3, "mov r8b, r12b", 0x8A, kNoBranch, 0, kArchi64},
    {"40 0F B6 FF",          4, "movzx edi, dil", 0x0FB6, kNoBranch, 0, kArchi64},

    // Addressing: REX.B and REX.X, SIB forms, 32-bit addressing under 67, RIP- and EIP-relative.
    {"4D 8B 0C 24",          4, "mov r9, qword ptr [r12]", 0x8B, kNoBranch, 0, kArchi64},
    {"41 8B 45 00",          4, "mov eax, dword ptr [r13+00h]", 0x8B, kNoBranch, 0, kArchi64},
    {"4A 8B 04 E0",          4, "mov rax, qword ptr [rax+r12*8]", 0x8B, kNoBranch, 0, kArchi64},
    {"42 8B 04 25 10 00 00 00", 8, "mov eax, dword ptr [r12+00000010h]", 0x8B, kNoBranch, 0, kArchi64},
    {"8B 04 25 10 00 00 00", 7, "mov eax, dword ptr [00000010h]", 0x8B, kNoBranch, 0, kArchi64},  // SIB: absolute
    {"41 8B 04 25 10 00 00 00", 8, "mov eax, dword ptr [00000010h]", 0x8B, kNoBranch, 0, kArchi64},
    {"67 8B 00",             3, "mov eax, dword ptr [eax]", 0x8B, kNoBranch, 0, kArchi64},
    {"67 8B 05 10 00 00 00", 7, "mov eax, dword ptr [00401017h]", 0x8B, kNoBranch, 0, kArchi64},
    {"67 48 8B 04 24",       5, "mov rax, qword ptr [esp]", 0x8B, kNoBranch, 0, kArchi64},
    {"A1 88 77 66 55 44 33 22 11", 9, "mov eax, dword ptr [1122334455667788h]", 0xA1, kNoBranch, 0, kArchi64},
    {"48 A3 88 77 66 55 44 33 22 11", 10, "mov qword ptr [1122334455667788h], rax", 0xA3, kNoBranch, 0, kArchi64},
    {"67 A1 44 33 22 11",    6, "mov eax, dword ptr [11223344h]", 0xA1, kNoBranch, 0, kArchi64},

    // Stack operations and near branches: 64-bit operand size by default; 66 still makes stack
    // operations 16-bit but does not shorten a branch.
    {"55",                   1, "push rbp", 0x55, kNoBranch, 0, kArchi64},
    {"41 50",                2, "push r8", 0x50, kNoBranch, 0, kArchi64},
    {"66 58",                2, "pop ax", 0x58, kNoBranch, 0, kArchi64},
    {"6A FF",                2, "push FFFFFFFFFFFFFFFFh", 0x6A, kNoBranch, 0, kArchi64},
    {"68 00 10 00 00",       5, "push 0000000000001000h", 0x68, kNoBranch, 0, kArchi64},
    {"66 6A FF",             3, "push FFFFh", 0x6A, kNoBranch, 0, kArchi64},
    {"FF 30",                2, "push qword ptr [rax]", 0xFF, kNoBranch, 0, kArchi64},
    {"8F 00",                2, "pop qword ptr [rax]", 0x8F, kNoBranch, 0, kArchi64},
    {"9C",                   1, "pushfq", 0x9C, kNoBranch, 0, kArchi64},
    {"66 9C",                2, "pushf", 0x9C, kNoBranch, 0, kArchi64},
    {"9D",                   1, "popfq", 0x9D, kNoBranch, 0, kArchi64},
    {"0F A0",                2, "push fs", 0x0FA0, kNoBranch, 0, kArchi64},
    {"C9",                   1, "leave", 0xC9, kNoBranch, 0, kArchi64},
    {"C3",                   1, "ret", 0xC3, kRet, 0, kArchi64},
    {"E8 00 00 00 00",       5, "call 00401005h", 0xE8, kCall, 0x00401005, kArchi64},
    {"66 E8 00 00 00 00",    6, "call 00401006h", 0xE8, kCall, 0x00401006, kArchi64},
    {"66 EB 00",             3, "jmp 00401003h", 0xEB, kJmp, 0x00401003, kArchi64},
    {"66 0F 84 00 00 00 00", 7, "jz 00401007h", 0x0F84, kJcc, 0x00401007, kArchi64},
    {"E3 00",                2, "jrcxz 00401002h", 0xE3, kJcc, 0x00401002, kArchi64},
    {"67 E3 00",             3, "jecxz 00401003h", 0xE3, kJcc, 0x00401003, kArchi64},
    {"FF D0",                2, "call rax", 0xFF, kCall, 0, kArchi64},
    {"66 FF D0",             3, "call rax", 0xFF, kCall, 0, kArchi64},
    {"41 FF D3",             3, "call r11", 0xFF, kCall, 0, kArchi64},

    // REX.W forms and names.
    {"48 63 C1",             3, "movsxd rax, ecx", 0x63, kNoBranch, 0, kArchi64},
    {"48 63 41 08",          4, "movsxd rax, dword ptr [rcx+08h]", 0x63, kNoBranch, 0, kArchi64},
    {"63 C1",                2, "movsxd eax, ecx", 0x63, kNoBranch, 0, kArchi64},
    {"98",                   1, "cwde", 0x98, kNoBranch, 0, kArchi64},
    {"48 98",                2, "cdqe", 0x98, kNoBranch, 0, kArchi64},
    {"48 99",                2, "cqo", 0x99, kNoBranch, 0, kArchi64},
    {"48 A5",                2, "movsq", 0xA5, kNoBranch, 0, kArchi64},
    {"F3 48 AB",             3, "rep stosq", 0xAB, kNoBranch, 0, kArchi64},
    {"48 AD",                2, "lodsq", 0xAD, kNoBranch, 0, kArchi64},
    {"F2 48 AF",             3, "repne scasq", 0xAF, kNoBranch, 0, kArchi64},
    {"48 A7",                2, "cmpsq", 0xA7, kNoBranch, 0, kArchi64},
    {"CF",                   1, "iretd", 0xCF, kRet, 0, kArchi64},
    {"48 CF",                2, "iretq", 0xCF, kRet, 0, kArchi64},
    {"48 0F C7 0E",          4, "cmpxchg16b xmmword ptr [rsi]", 0x0FC7, kNoBranch, 0, kArchi64},
    {"F0 48 0F C7 0E",       5, "lock cmpxchg16b xmmword ptr [rsi]", 0x0FC7, kNoBranch, 0, kArchi64},
    {"66 48 0F 6E C0",       5, "movq xmm0, rax", 0x0F6E, kNoBranch, 0, kArchi64},
    {"66 48 0F 7E C0",       5, "movq rax, xmm0", 0x0F7E, kNoBranch, 0, kArchi64},
    {"66 0F 6E C0",          4, "movd xmm0, eax", 0x0F6E, kNoBranch, 0, kArchi64},
    {"F2 48 0F 2A C0",       5, "cvtsi2sd xmm0, rax", 0x0F2A, kNoBranch, 0, kArchi64},
    {"F2 4C 0F 2C C0",       5, "cvttsd2si r8, xmm0", 0x0F2C, kNoBranch, 0, kArchi64},
    {"F3 48 0F B8 C1",       5, "popcnt rax, rcx", 0x0FB8, kNoBranch, 0, kArchi64},

    // REX: 90 with REX.B is an exchange; a REX followed by another prefix is ignored, the last REX
    // counts, and a REX before VEX or EVEX makes no instruction. REX counts against the 15 bytes.
    {"41 90",                2, "xchg r8d, eax", 0x90, kNoBranch, 0, kArchi64},
    {"49 90",                2, "xchg r8, rax", 0x90, kNoBranch, 0, kArchi64},
    {"48 90",                2, "nop", 0x90, kNoBranch, 0, kArchi64},
    {"F3 41 90",             3, "pause", 0x90, kNoBranch, 0, kArchi64},
    {"48 66 89 C0",          4, "mov ax, ax", 0x89, kNoBranch, 0, kArchi64},
    {"66 48 89 C0",          4, "mov rax, rax", 0x89, kNoBranch, 0, kArchi64},
    {"48 41 89 C0",          4, "mov r8d, eax", 0x89, kNoBranch, 0, kArchi64},
    {"40 C5 F8 77",          -1, "db 40h", 0, kNoBranch, 0, kArchi64},
    {"48 62 F1 7C 48 58 C2", -1, "db 48h", 0, kNoBranch, 0, kArchi64},
    {"48 48 48 48 48 48 48 48 48 48 48 48 48 90", 14, "nop", 0x90, kNoBranch, 0, kArchi64},
    {"48 48 48 48 48 48 48 48 48 48 48 48 48 48 48 90", -1, "db 48h", 0, kNoBranch, 0, kArchi64},

    // System registers and 64-bit-only instructions.
    {"0F 20 C0",             3, "mov rax, cr0", 0x0F20, kNoBranch, 0, kArchi64},
    {"44 0F 20 C0",          4, "mov rax, cr8", 0x0F20, kNoBranch, 0, kArchi64},
    {"0F 22 D8",             3, "mov cr3, rax", 0x0F22, kNoBranch, 0, kArchi64},
    {"0F 21 F8",             3, "mov rax, dr7", 0x0F21, kNoBranch, 0, kArchi64},
    {"44 0F 20 C8",          -1, "db 44h", 0, kNoBranch, 0, kArchi64},  // cr9
    {"44 0F 21 C0",          -1, "db 44h", 0, kNoBranch, 0, kArchi64},  // dr8
    {"0F 05",                2, "syscall", 0x0F05, kNoBranch, 0, kArchi64},
    {"0F 01 F8",             3, "swapgs", 0x0F01, kNoBranch, 0, kArchi64},
    {"F3 48 0F AE C0",       5, "rdfsbase rax", 0x0FAE, kNoBranch, 0, kArchi64},
    {"F3 0F AE D0",          4, "wrfsbase eax", 0x0FAE, kNoBranch, 0, kArchi64},
    {"67 0F 1A 55 72",       5, "bndldx bnd2, [rbp+72h]", 0x0F1A, kNoBranch, 0, kArchi64},  // MPX ignores 67
    {"48 0F 1A 05 10 00 00 00", -1, "db 48h", 0, kNoBranch, 0, kArchi64},  // bndldx: no RIP-relative form
    {"C4 E2 43 5E C8",       5, "tdpbssd tmm1, tmm0, tmm7", 0x0F385E, kNoBranch, 0, kArchi64},
    {"C4 E2 43 5E C0",       -1, "db C4h", 0, kNoBranch, 0, kArchi64},  // the three tiles must differ

    // SSE and VEX registers 8..15, 64-bit general registers under VEX.W, EVEX registers 16..31.
    {"66 44 0F 6F C0",       5, "movdqa xmm8, xmm0", 0x0F6F, kNoBranch, 0, kArchi64},
    {"66 41 0F EF C7",       5, "pxor xmm0, xmm15", 0x0FEF, kNoBranch, 0, kArchi64},
    {"C4 41 79 10 00",       5, "vmovupd xmm8, xmmword ptr [r8]", 0x0F10, kNoBranch, 0, kArchi64},
    {"C5 7C 28 C1",          4, "vmovaps ymm8, ymm1", 0x0F28, kNoBranch, 0, kArchi64},
    {"C4 C1 7A 10 C0",       5, "vmovss xmm0, xmm0, xmm8", 0x0F10, kNoBranch, 0, kArchi64},
    {"C5 32 58 C2",          4, "vaddss xmm8, xmm9, xmm2", 0x0F58, kNoBranch, 0, kArchi64},
    {"C4 E2 F8 F2 C2",       5, "andn rax, rax, rdx", 0x0F38F2, kNoBranch, 0, kArchi64},
    {"C4 E1 F9 6E C0",       5, "vmovq xmm0, rax", 0x0F6E, kNoBranch, 0, kArchi64},
    {"C5 F8 77",             3, "vzeroupper", 0x0F77, kNoBranch, 0, kArchi64},
    {"62 F1 7C 40 58 C2",    6, "vaddps", 0x0F58, kNoBranch, 0, kArchi64},
    {"62 71 7C 48 58 C2",    6, "vaddps", 0x0F58, kNoBranch, 0, kArchi64},

    // Opcodes 64-bit mode drops; C4 and C5 always start VEX there.
    {"06",                   -1, "db 06h", 0, kNoBranch, 0, kArchi64},
    {"1F",                   -1, "db 1Fh", 0, kNoBranch, 0, kArchi64},
    {"27",                   -1, "db 27h", 0, kNoBranch, 0, kArchi64},
    {"60",                   -1, "db 60h", 0, kNoBranch, 0, kArchi64},
    {"82 C0 01",             -1, "db 82h", 0, kNoBranch, 0, kArchi64},
    {"9A 00 00 00 00 00 00", -1, "db 9Ah", 0, kNoBranch, 0, kArchi64},
    {"CE",                   -1, "db CEh", 0, kNoBranch, 0, kArchi64},
    {"D4 0A",                -1, "db D4h", 0, kNoBranch, 0, kArchi64},
    {"D6",                   -1, "db D6h", 0, kNoBranch, 0, kArchi64},
    {"EA 00 00 00 00 00 00", -1, "db EAh", 0, kNoBranch, 0, kArchi64},
    {"C5 78",                0, "", 0, kNoBranch, 0, kArchi64},
    {"C4 08",                0, "", 0, kNoBranch, 0, kArchi64},

    // Cut by the read limit.
    {"40",                   0, "", 0, kNoBranch, 0, kArchi64},
    {"48 B8 F0 DE BC 9A 78 56 34", 0, "", 0, kNoBranch, 0, kArchi64},
    {"48 8D 0D 10 00 00",    0, "", 0, kNoBranch, 0, kArchi64},
};
// clang-format on

std::vector<std::uint8_t> ParseHex(const char* text) {
    // Bytes are collected in the order of the text. A text without any digits gives an empty
    // vector, which a table row must not do, because its size later becomes the read limit and a
    // limit of 0 means no limit.
    std::vector<std::uint8_t> bytes;
    // Gathers the digits of the byte being read. It lives outside the loop because a byte spans
    // several characters and is converted only once its end has been seen.
    std::string word;
    // The loop has no condition of its own because the terminating NUL must still pass through the
    // body: it ends the last word. The break below is the only way out, and it comes before p
    // could step past the NUL.
    for (const char* p = text;; ++p) {
        // A space and the end of the text both close a word. Without the second test a one-byte
        // row such as "C3", which has no space at all, would give no bytes.
        if (*p == ' ' || *p == '\0') {
            // Leading, doubled or trailing spaces close a word that holds nothing. These are
            // skipped, since std::stoul throws std::invalid_argument when it is given no digits.
            if (!word.empty()) {
                // Base 16 is passed explicitly because the words carry no 0x: "10" must become 16,
                // not 10. The cast keeps the low eight bits, so a word longer than two digits
                // still yields a single byte. A word that does not start with a hex digit makes
                // std::stoul throw, which googletest by default reports as a failure of that row.
                bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
                // Starts the next byte afresh. Otherwise "89 E5" would convert "89" and then
                // "89E5", whose low byte happens to be right, but the word would grow with the row
                // until std::stoul threw std::out_of_range.
                word.clear();
            }
            // Tested only after the pending word has been converted. With the order reversed, "89
            // E5" would end at the NUL with E5 still in the word, and the row would lose its last
            // byte.
            if (*p == '\0') {
                break;
            }
        } else {
            // Takes over any character other than a space without checking it. A tab is therefore
            // no separator: it would become part of the word, and the conversion would stop there
            // and drop the digits after it.
            word += *p;
        }
    }
    return bytes;
}

// Needs no state of its own. It exists to give TEST_P a row as its parameter, so each row becomes
// a test with its own name and its own result, and one wrong row does not hide the rows after it.
class DecoderGolden : public ::testing::TestWithParam<GoldenCase> {};

// Decodes the row's bytes with text and then without, using a separate record for each so that
// nothing left by the first decode can satisfy the checks on the second. The checks are EXPECT and
// not ASSERT: a wrong row then reports all its differing fields at once, which shows whether only
// the text or the decoding itself went astray.
TEST_P(DecoderGolden, DecodesAsDocumented) {
    // A reference is enough, since googletest keeps the parameter alive for as long as the test
    // runs. The same row supplies the input and the expected values of both decodes.
    const GoldenCase& c = GetParam();
    // An exactly sized heap copy, so a read past the limit is also caught by the sanitizers.
    const std::vector<std::uint8_t> bytes = ParseHex(c.bytes);
    // The parsed vector itself would not do. It grew by push_back and may own more memory than it
    // uses: after three bytes its capacity is often four, so a read of the fourth would stay
    // inside the allocation. In the usual library implementations a copy allocates just the bytes
    // it holds.
    std::vector<std::uint8_t> exact(bytes);
    // Zeroed first, because only four fields are set below. Options stays 0, which asks for the
    // full decode with text.
    DISASM record{};
    // The record holds the buffer's address as an integer and does not own the memory, so the
    // vector must outlive both decodes. The second record below takes over this same address.
    record.EIP = reinterpret_cast<std::uintptr_t>(exact.data());
    // The address the code is taken to run at, separate from where the bytes lie in memory.
    // Targets and RIP-relative operands are computed from it, so the expected values do not change
    // with the heap: 48 8D 0D 10 00 00 00 reaches 401000h + 7 + 10h = 401017h on every run.
    record.VirtualAddr = kAddress;
    // Counts the bytes of the row, not the expected length, so the limit falls where the row ends.
    // This is what makes the cut rows work: 8B 45 has a limit of 2, the displacement would be the
    // third byte, and the result is 0. The value must not be 0, which would turn the limit off.
    record.SecurityBlock = static_cast<std::uint32_t>(exact.size());
    // Must be set before the decode, as the same bytes mean different things in each mode: FF D0
    // is "call eax" in a 32-bit row and "call rax" in a 64-bit one. Only kArchi64 selects 64-bit
    // code; other values decode as 32-bit.
    record.Archi = c.archi;

    // Covers all three outcomes, the length, -1 and 0. Keeping -1 and 0 apart matters to a caller
    // that walks through code: after -1 it can step one byte on, while 0 means that the remaining
    // bytes do not suffice.
    EXPECT_EQ(Disasm(&record), c.length);
    // Compares characters, where EXPECT_EQ would compare the two pointers. It runs after a failed
    // decode as well, so the decoder must leave a defined, terminated text in that case too.
    EXPECT_STREQ(record.CompleteInstr, c.text);
    // Rows that decode to nothing expect 0 here, so an opcode picked up on the way must not remain
    // in the record: 0F 04 is rejected after both bytes were read, and the value is still 0, not
    // 0F04h.
    EXPECT_EQ(record.Instruction.Opcode, c.opcode);
    // Checked apart from the target because the two vary independently: FF 15 00 20 40 00 is a
    // kCall with target 0, as the destination is read from memory when the code runs.
    EXPECT_EQ(record.Instruction.BranchType, c.branch);
    // The address shown in the text is not always a target. FF 25 10 00 00 00 in 64-bit code is
    // written as a jump through [00401016h], but that is the slot holding the destination, so 0 is
    // expected. EB 10 jumps straight to 401012h, and that value is expected.
    EXPECT_EQ(record.Instruction.AddrValue, c.target);

    // The fast form yields the same values without touching the text.
    DISASM fast{};
    // Uses the exactly sized buffer again, so that a read beyond the row is caught in this form
    // too.
    fast.EIP = record.EIP;
    // Must equal the first record's address, since this decode is checked against the same
    // expected target and not against the first result.
    fast.VirtualAddr = kAddress;
    // The cut rows must give 0 without text as well: E8 00 00 00 has a limit of 4 and lacks the
    // last byte of its displacement. The decoder's shorter way, which wants 15 readable bytes, is
    // therefore not used for shorter rows; the sweeps in decoder_behaviour_test.cpp compare it
    // with the full decode.
    fast.SecurityBlock = record.SecurityBlock;
    // Has to be copied by hand, because this record starts zeroed and 0 selects 32-bit code. The
    // 64-bit rows would otherwise be decoded in the wrong mode.
    fast.Archi = c.archi;
    // Only the text is given up by this option. The length, opcode, branch kind and target are
    // still produced, which is what the checks below rely on.
    fast.Options = kNoText;
    // Must come before the decode and must not use zeros: in a zeroed buffer, a decoder that
    // merely cleared the text by writing a NUL at its start would go unnoticed. No expected text
    // starts with an upper-case X, so a surviving one can only be this fill.
    std::memset(fast.CompleteInstr, 'X', sizeof fast.CompleteInstr);
    // The length must not depend on whether operands are written out. A row with a SIB byte and a
    // displacement, such as 8B 84 24 00 01 00 00, still has to count all 7 bytes here, although
    // nothing prints them.
    EXPECT_EQ(Disasm(&fast), c.length);
    // Compared with the row and not with the first record, so that an error common to both forms
    // is reported for both instead of cancelling out.
    EXPECT_EQ(fast.Instruction.Opcode, c.opcode);
    EXPECT_EQ(fast.Instruction.BranchType, c.branch);
    // For a relative branch the text form prints this same address, so this check shows that the
    // value is computed even when nothing is printed: 74 FE still gives 401000h + 2 - 2 = 401000h.
    EXPECT_EQ(fast.Instruction.AddrValue, c.target);
    // Catches a text being written and also one being emptied, since either changes the first
    // character. It holds for rows with result 0 or -1 too, so failure paths must leave the buffer
    // alone under kNoText as well.
    EXPECT_EQ(fast.CompleteInstr[0], 'X');
    // A second probe at the far end notices a terminator or padding written there while the start
    // is left untouched. The index must lie inside CompleteInstr, all of which the memset filled.
    EXPECT_EQ(fast.CompleteInstr[kMaxInstructionText], 'X');
}

// Passed to the instantiation below as its name generator. Googletest accepts only letters, digits
// and underscores in such names and requires them to be unique, so the hex is joined without
// spaces and the row's index is added. The first row, 8B 45 08, becomes 8B4508_0.
std::string CaseName(const ::testing::TestParamInfo<GoldenCase>& info) {
    std::string name;
    for (const char* p = info.param.bytes; *p != '\0'; ++p) {
        // Spaces are the only characters dropped, so anything else in a row's hex string ends up
        // in the test name and has to be allowed there.
        if (*p != ' ') {
            name += *p;
        }
    }
    // The index keeps names unique where the same bytes appear for both modes, as 55 and C3 do,
    // and the x64 mark tells those rows apart at a glance. The index moves when a row is inserted
    // further up, so a test filter does better to match the hex part, such as *8B4508_*. The
    // parentheses are needed because ?: binds more loosely than +.
    return name + (info.param.archi == kArchi64 ? "_x64_" : "_") + std::to_string(info.index);
}

// Turns each element of the table into a test, so a new row needs no further registration. The
// full names read like Table/DecoderGolden.DecodesAsDocumented/8B4508_0. The 64-bit rows are part
// of the one table and run on every platform, unlike the 64-bit sweeps of
// decoder_behaviour_test.cpp, which are left out on Windows.
INSTANTIATE_TEST_SUITE_P(Table, DecoderGolden, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace varbek

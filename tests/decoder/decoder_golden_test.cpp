// Golden cases of the decoder: one encoding a line with its length, text, opcode value, branch
// kind and branch target. Every case is decoded with the read limit at its last byte, so a decoder
// that reads one byte too many returns 0 instead of the length.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "disasm.h"

namespace varbek {
namespace {

// The address the instructions pretend to stand at, unrelated to where the test buffer lies in
// memory. The targets of relative branches are worked out from it: E8 F6 FF FF FF is 5 bytes long
// with displacement -10, so its target is 00401000h + 5 - 10 = 00400FFBh. Changing this value
// means changing the text and target of the relative branches in the table.
constexpr std::uint64_t kAddress = 0x00401000;

// One row of the table: the input bytes and the five results expected for them. The same row is
// used for decoding with text and without it. It holds only literals and numbers, which lets the
// whole table be constexpr.
struct GoldenCase {
    // Byte values parted by blanks, and at the same time the read limit, since the decoder may
    // read as many bytes as are listed. The row may go on past the instruction: 62 F1 7C 48 58 C2
    // 00 lists seven bytes and expects length 6. Leaving out needed bytes makes a case for the
    // limit, as in E8 00 00 00, which lacks the last byte of its displacement.
    const char* bytes;  // hex
    // Greater than 0 is the number of bytes taken, prefixes included. 0 means the limit came
    // before the instruction was complete, and -1 means the bytes form no valid instruction. 8F E8
    // alone gives 0 because more could follow, while 8F E8 79 C3 C1 05 gives -1. The longest
    // instruction has 15 bytes: fourteen 66 prefixes before 90 decode as nop, and a fifteenth
    // prefix turns the result into -1.
    int length;         // Disasm's result
    // The test compares it in every row; for length 0 the string has to be empty. For -1 it is db
    // with the first byte, even if that byte is a prefix: F0 01 C0 gives db F0h. A sign-extended
    // immediate is written at operand width, so 83 C4 F0 shows FFFFFFF0h and 66 83 C0 FF shows
    // FFFFh. An 8-bit displacement is written with its sign, so FF in 88 4D FF becomes -01h. EVEX
    // rows expect the mnemonic alone.
    const char* text;   // CompleteInstr; checked when length != 0
    // The map bytes followed by the opcode byte, without legacy prefixes. 66 0F 38 00 C1 gives
    // 0x0F3800, and a VEX form gives the value of its map, so C5 F0 58 C2 has 0x0F58 like the
    // plain encoding. For 3DNow! the suffix takes part: 0F 0F C1 9E gives 0x0F0F9E. XOP puts 8F
    // and the map number in front: in 8F E9 58 93 the low five bits of E9 are 9, hence 0x8F0993.
    // Rows with length 0 or -1 expect 0.
    std::uint32_t opcode;
    // kJcc covers more than the conditional jumps: loop, jecxz and xbegin belong to it, as they
    // too can either go to their target or fall through. kRet includes retf and iretd, and kCall
    // and kJmp include the far and the indirect forms. Interrupts such as int3 and int 2Eh count
    // as kNoBranch.
    std::int32_t branch;
    // Address plus length plus signed displacement: 0F 8C F0 FF FF FF gives 00401000h + 6 - 16 =
    // 00400FF6h. With a 16-bit operand size the sum is cut to 16 bits, so 66 E9 00 10 gives
    // 00401000h + 4 + 1000h = 00402004h, stored as 2004h. It is 0 for returns, for indirect
    // branches and for far branches, even though the text of 9A and EA shows an address.
    std::uint32_t target;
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
};
// clang-format on

std::vector<std::uint8_t> ParseHex(const char* text) {
    std::vector<std::uint8_t> bytes;
    // Holds the digits of the byte being read until a blank or the end of the text completes it.
    std::string word;
    // The loop has no end condition because the closing zero is needed in the body: it completes
    // the last byte before the loop stops.
    for (const char* p = text;; ++p) {
        if (*p == ' ' || *p == '\0') {
            // Skips the empty word that a doubled blank, a trailing blank or an empty text would
            // leave; stoul throws when it is given no digits.
            if (!word.empty()) {
                // Base 16 reads 8B as 139. The cast keeps the low eight bits only, so a word
                // should have no more than two digits: 100 would turn into 0 without an error.
                bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
                word.clear();
            }
            // Tested after the word has been stored. The other way round, 8B 45 08 would yield two
            // bytes instead of three.
            if (*p == '\0') {
                break;
            }
        } else {
            word += *p;
        }
    }
    return bytes;
}

// Adds nothing to the base class; it carries the row as the test parameter and gives TEST_P and
// the instantiation below a common name.
class DecoderGolden : public ::testing::TestWithParam<GoldenCase> {};

// Decodes a row twice from the same memory, first with text and then with kNoText, and expects the
// same length, opcode, branch kind and target both times. The checks are EXPECTs, so a row with a
// wrong length still shows its text and opcode in the same run.
TEST_P(DecoderGolden, DecodesAsDocumented) {
    const GoldenCase& c = GetParam();
    // An exactly sized heap copy, so a read past the limit is also caught by the sanitizers.
    const std::vector<std::uint8_t> bytes = ParseHex(c.bytes);
    // ParseHex grows its vector with push_back, which may leave spare room behind the last byte,
    // and a read there would still fall inside the allocation. Copying normally allocates just the
    // size that is needed.
    std::vector<std::uint8_t> exact(bytes);
    // The braces set the record to zero, Options included, so this first pass runs without the
    // kNoText flag. The opcode and target also start at 0, the value that rows without a valid
    // instruction expect.
    DISASM record{};
    // EIP is the real address in memory from which the bytes are read, while VirtualAddr is the
    // address that the text and the targets refer to. The vector must not change or go away before
    // the second call, which reuses this pointer.
    record.EIP = reinterpret_cast<std::uintptr_t>(exact.data());
    record.VirtualAddr = kAddress;
    // Number of bytes that may be read from EIP on: 2 for the row 8B 45, whose displacement byte
    // is missing, and therefore the result 0.
    record.SecurityBlock = static_cast<std::uint32_t>(exact.size());

    // Has to come first, since this call fills the fields checked below it.
    EXPECT_EQ(Disasm(&record), c.length);
    // Compares the characters, not the pointers, so letter case, leading zeros and blanks all
    // count: push ebp passes and PUSH EBP would not.
    EXPECT_STREQ(record.CompleteInstr, c.text);
    EXPECT_EQ(record.Instruction.Opcode, c.opcode);
    EXPECT_EQ(record.Instruction.BranchType, c.branch);
    // The expected value is the bare number even where the text shows the same address, so a
    // mistake in formatting and a mistake in calculation fail in different lines.
    EXPECT_EQ(record.Instruction.AddrValue, c.target);

    // The fast form yields the same values without touching the text.
    DISASM fast{};
    // Takes the address from the first record, so both passes read the same bytes under the same
    // limit.
    fast.EIP = record.EIP;
    fast.VirtualAddr = kAddress;
    fast.SecurityBlock = record.SecurityBlock;
    // The one input in which the two passes differ. Callers that need only lengths and branches
    // can rely on the remaining results being equal.
    fast.Options = kNoText;
    // Fills the whole array with a mark, so that a single closing zero written at its start would
    // be noticed. A zeroed array could not tell an untouched text from an emptied one.
    std::memset(fast.CompleteInstr, 'X', sizeof fast.CompleteInstr);
    EXPECT_EQ(Disasm(&fast), c.length);
    EXPECT_EQ(fast.Instruction.Opcode, c.opcode);
    EXPECT_EQ(fast.Instruction.BranchType, c.branch);
    EXPECT_EQ(fast.Instruction.AddrValue, c.target);
    // A decoder that emptied the string or began to write a mnemonic would change this first
    // character.
    EXPECT_EQ(fast.CompleteInstr[0], 'X');
    // A second sample at the far index shows up code that clears or pads the array beyond the
    // first character. The index has to stay inside CompleteInstr.
    EXPECT_EQ(fast.CompleteInstr[kMaxInstructionText], 'X');
}

// Makes the test name from the bytes, so that a failure can be found in the table by its encoding.
// The first row, 8B 45 08, becomes 8B4508_0.
std::string CaseName(const ::testing::TestParamInfo<GoldenCase>& info) {
    std::string name;
    for (const char* p = info.param.bytes; *p != '\0'; ++p) {
        // GoogleTest accepts only letters, digits and underscores in parameter names, so the
        // blanks are dropped.
        if (*p != ' ') {
            name += *p;
        }
    }
    // Names must be unique within the suite, and the index ensures it even if two rows list the
    // same bytes. It counts from 0 in table order, so inserting a row renames the ones after it,
    // which matters to filters that spell out a full name.
    return name + "_" + std::to_string(info.index);
}

// Turns each row of kCases into a test of its own, such as
// Table/DecoderGolden.DecodesAsDocumented/8B4508_0. A new row needs no other change, and one
// failing row does not keep the others from running.
INSTANTIATE_TEST_SUITE_P(Table, DecoderGolden, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace varbek

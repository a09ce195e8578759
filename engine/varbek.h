// The varbek comparison engine: its six exports and the records its callers read in place.
//
// Every record is packed, little-endian and zero-filled. In 32-bit builds (the real target) the
// offsets are fixed and asserted below; builds with wider pointers widen the pointer and handle
// fields to pointer size and keep everything else, so the engine and its callers always share one
// layout per build.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define VARBEK_CALL __stdcall
#else
#define VARBEK_CALL
#endif

#if defined(VARBEK_BUILDING_DLL) && defined(_WIN32)
#define VARBEK_EXPORT __declspec(dllexport)
#elif defined(VARBEK_BUILDING_DLL)
#define VARBEK_EXPORT __attribute__((visibility("default")))
#else
#define VARBEK_EXPORT
#endif

// A pointer-sized field that holds an address inside a mapped view (or 0).
using varbek_ptr = const std::uint8_t*;
// A pointer-sized field that holds an operating-system handle (or 0).
using varbek_handle = std::uintptr_t;

#pragma pack(push, 1)

struct MappedFile {
    varbek_handle file_handle;     // open file (a descriptor on POSIX)
    std::uint32_t file_size;       // low 32 bits of the file's size
    varbek_handle mapping_handle;  // file-mapping object (unused on POSIX)
    varbek_ptr view;               // first byte of the read-only view of the whole file
};

struct ModuleRecord;

struct CompareContext {
    // 0, unless the similarity pass stopped at its work budget: then the number of functions of
    // module 1 it did not search for a partner (they stay unmatched). Set by varbek_compare_start.
    std::uint32_t reserved0;
    // Flag bits. kExtendedPairing is set by the caller between varbek_compare_init and
    // varbek_compare_start to ask for the extended pairing; the engine leaves it set when it honoured
    // it. varbek_compare_start sets kAnalysisOutOfMemory when it ran out of memory.
    std::uint32_t reserved1;
    MappedFile* file1;
    MappedFile* file2;
    ModuleRecord* module1;
    ModuleRecord* module2;
};

// What paired a record under the extended pairing; the standard pairing leaves every record at 0.
enum PairingBasis : std::uint32_t {
    kBasisStandard = 0,
    kBasisFingerprint = 1,  // a fingerprint no other free function shares, or one of equal
                            // fingerprints kept in order between paired neighbours
    kBasisOperands = 2,     // one of equal fingerprints, told apart by operand bytes and imports,
                            // or one of two twins paired crosswise, set right by their operands
    kBasisCalls = 3,        // told apart by paired callers and callees: one of equal fingerprints,
                            // or a changed function beside paired ones in the call graph
    kBasisDistance = 4,     // the closest opcode sequence, in the whole module or between two
                            // paired neighbours
    kBasisName = 5,         // exported under one name by both modules
};

enum MatchKind : std::uint8_t {
    kUnmatched = 0,
    kMatched = 1,
    kLevenshtein = 2,
};

struct FunctionRecord {
    varbek_ptr code_ptr;          // first byte inside the view; 0 only in the end mark
    varbek_ptr end_ptr;           // the instruction that ends the function
    std::uint32_t file_offset;    // code_ptr - view
    std::uint32_t rva;
    std::uint32_t size;           // 0 to 65,536; 0 also for longer functions
    std::uint32_t reserved0;
    std::uint32_t reserved1;
    std::uint32_t hash[4];        // MD5 state words A, B, C, D of the opcode sequence
    std::uint32_t distance;       // levenshtein pairs: the edit distance
    varbek_ptr partner;           // code_ptr of the paired record, 0 when unpaired
    std::uint8_t kind;            // MatchKind
    std::uint8_t* opcodes;        // buffer of size bytes, or 0 when size is 0
    std::uint32_t opcode_count;
    std::uint32_t reserved2;      // PairingBasis of the pair: kBasisStandard unless the extended pairing ran
};

// The 40-byte header of a module block; the function table follows it directly
// (see module_functions).
struct ModuleRecord {
    std::uint32_t function_count;
    std::uint32_t export_count;
    std::uint32_t call_target_count;
    std::uint32_t gap_count;
    std::uint32_t matched_count;
    std::uint32_t levenshtein_count;
    std::uint32_t unmatched_count;
    std::uint32_t paired_count;
    std::uint32_t progress;        // written with single aligned 32-bit stores while matching
    MappedFile* file;
};

#pragma pack(pop)

// Bits of CompareContext::reserved1.
// The analysis could not get the memory it needed: both tables were left empty.
inline constexpr std::uint32_t kAnalysisOutOfMemory = 1u << 0;
// The extended pairing: asked for by the caller, kept by an engine that ran it.
inline constexpr std::uint32_t kExtendedPairing = 1u << 8;

inline bool analysis_out_of_memory(const CompareContext& context) {
    return (context.reserved1 & kAnalysisOutOfMemory) != 0;
}

// A table holds at most this many records; the slot after the last one is the zero end mark.
inline constexpr std::uint32_t kMaxFunctions = 1048575;

// One module block: the header and the table. In 32-bit builds it is the fixed 0x4100000 bytes;
// the end mark of a full table is then cut short by the block, but only its code_ptr is ever read.
inline constexpr std::size_t kModuleBlockSize =
    sizeof(void*) == 4 ? std::size_t{0x4100000}
                       : sizeof(ModuleRecord) + (std::size_t{kMaxFunctions} + 1) * sizeof(FunctionRecord);

// The listing of varbek_disasm never takes more than this many bytes, final NUL included: the size of
// the front end's listing buffer. A listing that would not fit stops before the line that does not
// fit, and the call returns 0.
inline constexpr std::size_t kListingCapacity = 1048576;

inline FunctionRecord* module_functions(ModuleRecord* module) {
    return reinterpret_cast<FunctionRecord*>(reinterpret_cast<std::uint8_t*>(module) + sizeof(ModuleRecord));
}
inline const FunctionRecord* module_functions(const ModuleRecord* module) {
    return reinterpret_cast<const FunctionRecord*>(reinterpret_cast<const std::uint8_t*>(module) +
                                                   sizeof(ModuleRecord));
}

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(MappedFile) == 16);
static_assert(offsetof(MappedFile, file_handle) == 0);
static_assert(offsetof(MappedFile, file_size) == 4);
static_assert(offsetof(MappedFile, mapping_handle) == 8);
static_assert(offsetof(MappedFile, view) == 12);

static_assert(sizeof(CompareContext) == 24);
static_assert(offsetof(CompareContext, file1) == 8);
static_assert(offsetof(CompareContext, file2) == 12);
static_assert(offsetof(CompareContext, module1) == 16);
static_assert(offsetof(CompareContext, module2) == 20);

static_assert(sizeof(ModuleRecord) == 40);
static_assert(offsetof(ModuleRecord, function_count) == 0);
static_assert(offsetof(ModuleRecord, export_count) == 4);
static_assert(offsetof(ModuleRecord, call_target_count) == 8);
static_assert(offsetof(ModuleRecord, gap_count) == 12);
static_assert(offsetof(ModuleRecord, matched_count) == 16);
static_assert(offsetof(ModuleRecord, levenshtein_count) == 20);
static_assert(offsetof(ModuleRecord, unmatched_count) == 24);
static_assert(offsetof(ModuleRecord, paired_count) == 28);
static_assert(offsetof(ModuleRecord, progress) == 32);
static_assert(offsetof(ModuleRecord, file) == 36);

static_assert(sizeof(FunctionRecord) == 65);
static_assert(offsetof(FunctionRecord, code_ptr) == 0);
static_assert(offsetof(FunctionRecord, end_ptr) == 4);
static_assert(offsetof(FunctionRecord, file_offset) == 8);
static_assert(offsetof(FunctionRecord, rva) == 12);
static_assert(offsetof(FunctionRecord, size) == 16);
static_assert(offsetof(FunctionRecord, reserved0) == 20);
static_assert(offsetof(FunctionRecord, reserved1) == 24);
static_assert(offsetof(FunctionRecord, hash) == 28);
static_assert(offsetof(FunctionRecord, distance) == 44);
static_assert(offsetof(FunctionRecord, partner) == 48);
static_assert(offsetof(FunctionRecord, kind) == 52);
static_assert(offsetof(FunctionRecord, opcodes) == 53);
static_assert(offsetof(FunctionRecord, opcode_count) == 57);
static_assert(offsetof(FunctionRecord, reserved2) == 61);

static_assert(kModuleBlockSize == 68157440);
static_assert(sizeof(ModuleRecord) + std::size_t{kMaxFunctions} * sizeof(FunctionRecord) + sizeof(varbek_ptr) <=
              kModuleBlockSize);
#endif

// The progress word is read by another thread while matching runs.
static_assert(offsetof(ModuleRecord, progress) % 4 == 0);

extern "C" {
VARBEK_EXPORT CompareContext* VARBEK_CALL varbek_compare_init(const char* path1, const char* path2);
VARBEK_EXPORT void VARBEK_CALL varbek_compare_start(CompareContext* context);
VARBEK_EXPORT FunctionRecord* VARBEK_CALL varbek_get_function(CompareContext* context, std::uint32_t module,
                                                              std::uint32_t kind, std::uint32_t index);
VARBEK_EXPORT FunctionRecord* VARBEK_CALL varbek_get_matched_function(CompareContext* context,
                                                                      varbek_ptr code_ptr);
VARBEK_EXPORT std::uint32_t VARBEK_CALL varbek_disasm(std::uint32_t address, varbek_ptr code, std::uint32_t length,
                                                      char* out);
VARBEK_EXPORT void VARBEK_CALL varbek_compare_close(CompareContext* context);
}

// Pointer types of the six exports, for callers that bind them by name.
using varbek_compare_init_fn = CompareContext*(VARBEK_CALL*)(const char*, const char*);
using varbek_compare_start_fn = void(VARBEK_CALL*)(CompareContext*);
using varbek_get_function_fn = FunctionRecord*(VARBEK_CALL*)(CompareContext*, std::uint32_t, std::uint32_t,
                                                             std::uint32_t);
using varbek_get_matched_function_fn = FunctionRecord*(VARBEK_CALL*)(CompareContext*, varbek_ptr);
using varbek_disasm_fn = std::uint32_t(VARBEK_CALL*)(std::uint32_t, varbek_ptr, std::uint32_t, char*);
using varbek_compare_close_fn = void(VARBEK_CALL*)(CompareContext*);

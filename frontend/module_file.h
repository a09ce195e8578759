// The quick check that a path names a PE module, made before the engine is asked to compare it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pe_format.h"

// How many leading bytes of a file the check reads.
inline constexpr std::size_t kModuleFileProbeSize = 4096;

// True when the first `count` bytes of a file (what was read of its first 4096) pass the module-file
// check: more than 512 bytes, "MZ", and a "PE\0\0" signature at the 32-bit offset stored at 0x3C that
// lies wholly inside those bytes.
bool IsPeModuleHeader(const std::uint8_t* bytes, std::size_t count);

// Reads up to the first 4096 bytes of the file at `path` (an empty path, one that cannot be opened
// and one that names no regular file are not valid) and applies IsPeModuleHeader to them. This
// proves nothing about the rest of the file.
bool IsPeModuleFile(const char* path);

// A finer verdict for front ends that report why a file is refused.
enum class ModuleFileStatus {
    kPe32,          // passes the module-file check and its optional header is PE32 (magic 0x10B)
    kPe32Plus,      // the same with a PE32+ optional header (magic 0x20B): a 64-bit module
    kMissing,       // no file at that path
    kDirectory,     // the path names a directory
    kNotRegular,    // a FIFO, device or socket: never opened, a read could block
    kUnreadable,    // exists but cannot be opened or read
    kNotPeModule,   // fails the module-file check (too short, no MZ, no PE header in the first 4 KB)
    kNotPe32,       // a PE module the engine cannot read: its NT headers are cut short, or its optional
                    // header is of no known kind
};

ModuleFileStatus ExamineModuleFile(const char* path);

// Whether the engine compares a module of this status.
bool IsComparableModule(ModuleFileStatus status);

// The image kind of a module the engine compares (kPe32 or kPe32Plus); kNone for any other status.
varbek::pe::ImageKind ModuleImageKind(ModuleFileStatus status);

// One short reason per refused status, to follow the file's name in an error line; "" for the two
// comparable ones.
const char* ModuleFileStatusText(ModuleFileStatus status);

// "32-bit" or "64-bit" for the two comparable statuses.
const char* ModuleKindText(ModuleFileStatus status);

// For two comparable modules of different kinds, the reason they cannot be compared, naming both:
// "FILE1 is a 32-bit and FILE2 a 64-bit module"; "" when their kinds agree or either is not comparable.
std::string ModuleKindMismatchText(const char* path1, ModuleFileStatus status1, const char* path2,
                                   ModuleFileStatus status2);

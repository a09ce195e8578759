// The quick check that a path names a PE module, made before the engine is asked to compare it.
#pragma once

#include <cstddef>
#include <cstdint>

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
    kMissing,       // no file at that path
    kDirectory,     // the path names a directory
    kNotRegular,    // a FIFO, device or socket: never opened, a read could block
    kUnreadable,    // exists but cannot be opened or read
    kNotPeModule,   // fails the module-file check (too short, no MZ, no PE header in the first 4 KB)
    kNotPe32,       // a PE module the engine cannot read as PE32: its NT headers are cut short, or its
                    // optional header is not PE32 (PE32+ or other)
};

ModuleFileStatus ExamineModuleFile(const char* path);

// One short reason per refused status, to follow the file's name in an error line; "" for kPe32.
const char* ModuleFileStatusText(ModuleFileStatus status);

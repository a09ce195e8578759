// Large-file interfaces in 32-bit Linux builds, so a file over 2 GiB is read, not refused by open.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "module_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "pe_format.h"

namespace {

namespace pe = varbek::pe;

// True when `path` names something other than a regular file (a FIFO, device or socket), which
// would block a read or never end. A path that cannot be examined is left to the open.
bool IsSpecialFile(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0 && (info.st_mode & S_IFMT) != S_IFREG && (info.st_mode & S_IFMT) != S_IFDIR;
}

// Reads up to `capacity` bytes from the start of the file. fopen shares the file for reading and
// writing with other processes on every platform we build for. Returns false when it cannot be opened.
bool ReadFilePrefix(const char* path, std::uint8_t* buffer, std::size_t capacity, std::size_t& count) {
    count = 0;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    count = std::fread(buffer, 1, capacity, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}

}  // namespace

bool IsPeModuleHeader(const std::uint8_t* bytes, std::size_t count) {
    if (bytes == nullptr || count <= 512) {
        return false;
    }
    if (pe::read_u16(bytes) != pe::kDosMagic) {
        return false;
    }
    const std::uint32_t pe_offset = pe::read_u32(bytes + pe::kLfanew);
    if (!pe::range_in(count, pe_offset, 4)) {
        return false;
    }
    return pe::has_full_signature(bytes + pe_offset);
}

bool IsPeModuleFile(const char* path) {
    if (path == nullptr || path[0] == '\0' || IsSpecialFile(path)) {
        return false;
    }
    std::uint8_t buffer[kModuleFileProbeSize];
    std::size_t count = 0;
    // A read error after a partial read is judged on what was read, as the check only needs a prefix.
    ReadFilePrefix(path, buffer, sizeof buffer, count);
    return IsPeModuleHeader(buffer, count);
}

ModuleFileStatus ExamineModuleFile(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return ModuleFileStatus::kMissing;
    }
    struct stat info {};
    if (stat(path, &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return ModuleFileStatus::kMissing;
        }
    } else if ((info.st_mode & S_IFMT) == S_IFDIR) {
        return ModuleFileStatus::kDirectory;
    } else if ((info.st_mode & S_IFMT) != S_IFREG) {
        return ModuleFileStatus::kNotRegular;
    }
    // The engine's headers may reach past the 4 KB the module-file check reads, so read as far as
    // they can: from a signature in the first 4 KB, then the bytes here decide as the whole file does.
    std::uint8_t buffer[kModuleFileProbeSize + pe::kNtHeadersNeeded];
    std::size_t count = 0;
    if (!ReadFilePrefix(path, buffer, sizeof buffer, count)) {
        return count == 0 ? ModuleFileStatus::kUnreadable : ModuleFileStatus::kNotPeModule;
    }
    const std::size_t probed = count < kModuleFileProbeSize ? count : kModuleFileProbeSize;
    if (!IsPeModuleHeader(buffer, probed)) {
        return ModuleFileStatus::kNotPeModule;
    }
    return pe::image_kind(buffer, count) == pe::ImageKind::kPe32 ? ModuleFileStatus::kPe32
                                                                  : ModuleFileStatus::kNotPe32;
}

const char* ModuleFileStatusText(ModuleFileStatus status) {
    switch (status) {
    case ModuleFileStatus::kPe32:
        return "";
    case ModuleFileStatus::kMissing:
        return "no such file";
    case ModuleFileStatus::kDirectory:
        return "is a directory";
    case ModuleFileStatus::kNotRegular:
        return "not a regular file";
    case ModuleFileStatus::kUnreadable:
        return "cannot read file";
    case ModuleFileStatus::kNotPeModule:
        return "not a 32-bit PE image (no PE header in its first 4 KB)";
    case ModuleFileStatus::kNotPe32:
        return "not a 32-bit PE image";
    }
    return "not a 32-bit PE image";
}

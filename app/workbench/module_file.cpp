// Large-file interfaces in 32-bit Linux builds, so a file over 2 GiB is read, not refused by open.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "module_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace {

std::uint32_t ReadU32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Optional header magic values of the two PE image kinds.
constexpr std::uint16_t kPe32Magic = 0x10B;

// The signature (4 bytes) and the file header (20) come before the optional header's magic.
constexpr std::uint64_t kMagicOffsetFromSignature = 24;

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
    if (bytes[0] != 'M' || bytes[1] != 'Z') {
        return false;
    }
    // Summed in 64 bits, so an offset near 4 GiB cannot wrap round to a small one.
    const std::uint64_t pe_offset = ReadU32(bytes + 0x3C);
    if (pe_offset + 4 > count) {
        return false;
    }
    const std::uint8_t* signature = bytes + pe_offset;
    return signature[0] == 'P' && signature[1] == 'E' && signature[2] == 0 && signature[3] == 0;
}

bool IsPeModuleFile(const char* path) {
    if (path == nullptr || path[0] == '\0') {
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
    }
    // The magic may lie just past the 4 KB the module-file check reads, so read a little more.
    std::uint8_t buffer[kModuleFileProbeSize + 32];
    std::size_t count = 0;
    if (!ReadFilePrefix(path, buffer, sizeof buffer, count)) {
        return count == 0 ? ModuleFileStatus::kUnreadable : ModuleFileStatus::kNotPeModule;
    }
    const std::size_t probed = count < kModuleFileProbeSize ? count : kModuleFileProbeSize;
    if (!IsPeModuleHeader(buffer, probed)) {
        return ModuleFileStatus::kNotPeModule;
    }
    const std::uint64_t magic_offset = ReadU32(buffer + 0x3C) + kMagicOffsetFromSignature;
    if (magic_offset + 2 > count) {
        return ModuleFileStatus::kNotPe32;
    }
    const auto magic = static_cast<std::uint16_t>(buffer[magic_offset] | buffer[magic_offset + 1] << 8);
    return magic == kPe32Magic ? ModuleFileStatus::kPe32 : ModuleFileStatus::kNotPe32;
}

const char* ModuleFileStatusText(ModuleFileStatus status) {
    switch (status) {
    case ModuleFileStatus::kPe32:
        return "";
    case ModuleFileStatus::kMissing:
        return "no such file";
    case ModuleFileStatus::kDirectory:
        return "is a directory";
    case ModuleFileStatus::kUnreadable:
        return "cannot read file";
    case ModuleFileStatus::kNotPeModule:
        return "not a 32-bit PE image (no PE header in its first 4 KB)";
    case ModuleFileStatus::kNotPe32:
        return "not a 32-bit PE image";
    }
    return "not a 32-bit PE image";
}

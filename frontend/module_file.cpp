// Large-file interfaces in 32-bit Linux builds, so a file over 2 GiB is read, not refused by open.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "module_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "user_files.h"
#include "pe_format.h"

namespace {

namespace pe = varbek::pe;

// Reads up to `capacity` bytes from the start of the file, which others may read and write
// meanwhile. Anything but a regular file (a FIFO or device would block the read) is not opened.
FileOpenStatus ReadFilePrefix(const char* path, std::uint8_t* buffer, std::size_t capacity, std::size_t& count) {
    count = 0;
    std::FILE* file = nullptr;
    const FileOpenStatus status = OpenRegularFile(path, file);
    if (status != FileOpenStatus::kOk) {
        return status;
    }
    count = std::fread(buffer, 1, capacity, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return failed ? FileOpenStatus::kUnreadable : FileOpenStatus::kOk;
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
    // The engine's headers may reach past the 4 KB the module-file check reads, so read as far as
    // they can: from a signature in the first 4 KB, then the bytes here decide as the whole file does.
    std::uint8_t buffer[kModuleFileProbeSize + pe::kNtHeadersNeeded];
    std::size_t count = 0;
    switch (ReadFilePrefix(path, buffer, sizeof buffer, count)) {
    case FileOpenStatus::kOk:
        break;
    case FileOpenStatus::kMissing:
        return ModuleFileStatus::kMissing;
    case FileOpenStatus::kNotRegular:
        return ModuleFileStatus::kNotRegular;
    case FileOpenStatus::kUnreadable:
        return count == 0 ? ModuleFileStatus::kUnreadable : ModuleFileStatus::kNotPeModule;
    }
    const std::size_t probed = count < kModuleFileProbeSize ? count : kModuleFileProbeSize;
    if (!IsPeModuleHeader(buffer, probed)) {
        return ModuleFileStatus::kNotPeModule;
    }
    switch (pe::image_kind(buffer, count)) {
    case pe::ImageKind::kPe32:
        return ModuleFileStatus::kPe32;
    case pe::ImageKind::kPe32Plus:
        return ModuleFileStatus::kPe32Plus;
    default:
        return ModuleFileStatus::kNotPe32;
    }
}

bool IsComparableModule(ModuleFileStatus status) {
    return status == ModuleFileStatus::kPe32 || status == ModuleFileStatus::kPe32Plus;
}

pe::ImageKind ModuleImageKind(ModuleFileStatus status) {
    switch (status) {
    case ModuleFileStatus::kPe32:
        return pe::ImageKind::kPe32;
    case ModuleFileStatus::kPe32Plus:
        return pe::ImageKind::kPe32Plus;
    default:
        return pe::ImageKind::kNone;
    }
}

const char* ModuleFileStatusText(ModuleFileStatus status) {
    switch (status) {
    case ModuleFileStatus::kPe32:
    case ModuleFileStatus::kPe32Plus:
        return "";
    case ModuleFileStatus::kMissing:
        return "no such file";
    case ModuleFileStatus::kDirectory:
        return "is a directory";
    case ModuleFileStatus::kNotRegular:
        return kNotRegularFileText;
    case ModuleFileStatus::kUnreadable:
        return "cannot read file";
    case ModuleFileStatus::kNotPeModule:
        return "not a PE image (no PE header in its first 4 KB)";
    case ModuleFileStatus::kNotPe32:
        return "not a PE image";
    }
    return "not a PE image";
}

const char* ModuleKindText(ModuleFileStatus status) {
    return status == ModuleFileStatus::kPe32Plus ? "64-bit" : "32-bit";
}

std::string ModuleKindMismatchText(const char* path1, ModuleFileStatus status1, const char* path2,
                                   ModuleFileStatus status2) {
    if (status1 == status2 || !IsComparableModule(status1) || !IsComparableModule(status2)) {
        return "";
    }
    return std::string(path1) + " is a " + ModuleKindText(status1) + " and " + path2 + " a " +
           ModuleKindText(status2) + " module";
}

#include "pe_image.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varbek {

namespace {

constexpr std::uint32_t kLfanewOffset = 0x3C;
constexpr std::uint32_t kSignature = 0;
constexpr std::uint32_t kNumberOfSections = 6;
constexpr std::uint32_t kSizeOfOptionalHeader = 20;
constexpr std::uint32_t kMagic = 24;
constexpr std::uint32_t kAddressOfEntryPoint = 40;
constexpr std::uint32_t kFileAlignment = 60;
constexpr std::uint32_t kExportDirectoryRva = 120;
// The NT headers must reach at least to the end of the export directory's RVA.
constexpr std::uint32_t kNtHeadersNeeded = kExportDirectoryRva + 4;
constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint32_t kSectionVirtualAddress = 12;
constexpr std::uint32_t kSectionSizeOfRawData = 16;
constexpr std::uint32_t kSectionPointerToRawData = 20;
constexpr std::uint32_t kExportDirectorySize = 40;

// Offset of the NT headers, or 0 when the file is not a PE image.
std::uint32_t nt_headers_offset(ImageView image) {
    if (image.view == nullptr || !range_in_file(image.size, 0, kLfanewOffset + 4)) {
        return 0;
    }
    if (read_u16(image.view) != 0x5A4D) {
        return 0;
    }
    const std::uint32_t nt = read_u32(image.view + kLfanewOffset);
    if (!range_in_file(image.size, nt, kNtHeadersNeeded)) {
        return 0;
    }
    if (read_u16(image.view + nt + kSignature) != 0x4550) {
        return 0;
    }
    return nt;
}

// Number of section headers that may be walked: NumberOfSections, cut where the table leaves the file.
std::uint32_t usable_sections(ImageView image, std::uint32_t nt) {
    const std::uint32_t declared = read_u16(image.view + nt + kNumberOfSections);
    std::uint32_t count = 0;
    while (count < declared && section_header_at(image, count) != nullptr) {
        ++count;
    }
    return count;
}

}  // namespace

#if defined(_WIN32)

const std::uint8_t* open_mapped_file(const char* path, MappedFile* file) {
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    file->file_handle = reinterpret_cast<varbek_handle>(handle);
    DWORD high = 0;
    const DWORD low = GetFileSize(handle, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        return nullptr;
    }
    // A file of 4 GiB or more cannot be addressed by the 32-bit offsets of the records.
    if (high != 0) {
        return nullptr;
    }
    file->file_size = low;
    HANDLE mapping = CreateFileMappingA(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        return nullptr;
    }
    file->mapping_handle = reinterpret_cast<varbek_handle>(mapping);
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) {
        return nullptr;
    }
    file->view = static_cast<const std::uint8_t*>(view);
    return file->view;
}

void close_mapped_file(MappedFile* file) {
    if (file->view != nullptr) {
        UnmapViewOfFile(file->view);
        file->view = nullptr;
    }
    if (file->mapping_handle != 0) {
        CloseHandle(reinterpret_cast<HANDLE>(file->mapping_handle));
        file->mapping_handle = 0;
    }
    if (file->file_handle != 0) {
        CloseHandle(reinterpret_cast<HANDLE>(file->file_handle));
        file->file_handle = 0;
    }
}

#else

// POSIX: file_handle holds the descriptor plus one, so that 0 still means "nothing open".
const std::uint8_t* open_mapped_file(const char* path, MappedFile* file) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    file->file_handle = static_cast<varbek_handle>(fd) + 1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return nullptr;
    }
    if (info.st_size <= 0 || static_cast<unsigned long long>(info.st_size) > 0xFFFFFFFFull) {
        return nullptr;
    }
    file->file_size = static_cast<std::uint32_t>(info.st_size);
    void* view = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (view == MAP_FAILED) {
        return nullptr;
    }
    file->view = static_cast<const std::uint8_t*>(view);
    return file->view;
}

void close_mapped_file(MappedFile* file) {
    if (file->view != nullptr) {
        ::munmap(const_cast<std::uint8_t*>(file->view), file->file_size);
        file->view = nullptr;
    }
    file->mapping_handle = 0;
    if (file->file_handle != 0) {
        ::close(static_cast<int>(file->file_handle - 1));
        file->file_handle = 0;
    }
}

#endif

bool is_pe_image(ImageView image) { return nt_headers_offset(image) != 0; }

bool is_pe32_image(ImageView image) {
    const std::uint32_t nt = nt_headers_offset(image);
    return nt != 0 && read_u16(image.view + nt + kMagic) == 0x10B;
}

const std::uint8_t* section_header_at(ImageView image, std::uint32_t index) {
    const std::uint32_t nt = nt_headers_offset(image);
    if (nt == 0) {
        return nullptr;
    }
    const std::uint64_t offset = std::uint64_t{nt} + 24 + read_u16(image.view + nt + kSizeOfOptionalHeader) +
                                 std::uint64_t{kSectionHeaderSize} * index;
    if (offset > image.size || image.size - offset < kSectionHeaderSize) {
        return nullptr;
    }
    return image.view + offset;
}

std::uint32_t first_section_raw_offset(ImageView image) {
    if (!is_pe32_image(image)) {
        return 0;
    }
    const std::uint8_t* header = section_header_at(image, 0);
    return header == nullptr ? 0 : read_u32(header + kSectionPointerToRawData);
}

std::uint32_t rva_to_file_offset(ImageView image, std::uint32_t rva) {
    const std::uint32_t nt = nt_headers_offset(image);
    if (nt == 0) {
        return 0;
    }
    const std::uint32_t file_alignment = read_u32(image.view + nt + kFileAlignment);
    const std::uint32_t count = usable_sections(image, nt);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* header = section_header_at(image, i);
        const std::uint32_t va = read_u32(header + kSectionVirtualAddress);
        const std::uint32_t raw_size = read_u32(header + kSectionSizeOfRawData);
        if (va <= rva && rva - va < raw_size) {
            const std::uint32_t raw = read_u32(header + kSectionPointerToRawData);
            // Raw data placed below FileAlignment is taken to start at offset 0.
            return raw < file_alignment ? rva - va : raw + (rva - va);
        }
    }
    return rva;
}

std::uint32_t file_offset_to_rva(ImageView image, std::uint32_t offset) {
    const std::uint32_t nt = nt_headers_offset(image);
    if (nt == 0) {
        return 0;
    }
    const std::uint32_t count = usable_sections(image, nt);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* header = section_header_at(image, i);
        const std::uint32_t raw = read_u32(header + kSectionPointerToRawData);
        const std::uint32_t raw_size = read_u32(header + kSectionSizeOfRawData);
        if (raw <= offset && offset - raw < raw_size) {
            return offset - raw + read_u32(header + kSectionVirtualAddress);
        }
    }
    return offset;
}

const std::uint8_t* entry_point_ptr(ImageView image) {
    const std::uint32_t nt = nt_headers_offset(image);
    if (nt == 0) {
        return nullptr;
    }
    const std::uint32_t offset = rva_to_file_offset(image, read_u32(image.view + nt + kAddressOfEntryPoint));
    return offset < image.size ? image.view + offset : nullptr;
}

const std::uint8_t* export_directory_ptr(ImageView image) {
    const std::uint32_t nt = nt_headers_offset(image);
    if (nt == 0) {
        return nullptr;
    }
    const std::uint32_t rva = read_u32(image.view + nt + kExportDirectoryRva);
    if (rva == 0) {
        return nullptr;
    }
    const std::uint32_t offset = rva_to_file_offset(image, rva);
    return range_in_file(image.size, offset, kExportDirectorySize) ? image.view + offset : nullptr;
}

}  // namespace varbek

/*
 * Maps a file read-only into memory, once with the Win32 API and once with POSIX calls, and
 * answers questions about PE images held in such memory. Opening fills a MappedFile step by step,
 * and closing undoes whatever steps were reached, so the two must be paired even when opening
 * fails. The image queries keep no state: each parses the headers again from the ImageView it is
 * given and leaves the format rules to the pe helpers.
 */
#include "pe_image.h"

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varbek {

#if defined(_WIN32)

// Returns the start of the view, or null on failure. Each resource is stored in file as soon as it
// exists and is not released here on a later failure, so the caller must run close_mapped_file
// after a null result too.
const std::uint8_t* open_mapped_file(const char* path, MappedFile* file) {
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    file->file_handle = reinterpret_cast<varbek_handle>(handle);
    // Pipes and character devices could block a read or never end; only disk files are mapped.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        return nullptr;
    }
    DWORD high = 0;
    const DWORD low = GetFileSize(handle, &high);
    // 0xFFFFFFFF is also a valid low half of a size, so only the last error tells failure from a
    // real value.
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        return nullptr;
    }
    // A file of 4 GiB or more cannot be addressed by the 32-bit offsets of the records.
    if (high != 0) {
        return nullptr;
    }
    file->file_size = low;
    // Zero sizes mean the whole file. An empty file cannot be mapped this way, so it ends in the
    // null return below.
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

// Works on a partly opened file, since each field is tested on its own. Fields are cleared after
// release, which makes a second call harmless.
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

// Unlocking pages that are not locked takes them out of the working set; the call reports
// ERROR_NOT_LOCKED, which is what is expected here.
void release_view_pages(const MappedFile& file, std::uint32_t offset, std::uint32_t length) {
    if (file.mapping_handle == 0 || file.view == nullptr || offset >= file.file_size || length == 0) {
        return;
    }
    // The test above guarantees offset < file_size, so the subtraction cannot wrap, and offset +
    // length stays within the file.
    length = std::min(length, file.file_size - offset);
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const std::uintptr_t page = system.dwPageSize;
    // The start rounds up and the end rounds down, so pages shared with neighbouring data are left
    // alone. With 4096-byte pages, offset 100 and length 10000 give begin at view + 4096 and end
    // at view + 8192: one page.
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(file.view) + offset + page - 1) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(file.view) + offset + length) / page * page;
    // A range inside a single page can round to end below begin, and the unsigned difference would
    // then be huge.
    if (end > begin) {
        VirtualUnlock(reinterpret_cast<void*>(begin), end - begin);
    }
}

#else

// POSIX: file_handle holds the descriptor plus one, so that 0 still means "nothing open".
const std::uint8_t* open_mapped_file(const char* path, MappedFile* file) {
    // Non-blocking, so that opening a FIFO returns at once; it is then refused as not a regular file.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return nullptr;
    }
    file->file_handle = static_cast<varbek_handle>(fd) + 1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return nullptr;
    }
    // Mapping zero bytes fails, and file_size holds 32 bits, so 4294967295 bytes is the largest
    // size accepted.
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
    // munmap needs the mapped length, so file_size must stay unchanged between open and close.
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

// Clean pages of a private read-only file mapping are dropped and read from the file again when
// touched.
void release_view_pages(const MappedFile& file, std::uint32_t offset, std::uint32_t length) {
    if (file.file_handle == 0 || file.view == nullptr || offset >= file.file_size || length == 0) {
        return;
    }
    length = std::min(length, file.file_size - offset);
    const long size = ::sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on error; 4096 then stands in, which also keeps the divisions below from
    // dividing by zero.
    const std::uintptr_t page = size > 0 ? static_cast<std::uintptr_t>(size) : 4096;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(file.view) + offset + page - 1) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(file.view) + offset + length) / page * page;
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    }
}

#endif

bool is_pe_image(ImageView image) { return pe::nt_headers_offset(image.view, image.size) != 0; }

bool is_pe32_image(ImageView image) { return pe::image_kind(image.view, image.size) == pe::ImageKind::kPe32; }

const std::uint8_t* section_header_at(ImageView image, std::uint32_t index) {
    return headers_of(image).section_header(index);
}

std::uint32_t first_section_raw_offset(ImageView image) { return pe::first_section_raw_offset(headers_of(image)); }

// Input that is not a PE image gives 0, so callers cannot tell that case from a genuine offset 0
// by the result alone.
std::uint32_t rva_to_file_offset(ImageView image, std::uint32_t rva) {
    const pe::Headers headers = headers_of(image);
    return headers.is_pe() ? pe::SectionWalk(headers).to_offset(rva) : 0;
}

std::uint32_t file_offset_to_rva(ImageView image, std::uint32_t offset) {
    const pe::Headers headers = headers_of(image);
    return headers.is_pe() ? pe::SectionWalk(headers).to_rva(offset) : 0;
}

// The offset is used only when the helper reports success, so null means no entry point was
// located. The pointer leads into image.view and is usable only while that memory stays mapped.
const std::uint8_t* entry_point_ptr(ImageView image) {
    const pe::Headers headers = headers_of(image);
    std::uint32_t offset = 0;
    return pe::entry_point_offset(headers, pe::SectionWalk(headers), offset) ? image.view + offset : nullptr;
}

const std::uint8_t* export_directory_ptr(ImageView image) {
    const pe::Headers headers = headers_of(image);
    std::uint32_t offset = 0;
    return pe::export_directory_offset(headers, pe::SectionWalk(headers), offset) ? image.view + offset : nullptr;
}

}  // namespace varbek

// Read-only mapping of an input file, and the few questions discovery asks of a PE32 image, on the
// header rules of pe_format.h.
#pragma once

#include <cstdint>

#include "pe_format.h"
#include "varbek.h"

namespace varbek {

struct ImageView {
    const std::uint8_t* view = nullptr;
    std::uint32_t size = 0;
};

inline ImageView image_of(const MappedFile& file) { return ImageView{file.view, file.file_size}; }

// Opens and maps the whole file read-only into `file`; returns the view or null. Only regular files
// are opened: a FIFO, device or socket is refused before anything could block on it. Whatever was
// obtained before a failing step stays in `file` for close_mapped_file to release.
const std::uint8_t* open_mapped_file(const char* path, MappedFile* file);
// Unmaps and closes what `file` holds; fields that are 0 release nothing.
void close_mapped_file(MappedFile* file);
// Takes the pages wholly inside [offset, offset + length) of a view open_mapped_file made out of
// the process's resident memory: their bytes stay as they are and are read from the file again when
// touched. A view that open_mapped_file did not make (a buffer standing in for a file) is left alone.
void release_view_pages(const MappedFile& file, std::uint32_t offset, std::uint32_t length);

bool is_pe_image(ImageView image);
bool is_pe32_image(ImageView image);
// PointerToRawData of the first section header, or 0 (not PE32, or the header is not in the file).
std::uint32_t first_section_raw_offset(ImageView image);
// Address of section header `index` when the whole 40-byte header lies in the file, else null.
const std::uint8_t* section_header_at(ImageView image, std::uint32_t index);
std::uint32_t rva_to_file_offset(ImageView image, std::uint32_t rva);
std::uint32_t file_offset_to_rva(ImageView image, std::uint32_t offset);
// view + the entry point's file offset, or null when not a PE image or the offset is outside the file.
const std::uint8_t* entry_point_ptr(ImageView image);
// The 40-byte export directory, or null when the image has none or it is not wholly in the file.
const std::uint8_t* export_directory_ptr(ImageView image);

using pe::read_u16;
using pe::read_u32;

inline pe::Headers headers_of(ImageView image) { return pe::parse_headers(image.view, image.size); }

}  // namespace varbek

// Read-only mapping of an input file and the few questions discovery asks of a PE32 image.
//
// Every read is checked against the view. A damaged image is treated as follows:
// - the NT headers (signature, file header and the optional header up to the export directory
//   entry) must lie wholly inside the file, else the file is not a PE image;
// - section headers are used only while they lie wholly inside the file: a table that runs off
//   the end is cut there, whatever NumberOfSections says;
// - an export directory that does not lie wholly inside the file is treated as absent;
// - addresses and offsets derived from header values are checked by the caller against the
//   file size before anything at them is read.
#pragma once

#include <cstdint>

#include "varbek.h"

namespace varbek {

struct ImageView {
    const std::uint8_t* view = nullptr;
    std::uint32_t size = 0;
};

inline ImageView image_of(const MappedFile& file) { return ImageView{file.view, file.file_size}; }

// Opens and maps the whole file read-only into `file`; returns the view or null. Whatever was
// obtained before a failing step stays in `file` for close_mapped_file to release.
const std::uint8_t* open_mapped_file(const char* path, MappedFile* file);
// Unmaps and closes what `file` holds; fields that are 0 release nothing.
void close_mapped_file(MappedFile* file);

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

// Little-endian reads at an offset the caller has checked.
inline std::uint16_t read_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t read_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// True when [offset, offset + length) lies inside a file of `size` bytes; never wraps.
inline bool range_in_file(std::uint32_t size, std::uint32_t offset, std::uint32_t length) {
    return offset <= size && length <= size - offset;
}

}  // namespace varbek

// Renders arbitrary text in every listing mode, appends the cut note, and expands arbitrary
// differ parameters into small buffers.
#include <cstdint>
#include <cstring>
#include <memory>

#include "inspection/differ_command.h"
#include "listing_render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<char[]> buffer(new char[kListingCapacity]);
    if (size == 0) {
        return 0;
    }
    const auto mode = static_cast<ListingMode>(data[0] % 4);
    const std::size_t textLength = size - 1 < kListingCapacity - 1 ? size - 1 : kListingCapacity - 1;
    std::memcpy(buffer.get(), data + 1, textLength);
    buffer[textLength] = '\0';
    RenderListing(buffer.get(), mode, data + 1, static_cast<std::uint32_t>(size - 1));
    if (ListingWasCut(buffer.get()) || (data[0] & 0x80) != 0) {
        AppendListingCutNote(buffer.get());
    }

    // Differ parameters: the text up to its first NUL, in a buffer just large enough for it plus
    // a few bytes, so that a replacement past its end is caught.
    const std::size_t capacity = strnlen(reinterpret_cast<const char*>(data + 1), size - 1 < 200 ? size - 1 : 200) +
                                 1 + (data[0] >> 4);
    std::unique_ptr<char[]> params(new char[capacity]);
    const std::size_t copied = capacity - 1 - (data[0] >> 4);
    std::memcpy(params.get(), data + 1, copied);
    params[copied] = '\0';
    ExpandDifferParams(params.get(), capacity, "C:\\T\\1A.txt", "C:\\T\\1B.txt");
    return 0;
}

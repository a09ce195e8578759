/*
 * Gives a MemoryRows the cell interface that the .map code works through. MemoryRowList passes the
 * object's address as the context, and the callbacks cast it back on every call, so reads and
 * writes act directly on the caller's vectors. Cells can be added to a row here, rows cannot.
 */
#include "memory_rows.h"

#include <cstring>

namespace {

int CountRows(void* context) {
    return static_cast<int>(static_cast<MemoryRows*>(context)->rows.size());
}

std::size_t ReadRowCell(void* context, int row, int column, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    buffer[0] = '\0';
    const auto& rows = static_cast<MemoryRows*>(context)->rows;
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size() || column < 0 ||
        static_cast<std::size_t>(column) >= rows[static_cast<std::size_t>(row)].size()) {
        return 0;
    }
    const std::string& text = rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    std::size_t length = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    // Counted again because a cell holding a NUL ends there for a reader of the buffer.
    return std::strlen(buffer);
}

bool WriteRowCell(void* context, int row, int column, const char* text) {
    auto& rows = static_cast<MemoryRows*>(context)->rows;
    if (text == nullptr || row < 0 || static_cast<std::size_t>(row) >= rows.size() || column < 0) {
        return false;
    }
    auto& cells = rows[static_cast<std::size_t>(row)];
    // Writing column 3 of a one-cell row grows it to four, with empty strings between.
    if (cells.size() <= static_cast<std::size_t>(column)) {
        cells.resize(static_cast<std::size_t>(column) + 1);
    }
    cells[static_cast<std::size_t>(column)] = text;
    return true;
}

}  // namespace

MapRowList MemoryRowList(MemoryRows& rows) {
    return MapRowList{&rows, CountRows, ReadRowCell, WriteRowCell};
}

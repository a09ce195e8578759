// Reading and writing the user's files without harm: a reader never waits on something that is not
// a file, a writer never leaves a target half written, and an output is never one of the inputs.
// Portable; both the program and varbek-diff use it for every file a user names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

enum class FileOpenStatus {
    kOk,
    kMissing,     // no file at that path (or a folder on the way is missing)
    kNotRegular,  // a directory, FIFO, device or socket
    kUnreadable,  // exists but cannot be opened for reading
};

// The reason a front end prints after a path that names no regular file.
inline constexpr const char* kNotRegularFileText = "not a regular file";

// Opens `path` for binary reading, others being free to read and write it meanwhile, when it names
// a regular file. Anything else is refused before a read or an open could wait on it (a FIFO with no
// writer, a terminal). On kOk `file` is a stream for the caller to close; otherwise nullptr.
FileOpenStatus OpenRegularFile(const char* path, std::FILE*& file);

enum class FileReadResult {
    kRead,
    kMissing,
    kNotRegular,
    kUnreadable,
    kTooLarge,  // more than the limit: reading stopped one byte past it
    kNoMemory,  // the text did not fit in memory
};

// Reads the whole regular file at `path` into `text` (OpenRegularFile's rules), at most `limit`
// bytes; on anything but kRead `text` is left empty.
FileReadResult ReadRegularFile(const char* path, std::size_t limit, std::string& text);

// Whether both paths name one existing file, judged by identity and not by spelling: the volume and
// file index on Windows, the device and inode elsewhere. Hard links and other spellings of one path
// count as the same file; false when either path names nothing.
bool IsSameFile(const char* pathA, const char* pathB);

enum class SafeWriteResult {
    kWritten,
    kNotRegular,  // the target exists but is a directory, FIFO, device or socket
    kCantCreate,  // the target is read-only, or no side file could be made in its folder
    kCantWrite,   // the bytes did not all reach the disk
    kCantReplace, // the complete side file could not be moved over the target
};

// The side file of a safe write, open for writing. Only WriteToSideFile touches it.
struct SideFile {
    std::intptr_t handle = -1;  // a file descriptor, or a Windows file handle
    bool failed = false;        // set by the first write that fails; later writes do nothing
};

// Appends bytes to the side file; false (and `failed` set) when they did not all get there.
bool WriteToSideFile(SideFile& side, const void* data, std::size_t size);

// Fills the side file; false ends the write as failed.
using SideFileWriter = std::function<bool(SideFile& side)>;

// Writes a whole file so that the target is either replaced by the complete new text or left exactly
// as it was: the text goes to a new side file in the target's folder, is flushed to the disk, and
// only then renamed over the target. On any failure the side file is removed. An existing target
// keeps its permission bits where the system has them.
SafeWriteResult WriteFileSafely(const char* target, const SideFileWriter& writer);
SafeWriteResult WriteFileSafely(const char* target, std::string_view text);

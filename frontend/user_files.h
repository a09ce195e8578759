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

// What a path names, for telling whether an output would land on an input or on another output:
// an existing file by its identity (IsSameFile's), a file not yet created by the identity of its
// folder plus its name. Symbolic links are followed, a dangling one to the file it would create.
struct PathIdentity {
    bool known = false;      // false: neither the file nor its folder exists
    bool exists = false;     // the file itself exists
    bool directory = false;  // it is a folder
    bool regular = false;    // it is a regular file (not a folder, device, pipe or socket)
    std::uint64_t volume = 0;
    std::uint64_t index = 0;  // of the file, or of its folder when it does not exist yet
    std::string name;         // the file's own name when it does not exist yet
};

PathIdentity IdentifyPath(const char* path);

// True when both are known and name one file, existing or to be created.
bool SameIdentity(const PathIdentity& a, const PathIdentity& b);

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
// keeps its permission bits where the system has them. A symbolic link is written through: the
// file it names is replaced, in that file's folder, and the link stays.
SafeWriteResult WriteFileSafely(const char* target, const SideFileWriter& writer);
SafeWriteResult WriteFileSafely(const char* target, std::string_view text);

// An output a user names on a command line: a regular file (or a new one) as WriteFileSafely writes
// it; a device, pipe or terminal (/dev/stdout, /dev/null; NUL, CON) written directly, as there is
// no file to keep; a folder refused (kNotRegular).
SafeWriteResult WriteUserOutput(const char* target, const SideFileWriter& writer);
SafeWriteResult WriteUserOutput(const char* target, std::string_view text);

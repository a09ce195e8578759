// Reading and writing the user's files without harm: a reader never waits on something that is not
// a file, a writer never leaves a target half written, and an output is never one of the inputs.
// Portable; both the program and varbek-diff use it for every file a user names.
#pragma once

#include <cstddef>
#include <cstdio>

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

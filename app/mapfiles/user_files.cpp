// 32-bit Linux builds need the 64-bit file interface: stat() of a file with a large inode number
// fails there otherwise.
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64
#endif

#include "user_files.h"

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

FileOpenStatus OpenRegularFile(const char* path, std::FILE*& file) {
    file = nullptr;
    if (path == nullptr || path[0] == '\0') {
        return FileOpenStatus::kMissing;
    }
    const HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return FileOpenStatus::kMissing;
        }
        // A directory cannot be opened this way; it is told apart from a file held locked.
        const DWORD attributes = GetFileAttributesA(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return FileOpenStatus::kNotRegular;
        }
        return FileOpenStatus::kUnreadable;
    }
    // Pipes and character devices (CON, NUL, COM1) are not disk files; a read from them can wait.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return FileOpenStatus::kNotRegular;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return FileOpenStatus::kUnreadable;
    }
    file = _fdopen(descriptor, "rb");
    if (file == nullptr) {
        _close(descriptor);
        return FileOpenStatus::kUnreadable;
    }
    return FileOpenStatus::kOk;
}

#else

FileOpenStatus OpenRegularFile(const char* path, std::FILE*& file) {
    file = nullptr;
    if (path == nullptr || path[0] == '\0') {
        return FileOpenStatus::kMissing;
    }
    // Looked at before it is opened: opening a device can have effects of its own.
    struct stat named {};
    if (::stat(path, &named) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? FileOpenStatus::kMissing : FileOpenStatus::kUnreadable;
    }
    if (!S_ISREG(named.st_mode)) {
        return FileOpenStatus::kNotRegular;
    }
    // O_NONBLOCK: should the name have been replaced by a FIFO meanwhile, the open still returns at once.
    const int descriptor = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        return errno == ENOENT || errno == ENOTDIR ? FileOpenStatus::kMissing : FileOpenStatus::kUnreadable;
    }
    struct stat opened {};
    if (::fstat(descriptor, &opened) != 0) {
        ::close(descriptor);
        return FileOpenStatus::kUnreadable;
    }
    if (!S_ISREG(opened.st_mode)) {
        ::close(descriptor);
        return FileOpenStatus::kNotRegular;
    }
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        return FileOpenStatus::kUnreadable;
    }
    file = ::fdopen(descriptor, "rb");
    if (file == nullptr) {
        ::close(descriptor);
        return FileOpenStatus::kUnreadable;
    }
    return FileOpenStatus::kOk;
}

#endif

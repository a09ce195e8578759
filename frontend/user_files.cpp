// 32-bit Linux builds need the 64-bit file interface: stat() of a file with a large inode number
// fails there otherwise.
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64
#endif

#include "user_files.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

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

namespace {

// Side files carry the target's name, this process's number and a counter: two writers never share
// one, and one left behind by a crash never stands in a later write's way.
std::atomic<unsigned> g_sideFileCounter{0};
constexpr int kSideFileAttempts = 16;

std::string SideFilePath(const char* target, unsigned long process) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".~%lx-%u.tmp", process, g_sideFileCounter.fetch_add(1));
    return std::string(target) + suffix;
}

}  // namespace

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

namespace {

bool FileIdentity(const char* path, BY_HANDLE_FILE_INFORMATION& info) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    // No access asked: the identity is read even from a file that another program holds locked.
    const HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool known = GetFileInformationByHandle(handle, &info) != FALSE;
    CloseHandle(handle);
    return known;
}

// True, with the reason, when what stands at the target may not be replaced: a folder, a device or
// pipe, or a read-only file.
bool TargetRefused(const char* target, SafeWriteResult& refusal) {
    const DWORD attributes = GetFileAttributesA(target);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        refusal = SafeWriteResult::kNotRegular;
        return true;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        refusal = SafeWriteResult::kCantCreate;
        return true;
    }
    const HANDLE handle = CreateFileA(target, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(handle);
        CloseHandle(handle);
        if (type != FILE_TYPE_DISK) {
            refusal = SafeWriteResult::kNotRegular;
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsSameFile(const char* pathA, const char* pathB) {
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    return FileIdentity(pathA, a) && FileIdentity(pathB, b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool WriteToSideFile(SideFile& side, const void* data, std::size_t size) {
    if (side.failed) {
        return false;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(side.handle);
    const char* bytes = static_cast<const char*>(data);
    constexpr std::size_t kLargestWrite = 1u << 30;
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(size < kLargestWrite ? size : kLargestWrite);
        DWORD written = 0;
        if (!WriteFile(handle, bytes, chunk, &written, nullptr) || written == 0) {
            side.failed = true;
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

SafeWriteResult WriteFileSafely(const char* target, const SideFileWriter& writer) {
    if (target == nullptr || target[0] == '\0') {
        return SafeWriteResult::kCantCreate;
    }
    if (SafeWriteResult refusal{}; TargetRefused(target, refusal)) {
        return refusal;
    }
    std::string sidePath;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < kSideFileAttempts && handle == INVALID_HANDLE_VALUE; ++attempt) {
        sidePath = SideFilePath(target, GetCurrentProcessId());
        // Not shared while it is written, as the target itself would be.
        handle = CreateFileA(sidePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            return SafeWriteResult::kCantCreate;
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return SafeWriteResult::kCantCreate;
    }
    SideFile side;
    side.handle = reinterpret_cast<std::intptr_t>(handle);
    bool complete = false;
    try {
        complete = writer(side) && !side.failed && FlushFileBuffers(handle) != FALSE;
    } catch (...) {
        CloseHandle(handle);
        DeleteFileA(sidePath.c_str());
        throw;
    }
    const bool closed = CloseHandle(handle) != FALSE;
    if (!complete || !closed) {
        DeleteFileA(sidePath.c_str());
        return SafeWriteResult::kCantWrite;
    }
    // C rename fails over an existing file here; MoveFileEx replaces it in one step.
    if (!MoveFileExA(sidePath.c_str(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(sidePath.c_str());
        return SafeWriteResult::kCantReplace;
    }
    return SafeWriteResult::kWritten;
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

namespace {

// The new name is made durable too, as far as the file system allows; a failure here loses nothing
// the rename did not already keep, so it is not reported.
void SyncFolderOf(const char* target) {
    const char* slash = std::strrchr(target, '/');
    const std::string folder = slash == nullptr ? std::string(".") : slash == target ? std::string("/")
                                                                                      : std::string(target, slash);
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        if (::fsync(descriptor) != 0) {
            // Some file systems cannot sync a folder; the file itself is already on the disk.
        }
        ::close(descriptor);
    }
}

}  // namespace

bool IsSameFile(const char* pathA, const char* pathB) {
    if (pathA == nullptr || pathB == nullptr || pathA[0] == '\0' || pathB[0] == '\0') {
        return false;
    }
    struct stat a {};
    struct stat b {};
    return ::stat(pathA, &a) == 0 && ::stat(pathB, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool WriteToSideFile(SideFile& side, const void* data, std::size_t size) {
    if (side.failed) {
        return false;
    }
    const int descriptor = static_cast<int>(side.handle);
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            side.failed = true;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

SafeWriteResult WriteFileSafely(const char* target, const SideFileWriter& writer) {
    if (target == nullptr || target[0] == '\0') {
        return SafeWriteResult::kCantCreate;
    }
    struct stat existing {};
    const bool exists = ::stat(target, &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        return SafeWriteResult::kNotRegular;
    }
    // A rename would replace a read-only file as well; it is refused, as opening it for writing is.
    if (exists && ::access(target, W_OK) != 0) {
        return SafeWriteResult::kCantCreate;
    }
    std::string sidePath;
    int descriptor = -1;
    for (int attempt = 0; attempt < kSideFileAttempts && descriptor < 0; ++attempt) {
        sidePath = SideFilePath(target, static_cast<unsigned long>(::getpid()));
        descriptor = ::open(sidePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (descriptor < 0 && errno != EEXIST) {
            return SafeWriteResult::kCantCreate;
        }
    }
    if (descriptor < 0) {
        return SafeWriteResult::kCantCreate;
    }
    if (exists && ::fchmod(descriptor, existing.st_mode & 07777) != 0) {
        // The side file keeps the default permissions; its contents are what matters.
    }
    SideFile side;
    side.handle = descriptor;
    bool complete = false;
    try {
        complete = writer(side) && !side.failed && ::fsync(descriptor) == 0;
    } catch (...) {
        ::close(descriptor);
        ::unlink(sidePath.c_str());
        throw;
    }
    const bool closed = ::close(descriptor) == 0;
    if (!complete || !closed) {
        ::unlink(sidePath.c_str());
        return SafeWriteResult::kCantWrite;
    }
    if (::rename(sidePath.c_str(), target) != 0) {
        ::unlink(sidePath.c_str());
        return SafeWriteResult::kCantReplace;
    }
    SyncFolderOf(target);
    return SafeWriteResult::kWritten;
}

#endif

FileReadResult ReadRegularFile(const char* path, std::size_t limit, std::string& text) {
    text.clear();
    std::FILE* file = nullptr;
    switch (OpenRegularFile(path, file)) {
    case FileOpenStatus::kOk:
        break;
    case FileOpenStatus::kMissing:
        return FileReadResult::kMissing;
    case FileOpenStatus::kNotRegular:
        return FileReadResult::kNotRegular;
    case FileOpenStatus::kUnreadable:
        return FileReadResult::kUnreadable;
    }
    FileReadResult result = FileReadResult::kRead;
    try {
        char chunk[65536];
        for (;;) {
            const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
            // Reading stops one byte past the limit, so a huge file is never read whole.
            const std::size_t room = limit + 1 - text.size();
            text.append(chunk, got < room ? got : room);
            if (text.size() > limit) {
                result = FileReadResult::kTooLarge;
                break;
            }
            if (got < sizeof chunk) {
                if (std::ferror(file) != 0) {
                    result = FileReadResult::kUnreadable;
                }
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        result = FileReadResult::kNoMemory;
    }
    std::fclose(file);
    if (result != FileReadResult::kRead) {
        std::string().swap(text);
    }
    return result;
}

SafeWriteResult WriteFileSafely(const char* target, std::string_view text) {
    return WriteFileSafely(target, [text](SideFile& side) { return WriteToSideFile(side, text.data(), text.size()); });
}

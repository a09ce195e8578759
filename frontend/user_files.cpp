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
#include <cstdlib>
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

// What stands at `path` is a device (NUL, CON) or a pipe, not a file on a disk.
bool IsDeviceOrPipe(const char* path) {
    const HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    return type != FILE_TYPE_DISK;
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
    if (IsDeviceOrPipe(target)) {
        refusal = SafeWriteResult::kNotRegular;
        return true;
    }
    return false;
}

}  // namespace

PathIdentity IdentifyPath(const char* path) {
    PathIdentity identity;
    BY_HANDLE_FILE_INFORMATION info{};
    if (FileIdentity(path, info)) {
        identity.known = true;
        identity.exists = true;
        identity.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        identity.regular = !identity.directory;
        identity.volume = info.dwVolumeSerialNumber;
        identity.index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
        return identity;
    }
    if (path == nullptr || path[0] == '\0') {
        return identity;
    }
    // NUL, CON and pipes have no file index: known as devices, each its own.
    if (IsDeviceOrPipe(path)) {
        identity.known = true;
        identity.exists = true;
        identity.name = path;
        return identity;
    }
    const std::string text = path;
    const std::size_t slash = text.find_last_of("/\\:");
    std::string folder = slash == std::string::npos ? std::string(".") : text.substr(0, slash + 1);
    if (FileIdentity(folder.c_str(), info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        identity.known = true;
        identity.volume = info.dwVolumeSerialNumber;
        identity.index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
        identity.name = slash == std::string::npos ? text : text.substr(slash + 1);
        // Names on Windows are compared without regard to letter case.
        for (char& c : identity.name) {
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return identity;
}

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

SafeWriteResult WriteUserOutput(const char* target, const SideFileWriter& writer) {
    if (target == nullptr || target[0] == '\0') {
        return SafeWriteResult::kCantCreate;
    }
    const HANDLE handle = CreateFileA(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return WriteFileSafely(target, writer);
    }
    if (GetFileType(handle) == FILE_TYPE_DISK) {
        CloseHandle(handle);
        return WriteFileSafely(target, writer);
    }
    // NUL, CON, a pipe: nothing to keep, so nothing to write beside.
    SideFile side;
    side.handle = reinterpret_cast<std::intptr_t>(handle);
    bool complete = false;
    try {
        complete = writer(side) && !side.failed;
    } catch (...) {
        CloseHandle(handle);
        throw;
    }
    CloseHandle(handle);
    return complete ? SafeWriteResult::kWritten : SafeWriteResult::kCantWrite;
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

// The path a symbolic link in the last name leads to, links after links; the path itself when it is
// no link. Used for targets that do not exist (yet): an existing one is resolved by realpath().
std::string FollowLinks(const char* path) {
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat link {};
        if (::lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            break;
        }
        char next[4096];
        const ssize_t length = ::readlink(current.c_str(), next, sizeof next - 1);
        if (length <= 0) {
            break;
        }
        std::string resolved(next, static_cast<std::size_t>(length));
        const std::size_t slash = current.rfind('/');
        if (resolved[0] != '/' && slash != std::string::npos) {
            resolved = current.substr(0, slash + 1) + resolved;
        }
        current = resolved;
    }
    return current;
}

// The file a write to `target` replaces: an existing file under its real name, a new one at the end
// of its links.
std::string WrittenPath(const char* target) {
    char* real = ::realpath(target, nullptr);
    if (real != nullptr) {
        std::string path = real;
        std::free(real);
        return path;
    }
    return FollowLinks(target);
}

}  // namespace

PathIdentity IdentifyPath(const char* path) {
    PathIdentity identity;
    if (path == nullptr || path[0] == '\0') {
        return identity;
    }
    struct stat status {};
    if (::stat(path, &status) == 0) {
        identity.known = true;
        identity.exists = true;
        identity.directory = S_ISDIR(status.st_mode);
        identity.regular = S_ISREG(status.st_mode);
        identity.volume = static_cast<std::uint64_t>(status.st_dev);
        identity.index = static_cast<std::uint64_t>(status.st_ino);
        return identity;
    }
    const std::string resolved = FollowLinks(path);
    const std::size_t slash = resolved.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/")
                                                                                          : resolved.substr(0, slash);
    if (::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        identity.known = true;
        identity.volume = static_cast<std::uint64_t>(status.st_dev);
        identity.index = static_cast<std::uint64_t>(status.st_ino);
        identity.name = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
    }
    return identity;
}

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

SafeWriteResult WriteFileSafely(const char* named, const SideFileWriter& writer) {
    if (named == nullptr || named[0] == '\0') {
        return SafeWriteResult::kCantCreate;
    }
    struct stat existing {};
    const bool exists = ::stat(named, &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        return SafeWriteResult::kNotRegular;
    }
    // Renaming over a link would replace the link; the file it names is what the user means.
    const std::string written = WrittenPath(named);
    const char* target = written.c_str();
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

SafeWriteResult WriteUserOutput(const char* target, const SideFileWriter& writer) {
    struct stat existing {};
    if (target == nullptr || target[0] == '\0' || ::stat(target, &existing) != 0 || S_ISREG(existing.st_mode) ||
        S_ISDIR(existing.st_mode)) {
        return WriteFileSafely(target, writer);
    }
    // A device, pipe or terminal: nothing to keep, so nothing to write beside. O_NONBLOCK lets the
    // open of a FIFO nobody reads fail at once instead of waiting.
    const int descriptor = ::open(target, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        return SafeWriteResult::kCantCreate;
    }
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        return SafeWriteResult::kCantCreate;
    }
    SideFile side;
    side.handle = descriptor;
    bool complete = false;
    try {
        complete = writer(side) && !side.failed;
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    const bool closed = ::close(descriptor) == 0;
    return complete && closed ? SafeWriteResult::kWritten : SafeWriteResult::kCantWrite;
}

#endif

bool SameIdentity(const PathIdentity& a, const PathIdentity& b) {
    return a.known && b.known && a.exists == b.exists && a.volume == b.volume && a.index == b.index &&
           a.name == b.name;
}

SafeWriteResult WriteUserOutput(const char* target, std::string_view text) {
    return WriteUserOutput(target,
                           [text](SideFile& side) { return WriteToSideFile(side, text.data(), text.size()); });
}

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

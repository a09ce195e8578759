/*
 * Passes the two listings on screen to an external text differ through temporary files.
 * StartTextCompare checks that both boxes have text, reads the differ's path, names the files,
 * expands the parameters, writes the files they mention and starts the process without waiting for
 * it. The shared g_ListingBuffer carries each file's text and then the command line, so those
 * steps must stay in this order. The files are left behind for the differ, and CleanTempDirectory
 * empties their folder.
 */
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "inspection/differ_command.h"
#include "inspection/inspection_win32.h"
#include "resource.h"
#include "workbench/commands.h"
#include "workbench/engine_client.h"
#include "workbench/main_window.h"
#include "workbench/settings.h"

namespace {

constexpr char kDifferSection[] = "TextDiff";

// Writes the box's text, as it shows it, to a new file at path, through the listing buffer. False
// when the file could not be created or did not take the whole text; a partial file is removed.
bool WriteBoxToFile(HWND hMain, int boxId, const char* path) {
    // This overwrites the shared buffer, which is harmless to the boxes because they hold their
    // own text.
    const int length = GetDlgItemTextA(hMain, boxId, g_ListingBuffer, static_cast<int>(kListingBufferSize));
    const HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const DWORD size = static_cast<DWORD>(length > 0 ? length : 0);
    DWORD written = 0;
    const bool wrote = WriteFile(file, g_ListingBuffer, size, &written, nullptr) != FALSE && written == size;
    const bool closed = CloseHandle(file) != FALSE;
    // A full disk can show up as a short write with a successful call, so the byte count is
    // compared as well, and a failed close counts as a failed write.
    if (!wrote || !closed) {
        DeleteFileA(path);
        return false;
    }
    return true;
}

// The differ would show an empty or cut listing as if it were the function's, so it is not started.
void ShowListingNotWritten(HWND hMain, const char* path) {
    char message[kTempPathSize + 128];
    std::snprintf(message, sizeof(message), kListingNotWrittenFormat, path);
    MessageBoxA(hMain, message, kProgramCaption, MB_OK);
}

}  // namespace

std::size_t GetTempDirectory(char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    buffer[0] = '\0';
    char modulePath[MAX_PATH + 1] = {};
    const DWORD moduleLength = GetModuleFileNameA(nullptr, modulePath, MAX_PATH + 1);
    // When the path is too long, the call fills the buffer and returns its size, MAX_PATH + 1, so
    // any value above MAX_PATH means a cut path.
    if (moduleLength == 0 || moduleLength > MAX_PATH) {
        return 0;
    }
    char directory[kTempPathSize];
    const std::size_t length = BuildTempDirectoryPath(modulePath, directory);
    // A length equal to size is refused too, as the terminator would have no room.
    if (length == 0 || length >= size) {
        return 0;
    }
    // A folder left from an earlier run is the normal case, not a failure.
    if (!CreateDirectoryA(directory, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return 0;
    }
    std::memcpy(buffer, directory, length + 1);
    return length;
}

void StartTextCompare(HWND hMain) {
    if (GetWindowTextLengthA(GetDlgItem(hMain, IDC_LISTING_LEFT)) == 0 ||
        GetWindowTextLengthA(GetDlgItem(hMain, IDC_LISTING_RIGHT)) == 0) {
        return;
    }
    char differ[kDifferPathSize] = {};
    if (ReadSetting(kDifferSection, "path", differ, sizeof(differ)) == 0 || differ[0] == '\0') {
        if (MessageBoxA(hMain, "Text differ command line not set.\r\nWant to set it now?", kProgramCaption,
                        MB_YESNO) == IDYES) {
            SettingsDialog(hMain);
        }
        return;
    }
    char directory[kTempPathSize];
    if (GetTempDirectory(directory, sizeof(directory)) == 0) {
        return;
    }
    // Both names share one number and differ only in the letter, so the files of a pair can be
    // recognised as belonging together.
    const unsigned number = TempFileNumber(GetTickCount());
    char pathA[kTempPathSize];
    char pathB[kTempPathSize];
    if (!BuildTempFilePath(directory, number, 'A', pathA) || !BuildTempFilePath(directory, number, 'B', pathB)) {
        return;
    }
    // Read as 511 characters, expanded in a buffer sized for two quoted temp paths.
    char params[kDifferParamsSize] = {};
    ReadSetting(kDifferSection, "params", params, kDifferParamsReadSize);
    // The returned bits decide which files get written. A template with only "%%1" gives 1 and
    // writes the left listing alone; one without placeholders gives 0, and the differ still starts
    // with the parameters as they are.
    const unsigned files = params[0] != '\0' ? ExpandDifferParams(params, sizeof(params), pathA, pathB) : 0;
    if ((files & kDifferFileA) != 0 && !WriteBoxToFile(hMain, IDC_LISTING_LEFT, pathA)) {
        ShowListingNotWritten(hMain, pathA);
        return;
    }
    if ((files & kDifferFileB) != 0 && !WriteBoxToFile(hMain, IDC_LISTING_RIGHT, pathB)) {
        ShowListingNotWritten(hMain, pathB);
        return;
    }
    // The buffer is free for the command line only now, after both files have been written from
    // it.
    if (!BuildDifferCommandLine(differ, params, g_ListingBuffer, kListingBufferSize)) {
        return;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // With no application name given, Windows takes the program from the first part of the command
    // line, which is why the differ's path stands there in quotes.
    if (!CreateProcessA(nullptr, g_ListingBuffer, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return;
    }
    // Closing the handles does not end the differ; it only drops this program's hold on the
    // process and thread objects.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

void CleanTempDirectory() {
    char directory[MAX_PATH + 1];
    const std::size_t length = GetTempDirectory(directory, sizeof(directory));
    if (length == 0) {
        return;
    }
    char pattern[MAX_PATH + 8];
    std::snprintf(pattern, sizeof(pattern), "%s*.*", directory);
    WIN32_FIND_DATAA entry{};
    const HANDLE search = FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if (lstrcmpiA(entry.cFileName, ".") == 0 || lstrcmpiA(entry.cFileName, "..") == 0) {
            // In a do-while loop continue jumps to the condition, so the search still advances to
            // the next entry.
            continue;
        }
        // The folder has at most 255 characters and a found name at most 259, so 514 and a
        // terminator fit in the 521 bytes.
        char path[2 * MAX_PATH + 1];
        const int written = std::snprintf(path, sizeof(path), "%s%s", directory, entry.cFileName);
        if (written > 0 && static_cast<std::size_t>(written) < sizeof(path)) {
            // DeleteFileA does not remove directories, so a subfolder stays, and a file that can't
            // be deleted is passed over.
            DeleteFileA(path);
        }
    } while (FindNextFileA(search, &entry));
    FindClose(search);
}

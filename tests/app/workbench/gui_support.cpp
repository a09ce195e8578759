/*
 * Runs a background thread that polls for dialogs of the test process, records what each one shows
 * and posts an answer, while the test's own thread drives the window. The recorded boxes and the
 * file path pass between the two threads under one critical section; the stop and hold flags are
 * read and set with interlocked calls instead. Separately, a temporary folder is put on the DLL
 * search path, and an engine library of the test's choice is copied into it under a fixed name.
 */
#include "gui_support.h"

#include <cstdio>

namespace wbtest {

BoxAnswerer::BoxAnswerer(HWND exclude) : exclude_(exclude) {
    // The lock has to exist before the thread starts, since Run may enter it at once.
    InitializeCriticalSection(&lock_);
    thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
}

BoxAnswerer::~BoxAnswerer() {
    // The stop flag also ends the wait of a held answer, so the thread can finish even if the hold
    // was not lifted.
    InterlockedExchange(&stop_, 1);
    WaitForSingleObject(thread_, guitest::kHungMs);
    CloseHandle(thread_);
    DeleteCriticalSection(&lock_);
}

std::vector<SeenBox> BoxAnswerer::Seen() {
    EnterCriticalSection(&lock_);
    std::vector<SeenBox> copy = seen_;
    LeaveCriticalSection(&lock_);
    return copy;
}

void BoxAnswerer::AnswerFilesWith(const std::string& path) {
    EnterCriticalSection(&lock_);
    filePath_ = path;
    LeaveCriticalSection(&lock_);
}

void BoxAnswerer::Clear() {
    EnterCriticalSection(&lock_);
    seen_.clear();
    LeaveCriticalSection(&lock_);
}

DWORD WINAPI BoxAnswerer::Run(LPVOID param) {
    auto* self = static_cast<BoxAnswerer*>(param);
    HWND last = nullptr;
    while (InterlockedCompareExchange(&self->stop_, 0, 0) == 0) {
        const HWND found = guitest::FindDialog(self->exclude_);
        // A box can stay open for a while after its answer is posted, so the same handle is not
        // recorded again. It is forgotten once no dialog is found, because a later box may get the
        // same handle value.
        if (found != nullptr && found != last) {
            // The open-file dialog's file name box (cmb13) and file type box (cmb1).
            const HWND fileName = GetDlgItem(found, guitest::kFileNameBox);
            SeenBox box{WindowText(found), WindowText(GetDlgItem(found, guitest::kMessageBoxText)), fileName != nullptr};
            EnterCriticalSection(&self->lock_);
            // Copied so that the lock is not held during the SendMessage calls below, which wait
            // for the dialog's thread.
            const std::string path = self->filePath_;
            LeaveCriticalSection(&self->lock_);
            // Message boxes get OK; other dialogs (find, comment) are cancelled, since their OK may
            // leave them open.
            WPARAM answer = GetDlgItem(found, guitest::kMessageBoxText) != nullptr ? IDOK : IDCANCEL;
            if (box.fileDialog) {
                const HWND types = GetDlgItem(found, 0x470);
                char type[128] = {};
                SendMessageA(types, CB_GETLBTEXT, static_cast<WPARAM>(SendMessageA(types, CB_GETCURSEL, 0, 0)),
                             reinterpret_cast<LPARAM>(type));
                box.text = type;
                answer = path.empty() ? IDCANCEL : IDOK;
                if (!path.empty()) {
                    SendMessageA(fileName, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
                }
            }
            EnterCriticalSection(&self->lock_);
            self->seen_.push_back(box);
            LeaveCriticalSection(&self->lock_);
            last = found;
            while (InterlockedCompareExchange(&self->hold_, 0, 0) != 0 &&
                   InterlockedCompareExchange(&self->stop_, 0, 0) == 0) {
                Sleep(10);
            }
            // Posted, not sent, so this thread does not wait while the dialog handles the command.
            PostMessageA(found, WM_COMMAND, answer, 0);
        } else if (found == nullptr) {
            last = nullptr;
        }
        Sleep(10);
    }
    return 0;
}

EngineFolder::EngineFolder() {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    char dir[MAX_PATH];
    // The trailing backslash lets file names be appended to the folder directly.
    std::snprintf(dir, sizeof dir, "%svarbek_wb_%lu_%lu\\", temp, GetCurrentProcessId(), GetTickCount());
    dir_ = dir;
    CreateDirectoryA(dir_.c_str(), nullptr);
    SetDllDirectoryA(dir_.c_str());
}

EngineFolder::~EngineFolder() {
    SetDllDirectoryA(nullptr);
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((dir_ + "*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                DeleteFileA((dir_ + data.cFileName).c_str());
            } else if (data.cFileName[0] != '.') {
                RemoveDirectoryA((dir_ + data.cFileName).c_str());
            }
        } while (FindNextFileA(find, &data));
        // An open search handle would keep the folder from being removed.
        FindClose(find);
    }
    RemoveDirectoryA(dir_.c_str());
}

void EngineFolder::Install(const std::string& dll) {
    const std::string target = dir_ + "varbek.dll";
    // Deleting first makes an empty source leave no engine behind.
    DeleteFileA(target.c_str());
    if (!dll.empty()) {
        CopyFileA(WinPath(dll).c_str(), target.c_str(), FALSE);
    }
}

std::string WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    // Without bytes the file is still created, or cut to zero length if it existed.
    if (!bytes.empty()) {
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    CloseHandle(file);
    return path;
}

}  // namespace wbtest

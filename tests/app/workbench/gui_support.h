// Support for driving the main window inside the test process: answering the message boxes the
// program shows, and choosing which engine library the program will load.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "gui_test_support.h"

namespace wbtest {

using guitest::DispatchPending;
using guitest::ItemText;
using guitest::WaitFor;
using guitest::WindowText;
using guitest::WinPath;

// One message box of this process, as it was answered.
struct SeenBox {
    std::string caption;
    std::string text;  // a message box's text; a file dialog's selected file type
    bool fileDialog = false;
};

// A thread that answers every dialog of this process (any "#32770" window other than the excluded
// one), message boxes with OK and other dialogs with Cancel, and records what each said. An open-file dialog gets the file name set by
// AnswerFilesWith, or is cancelled when it is empty.
class BoxAnswerer {
public:
    explicit BoxAnswerer(HWND exclude);
    ~BoxAnswerer();
    std::vector<SeenBox> Seen();
    void Clear();
    void AnswerFilesWith(const std::string& path);
    // While held, a box that appears is recorded but left open until the hold ends.
    void HoldAnswers(bool hold) { InterlockedExchange(&hold_, hold ? 1 : 0); }

private:
    static DWORD WINAPI Run(LPVOID self);
    HWND exclude_;
    HANDLE thread_ = nullptr;
    volatile LONG stop_ = 0;
    volatile LONG hold_ = 0;
    std::string filePath_;
    CRITICAL_SECTION lock_;
    std::vector<SeenBox> seen_;
};

// A private folder of this process (removed by the destructor) that the program's search for
// "varbek.dll" by bare name looks in.
class EngineFolder {
public:
    EngineFolder();
    ~EngineFolder();
    // Puts `dll` there as varbek.dll (an empty source: no engine at all).
    void Install(const std::string& dll);
    std::string Path(const std::string& name) const { return dir_ + name; }

private:
    std::string dir_;
};

// Writes a file and returns its path.
std::string WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);

}  // namespace wbtest

/*
 * Runs programs as child processes with their output sent to files, waits for whichever ends
 * first, and turns an interrupt into an exit code that the caller polls. Quoting, the processor
 * count and the scratch folder are shared code; the rest is written once for Windows and once for
 * POSIX. StartChild fills a ChildProcess, and its handle is used up when WaitForAnyChild reports
 * that child or EndChild ends it, so it must not be passed to either again. The interrupt state is
 * global: making an InterruptWatch resets it and the system's handler writes it.
 */
#include "child_process.h"

#include <filesystem>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <vector>

// POSIX leaves this declaration to the program; StartChild passes it on so that the child gets
// this process's environment.
extern char** environ;
#endif

std::string QuoteWindowsArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        return argument;
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and the quote escaped; before anything else they
        // stand as they are.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // Before the closing quote they are doubled as well.
    quoted.append(2 * backslashes, '\\');
    quoted += '"';
    return quoted;
}

// hardware_concurrency may return 0 when the number cannot be told.
unsigned ProcessorCount() {
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

namespace {

constexpr char kScratchPrefix[] = "varbek-diff-";

// Removes the scratch folders in `base` whose process is gone.
void RemoveLeftScratchFolders(const std::filesystem::path& base) {
    // Errors only end the walk or leave a folder in place: failing to tidy up must not stop the
    // new run.
    std::error_code error;
    std::filesystem::directory_iterator walk(base, error);
    for (const std::filesystem::directory_iterator end; !error && walk != end; walk.increment(error)) {
        const std::string name = walk->path().filename().string();
        if (name.rfind(kScratchPrefix, 0) != 0) {
            continue;
        }
        // sizeof counts the terminating zero, so start is 12, the first digit. In
        // "varbek-diff-417-0" the dash is then at 15 and the process number is the 3 characters
        // between.
        const std::size_t start = sizeof kScratchPrefix - 1;
        const std::size_t dash = name.find('-', start);
        // Nothing but digits, a dash and digits may follow the prefix, so that other folders with
        // a similar name are not deleted. At most nine digits are accepted: 999999999 fits a
        // 32-bit unsigned long, so stoul below cannot throw.
        if (dash == std::string::npos || dash == start ||
            name.find_first_not_of("0123456789", start) != dash || dash + 1 == name.size() ||
            name.find_first_not_of("0123456789", dash + 1) != std::string::npos || dash - start > 9) {
            continue;
        }
        std::error_code kind;
        // is_directory follows links, so links are ruled out separately. If the number has since
        // gone to another process, the folder stays until a later run finds that one gone too.
        if (!ProcessIsRunning(std::stoul(name.substr(start, dash - start))) && walk->is_directory(kind) &&
            !walk->is_symlink(kind)) {
            std::error_code removed;
            std::filesystem::remove_all(walk->path(), removed);
        }
    }
}

}  // namespace

std::string MakeScratchFolder() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
        return {};
    }
    RemoveLeftScratchFolders(base);
#if defined(_WIN32)
    const unsigned long process = GetCurrentProcessId();
#else
    const unsigned long process = static_cast<unsigned long>(getpid());
#endif
    // create_directory returns false without an error when the folder exists, and the next number
    // is tried. This happens when this process already made one, since its own folders count as in
    // use above. A real error would come back for each number, so it ends the search.
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        const std::filesystem::path folder =
            base / (kScratchPrefix + std::to_string(process) + "-" + std::to_string(attempt));
        if (std::filesystem::create_directory(folder, error)) {
            return folder.string();
        }
        if (error) {
            return {};
        }
    }
    return {};
}

#if defined(_WIN32)

namespace {

// The handle must be inheritable or the child could not write through it. An existing file is
// emptied.
HANDLE OpenOutputFile(const std::string& path) {
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

}  // namespace

bool StartChild(const std::string& program, const std::vector<std::string>& args, const std::string& out_path,
                const std::string& err_path, ChildProcess& child, std::string& error) {
    std::string command_line = QuoteWindowsArgument(program);
    for (const std::string& argument : args) {
        command_line += ' ';
        command_line += QuoteWindowsArgument(argument);
    }
    const HANDLE out = OpenOutputFile(out_path);
    const HANDLE err = OpenOutputFile(err_path);
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    // Reading from NUL gives the end of the input at once, so a child cannot wait for the console.
    const HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    bool started = false;
    if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE && in != INVALID_HANDLE_VALUE) {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process{};
        // CreateProcess takes the command line as a writable buffer, hence data(). Handle
        // inheritance must be TRUE for the three standard handles to reach the child.
        started = CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &startup, &process) != 0;
        if (started) {
            // Only the process handle is kept; WaitForAnyChild or EndChild closes it later.
            CloseHandle(process.hThread);
            child.handle = reinterpret_cast<std::intptr_t>(process.hProcess);
        } else {
            error = "cannot start " + program + " (error " + std::to_string(GetLastError()) + ")";
        }
    } else {
        error = "cannot create the output files in the scratch folder";
    }
    // The child has its own copies by now, so these are closed whether it started or not.
    for (HANDLE handle : {out, err, in}) {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    return started;
}

bool WaitForAnyChild(const std::vector<ChildProcess>& running, unsigned milliseconds, std::size_t& index,
                     ChildExit& how) {
    std::vector<HANDLE> handles;
    for (const ChildProcess& child : running) {
        handles.push_back(reinterpret_cast<HANDLE>(child.handle));
    }
    // FALSE asks for any one of the handles, not all of them together; the result then encodes the
    // position in the list.
    const DWORD result =
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, milliseconds);
    if (result == WAIT_TIMEOUT) {
        return false;
    }
    index = result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + handles.size() ? result - WAIT_OBJECT_0 : 0;
    // Stands if the exit code cannot be read, so that such a child does not pass for a success.
    DWORD code = 1;
    GetExitCodeProcess(handles[index], &code);
    CloseHandle(handles[index]);
    // An exception code (0xC0000005 and the like) ends a process that crashed.
    how.exited = code < 0xC0000000u;
    // Exception codes turn negative here: 0xC0000005 becomes -1073741819.
    how.code = static_cast<int>(code);
    return true;
}

void EndChild(const ChildProcess& child) {
    const HANDLE process = reinterpret_cast<HANDLE>(child.handle);
    TerminateProcess(process, 1);
    // TerminateProcess only begins the end; after this wait the child no longer holds its output
    // files open.
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
}

bool ProcessIsRunning(unsigned long process) {
    const HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process));
    if (handle == nullptr) {
        // A process that exists but may not be opened is still running.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    // A process handle is signalled once the process has ended, so a wait of zero that times out
    // means it still runs.
    const bool running = WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;
    CloseHandle(handle);
    return running;
}

namespace {

// Written on the thread the system starts for the console handler, read by the run through
// InterruptExitCode.
volatile LONG g_interrupt = 0;
HANDLE g_handled = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
    // Stored only while the value is still 0, so the first interrupt decides the exit code.
    InterlockedCompareExchange(&g_interrupt, event == CTRL_C_EVENT ? 130 : 143, 0);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process when this returns: the run gets its few seconds to clean up.
        WaitForSingleObject(g_handled, 4500);
    }
    return TRUE;
}

}  // namespace

InterruptWatch::InterruptWatch() {
    g_interrupt = 0;
    // A manual-reset event stays set, so the handler gets through even if it begins to wait after
    // InterruptHandled.
    g_handled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptWatch::~InterruptWatch() {
    // The handler is taken off before the event it waits on is closed.
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    if (g_handled != nullptr) {
        CloseHandle(g_handled);
        g_handled = nullptr;
    }
}

int InterruptExitCode() {
    return static_cast<int>(g_interrupt);
}

void InterruptHandled() {
    if (g_handled != nullptr) {
        SetEvent(g_handled);
    }
}

std::string OwnProgramPath() {
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A path that does not fit is cut off and its length reported as MAX_PATH; a cut path would
    // name the wrong file, so it counts as unknown.
    return length == 0 || length >= MAX_PATH ? std::string() : std::string(path, length);
}

#else

bool StartChild(const std::string& program, const std::vector<std::string>& args, const std::string& out_path,
                const std::string& err_path, ChildProcess& child, std::string& error) {
    // The strings are complete before pointers to them are taken, as a later push_back could move
    // them.
    std::vector<std::string> strings;
    strings.push_back(program);
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : strings) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These run in the child before the program starts, so this process's own descriptors are
    // untouched. The output files are readable and writable by their owner only.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno, and takes the program
    // as a path without searching PATH.
    const int result = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        error = "cannot start " + program + " (error " + std::to_string(result) + ")";
        return false;
    }
    child.handle = pid;
    return true;
}

namespace {

// A failed waitpid also counts as an end, with code -1, so that the caller drops the child instead
// of waiting for it forever.
ChildExit ExitOf(pid_t ended, int status) {
    if (ended < 0) {
        return ChildExit{false, -1};
    }
    if (WIFEXITED(status)) {
        return ChildExit{true, WEXITSTATUS(status)};
    }
    return ChildExit{false, WIFSIGNALED(status) ? WTERMSIG(status) : -1};
}

volatile std::sig_atomic_t g_interrupt = 0;

// A signal handler may do very little, so it only sets a flag, and only for the first signal.
void OnInterrupt(int signal) {
    if (g_interrupt == 0) {
        g_interrupt = signal == SIGINT ? 130 : 143;
    }
}

// The handlers in place before the watch, SIGINT's first and SIGTERM's second, for the destructor
// to put back.
struct sigaction g_previous[2];

}  // namespace

bool WaitForAnyChild(const std::vector<ChildProcess>& running, unsigned milliseconds, std::size_t& index,
                     ChildExit& how) {
    // Only our own children are waited for, by their ids: other children of the process (a test's,
    // say) keep their statuses for whoever waits for them.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Each child is asked without blocking, then the loop sleeps 2 ms. The time is checked after a
    // full round, so even a wait of 0 looks at each child once. If several have ended, the lowest
    // index is reported and the others wait for the next call.
    for (;;) {
        for (std::size_t i = 0; i < running.size(); ++i) {
            int status = 0;
            const pid_t ended = waitpid(static_cast<pid_t>(running[i].handle), &status, WNOHANG);
            if (ended != 0) {
                how = ExitOf(ended, status);
                index = i;
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void EndChild(const ChildProcess& child) {
    const auto pid = static_cast<pid_t>(child.handle);
    kill(pid, SIGKILL);
    int status = 0;
    // Collecting the status keeps the killed child from staying as a zombie. An interrupt signal
    // can break off the wait, which is then repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

bool ProcessIsRunning(unsigned long process) {
    // A process that exists but belongs to someone else answers EPERM: it is running.
    return kill(static_cast<pid_t>(process), 0) == 0 || errno != ESRCH;
}

InterruptWatch::InterruptWatch() {
    // Cleared before the handlers are set, so that a signal arriving right after is not lost.
    g_interrupt = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &g_previous[0]);
    sigaction(SIGTERM, &action, &g_previous[1]);
}

InterruptWatch::~InterruptWatch() {
    sigaction(SIGINT, &g_previous[0], nullptr);
    sigaction(SIGTERM, &g_previous[1], nullptr);
}

int InterruptExitCode() {
    return g_interrupt;
}

// Nothing waits here: the signal handler returns at once and the process goes on until the run
// leaves by itself.
void InterruptHandled() {}

std::string OwnProgramPath() {
    std::error_code error;
    // This link is Linux's; where it does not exist the read fails and the path is unknown.
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

#endif

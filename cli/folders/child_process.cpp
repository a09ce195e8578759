#include "child_process.h"

#include <filesystem>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <vector>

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

unsigned ProcessorCount() {
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

std::string MakeScratchFolder() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
        return {};
    }
#if defined(_WIN32)
    const unsigned long process = GetCurrentProcessId();
#else
    const unsigned long process = static_cast<unsigned long>(getpid());
#endif
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        const std::filesystem::path folder =
            base / ("varbek-diff-" + std::to_string(process) + "-" + std::to_string(attempt));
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
        started = CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &startup, &process) != 0;
        if (started) {
            CloseHandle(process.hThread);
            child.handle = reinterpret_cast<std::intptr_t>(process.hProcess);
        } else {
            error = "cannot start " + program + " (error " + std::to_string(GetLastError()) + ")";
        }
    } else {
        error = "cannot create the output files in the scratch folder";
    }
    for (HANDLE handle : {out, err, in}) {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    return started;
}

std::size_t WaitForAnyChild(const std::vector<ChildProcess>& running, ChildExit& how) {
    std::vector<HANDLE> handles;
    for (const ChildProcess& child : running) {
        handles.push_back(reinterpret_cast<HANDLE>(child.handle));
    }
    const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
    std::size_t index = result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + handles.size() ? result - WAIT_OBJECT_0 : 0;
    DWORD code = 1;
    GetExitCodeProcess(handles[index], &code);
    CloseHandle(handles[index]);
    // An exception code (0xC0000005 and the like) ends a process that crashed.
    how.exited = code < 0xC0000000u;
    how.code = static_cast<int>(code);
    return index;
}

std::string OwnProgramPath() {
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::string() : std::string(path, length);
}

#else

bool StartChild(const std::string& program, const std::vector<std::string>& args, const std::string& out_path,
                const std::string& err_path, ChildProcess& child, std::string& error) {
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
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int result = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        error = "cannot start " + program + " (error " + std::to_string(result) + ")";
        return false;
    }
    child.handle = pid;
    return true;
}

std::size_t WaitForAnyChild(const std::vector<ChildProcess>& running, ChildExit& how) {
    // Only our own children are waited for, by their ids: other children of the process (a test's,
    // say) keep their statuses for whoever waits for them.
    for (;;) {
        for (std::size_t i = 0; i < running.size(); ++i) {
            int status = 0;
            const pid_t ended = waitpid(static_cast<pid_t>(running[i].handle), &status, WNOHANG);
            if (ended == 0) {
                continue;
            }
            if (ended < 0) {
                how = ChildExit{false, -1};
            } else if (WIFEXITED(status)) {
                how = ChildExit{true, WEXITSTATUS(status)};
            } else {
                how = ChildExit{false, WIFSIGNALED(status) ? WTERMSIG(status) : -1};
            }
            return i;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string OwnProgramPath() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

#endif

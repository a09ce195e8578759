// Child processes of the folder mode: varbek-diff runs itself once per pair, so that a pair that
// crashes, runs out of memory or exhausts its address space takes only itself down, and pairs run
// side by side on several cores. POSIX spawns, Windows CreateProcess; the rest is shared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How many children may run at once: Windows waits for at most 64 handles in one call.
#if defined(_WIN32)
inline constexpr unsigned kMaxRunningChildren = 64;
#else
inline constexpr unsigned kMaxRunningChildren = 1000;
#endif

struct ChildProcess {
    std::intptr_t handle = -1;  // a process id, or a Windows process handle
};

struct ChildExit {
    bool exited = false;  // false: ended by a signal or an exception
    int code = 0;         // the exit code, or the signal or exception number
};

// Starts `program` with `args` (the program's name excluded), standard input empty, standard output
// and error written to the files `out_path` and `err_path`. False, with a reason in `error`, when it
// cannot start.
bool StartChild(const std::string& program, const std::vector<std::string>& args, const std::string& out_path,
                const std::string& err_path, ChildProcess& child, std::string& error);

// Waits until one of `running` ends and returns its index in `running`, with how it ended. The
// caller removes it from the list. `running` must not be empty.
std::size_t WaitForAnyChild(const std::vector<ChildProcess>& running, ChildExit& how);

// The path of the running program, for running it again; "" when the system does not say.
std::string OwnProgramPath();

// A new empty folder for the children's output files, in the system's temporary folder; "" when
// none can be made.
std::string MakeScratchFolder();

// Windows' rules for one argument of a command line: quoted when it holds a blank or a quote or is
// empty, backslashes doubled before a quote. Portable, so that it is tested everywhere.
std::string QuoteWindowsArgument(const std::string& argument);

// The number of processors, at least 1.
unsigned ProcessorCount();

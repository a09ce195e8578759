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

// Waits at most `milliseconds` until one of `running` ends; true with its index in `running` and how
// it ended, false when none ended in time. The caller removes it from the list. `running` must not
// be empty.
bool WaitForAnyChild(const std::vector<ChildProcess>& running, unsigned milliseconds, std::size_t& index,
                     ChildExit& how);

// Ends a running child at once and waits until it is gone.
void EndChild(const ChildProcess& child);

// Interrupts of a folder run: while an InterruptWatch lives, SIGINT and SIGTERM (on Windows Ctrl+C,
// Ctrl+Break and closing the console) no longer end the process; InterruptSignal says which came,
// and the run ends its children, sums up and leaves. Only one watch lives at a time.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
};

// 0 while no interrupt came; else the exit code that says which: 130 (SIGINT, Ctrl+C) or 143
// (SIGTERM, Ctrl+Break, the console closed).
int InterruptExitCode();

// Called by the run once it has cleaned up after an interrupt: on Windows, the closing console's
// handler waits for it before the system ends the process.
void InterruptHandled();

// The path of the running program, for running it again; "" when the system does not say.
std::string OwnProgramPath();

// A new empty folder for the children's output files, in the system's temporary folder; "" when
// none can be made. Scratch folders that an earlier run left behind (it was killed) are removed
// first, once the process named in their name is gone.
std::string MakeScratchFolder();

// The process whose number a scratch folder's name "varbek-diff-PID-N" holds is still running.
bool ProcessIsRunning(unsigned long process);

// Windows' rules for one argument of a command line: quoted when it holds a blank or a quote or is
// empty, backslashes doubled before a quote. Portable, so that it is tested everywhere.
std::string QuoteWindowsArgument(const std::string& argument);

// The number of processors, at least 1.
unsigned ProcessorCount();

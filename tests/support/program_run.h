// A program run as a process of its own, for the tests that need a real one (signals, limits, other
// users, hangs): started with its output in files, waited for up to a ceiling that only a hang
// reaches, and killed there. POSIX builds only.
#pragma once

#if !defined(_WIN32)

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"

namespace varbek::test {

struct ProgramRun {
    bool finished = false;  // false: killed at the ceiling
    bool exited = false;    // false: ended by a signal
    int code = -1;          // the exit code, or minus the signal
    std::string out;
    std::string err;
};

struct StartedProgram {
    pid_t pid = -1;
    std::string out_path;
    std::string err_path;
};

// Starts `program` with `args`, standard output and error to the two files; `in_child` runs in the
// new process just before the program replaces it (an environment variable, a limit, a user).
inline StartedProgram start_program(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& out_path, const std::string& err_path,
                                    const std::function<void()>& in_child = {}) {
    StartedProgram started{-1, out_path, err_path};
    started.pid = fork();
    if (started.pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (in_child) {
            in_child();
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return started;
}

inline ProgramRun wait_program(const StartedProgram& started, std::chrono::seconds ceiling) {
    ProgramRun run;
    const auto deadline = std::chrono::steady_clock::now() + ceiling;
    int status = 0;
    while (waitpid(started.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(started.pid, SIGKILL);
            waitpid(started.pid, &status, 0);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.finished = true;
    run.exited = WIFEXITED(status);
    run.code = run.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
    run.out = read_file(started.out_path);
    run.err = read_file(started.err_path);
    return run;
}

}  // namespace varbek::test

#endif

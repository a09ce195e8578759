#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "folders/child_process.h"
#include "pair/progress.h"
#include "varbek_diff.h"

int main(int argc, char** argv) {
#ifdef SIGXFSZ
    // A file size limit then fails the write, which is reported, instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string out;
    std::string err;
    int code = kExitFailure;
    try {
        code = RunVarbekDiff(args, out, err, StderrIsTerminal(), OwnProgramPath(), stdout);
    } catch (const std::bad_alloc&) {
        out.clear();
        err.clear();
        AppendError(err, "out of memory");
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    return code;
}

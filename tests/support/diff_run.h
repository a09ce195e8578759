// varbek-diff run in-process, as the command-line tests call it: its exit code and both outputs.
// For test programs that link varbek_cli.
#pragma once

#include <string>
#include <vector>

#include "varbek_diff.h"

namespace varbek::test {

struct DiffRun {
    int code = -1;
    std::string out;
    std::string err;
};

// `program` is what the folder mode runs per pair; "" refuses two folders.
inline DiffRun run_diff(const std::vector<std::string>& args, const std::string& program = "") {
    DiffRun run;
    run.code = RunVarbekDiff(args, run.out, run.err, false, program);
    return run;
}

}  // namespace varbek::test

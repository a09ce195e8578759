#include "output_files.h"

#include "tool/tool.h"
#include "user_files.h"

namespace {

const char* WriteFailureText(SafeWriteResult result) {
    switch (result) {
    case SafeWriteResult::kWritten:
        break;
    case SafeWriteResult::kNotRegular:
        return kNotRegularFileText;
    case SafeWriteResult::kCantCreate:
        return "cannot create the file (a read-only file, or a folder that takes no new file)";
    case SafeWriteResult::kCantWrite:
        return "cannot write the file (the disk may be full); an earlier file is left as it was";
    case SafeWriteResult::kCantReplace:
        return "cannot replace the file; an earlier file is left as it was";
    }
    return "cannot write the file";
}

}  // namespace

bool CheckOutputTarget(const std::string& target, const std::vector<std::string>& inputs, std::string& err) {
    for (const std::string& input : inputs) {
        if (IsSameFile(target.c_str(), input.c_str())) {
            AppendError(err, target + ": not written: it is the module " + input);
            return false;
        }
    }
    return true;
}

bool WriteOutputFile(const std::string& target, std::string_view text, std::string& err) {
    const SafeWriteResult result = WriteFileSafely(target.c_str(), text);
    if (result == SafeWriteResult::kWritten) {
        return true;
    }
    AppendError(err, target + ": " + WriteFailureText(result));
    return false;
}

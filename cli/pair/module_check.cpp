#include "module_check.h"

#include "tool/tool.h"

const char* ModuleKindName(ModuleFileStatus status) {
    switch (status) {
    case ModuleFileStatus::kPe32:
        return "PE32";
    case ModuleFileStatus::kPe32Plus:
        return "PE32+";
    default:
        return "";
    }
}

bool CheckModuleFile(const std::string& path, ModuleFileStatus& status, std::string& err) {
    // A file the engine cannot read is refused with its reason rather than compared as an empty module.
    status = ExamineModuleFile(path.c_str());
    if (IsComparableModule(status)) {
        return true;
    }
    AppendError(err, path + ": " + ModuleFileStatusText(status));
    return false;
}

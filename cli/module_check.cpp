#include "module_check.h"

const char* ModuleKindText(ModuleFileStatus status) {
    return status == ModuleFileStatus::kPe32 ? "PE32" : "";
}

bool CheckModuleFile(const std::string& path, ModuleFileStatus& status, std::string& err) {
    // The engine would take a PE32+ file and find nothing in it, which on the command line is
    // better refused with its reason.
    status = ExamineModuleFile(path.c_str());
    if (IsComparableModule(status)) {
        return true;
    }
    err += "varbek-diff: " + path + ": " + ModuleFileStatusText(status) + "\n";
    return false;
}

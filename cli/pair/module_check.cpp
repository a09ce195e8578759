#include "module_check.h"

#include "tool/tool.h"

bool CheckModuleFile(const std::string& path, ModuleFileStatus& status, std::string& err) {
    // A file the engine cannot read is refused with its reason rather than compared as an empty module.
    status = ExamineModuleFile(path.c_str());
    if (IsComparableModule(status)) {
        return true;
    }
    AppendError(err, path + ": " + ModuleFileStatusText(status));
    return false;
}

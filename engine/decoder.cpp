// Placeholder until the table-driven decoder lands: decodes nothing.
#include "disasm.h"

namespace varbek {

int Disasm(DISASM* record) {
    (void)record;
    return 0;
}

}  // namespace varbek

// Library load and unload of varbek.dll.
#include <windows.h>

#include "disasm.h"
#include "heap.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    // Thread attach and detach match neither branch, so the process-wide heap and decoder binding
    // stay as they are.
    if (reason == DLL_PROCESS_ATTACH) {
        varbek::heap_create();
        varbek::bind_disassembler();
    } else if (reason == DLL_PROCESS_DETACH) {
        varbek::heap_destroy();
    }
    return TRUE;
}

// The launcher's operating system services on Windows: the kernel's
// environment and library calls.
#include <windows.h>

#include "platform.h"

namespace pendrel {

unsigned long get_env(const char *name, char *buf, unsigned long size) {
    return GetEnvironmentVariableA(name, buf, size);
}

bool set_env(const char *name, const char *value) { return SetEnvironmentVariableA(name, value) != 0; }

void *load_library(const char *path) { return reinterpret_cast<void *>(LoadLibraryA(path)); }

run_entry find_entry(void *library, const char *name) {
    FARPROC proc = GetProcAddress(static_cast<HMODULE>(library), name);
    // Through a generic function pointer type, which any function pointer
    // converts to without a cast-function-type warning.
    return reinterpret_cast<run_entry>(reinterpret_cast<void (*)()>(proc));
}

}  // namespace pendrel

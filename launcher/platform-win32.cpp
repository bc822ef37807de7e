// The launcher's operating system services on Windows: the kernel's
// environment and library calls.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform.h"

namespace pendrel {

unsigned long get_env(const char *name, char *buf, unsigned long size) {
    return GetEnvironmentVariableA(name, buf, size);
}

bool set_env(const char *name, const char *value) { return SetEnvironmentVariableA(name, value) != 0; }

void *load_library(const char *path) {
    // The loader asks for backslashes in a path.
    std::string windows_path = path;
    std::replace(windows_path.begin(), windows_path.end(), '/', '\\');
    return reinterpret_cast<void *>(LoadLibraryA(windows_path.c_str()));
}

run_entry find_entry(void *library, const char *name) {
    FARPROC proc = GetProcAddress(static_cast<HMODULE>(library), name);
    // Through a generic function pointer type, which any function pointer
    // converts to without a cast-function-type warning.
    return reinterpret_cast<run_entry>(reinterpret_cast<void (*)()>(proc));
}

void failure_reason(char *buf, unsigned long size) {
    if (size == 0)
        return;
    DWORD error = GetLastError();
    DWORD len = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, buf,
                               static_cast<DWORD>(size), nullptr);
    if (len == 0) {
        std::snprintf(buf, size, "error %lu", static_cast<unsigned long>(error));
        return;
    }
    // On one line: the system's text ends in a line break, and may hold more.
    for (DWORD i = 0; i < len; ++i)
        if (buf[i] == '\r' || buf[i] == '\n')
            buf[i] = ' ';
    while (len > 0 && buf[len - 1] == ' ')
        buf[--len] = '\0';
}

}  // namespace pendrel

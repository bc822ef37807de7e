// The launcher's operating system services on POSIX: the C library's
// environment and the dynamic loader.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace pendrel {

unsigned long get_env(const char *name, char *buf, unsigned long size) {
    const char *value = std::getenv(name);
    if (value == nullptr)
        return 0;
    unsigned long len = std::strlen(value);
    if (len + 1 > size)
        return len + 1;
    std::memcpy(buf, value, len + 1);
    return len;
}

bool set_env(const char *name, const char *value) { return setenv(name, value, 1) == 0; }

void *load_library(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

run_entry find_entry(void *library, const char *name) {
    void *symbol = dlsym(library, name);
    run_entry entry;
    static_assert(sizeof entry == sizeof symbol, "function and object pointers differ in size");
    std::memcpy(&entry, &symbol, sizeof entry);
    return entry;
}

void failure_reason(char *buf, unsigned long size) {
    const char *reason = dlerror();
    if (size == 0)
        return;
    std::strncpy(buf, reason != nullptr ? reason : "", size - 1);
    buf[size - 1] = '\0';
}

}  // namespace pendrel

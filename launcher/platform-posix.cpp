// The launcher's operating system services on POSIX: the C library's
// environment and the dynamic loader.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace pendrel {

namespace {

// The dynamic loader's reason for the last failure, or "".
std::string loader_reason() {
    // dlerror() clears the error it returns, so its result is kept and tested rather than asked
    // for twice.
    const char *reason = dlerror();
    return reason != nullptr ? reason : "";
}

}  // namespace

unsigned long get_env(const char *name, char *buf, unsigned long size, bool *set) {
    const char *value = std::getenv(name);
    *set = value != nullptr;
    if (value == nullptr)
        return 0;
    unsigned long len = std::strlen(value);
    // The size returned here counts the NUL, the length below does not: five characters give 6 for
    // a buffer of 5, but 5 for one of 6. A result below size therefore means the value was copied
    // whole.
    if (len + 1 > size)
        return len + 1;
    std::memcpy(buf, value, len + 1);
    return len;
}

bool set_env(const char *name, const char *value) { return setenv(name, value, 1) == 0; }

std::string default_search_path() {
    std::size_t size = confstr(_CS_PATH, nullptr, 0);
    if (size == 0)
        return "";
    std::string path(size, '\0');
    confstr(_CS_PATH, &path[0], size);
    // confstr() counts and writes the terminating NUL, which must not stay inside the string.
    path.resize(size - 1);
    return path;
}

bool empty_entry_is_working_directory() { return true; }

void *load_library(const char *path, std::string *reason) {
    // RTLD_NOW makes an unresolved function fail here, with a reason to report, not at its first
    // call.
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        *reason = loader_reason();
    return library;
}

run_entry find_entry(void *library, const char *name, std::string *reason) {
    void *symbol = dlsym(library, name);
    if (symbol == nullptr) {
        *reason = loader_reason();
        return nullptr;
    }
    run_entry entry;
    static_assert(sizeof entry == sizeof symbol, "function and object pointers differ in size");
    // Copying the bytes avoids a cast from object to function pointer, which C++ supports only
    // conditionally.
    std::memcpy(&entry, &symbol, sizeof entry);
    return entry;
}

}  // namespace pendrel

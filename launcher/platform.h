// The few operating system services the launcher needs: the process
// environment and loading a library. One implementation per platform.
#ifndef PENDREL_PLATFORM_H
#define PENDREL_PLATFORM_H

#include <string>

namespace pendrel {

// The run entry of a simulation library.
using run_entry = int (*)(int argc, char **argv);

// Copies the value of the environment variable name into buf, which holds
// size bytes, and sets *set to whether the variable is set at all. Returns
// the value's length when it fits with its terminator, 0 when the variable
// is not set, and otherwise the size it needs, terminator included (buf is
// then left unchanged).
unsigned long get_env(const char *name, char *buf, unsigned long size, bool *set);

// Sets the environment variable name for this process, where the C
// runtime's getenv() reads it as well. Returns false on failure.
bool set_env(const char *name, const char *value);

// The search path the system uses where PATH is not set, without a list
// separator at either end; "" where the launcher puts its prefix alone
// into PATH then (Windows).
std::string default_search_path();

// Whether an empty entry of the search path stands for the working
// directory (POSIX), so that a new value must never end in a separator.
bool empty_entry_is_working_directory();

// Loads the library at path, written with forward slashes (a relative path
// is taken from the working directory). Returns nullptr on failure, with
// the system's reason on one line in *reason ("" when it gives none).
void *load_library(const char *path, std::string *reason);

// Returns the function name exported by library, or nullptr (with the
// system's reason in *reason) when there is none.
run_entry find_entry(void *library, const char *name, std::string *reason);

#ifdef _WIN32
// What the loader finds missing for the library at path, looking for each
// module as it does: "helper.dll is missing (needed by sim.dll)"; "" when
// the walk finds nothing.
std::string missing_dependency(const char *path);
#endif

}  // namespace pendrel

#endif

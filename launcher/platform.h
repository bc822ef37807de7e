// The few operating system services the launcher needs: the process
// environment and loading a library. One implementation per platform.
#ifndef PENDREL_PLATFORM_H
#define PENDREL_PLATFORM_H

namespace pendrel {

// The run entry of a simulation library.
using run_entry = int (*)(int argc, char **argv);

// Copies the value of the environment variable name into buf, which holds
// size bytes. Returns the value's length when it fits with its terminator,
// 0 when the variable is not set, and otherwise the size it needs,
// terminator included (buf is then left unchanged).
unsigned long get_env(const char *name, char *buf, unsigned long size);

// Sets the environment variable name for this process. Returns false on failure.
bool set_env(const char *name, const char *value);

// Loads the library at path, written with forward slashes (a relative path
// is taken from the working directory). Returns nullptr on failure.
void *load_library(const char *path);

// Returns the function name exported by library, or nullptr when there is none.
run_entry find_entry(void *library, const char *name);

// Copies into buf (size bytes) the system's reason why the last
// load_library() or find_entry() failed, on one line; "" when it gives none.
void failure_reason(char *buf, unsigned long size);

}  // namespace pendrel

#endif

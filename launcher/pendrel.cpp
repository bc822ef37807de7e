// pendrel: starts the compiled simulation. Puts the suite's platform library
// directory in front of PATH, loads the simulation library and hands it the
// command line; the library's result is the exit status.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform.h"
#include "settings.h"

#ifdef _WIN32
// Has the C runtime's start-up expand wildcards in the arguments. It must be
// a global outside every namespace, or the start-up never sees it.
int _dowildcard = -1;
#endif

namespace pendrel {
namespace {

constexpr char path_variable[] = "PATH";
constexpr char path_prefix[] = PENDREL_PATH_PREFIX;
constexpr char library_path[] = PENDREL_LIBRARY;
constexpr char entry_name[] = PENDREL_ENTRY;

constexpr char no_library[] = "Could not open simulation library " PENDREL_LIBRARY "\n";
constexpr char no_entry[] = "Could not find symbol for " PENDREL_ENTRY "\n";
constexpr char path_unstable[] = "Could not read PATH: its value keeps changing\n";
constexpr char no_memory[] = "Could not extend PATH: out of memory\n";

// The current search path usually fits here; a longer one is read again into
// a buffer of the size the platform asks for.
constexpr unsigned long path_buffer_size = 32000;
char path_buffer[path_buffer_size];

// A value that grows between two reads is read again, but only this often.
constexpr int path_rereads = 4;

void fail(const char *message) { std::fputs(message, stderr); }

// The message, then the system's reason on a line of its own, indented.
void fail_with_reason(const char *message, const std::string &reason) {
    fail(message);
    if (!reason.empty())
        std::fprintf(stderr, "  %s\n", reason.c_str());
}

// Puts the prefix in front of PATH. Returns false (after a message) when the
// current value cannot be read whole or memory runs out.
bool extend_path() {
    char *current = path_buffer;
    unsigned long size = path_buffer_size;
    std::unique_ptr<char[]> larger;
    bool set = false;
    unsigned long len = get_env(path_variable, current, size, &set);
    for (int tries = 0; len >= size; ++tries) {
        if (tries == path_rereads) {
            fail(path_unstable);
            return false;
        }
        size = len;
        larger.reset(new (std::nothrow) char[size]);
        if (!larger) {
            fail(no_memory);
            return false;
        }
        current = larger.get();
        len = get_env(path_variable, current, size, &set);
    }
    // With PATH unset, POSIX systems search their default path: that stays
    // after the prefix, so that no empty element (the working directory)
    // ends the new value. Windows has the prefix alone then.
    std::string fallback;
    if (!set) {
        fallback = default_search_path();
        current = &fallback[0];
        len = static_cast<unsigned long>(fallback.size());
    }

    // Before nothing, the prefix's closing separator would make an empty
    // entry, which on POSIX means the working directory: it goes there.
    static_assert(sizeof path_prefix > 1, "the prefix names a directory and ends in the separator");
    std::size_t prefix_len = sizeof path_prefix - 1;
    if (len == 0 && empty_entry_is_working_directory())
        --prefix_len;
    std::unique_ptr<char[]> value(new (std::nothrow) char[prefix_len + len + 1]);
    if (!value) {
        fail(no_memory);
        return false;
    }
    std::memcpy(value.get(), path_prefix, prefix_len);
    std::memcpy(value.get() + prefix_len, current, len);
    value[prefix_len + len] = '\0';
    // A failure to set it is not fatal: the library may still load.
    set_env(path_variable, value.get());
    return true;
}

}  // namespace
}  // namespace pendrel

int main(int argc, char **argv) {
    using namespace pendrel;
    if (!extend_path())
        return 1;
    // The library is never unloaded: it runs until the process ends.
    std::string reason;
    void *library = load_library(library_path, &reason);
    if (library == nullptr) {
        fail_with_reason(no_library, reason);
        return 1;
    }
    run_entry run = find_entry(library, entry_name, &reason);
    if (run == nullptr) {
        fail_with_reason(no_entry, reason);
        return 1;
    }
    return run(argc, argv);
}

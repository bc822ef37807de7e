// A library preloaded into the program under test: for every file it
// creates whose name holds "unfinished", it appends to the file named by
// CREATION_LOG a line with the name, the permission bits and the owner the
// file has right after it was created, before the program can change them.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using openat_function = int (*)(int, const char *, int, ...);

openat_function real_openat() {
    static const auto real = reinterpret_cast<openat_function>(dlsym(RTLD_NEXT, "openat"));
    return real;
}

void record(int fd, const char *name) {
    const char *log = std::getenv("CREATION_LOG");
    struct stat st;
    if (fd < 0 || log == nullptr || std::strstr(name, "unfinished") == nullptr || fstat(fd, &st) != 0)
        return;
    char line[4200];
    int n = std::snprintf(line, sizeof line, "%s %04o %ld\n", name, static_cast<unsigned>(st.st_mode & 07777),
                          static_cast<long>(st.st_uid));
    int out = real_openat()(AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out < 0)
        return;
    if (n > 0 && write(out, line, static_cast<std::size_t>(n)) != n) {
        // A test that finds no line fails.
    }
    close(out);
}

// The mode argument, which comes only with flags that create a file.
unsigned mode_argument(int flags, std::va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, unsigned) : 0;
}

}  // namespace

extern "C" int openat(int dir, const char *name, int flags, ...) {
    std::va_list args;
    va_start(args, flags);
    unsigned mode = mode_argument(flags, args);
    va_end(args);
    int fd = real_openat()(dir, name, flags, mode);
    if (flags & O_CREAT)
        record(fd, name);
    return fd;
}

extern "C" int openat64(int dir, const char *name, int flags, ...) {
    std::va_list args;
    va_start(args, flags);
    unsigned mode = mode_argument(flags, args);
    va_end(args);
    return openat(dir, name, flags, mode);
}

extern "C" int open(const char *name, int flags, ...) {
    std::va_list args;
    va_start(args, flags);
    unsigned mode = mode_argument(flags, args);
    va_end(args);
    return openat(AT_FDCWD, name, flags, mode);
}

extern "C" int open64(const char *name, int flags, ...) {
    std::va_list args;
    va_start(args, flags);
    unsigned mode = mode_argument(flags, args);
    va_end(args);
    return openat(AT_FDCWD, name, flags, mode);
}

// Block buffers between the conversions and the C library's streams.
#include "stream.h"

#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/kcmp.h>
#include <sys/syscall.h>
#endif
#endif

namespace bastext {

namespace {

// The warnings gathered for the console (warning_route::gathered), on the
// file of its diagnostics; there is one console.
output_stream gathered_warnings;

// The file of the console's diagnostics: standard error unless
// open_console() was given another one.
std::FILE *errors_file() { return gathered_warnings.file != nullptr ? gathered_warnings.file : stderr; }

#ifndef _WIN32
// Whether bytes written on fd reach their reader as one stream, whatever
// the writes that carry them: not a socket that keeps each write apart, nor
// a pipe in packet mode.
bool is_byte_stream(int fd, const struct stat &st) {
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1)
        return false;
#ifdef O_DIRECT
    if (S_ISFIFO(st.st_mode) && (flags & O_DIRECT) != 0)
        return false;
#endif
    if (S_ISSOCK(st.st_mode)) {
        int type = 0;
        socklen_t size = sizeof type;
        return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
    }
    return true;
}

// Whether out and err, both on the file st, are one stream of bytes, in
// which the order of writes on either is the order of their bytes: a pipe,
// socket or device has no offset; a file that both append to, or one open
// file (one offset), writes each at its end.
bool one_stream(int out, int err, const struct stat &st) {
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode))
        return true;
    int out_flags = fcntl(out, F_GETFL);
    int err_flags = fcntl(err, F_GETFL);
    if (out_flags != -1 && err_flags != -1 && (out_flags & O_APPEND) != 0 && (err_flags & O_APPEND) != 0)
        return true;
#ifdef __linux__
    // The system may refuse to compare; then they may be two offsets.
    pid_t self = getpid();
    return syscall(SYS_kcmp, self, self, KCMP_FILE, out, err) == 0;
#else
    return false;
#endif
}
#endif

// Reads into the buffer from its byte len on until it holds block_size more
// bytes or the file ends. Returns how many arrived.
std::size_t read_block(input_stream &in) {
    std::size_t got = 0;
    while (got < block_size && !in.exhausted) {
        got += std::fread(in.bytes + in.len + got, 1, block_size - got, in.file);
        // A short read is the end of the file or an error; asking again
        // would only cost another call.
        if (got < block_size && (std::feof(in.file) || std::ferror(in.file))) {
            in.exhausted = true;
            in.failed = std::ferror(in.file) != 0;
        }
    }
    in.len += got;
    return got;
}

}  // namespace

bool refill(input_stream &in) {
    // A whole block at the start of the buffer, so that a block holds the
    // first bytes of the file together. At the end the old block stays as
    // it was.
    if (!in.exhausted) {
        std::size_t old_len = in.len;
        in.len = 0;
        if (read_block(in) > 0) {
            in.pos = 0;
            return true;
        }
        in.len = old_len;
    }
    if (!in.failed)
        in.at_end = true;
    return false;
}

std::size_t top_up_slow(input_stream &in, std::size_t want) {
    std::size_t unread = in.len - in.pos;
    if (in.exhausted)
        return unread;
    std::memmove(in.bytes, in.bytes + in.pos, unread);
    in.pos = 0;
    in.len = unread;
    while (in.len < want && read_block(in) > 0) {
    }
    return in.len;
}

void drain(output_stream &out) {
    if (out.len > 0 && !out.failed && std::fwrite(out.bytes, 1, out.len, out.file) != out.len)
        out.failed = true;
    out.len = 0;
    if (out.after != nullptr) {
        drain(*out.after);
        // A failed write of warnings stops no later one, as it did not
        // when each went out alone.
        out.after->failed = false;
    }
}

warning_route route_of_warnings(int out, int err, bool interactive) {
#ifdef _WIN32
    (void)out;
    (void)err;
    (void)interactive;
    return warning_route::at_once;
#else
    struct stat out_st;
    struct stat err_st;
    if (fstat(out, &out_st) != 0 || fstat(err, &err_st) != 0 || !is_byte_stream(out, out_st) ||
        !is_byte_stream(err, err_st))
        return warning_route::at_once;
    if (out_st.st_dev == err_st.st_dev && out_st.st_ino == err_st.st_ino)
        return one_stream(out, err, out_st) ? warning_route::console : warning_route::at_once;
    // Someone who watches the console sees each warning come after its echo.
    return interactive ? warning_route::at_once : warning_route::gathered;
#endif
}

void past_reserved_room() {
    std::fputs("bastext: internal error: a conversion wrote past the room it reserved\n", stderr);
    std::abort();
}

void put_slow(output_stream &out, const void *data, std::size_t n) {
    const auto *from = static_cast<const unsigned char *>(data);
    while (n > 0) {
        if (out.len == output_capacity)
            drain(out);
        std::size_t room = output_capacity - out.len;
        std::size_t take = n < room ? n : room;
        std::memcpy(out.bytes + out.len, from, take);
        out.len += take;
        from += take;
        n -= take;
    }
}

void begin_conversion(conversion &io, std::FILE *source, const char *name, std::FILE *dest) {
    // The blocks here are the buffers: the C library's own would only add a
    // copy and split the writes.
    std::setvbuf(source, nullptr, _IONBF, 0);
    std::setvbuf(dest, nullptr, _IONBF, 0);
    io.source.file = source;
    io.source.name = name;
    io.source.pos = io.source.len = 0;
    io.source.at_end = io.source.failed = io.source.exhausted = false;
    io.dest.file = dest;
    io.dest.len = io.dest.room_end = 0;
    io.dest.failed = false;
    io.dest.route = warning_route::at_once;
    io.dest.after = nullptr;
}

void open_console(output_stream &console, std::FILE *file, bool interactive, std::FILE *errors) {
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::setvbuf(errors, nullptr, _IONBF, 0);
    console.file = file;
    console.len = console.room_end = 0;
    console.failed = false;
    console.interactive = interactive;
#ifdef _WIN32
    console.route = warning_route::at_once;
#else
    console.route = route_of_warnings(fileno(file), fileno(errors), interactive);
#endif
    gathered_warnings.file = errors;
    gathered_warnings.len = 0;
    gathered_warnings.failed = false;
    gathered_warnings.after = nullptr;
    console.after = console.route == warning_route::gathered ? &gathered_warnings : nullptr;
}

bool end_conversion(conversion &io) {
    if (io.console.interactive)
        drain(io.console);
    else if (io.console.after != nullptr)
        drain(*io.console.after);
    drain(io.dest);
    if (std::fflush(io.dest.file) != 0)
        io.dest.failed = true;
    return !io.dest.failed;
}

void report(conversion &io, const char *line) {
    drain(io.console);
    std::fputs(line, errors_file());
}

void report_warning(conversion &io, const char *line, std::size_t length) {
    output_stream &console = io.console;
    switch (console.route) {
    case warning_route::at_once:
        break;
    case warning_route::console:
        // Once the console fails, its bytes no longer carry warnings.
        if (console.failed)
            break;
        put(console, line, length);
        if (console.len >= block_size)
            drain(console);
        return;
    case warning_route::gathered:
        put(*console.after, line, length);
        if (console.after->len >= block_size)
            drain(*console.after);
        return;
    }
    report(io, line);
}

void report_warning(conversion &io, const char *line) { report_warning(io, line, std::strlen(line)); }

}  // namespace bastext

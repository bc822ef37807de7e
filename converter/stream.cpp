// Block buffers between the conversions and the C library's streams.
#include "stream.h"

#include <cstring>

namespace bastext {

bool refill(input_stream &in) {
    if (in.at_end || in.failed)
        return false;
    // Fill the whole block unless the file ends, so that a block holds the
    // first bytes of the file together. At the end the old block stays as
    // it was.
    std::size_t len = 0;
    while (len < block_size) {
        std::size_t got = std::fread(in.bytes + len, 1, block_size - len, in.file);
        if (got == 0)
            break;
        len += got;
    }
    if (len > 0) {
        in.pos = 0;
        in.len = len;
        return true;
    }
    if (std::ferror(in.file))
        in.failed = true;
    else
        in.at_end = true;
    return false;
}

void drain(output_stream &out) {
    if (out.len > 0 && !out.failed && std::fwrite(out.bytes, 1, out.len, out.file) != out.len)
        out.failed = true;
    out.len = 0;
}

void put_slow(output_stream &out, const void *data, std::size_t n) {
    const auto *from = static_cast<const unsigned char *>(data);
    while (n > 0) {
        if (out.len == block_size)
            drain(out);
        std::size_t room = block_size - out.len;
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
    io.source.at_end = io.source.failed = false;
    io.dest.file = dest;
    io.dest.len = 0;
    io.dest.failed = false;
    io.console.file = stdout;
    io.console.len = 0;
    io.console.failed = false;
}

bool end_conversion(conversion &io) {
    drain(io.console);
    std::fflush(io.console.file);
    drain(io.dest);
    if (std::fflush(io.dest.file) != 0)
        io.dest.failed = true;
    return !io.dest.failed;
}

void report(conversion &io, const char *line) {
    drain(io.console);
    std::fflush(io.console.file);
    std::fputs(line, stderr);
}

}  // namespace bastext

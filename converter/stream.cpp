// Block buffers between the conversions and the C library's streams.
#include "stream.h"

#include <cstdlib>
#include <cstring>

namespace bastext {

namespace {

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
}

void open_console(output_stream &console, std::FILE *file, bool interactive) {
    std::setvbuf(file, nullptr, _IONBF, 0);
    console.file = file;
    console.len = console.room_end = 0;
    console.failed = false;
    console.interactive = interactive;
}

bool end_conversion(conversion &io) {
    if (io.console.interactive)
        drain(io.console);
    drain(io.dest);
    if (std::fflush(io.dest.file) != 0)
        io.dest.failed = true;
    return !io.dest.failed;
}

void report(conversion &io, const char *line) {
    drain(io.console);
    std::fputs(line, stderr);
}

}  // namespace bastext

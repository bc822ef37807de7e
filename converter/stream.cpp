// Block buffers between the conversions and the C library's streams.
#include "stream.h"

#include <cstring>

namespace bastext {

std::FILE *source;
std::FILE *dest;

namespace detail {

input_block in;
output_block out;
output_block console;

// Fetches the next block of `source`. Returns false when there is none; the
// reason (end of file or read error) is kept, and no later read tries again.
// A failed output also stops the input, so a conversion into a full disk
// ends soon instead of reading the rest of a large file for nothing.
bool refill() {
    if (in.at_end || in.failed || out.failed)
        return false;
    // Fill the whole block unless the file ends, so that a block holds the
    // first bytes of the file together and can be stepped back over. At the
    // end the old block stays as it was, for the same reason.
    std::size_t len = 0;
    while (len < block_size) {
        std::size_t got = std::fread(in.bytes + len, 1, block_size - len, source);
        if (got == 0)
            break;
        len += got;
    }
    if (len > 0) {
        in.pos = 0;
        in.len = len;
        return true;
    }
    if (std::ferror(source))
        in.failed = true;
    else
        in.at_end = true;
    return false;
}

void drain(output_block &b) {
    if (b.len > 0 && !b.failed && std::fwrite(b.bytes, 1, b.len, b.file) != b.len)
        b.failed = true;
    b.len = 0;
}

void put_slow(output_block &b, const void *data, std::size_t n) {
    const auto *p = static_cast<const unsigned char *>(data);
    while (n > 0) {
        if (b.len == block_size)
            drain(b);
        std::size_t room = block_size - b.len;
        std::size_t take = n < room ? n : room;
        std::memcpy(b.bytes + b.len, p, take);
        b.len += take;
        p += take;
        n -= take;
    }
}

}  // namespace detail

void begin_streams() {
    // The blocks here are the buffers: the C library's own would only add a
    // copy and split the writes.
    std::setvbuf(source, nullptr, _IONBF, 0);
    std::setvbuf(dest, nullptr, _IONBF, 0);
    detail::in.pos = detail::in.len = 0;
    detail::in.at_end = detail::in.failed = false;
    detail::out.file = dest;
    detail::out.len = 0;
    detail::out.failed = false;
    detail::console.file = stdout;
    detail::console.len = 0;
}

bool end_streams() {
    detail::drain(detail::console);
    std::fflush(stdout);
    detail::drain(detail::out);
    if (std::fflush(dest) != 0)
        detail::out.failed = true;
    return !detail::out.failed;
}

}  // namespace bastext

// The converter's streams: the input `source`, the output `dest` and the
// console, each moved in blocks through a fixed buffer of its own.
#ifndef BASTEXT_STREAM_H
#define BASTEXT_STREAM_H

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace bastext {

extern std::FILE *source;
extern std::FILE *dest;

inline constexpr std::size_t block_size = 1 << 16;

namespace detail {
struct input_block {
    unsigned char bytes[block_size];
    std::size_t pos;
    std::size_t len;
    bool at_end;  // a read asked for a byte beyond the last one
    bool failed;  // reading the file failed
};
struct output_block {
    std::FILE *file;
    unsigned char bytes[block_size];
    std::size_t len;
    bool failed;  // a write, flush or close failed
};
extern input_block in;
extern output_block out;
extern output_block console;

bool refill();
void drain(output_block &b);
void put_slow(output_block &b, const void *data, std::size_t n);

inline void put(output_block &b, const void *data, std::size_t n) {
    if (n <= block_size - b.len) {
        std::memcpy(b.bytes + b.len, data, n);
        b.len += n;
    } else {
        put_slow(b, data, n);
    }
}
}  // namespace detail

// Starts a conversion of `source` into `dest` with empty buffers.
void begin_streams();

// Returns the next byte of `source` (0 to 255), or -1 at its end or after a
// read error. Only a read that finds no byte marks the end.
inline int read_byte() {
    detail::input_block &in = detail::in;
    if (in.pos == in.len && !detail::refill())
        return -1;
    return in.bytes[in.pos++];
}

// Puts back the byte that read_byte() returned last, so it is read again.
inline void unread_byte() { --detail::in.pos; }

// The bytes of `source` already fetched and not yet read, for scanning a run
// of them at once; consume(n) then reads the first n.
inline const unsigned char *buffered(std::size_t *n) {
    *n = detail::in.len - detail::in.pos;
    return detail::in.bytes + detail::in.pos;
}
inline void consume(std::size_t n) { detail::in.pos += n; }

// True once a read found `source` exhausted (not set by a read error).
inline bool source_at_end() { return detail::in.at_end; }
inline bool source_failed() { return detail::in.failed; }

inline void write_dest(const void *data, std::size_t n) { detail::put(detail::out, data, n); }

// Room for n more bytes (at most block_size) in the buffer of `dest` or of
// the console: returns where they go. commit_...() then takes the bytes up to
// the given end.
inline unsigned char *reserve(detail::output_block &b, std::size_t n) {
    if (block_size - b.len < n)
        detail::drain(b);
    return b.bytes + b.len;
}
inline unsigned char *reserve_dest(std::size_t n) { return reserve(detail::out, n); }
inline unsigned char *reserve_console(std::size_t n) { return reserve(detail::console, n); }
inline void commit_dest(const unsigned char *end) {
    detail::out.len = static_cast<std::size_t>(end - detail::out.bytes);
}
inline void commit_console(const unsigned char *end) {
    detail::console.len = static_cast<std::size_t>(end - detail::console.bytes);
}

// Makes sure some bytes of `source` are buffered: returns false at its end
// (or after a read error), with nothing consumed.
inline bool fill() {
    if (detail::in.pos < detail::in.len)
        return true;
    return detail::refill();
}

// Writes out what is buffered for `dest` and the console. Returns false when
// any write to `dest` failed since begin_streams().
bool end_streams();

}  // namespace bastext

#endif

// The streams of one conversion: the input file, the output file and the
// console, each moved in blocks through a fixed buffer of its own.
#ifndef BASTEXT_STREAM_H
#define BASTEXT_STREAM_H

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace bastext {

inline constexpr std::size_t block_size = std::size_t(1) << 16;

// The file being converted.
struct input_stream {
    std::FILE *file;
    const char *name;  // as given on the command line, for warnings
    std::size_t pos;   // next byte to read in bytes
    std::size_t len;   // bytes fetched into bytes
    bool at_end;       // a read asked for a byte beyond the last one
    bool failed;       // reading the file failed
    unsigned char bytes[block_size];
};

// The converted file, or the console.
struct output_stream {
    std::FILE *file;
    std::size_t len;  // bytes waiting in bytes
    bool failed;      // a write, flush or close failed
    unsigned char bytes[block_size];
};

// What one conversion works on. It is large: keep one, in static storage,
// and start each conversion with begin_conversion().
struct conversion {
    input_stream source;
    output_stream dest;
    output_stream console;  // standard output, for the echo
};

// Starts converting source (named name) into dest, with empty buffers.
void begin_conversion(conversion &io, std::FILE *source, const char *name, std::FILE *dest);

// Writes out what waits for `dest` and the console. Returns false when any
// write to `dest` failed since begin_conversion(); console failures are not
// reported.
bool end_conversion(conversion &io);

// Writes a diagnostic line (with its line end) on standard error, after the
// console's waiting bytes, so that it appears right after the echo it
// concerns.
void report(conversion &io, const char *line);

// Fetches the next block of the input. Returns false when there is none; the
// reason (end of file or read error) is kept, and no later call reads again.
bool refill(input_stream &in);

// Returns the next byte of the input (0 to 255), or -1 at its end or after a
// read error. Only a read that finds no byte marks the end.
inline int read_byte(input_stream &in) {
    if (in.pos == in.len && !refill(in))
        return -1;
    return in.bytes[in.pos++];
}

// Puts back the byte that read_byte() returned last, so it is read again.
inline void unread_byte(input_stream &in) { --in.pos; }

// Makes sure some input is buffered: returns false at its end (or after a
// read error), with nothing consumed.
inline bool fill(input_stream &in) { return in.pos < in.len || refill(in); }

// The bytes fetched and not yet read, for scanning a run of them at once;
// consume(n) then reads the first n.
inline const unsigned char *buffered(const input_stream &in, std::size_t *n) {
    *n = in.len - in.pos;
    return in.bytes + in.pos;
}
inline void consume(input_stream &in, std::size_t n) { in.pos += n; }

// Hands the waiting bytes to the C library.
void drain(output_stream &out);

// Appends n bytes.
void put_slow(output_stream &out, const void *data, std::size_t n);
inline void put(output_stream &out, const void *data, std::size_t n) {
    if (n <= block_size - out.len) {
        std::memcpy(out.bytes + out.len, data, n);
        out.len += n;
    } else {
        put_slow(out, data, n);
    }
}

// Room for n more bytes (at most block_size): returns where they go.
// commit() then takes the bytes up to the given end.
inline unsigned char *reserve(output_stream &out, std::size_t n) {
    if (block_size - out.len < n)
        drain(out);
    return out.bytes + out.len;
}
inline void commit(output_stream &out, const unsigned char *end) {
    out.len = static_cast<std::size_t>(end - out.bytes);
}

}  // namespace bastext

#endif

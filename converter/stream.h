// The streams of one conversion: the input file, the output file and the
// console, each moved in blocks through a fixed buffer of its own.
#ifndef BASTEXT_STREAM_H
#define BASTEXT_STREAM_H

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "vector.h"

namespace bastext {

// How much is read or written at once. Larger blocks cost the kernel less
// (256 KiB took a third less system time than 64 KiB; more gave nothing).
// A test build makes them tiny, so that every loop meets block edges.
#ifdef BASTEXT_BLOCK_SIZE
inline constexpr std::size_t block_size = BASTEXT_BLOCK_SIZE;
#else
inline constexpr std::size_t block_size = std::size_t(1) << 18;
#endif

// The most unread bytes top_up() keeps in front of a new block.
inline constexpr std::size_t most_kept = 256;

// Bytes after the input's last one that may be read (their values do not
// matter) or overwritten with a sentinel: a vector scan's window, which
// may start at the sentinel.
inline constexpr std::size_t input_slack = widest_window + 1;

// Bytes after the room reserve() gives that may be overwritten: a vector
// store's width.
inline constexpr std::size_t output_slack = widest_window;

// The most bytes a conversion makes of one input byte (a keyword for a
// token), which output buffers must hold for a whole buffer of input: the
// largest reservation (a block's listing, most_growth per byte: listing.cpp
// checks that it fits) and the slack after it. The other reservations (a
// record, a line's echo) are far smaller.
inline constexpr std::size_t most_growth = 8;
inline constexpr std::size_t output_capacity = most_growth * (block_size + most_kept) + output_slack;

// The file being converted.
struct input_stream {
    std::FILE *file;
    const char *name;  // as given on the command line, for warnings
    std::size_t pos;   // next byte to read in bytes
    std::size_t len;   // bytes fetched into bytes
    bool at_end;       // a read asked for a byte beyond the last one
    bool failed;       // reading the file failed
    bool exhausted;    // the file has given its last byte (or failed)
    unsigned char bytes[block_size + most_kept + input_slack];
};

// How warnings (report_warning()) reach standard error, chosen by what the
// console's two files are, so that every file gets the bytes it would get
// if each warning went out at once after the echo before it.
enum class warning_route {
    at_once,   // each one written at once, after the console's waiting bytes:
               // an interactive console, or one file that may be shared in a
               // way the system cannot tell
    console,   // appended to the console's bytes: standard error is the same
               // stream of bytes (one pipe or terminal, one open file, or a file
               // both append to), where one write keeps their order
    gathered,  // gathered, and written whenever the console's bytes are and
               // at the end of each conversion: two files, between which no
               // order can be seen
};

// The converted file, or the console.
struct output_stream {
    std::FILE *file;
    std::size_t len;       // bytes waiting in bytes
    bool failed;           // a write, flush or close failed
    bool interactive;      // someone watches it: written out after each conversion
    warning_route route;   // the console's: where warnings go
    output_stream *after;  // written out each time this one is (the console's gathered warnings), or nullptr
    std::size_t room_end;  // where the room reserve() gave last ends: commit() checks it
    unsigned char bytes[output_capacity];
};

// What one conversion works on. It is large: keep one, in static storage,
// open its console once and start each conversion with begin_conversion().
struct conversion {
    input_stream source;
    output_stream dest;
    output_stream console;  // standard output: the announcements and the echo
};

// Starts the console on file, unbuffered by the C library, with its
// diagnostics on errors. An interactive console gets each conversion's
// lines when it ends; another one only a block at a time, and at the end
// (drain()).
void open_console(output_stream &console, std::FILE *file, bool interactive, std::FILE *errors = stderr);

// Where warnings go for a console on the descriptor out with diagnostics on
// err (see warning_route).
warning_route route_of_warnings(int out, int err, bool interactive);

// Starts converting source (named name) into dest, with empty buffers.
void begin_conversion(conversion &io, std::FILE *source, const char *name, std::FILE *dest);

// Writes out what waits for `dest` (and for an interactive console).
// Returns false when any write to `dest` failed since begin_conversion();
// console failures are not reported.
bool end_conversion(conversion &io);

// Writes a diagnostic line (with its line end) on standard error at once,
// after the console's waiting bytes and warnings, so that it appears right
// after the echo it concerns.
void report(conversion &io, const char *line);

// Writes a warning line (with its line end) on standard error, so that it
// comes right after the echo it concerns wherever the two can be seen in
// one order: at once, or with the console's bytes (see warning_route).
// Every warning is out before the next report(), the end of the conversion
// or the last drain() of the console. length: the line's bytes, where the
// caller knows them (line still ends in a NUL).
void report_warning(conversion &io, const char *line, std::size_t length);
void report_warning(conversion &io, const char *line);

// Fetches the next block of the input once all is read. Returns false when
// there is none: at_end is then set, unless reading failed.
bool refill(input_stream &in);

// Makes at least want bytes (at most most_kept) lie unread in one piece in
// the buffer, if the file has that many, keeping those not read yet in front
// of the next block. Returns how many lie there. It sets neither at_end nor
// failed's consequences for a reader: only a read that needs a byte does.
std::size_t top_up_slow(input_stream &in, std::size_t want);
inline std::size_t top_up(input_stream &in, std::size_t want) {
    std::size_t unread = in.len - in.pos;
    return unread >= want ? unread : top_up_slow(in, want);
}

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

// Hands the waiting bytes to the C library, and then those of out.after.
void drain(output_stream &out);

// Appends n bytes.
void put_slow(output_stream &out, const void *data, std::size_t n);
inline void put(output_stream &out, const void *data, std::size_t n) {
    if (n <= output_capacity - out.len) {
        std::memcpy(out.bytes + out.len, data, n);
        out.len += n;
    } else {
        put_slow(out, data, n);
    }
}

// Whether commit() checks that a conversion kept within the room it
// reserved: in builds with assertions (the sanitizer build), in the tests'
// tiny-block builds, and where BASTEXT_CHECK_ROOM asks for it; not in a
// release build, where the check costs the tokenizer about 0.15
// instructions per input byte and the static_asserts on the rooms hold.
#if !defined(NDEBUG) || defined(BASTEXT_CHECK_ROOM) || defined(BASTEXT_BLOCK_SIZE)
inline constexpr bool check_reserved_room = true;
#else
inline constexpr bool check_reserved_room = false;
#endif

// Room for n more bytes (at most output_capacity - output_slack), and
// output_slack bytes after them that may be overwritten: returns where they
// go. commit() then takes the bytes up to the given end. Once write_size
// bytes wait (a block's worth unless the caller asks for more), they are
// written out before more is added.
inline unsigned char *reserve(output_stream &out, std::size_t n, std::size_t write_size = block_size) {
    if (out.len + n > output_capacity - output_slack || out.len >= write_size)
        drain(out);
    if constexpr (check_reserved_room)
        out.room_end = out.len + n;
    return out.bytes + out.len;
}
// A conversion that wrote more than it reserved has a fault that a larger
// output would turn into an overrun of the buffer: where the room is
// checked, it stops the program.
[[noreturn]] void past_reserved_room();
inline void commit(output_stream &out, const unsigned char *end) {
    out.len = static_cast<std::size_t>(end - out.bytes);
    if constexpr (check_reserved_room)
        if (out.len > out.room_end)
            past_reserved_room();
}

}  // namespace bastext

#endif

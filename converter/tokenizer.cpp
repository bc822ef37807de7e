// The tokenizer: listings read line by line into tokenized program files.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert.h"
#include "digits.h"
#include "keyword.h"
#include "matcher.h"
#include "stream.h"
#include "tokenizer.h"
#include "vector.h"

namespace bastext {

namespace {

// A text line is read in pieces of at most this many characters; each
// becomes at most one record, and tokenizing never lengthens a text.
constexpr int piece_size = max_text_length;

// A piece is tokenized where it lies in the input buffer: its characters
// and a line feed after a carriage return that ends them must lie there
// together (and a word for the keyword matcher to read, in the slack).
constexpr std::size_t piece_with_line_feed = piece_size + 1;
static_assert(piece_with_line_feed <= most_kept, "a piece and its line end fit the kept bytes");
// A word is read from a piece's last byte on: by the keyword matcher, and by
// the reading of a line's number (leading_digits()); the input stream's
// slack holds it. That slack is the end of the stream's buffer, inside the
// conversion: a read past it would stay inside the conversion, where no
// sanitizer sees it, and change no result (the NUL at the piece's end ends
// every match and every number). This check is what guards it.
static_assert(input_slack >= match_slack && match_slack == sizeof(std::uint64_t) - 1,
              "the matcher and the number's reading may read a word from a piece's last byte on");

// Line numbering: the counter's value for a file's first unnumbered line,
// and how much it grows after every record.
constexpr std::uint32_t first_line_number = 10;
constexpr std::uint32_t line_number_step = 10;

constexpr bool is_space(int c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The white space that may stand before a line's number and between it and
// its text: what "%d" passes over (is_space), but the line breaks, which end
// the line.
using blank_bytes = byte_set<' ', 0x09, 0x0B, 0x0C>;
// The bytes that end a string in a text: its closing quote, or the end of
// the text (as the vector kernels' string_ends finds them).
using string_end_bytes = text_end_bytes::with<quote>;

// A byte class as a table, for a loop that looks each byte up.
struct byte_table {
    bool of[256];
};
template <class Class>
constexpr byte_table table_of() {
    byte_table t{};
    for (int c = 0; c < 256; ++c)
        t.of[c] = Class::has(c);
    return t;
}
constexpr byte_table blanks = table_of<blank_bytes>();
constexpr byte_table ends_string = table_of<string_end_bytes>();

constexpr bool blanks_are_spaces_but_line_breaks() {
    for (int c = 0; c < 256; ++c)
        if (blank_bytes::has(c) != (is_space(c) && !is_line_break(c)))
            return false;
    return true;
}
static_assert(blanks_are_spaces_but_line_breaks(), "a blank is white space that ends no line");

// Writes value into out as "%*ld" with the given width does, without the
// terminator; returns the position after it.
inline unsigned char *put_decimal(unsigned char *out, long value, int width) {
    char digits[24];
    int n = 0;
    unsigned long v = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0)
        digits[n++] = '-';
    for (int pad = width - n; pad > 0; --pad)
        *out++ = ' ';
    while (n > 0)
        *out++ = static_cast<unsigned char>(digits[--n]);
    return out;
}

// Returns the position of the first line feed or carriage return in
// [p, end), or end when there is none.
const unsigned char *line_end_in(const unsigned char *p, const unsigned char *end) {
    while (p < end && !is_line_break(*p))
        ++p;
    return p;
}

// The number of decimal digits that begin text, at most 8, and in *value
// what the first seven or fewer of them are worth: eight bytes looked at as
// one word, first byte lowest.
inline int leading_digits(const unsigned char *text, std::uint32_t *value) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    const std::uint64_t w = load_word(text);
    const std::uint64_t d = w - ones * '0';  // each byte less '0', wrapping below it
    // A byte that is no digit: below '0' (it wrapped) or above '9'.
    const std::uint64_t no_digit = (d | (d + ones * (0x80 - 10))) & ones * 0x80;
    const int count = no_digit == 0 ? 8 : __builtin_ctzll(no_digit) / 8;
    if (count == 0 || count == 8)
        return count;
    // The digits moved to the top of the word, as if zeros stood before
    // them, then paired up: tens and ones, hundreds, ten thousands.
    std::uint64_t v = d << (8 * (8 - count));
    v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFu;
    v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFu;
    v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFu;
    *value = static_cast<std::uint32_t>(v);
    return count;
}

// Where a line's number may be read: the length bytes at text (a caller's
// text), or up to a byte that ends the text (the tokenizer's piece, which
// ends in a NUL and has input_slack readable bytes after it). The one rule
// of read_line_number() reads either.
struct bounded_text {
    std::size_t length;
    bool past(std::size_t i) const { return i >= length; }
    bool word_readable() const { return length >= sizeof(std::uint64_t); }
};
struct ended_text {
    static constexpr bool past(std::size_t) { return false; }
    static constexpr bool word_readable() { return true; }
};
static_assert(!blank_bytes::has(record_terminator) && !is_digit(record_terminator), "a NUL stops the number's loops");

// read_line_number() within Text's bounds, where the text does not begin
// with a number of one to seven digits. Kept out of the tokenizing loop,
// which then keeps its own state in registers (it saves an instruction a
// line).
template <class Text>
[[gnu::noinline]] std::size_t read_number_slowly(const unsigned char *text, Text bound, std::uint32_t *number,
                                                 bool *outside) {
    std::size_t i = 0;
    bool negative = false;
    while (!bound.past(i) && blanks.of[text[i]])
        ++i;
    if (!bound.past(i) && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    if (bound.past(i) || !is_digit(text[i]))
        return 0;
    std::uint32_t v = 0;
    bool large = false;  // the digits so far exceed max_line_number
    while (!bound.past(i) && is_digit(text[i])) {
        v = v * 10u + static_cast<std::uint32_t>(text[i++] - '0');
        large = large || v > max_line_number;
    }
    *number = negative ? 0u - v : v;
    *outside = large || (negative && v != 0);
    return i;
}

// read_line_number() within Text's bounds.
template <class Text>
inline std::size_t read_number(const unsigned char *text, Text bound, std::uint32_t *number, bool *outside) {
    // Most lines begin with a number of up to seven digits: read at once.
    std::uint32_t quick;
    const int digits = bound.word_readable() ? leading_digits(text, &quick) : 0;
    if (digits > 0 && digits < 8) {
        *number = quick;
        *outside = quick > max_line_number;
        return static_cast<std::size_t>(digits);
    }
    return read_number_slowly(text, bound, number, outside);
}

}  // namespace

std::size_t read_line_number(const unsigned char *text, std::size_t length, std::uint32_t *number,
                             bool *outside_range) {
    bool outside = false;
    const std::size_t taken = read_number(text, bounded_text{length}, number, &outside);
    if (outside_range != nullptr)
        *outside_range = outside;
    return taken;
}

namespace {

// Where the tokenizing of a piece's text stopped, and what it wrote.
struct walk_end {
    const unsigned char *stop;  // at a NUL, line feed or carriage return
    unsigned char *out;         // after the last tokenized byte
};

// How literal text is copied, one byte at a time: the plain statement of
// the rules, and the path where there is no vector unit. Each takes the
// text from p on (which ends in a NUL at the latest) and appends to out.
struct scalar_literals {
    // Copies the rest of the text: what follows REM.
    static void rest_of_text(const unsigned char *&p, unsigned char *&out) {
        while (!ends_text(*p))
            *out++ = *p++;
    }
    // Copies the rest of a string, its closing quote included. Returns
    // false when the text ends first.
    static bool rest_of_string(const unsigned char *&p, unsigned char *&out) {
        while (!ends_string.of[*p])
            *out++ = *p++;
        if (*p != quote)
            return false;
        *out++ = *p++;
        return true;
    }
    // Copies what follows DATA up to and including the next colon, also one
    // in a string. Returns false when the text ends first; *quoted tells
    // whether a string is open there (it holds whether one was open at p).
    static bool data(const unsigned char *&p, unsigned char *&out, bool *quoted) {
        while (!ends_text(*p) && *p != data_terminator) {
            *quoted = *quoted != (*p == quote);
            *out++ = *p++;
        }
        if (ends_text(*p))
            return false;
        *out++ = *p++;
        return true;
    }
};

// Literal text copied 32 bytes at a time, as scalar_literals copies it: a
// vector scan finds where it ends, and the bytes up to there are copied
// whole (a copy may store up to 32 bytes past what it keeps).
template <class Kernels>
struct vector_literals {
    // Copies the bytes from p on up to the first that Ends finds (in the
    // next 32 bytes, as a mask), leaving p at it.
    template <std::uint32_t (*Ends)(const unsigned char *)>
    static void copy_up_to_end(const unsigned char *&p, unsigned char *&out) {
        for (;;) {
            std::uint32_t ends = Ends(p);
            Kernels::copy(p, out);
            std::uint32_t kept = ends != 0 ? lowest_bit(ends) : static_cast<std::uint32_t>(scan_width);
            p += kept;
            out += kept;
            if (ends != 0)
                return;
        }
    }
    static void rest_of_text(const unsigned char *&p, unsigned char *&out) {
        // Up to where the text ends: NUL, line feed, carriage return.
        copy_up_to_end<Kernels::text_ends>(p, out);
    }
    static bool rest_of_string(const unsigned char *&p, unsigned char *&out) {
        // Up to where the string ends: its quote, or the end of the text.
        copy_up_to_end<Kernels::string_ends>(p, out);
        if (*p != quote)
            return false;
        *out++ = *p++;
        return true;
    }
    static bool data(const unsigned char *&p, unsigned char *&out, bool *quoted) {
        for (;;) {
            // What may end the literal text in the next 32 bytes: a colon,
            // the end of the text; and the quotes, which open and close
            // strings on the way.
            const unsigned char *window = p;
            std::uint32_t stops = Kernels::data_stops(window);
            Kernels::copy(window, out);
            for (; stops != 0; stops &= stops - 1) {
                const unsigned char *stop = window + lowest_bit(stops);
                if (*stop == quote) {
                    *quoted = !*quoted;
                    continue;
                }
                out += stop - window;
                p = stop;
                if (*p != data_terminator)
                    return false;
                *out++ = *p++;
                return true;
            }
            p = window + scan_width;
            out += scan_width;
        }
    }
};

// How a path copies literal text: one byte at a time on the scalar path,
// a window at a time with a vector path's kernels.
template <class Kernels>
using literals_of = scalar_or_vector<Kernels, scalar_literals, vector_literals>;

// Where a text's bytes go: keywords become tokens in code, the rest is
// copied; a quote opens and closes a string, REM and DATA open literal
// text (DATA's up to a colon, also one in a string, which goes on after it).
enum class text_mode : unsigned char { code, string, rest_of_line, data, data_string };

// What a loop keeps of the mode the text ended in: nothing (a whole text),
// or the mode (a text's segment, which the next one goes on with).
struct mode_dropped {
    static void ended_in(text_mode) {}
};
struct mode_kept {
    text_mode mode = text_mode::code;
    void ended_in(text_mode m) { mode = m; }
};

// Goes on with the literal text after DATA from p on, a string open there
// or not (quoted): as it is up to and including the next colon, also one in
// a string; a string open there goes on after it. Returns false at the end
// of the text, and tells Ended the mode it ended in.
template <class Literals, class Ended>
inline bool go_on_after_data(const unsigned char *&p, unsigned char *&out, bool quoted, Ended &ended) {
    if (!Literals::data(p, out, &quoted)) {
        ended.ended_in(quoted ? text_mode::data_string : text_mode::data);
        return false;
    }
    if (!quoted || Literals::rest_of_string(p, out))
        return true;
    ended.ended_in(text_mode::string);
    return false;
}

// Takes what the stop cell says stands at p, the first byte of a text that
// is not copied as it is: the end of the text, a quote and the string it
// opens, or a keyword's first character. Appends it to out, moving p past
// it; literal text is copied as the path's Kernels do it. Returns false at
// the end of the text, and tells Ended the mode it ended in.
template <class Kernels, class Ended>
inline bool take_stop(const unsigned char *&p, unsigned char *&out, std::uint16_t cell, Ended &ended) {
    using Literals = literals_of<Kernels>;
    if ((cell & keyword_bit) == 0) {
        if (cell == end_stop) {
            ended.ended_in(text_mode::code);
            return false;
        }
        *out++ = *p++;  // a quote
        if (Literals::rest_of_string(p, out))
            return true;
        ended.ended_in(text_mode::string);
        return false;
    }
    keyword_match match = match_word(load_word(p), cell);
    if (match.keyword == nullptr) {
        *out++ = *p++;
        return true;
    }
    *out++ = match.keyword->token;
    p += match.length;
    // Most keywords have no literal text after them: told to the compiler,
    // which then lays out the loop for going on with the next character.
    if (__builtin_expect(match.keyword->literal == no_literal, 1))
        return true;
    if (match.keyword->literal == rest_of_line) {
        // After REM: the rest of the line as it is.
        Literals::rest_of_text(p, out);
        ended.ended_in(text_mode::rest_of_line);
        return false;
    }
    return go_on_after_data<Literals>(p, out, false, ended);
}

// Tokenizes text from p on into out until a NUL, line feed or carriage
// return (the piece's end holds a NUL): keywords outside strings become
// tokens, the text after DATA (to the next colon) and after REM stays as it
// is, copied with the path's Kernels. One character at a time, on every
// path: each looks up what the first two characters settle, and the loop
// leaves only for a quote, the text's end or a keyword longer than one
// character. (A vector scan for the characters a step must look at cost
// more than it saved: the steps are short, and most characters start
// keywords.)
template <class Kernels, class Ended>
walk_end tokenize_text_stepwise(const unsigned char *p, unsigned char *out, Ended &ended) {
    // The output lies apart from the input, so its place is kept as a
    // number, not as a pointer into another array.
    auto at = [](const unsigned char *q) { return reinterpret_cast<std::uintptr_t>(q); };
    auto to = [](std::uintptr_t q) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        return reinterpret_cast<unsigned char *>(q);
    };
    for (;;) {
        // Each step writes one byte for one character: in a run of them the
        // output stays as far from the input as it is.
        const std::uintptr_t apart = at(out) - at(p);
        std::uint16_t cell;
        for (;;) {
            // Two steps a round: one pointer move for both.
            cell = step_cell(p);
            if (cell & stop_bit)
                break;
            *to(at(p) + apart) = static_cast<unsigned char>(cell);
            cell = step_cell(p + 1);
            if (cell & stop_bit) {
                ++p;
                break;
            }
            *to(at(p) + apart + 1) = static_cast<unsigned char>(cell);
            p += 2;
        }
        out = to(at(p) + apart);
        if (!take_stop<Kernels>(p, out, cell, ended))
            return {p, out};
    }
}

// Copies the tokenized text of length bytes at text to `to`, for the echo,
// in words of 8 bytes (the scalar path) or whole windows, two at least (a
// vector path: most texts fit two). Stores up to echo_copy_past bytes after
// to + length, and reads as far after text.
template <class Kernels>
void copy_for_echo(const unsigned char *text, unsigned char *to, std::size_t length) {
    Kernels::copy(text, to);
    Kernels::copy(text + scan_width, to + scan_width);
    for (std::size_t i = 2 * scan_width; i < length; i += scan_width)
        Kernels::copy(text + i, to + i);
}
template <>
void copy_for_echo<scalar_kernels>(const unsigned char *text, unsigned char *to, std::size_t length) {
    for (std::size_t i = 0; i < length; i += 8)
        std::memcpy(to + i, text + i, 8);
}
// The most copy_for_echo() stores after the text's end: two windows for an
// empty text (a longer one ends in a window it began).
constexpr std::size_t echo_copy_past = 2 * scan_width;

// One piece of a text line, tokenized.
struct piece {
    std::size_t length;       // characters it takes from the input, its line end included
    bool ends_line;           // it ends its text line
    bool dropped_after_nul;   // a NUL ended its text with more of it after the NUL
    std::size_t text_length;  // tokenized bytes
};

// Measures the piece that starts at text, whose tokenizing stopped at stop;
// avail bytes lie there, and limit is at most piece_size after text. The
// piece runs to its first line end (a line feed after a carriage return
// belongs to it), the limit, or the end of the input. Leaves text_length
// to the caller.
piece measure_piece(const unsigned char *text, std::size_t avail, const unsigned char *limit,
                    const unsigned char *stop) {
    piece result{};
    if (stop < limit && *stop == record_terminator) {
        // A NUL right before the line end, or at the piece's end, drops nothing.
        result.dropped_after_nul = stop + 1 < limit && !is_line_break(stop[1]);
        stop = line_end_in(stop, limit);
    }
    if (stop == limit) {
        // No line end in the piece: a longer line goes on in the next one.
        result.length = static_cast<std::size_t>(limit - text);
        result.ends_line = avail < piece_size;
        return result;
    }
    result.length = static_cast<std::size_t>(stop - text) + 1;
    if (*stop == '\r' && result.length < avail && stop[1] == '\n')
        ++result.length;
    result.ends_line = true;
    return result;
}

// Whether the avail bytes at text begin with a text line that holds just
// the machine-language notice of a listing.
bool is_notice_line(const unsigned char *text, std::size_t avail) {
    constexpr std::size_t notice_length = sizeof ml_notice - 1;
    return text[0] == ml_notice[0] && avail >= notice_length && std::memcmp(text, ml_notice, notice_length) == 0 &&
           (avail == notice_length || is_line_break(text[notice_length]));
}

// Echoes a piece on the console as "[%5d] %s [NULL]\n": the counter's value,
// then the tokenized text with token bytes raw, copied with the path's
// Kernels.
template <class Kernels>
void echo_piece(output_stream &console, std::uint32_t number, const unsigned char *text, std::size_t length) {
    constexpr char tail[] = " [NULL]\n";
    constexpr std::size_t tail_size = sizeof tail - 1;
    static_assert(tail_size == 8, "the tail is one word");
    constexpr std::size_t most_head = 14;  // "[", a sign and ten digits, "] "
    // Room for the head and what the copy stores, the tail within it.
    static_assert(tail_size <= echo_copy_past, "the tail lies where the copy may store");
    unsigned char *echo = reserve(console, most_head + length + echo_copy_past);
    if (number <= 99999) {
        // The usual line numbers: "[", five columns and "] " in one word.
        std::uint64_t head = '[' | five_columns(number) << 8 | std::uint64_t(']') << 48 | std::uint64_t(' ') << 56;
        std::memcpy(echo, &head, 8);
        echo += 8;
    } else {
        *echo++ = '[';
        echo = put_decimal(echo, static_cast<std::int32_t>(number), 5);
        *echo++ = ']';
        *echo++ = ' ';
    }
    copy_for_echo<Kernels>(text, echo, length);
    echo += length;
    std::memcpy(echo, tail, tail_size);
    commit(console, echo + tail_size);
}

// Writes the header of the record whose text lies after it: the link word
// (the address where the next record begins) and the line number, both as
// their low 16 bits; then the terminator after the text.
void frame_record(unsigned char *record, std::uint32_t next_address, std::uint32_t number, std::size_t text_length) {
    // Both words, low byte first.
    const std::uint32_t header = (next_address & 0xFFFF) | (number & 0xFFFF) << 16;
    // Low byte first: keyword.h admits little-endian processors only.
    std::memcpy(record, &header, 4);
    record[header_size + text_length] = record_terminator;
}

[[gnu::noinline]] void give_not_above(conversion &io, long line, std::uint32_t number, std::uint32_t before) {
    warn(io, line,
         "line number " + std::to_string(number) + " is not above the one before it (" + std::to_string(before) + ")");
}
std::string shown(std::uint32_t number) { return std::to_string(static_cast<std::int32_t>(number)); }
[[gnu::noinline]] void give_long_line(conversion &io, long line, std::uint32_t rest_number, int rest_records,
                                      std::uint32_t rest_first, std::uint32_t rest_last) {
    std::string rest = rest_records == 0   ? "line " + shown(rest_number)
                       : rest_records == 1 ? "line " + shown(rest_first)
                                           : "lines " + shown(rest_first) + " to " + shown(rest_last);
    warn(io, line, "line longer than " + std::to_string(piece_size) + " characters; the rest becomes " + rest);
}

// When the tokenizer warns: where in the listing it is, and which warnings
// it has given already (the NUL warning once per text line, the wrap
// warning once per file). Each is given after the echo of the piece it
// concerns; the long-line warning, which names the records the rest of a
// line made, once the line has ended.
struct warnings {
    conversion &io;
    long text_line = 1;      // 1-based, of the piece being handled
    bool continued = false;  // the last piece did not end its text line
    long nul_line = 0;       // the text line the NUL warning was given for
    bool gave_wrap = false;
    bool typed_outside = false;  // the counter was last set to a number typed outside the range
    // The stored number of the record written last; below every number
    // before the first.
    std::int32_t last_number = -1;
    // The rest of a text line read in more than one piece: whether it holds
    // more than the line end, the number its first piece got, and the
    // numbers of the first and last records it made.
    bool long_line = false;
    std::uint32_t rest_number = 0;
    int rest_records = 0;
    std::uint32_t rest_first = 0;
    std::uint32_t rest_last = 0;

    // A piece after the first of its text line, which begins with first,
    // got the line number number: a line of its own unless it holds only
    // its line end.
    void rest_of_long_line(unsigned char first, std::uint32_t number) {
        if (long_line || is_line_break(first))
            return;
        long_line = true;
        rest_number = number;
    }

    // A line number was typed; outside: it lies outside 0 to max_line_number.
    void number_read(bool outside) { typed_outside = outside; }

    void notice_skipped() { warn_notice(io, text_line); }

    void text_dropped_after_nul() {
        if (nul_line != text_line)
            warn_nul(io, text_line);
        nul_line = text_line;
    }

    // A record was written with the line number number (the counter's
    // value); next_address is where the record after it begins.
    void record_written(std::uint32_t next_address, std::uint32_t number) {
        // The interpreter keeps its lines in rising order: one stored below
        // or at the one before it is out of place there.
        const std::uint32_t stored = number & max_line_number;
        const bool wraps = !gave_wrap && ends_program(next_address & max_address);
        // A number typed outside the range warns even where it wraps into it.
        const bool outside = typed_outside || number > max_line_number;
        const bool not_above = static_cast<std::int32_t>(stored) <= last_number;
        if (wraps || outside || not_above) {
            if (wraps)
                warn_wrap(io, text_line);
            gave_wrap = gave_wrap || wraps;
            if (outside)
                warn_outside_range(io, text_line);
            if (not_above)
                give_not_above(io, text_line, stored, static_cast<std::uint32_t>(last_number));
        }
        typed_outside = false;
        last_number = static_cast<std::int32_t>(stored);
        if (continued) {
            rest_first = rest_records == 0 ? number : rest_first;
            rest_last = number;
            ++rest_records;
        }
    }

    // The text line being read has ended (or the input, inside it).
    void line_ended() {
        if (long_line)
            give_long_line(io, text_line, rest_number, rest_records, rest_first, rest_last);
        long_line = false;
    }

    // A piece was handled; the next one goes on with its text line unless
    // this one ended it. The rest of a line starts with no record of its own.
    void piece_done(const piece &p) {
        if (!p.ends_line) {
            rest_records = continued ? rest_records : 0;
            continued = true;
            return;
        }
        continued = false;
        line_ended();
        ++text_line;
    }
};

// Tokenizes the listing line by line, each text with the path's Kernels.
template <class Kernels>
int tokenize_with(conversion &io, unsigned start) {
    warnings warn{io};
    std::uint32_t address = start;
    std::uint32_t number = first_line_number;  // the counter, as a signed 32-bit value

    put(io.dest, &lead_byte, 1);
    skip_bom(io.source);
    for (;;) {
        std::size_t avail = top_up(io.source, piece_with_line_feed);
        if (avail == 0)
            break;
        unsigned char *line = io.source.bytes + io.source.pos;
        // The record is tokenized in place in the output; it is kept only
        // when its text is not empty.
        unsigned char *record = reserve(io.dest, record_overhead + piece_size);
        unsigned char *tokenizedline = record + header_size;

        bool rest = warn.continued;
        // The notice of a listing is no line of the program: nothing of it is kept.
        bool notice = !rest && is_notice_line(line, avail);
        // A NUL at the piece's end stops every loop of the number and of the
        // walk there, before the bytes after the piece.
        unsigned char *limit = line + (avail < piece_size ? avail : piece_size);
        unsigned char after_piece = *limit;
        *limit = record_terminator;
        const unsigned char *text = line;
        if (!notice) {
            bool outside = false;
            const std::size_t typed = read_number(line, ended_text{}, &number, &outside);
            if (typed > 0)
                warn.number_read(outside);
            text += typed;
            // Usually a single space.
            text += *text == ' ';
            while (blanks.of[*text])
                ++text;
        }
        mode_dropped whole_text;
        walk_end end = tokenize_text_stepwise<Kernels>(text, tokenizedline, whole_text);
        *limit = after_piece;
        piece p = measure_piece(line, avail, limit, end.stop);
        p.text_length = notice ? 0 : static_cast<std::size_t>(end.out - tokenizedline);
        consume(io.source, p.length);

        if (rest)
            warn.rest_of_long_line(line[0], number);
        echo_piece<Kernels>(io.console, number, tokenizedline, p.text_length);
        if (notice)
            warn.notice_skipped();
        if (p.dropped_after_nul)
            warn.text_dropped_after_nul();
        if (p.text_length > 0) {
            address += static_cast<std::uint32_t>(p.text_length) + record_overhead;
            warn.record_written(address, number);
            frame_record(record, address, number, p.text_length);
            commit(io.dest, tokenizedline + p.text_length + 1);
            number += line_number_step;
        }
        warn.piece_done(p);
    }
    if (warn.continued)
        warn.line_ended();
    put(io.dest, end_marker, sizeof end_marker);
    return warn.gave_wrap ? 1 : 0;
}

// The loops, run on the path chosen (vector.h's run_on_scan_path(), which
// compiles a vector path's loop for its instructions, with the copying of
// literal text inlined): a whole listing, and one text that ends in a line
// end (0x00, LF or CR) that is not raw, returning the bytes written.
struct tokenize_listing_loop {
    template <class Kernels>
    static int run(conversion &io, unsigned start) {
        return tokenize_with<Kernels>(io, start);
    }
};
struct tokenize_ended_loop {
    template <class Kernels>
    static std::size_t run(const unsigned char *text, unsigned char *out) {
        mode_dropped whole_text;
        return static_cast<std::size_t>(tokenize_text_stepwise<Kernels>(text, out, whole_text).out - out);
    }
};

// Tokenizes from p on into out, in mode m at p, until a NUL, line feed or
// carriage return, as the stepwise loop does; leaves in m the mode there.
template <class Kernels>
walk_end tokenize_segment(const unsigned char *p, unsigned char *out, text_mode &m) {
    using Literals = literals_of<Kernels>;
    mode_kept ended;
    switch (m) {
    case text_mode::code:
        break;
    case text_mode::string:
        if (!Literals::rest_of_string(p, out))
            return {p, out};
        break;
    case text_mode::rest_of_line:
        Literals::rest_of_text(p, out);
        return {p, out};
    case text_mode::data:
    case text_mode::data_string:
        if (!go_on_after_data<Literals>(p, out, m == text_mode::data_string, ended)) {
            m = ended.mode;
            return {p, out};
        }
        break;
    }
    const walk_end end = tokenize_text_stepwise<Kernels>(p, out, ended);
    m = ended.mode;
    return end;
}

// Whether byte i of a text is raw (raw may be nullptr: none is).
inline bool is_raw(const std::uint64_t *raw, std::size_t i) {
    return raw != nullptr && ((raw[i / 64] >> (i % 64)) & 1) != 0;
}

// A text of length bytes, copied so that it ends in a NUL and each raw byte
// is a NUL as well (the stops of the stepwise loop), with tokenize_slack
// bytes after the end for the loop's windows to read.
class stopped_copy {
public:
    stopped_copy(const unsigned char *text, std::size_t length, const std::uint64_t *raw) {
        unsigned char *c = small_;
        if (length <= tokenize_copied_most) {
            std::memcpy(small_, text, length);
            std::memset(small_ + length, 0x00, 1 + tokenize_slack);
        } else {
            large_.assign(text, text + length);
            large_.resize(length + 1 + tokenize_slack, 0x00);
            c = large_.data();
        }
        for (std::size_t w = 0; raw != nullptr && w < (length + 63) / 64; ++w)
            for (std::uint64_t bits = raw[w]; bits != 0; bits &= bits - 1) {  // each set bit, lowest first
                const std::size_t i = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
                if (i < length)
                    c[i] = 0x00;
            }
        bytes_ = c;
    }
    const unsigned char *bytes() const { return bytes_; }

private:
    unsigned char small_[tokenize_copied_most + 1 + tokenize_slack];
    std::vector<unsigned char> large_;
    const unsigned char *bytes_;
};

// tokenize_text() on a stopped copy of the text: the stepwise loop on each
// segment between raw bytes, going on in the mode the one before ended in,
// and each raw byte stored as it is between them. A segment stops at the
// NUL of a raw byte as at the text's end, so that no keyword reaches into
// it (the matcher reads a NUL as the end of its text) and no literal text
// or string goes past it; a raw byte changes no mode.
struct tokenize_segments_loop {
    template <class Kernels>
    static std::size_t run(const unsigned char *copy, const unsigned char *text, std::size_t length,
                           const std::uint64_t *raw, unsigned char *out) {
        text_mode m = text_mode::code;
        const unsigned char *p = copy;
        unsigned char *o = out;
        for (;;) {
            const walk_end end = tokenize_segment<Kernels>(p, o, m);
            const auto i = static_cast<std::size_t>(end.stop - copy);
            if (i >= length || !is_raw(raw, i))
                return static_cast<std::size_t>(end.out - out);
            *end.out = text[i];
            p = end.stop + 1;
            o = end.out + 1;
        }
    }
};

}  // namespace

// Skips a UTF-8 byte-order mark at the start of the listing.
void skip_bom(input_stream &in) {
    if (top_up(in, 3) < 3)
        return;
    std::size_t avail;
    const unsigned char *start = buffered(in, &avail);
    if (start[0] == 0xEF && start[1] == 0xBB && start[2] == 0xBF)
        consume(in, 3);
}

[[gnu::noinline]] void warn(conversion &io, long line, const std::string &text) {
    const std::string where = std::string(io.source.name) + ":" + std::to_string(line);
    report_warning(io, (where + ": warning: " + text + "\n").c_str());
}
[[gnu::noinline]] void warn_notice(conversion &io, long line) {
    warn(io, line, "the machine-language part is not in this listing; the program file lacks it");
}
[[gnu::noinline]] void warn_nul(conversion &io, long line) { warn(io, line, "text after a NUL byte dropped"); }
[[gnu::noinline]] void warn_wrap(conversion &io, long line) {
    char text[96];
    std::snprintf(text, sizeof text, "program runs past address $%04X; a reader stops before this line", max_address);
    warn(io, line, text);
}
[[gnu::noinline]] void warn_outside_range(conversion &io, long line) {
    char text[96];
    std::snprintf(text, sizeof text, "line number outside 0 to %u; stored as its low 16 bits", max_line_number);
    warn(io, line, text);
}

// Tokenizes the listing line by line into a program file whose first
// record lies at address start, numbering lines that carry no number.
int p_tokenize(conversion &io, unsigned start) { return run_on_scan_path<tokenize_listing_loop>(io, start); }

std::size_t tokenize_text(const unsigned char *text, std::size_t length, const std::uint64_t *raw, unsigned char *out) {
    // The stepwise loop stops at a line end: where one follows the text and
    // no byte is raw, the loop runs on the text where it lies.
    if (raw == nullptr && ends_text(text[length]))
        return run_on_scan_path<tokenize_ended_loop>(text, out);
    const stopped_copy copy(text, length, raw);
    return run_on_scan_path<tokenize_segments_loop>(copy.bytes(), text, length, raw, out);
}

}  // namespace bastext

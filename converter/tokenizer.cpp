// The tokenizer: listings read line by line into tokenized program files.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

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
static_assert(input_slack >= match_slack, "the matcher may read a word from the last byte on");

// Line numbering: the counter's value for a file's first unnumbered line,
// and how much it grows after every record.
constexpr std::uint32_t first_line_number = 10;
constexpr std::uint32_t line_number_step = 10;

constexpr bool is_space(int c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_line_end(int c) { return is_line_break(c); }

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
    while (p < end && !is_line_end(*p))
        ++p;
    return p;
}

// Skips a UTF-8 byte-order mark at the start of the listing.
void skip_bom(input_stream &in) {
    if (top_up(in, 3) < 3)
        return;
    std::size_t avail;
    const unsigned char *start = buffered(in, &avail);
    if (start[0] == 0xEF && start[1] == 0xBB && start[2] == 0xBF)
        consume(in, 3);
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

}  // namespace

std::size_t read_line_number(const unsigned char *text, std::size_t length, std::uint32_t *number,
                             bool *outside_range) {
    bool outside = false;
    std::size_t i = 0;
    // Most lines begin with a number of up to seven digits: read at once.
    std::uint32_t quick;
    const int digits = length >= sizeof(std::uint64_t) ? leading_digits(text, &quick) : 0;
    if (digits > 0 && digits < 8) {
        *number = quick;
        outside = quick > max_line_number;
        i = static_cast<std::size_t>(digits);
    } else {
        bool negative = false;
        while (i < length && is_space(text[i]) && !is_line_end(text[i]))
            ++i;
        if (i < length && (text[i] == '-' || text[i] == '+'))
            negative = text[i++] == '-';
        if (i == length || !is_digit(text[i]))
            return 0;
        std::uint32_t v = 0;
        bool large = false;  // the digits so far exceed max_line_number
        while (i < length && is_digit(text[i])) {
            v = v * 10u + static_cast<std::uint32_t>(text[i++] - '0');
            large = large || v > max_line_number;
        }
        *number = negative ? 0u - v : v;
        outside = large || (negative && v != 0);
    }
    if (outside_range != nullptr)
        *outside_range = outside;
    return i;
}

namespace {

// Where the tokenizing of a piece's text stopped, and what it wrote.
struct walk_end {
    const unsigned char *stop;  // at a NUL, line feed or carriage return
    unsigned char *out;         // after the last tokenized byte
};

// The bytes that end a string in a text: its closing quote, or the end of
// the text.
struct string_ends {
    bool of[256];
};
constexpr string_ends make_string_ends() {
    string_ends t{};
    for (int c = 0; c < 256; ++c)
        t.of[c] = c == quote || ends_text(c);
    return t;
}
constexpr string_ends ends_string = make_string_ends();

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
    // whether a string is open after the colon.
    static bool data(const unsigned char *&p, unsigned char *&out, bool *quoted) {
        *quoted = false;
        while (!ends_text(*p) && *p != ':') {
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
        *quoted = false;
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
                if (*p != ':')
                    return false;
                *out++ = *p++;
                return true;
            }
            p = window + scan_width;
            out += scan_width;
        }
    }
};

// Takes what the stop cell says stands at p, the first byte of a text that
// is not copied as it is: the end of the text, a quote and the string it
// opens, or a keyword's first character. Appends it to out, moving p past
// it; Literals copies literal text. Returns false at the end of the text.
template <class Literals>
inline bool take_stop(const unsigned char *&p, unsigned char *&out, std::uint16_t cell) {
    if ((cell & keyword_bit) == 0) {
        if (cell == end_stop)
            return false;
        *out++ = *p++;  // a quote
        return Literals::rest_of_string(p, out);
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
        return false;
    }
    // After DATA: as it is up to and including the next colon, also one in a
    // string; a string open there goes on after it.
    bool quoted = false;
    return Literals::data(p, out, &quoted) && (!quoted || Literals::rest_of_string(p, out));
}

// Tokenizes text from p on into out until a NUL, line feed or carriage
// return (the piece's end holds a NUL): keywords outside strings become
// tokens, the text after DATA (to the next colon) and after REM stays as it
// is, copied by Literals. One character at a time: each looks up what the
// first two characters settle, and the loop leaves only for a quote, the
// text's end or a keyword longer than one character.
template <class Literals>
walk_end tokenize_text_stepwise(const unsigned char *p, unsigned char *out) {
    // The output lies apart from the input, so its place is kept as a
    // number, not as a pointer into another array.
    auto at = [](const unsigned char *q) { return reinterpret_cast<std::uintptr_t>(q); };
    auto to = [](std::uintptr_t q) { return reinterpret_cast<unsigned char *>(q); };  // NOLINT(performance-no-int-to-ptr)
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
        if (!take_stop<Literals>(p, out, cell))
            return {p, out};
    }
}

// The ways of tokenizing a text: steps one character at a time, and literal
// text copied one byte at a time, or 32 at a time with a vector unit. (A
// vector scan for the characters a step must look at cost more than it
// saved: the steps are short, and most characters start keywords.) Each
// also copies a tokenized text of length bytes for the echo (which may
// store up to 64 bytes past its start, and 32 past its end).
struct scalar_tokenizer {
    static walk_end tokenize(const unsigned char *p, unsigned char *out) {
        return tokenize_text_stepwise<scalar_literals>(p, out);
    }
    static void copy_text(const unsigned char *text, unsigned char *to, std::size_t length) {
        for (std::size_t i = 0; i < length; i += 8)
            std::memcpy(to + i, text + i, 8);
    }
};
template <class Kernels>
struct vector_copier {
    static void copy_text(const unsigned char *text, unsigned char *to, std::size_t length) {
        // Most texts fit two copies.
        Kernels::copy(text, to);
        Kernels::copy(text + scan_width, to + scan_width);
        for (std::size_t i = 2 * scan_width; i < length; i += scan_width)
            Kernels::copy(text + i, to + i);
    }
};
template <class Kernels>
struct vector_tokenizer : vector_copier<Kernels> {
    static walk_end tokenize(const unsigned char *p, unsigned char *out) {
        return tokenize_text_stepwise<vector_literals<Kernels>>(p, out);
    }
};

// One piece of a text line, tokenized.
struct piece {
    std::size_t length;      // characters it takes from the input, its line end included
    bool ends_line;          // it ends its text line
    bool dropped_after_nul;  // a NUL ended its text with more of it after the NUL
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
    if (stop < limit && *stop == 0x00) {
        // A NUL right before the line end, or at the piece's end, drops nothing.
        result.dropped_after_nul = stop + 1 < limit && !is_line_end(stop[1]);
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
           (avail == notice_length || is_line_end(text[notice_length]));
}

// Echoes a piece on the console as "[%5d] %s [NULL]\n": the counter's value,
// then the tokenized text with token bytes raw, copied by Tokenizer.
template <class Tokenizer>
void echo_piece(output_stream &console, std::uint32_t number, const unsigned char *text, std::size_t length) {
    constexpr char tail[] = " [NULL]\n";
    constexpr std::size_t tail_size = sizeof tail - 1;
    static_assert(tail_size == 8, "the tail is one word");
    constexpr std::size_t most_head = 14;  // "[", a sign and ten digits, "] "
    // Room for two copies of 32 however short the text.
    unsigned char *echo = reserve(console, most_head + length + tail_size + 2 * scan_width);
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
    Tokenizer::copy_text(text, echo, length);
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

// The tokenizer's warnings, each on standard error as "NAME:LINE: warning:
// TEXT". Kept out of the tokenizing loop, and given only values, so that
// the loop's state stays in registers.
[[gnu::noinline]] void give(conversion &io, long line, const std::string &text) {
    report(io, (std::string(io.source.name) + ":" + std::to_string(line) + ": warning: " + text + "\n").c_str());
}
[[gnu::noinline]] void give_notice(conversion &io, long line) {
    give(io, line, "the machine-language part is not in this listing; the program file lacks it");
}
[[gnu::noinline]] void give_nul(conversion &io, long line) { give(io, line, "text after a NUL byte dropped"); }
[[gnu::noinline]] void give_wrap(conversion &io, long line) {
    char text[96];
    std::snprintf(text, sizeof text, "program runs past address $%04X; a reader stops before this line", max_address);
    give(io, line, text);
}
[[gnu::noinline]] void give_outside_range(conversion &io, long line) {
    char text[96];
    std::snprintf(text, sizeof text, "line number outside 0 to %u; stored as its low 16 bits", max_line_number);
    give(io, line, text);
}
[[gnu::noinline]] void give_not_above(conversion &io, long line, std::uint32_t number, std::uint32_t before) {
    give(io, line,
         "line number " + std::to_string(number) + " is not above the one before it (" + std::to_string(before) + ")");
}
std::string shown(std::uint32_t number) { return std::to_string(static_cast<std::int32_t>(number)); }
[[gnu::noinline]] void give_long_line(conversion &io, long line, std::uint32_t rest_number, int rest_records,
                                      std::uint32_t rest_first, std::uint32_t rest_last) {
    std::string rest = rest_records == 0   ? "line " + shown(rest_number)
                       : rest_records == 1 ? "line " + shown(rest_first)
                                           : "lines " + shown(rest_first) + " to " + shown(rest_last);
    give(io, line, "line longer than " + std::to_string(piece_size) + " characters; the rest becomes " + rest);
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
        if (long_line || is_line_end(first))
            return;
        long_line = true;
        rest_number = number;
    }

    // A line number was typed; outside: it lies outside 0 to max_line_number.
    void number_read(bool outside) { typed_outside = outside; }

    void notice_skipped() { give_notice(io, text_line); }

    void text_dropped_after_nul() {
        if (nul_line != text_line)
            give_nul(io, text_line);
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
                give_wrap(io, text_line);
            gave_wrap = gave_wrap || wraps;
            if (outside)
                give_outside_range(io, text_line);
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

// The white space that may stand between a line's number and its text:
// all but the line ends.
struct blank_table {
    bool of[256];
};
constexpr blank_table make_blanks() {
    blank_table t{};
    for (int c = 0; c < 256; ++c)
        t.of[c] = is_space(c) && !is_line_end(c);
    return t;
}
constexpr blank_table blanks = make_blanks();

// Tokenizes the listing line by line, each text with Tokenizer.
template <class Tokenizer>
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
        *limit = 0x00;
        const unsigned char *text = line;
        if (!notice) {
            bool outside = false;
            const std::size_t typed = read_line_number(line, static_cast<std::size_t>(limit - line), &number, &outside);
            if (typed > 0)
                warn.number_read(outside);
            text += typed;
            // Usually a single space.
            text += *text == ' ';
            while (blanks.of[*text])
                ++text;
        }
        walk_end end = Tokenizer::tokenize(text, tokenizedline);
        *limit = after_piece;
        piece p = measure_piece(line, avail, limit, end.stop);
        p.text_length = notice ? 0 : static_cast<std::size_t>(end.out - tokenizedline);
        consume(io.source, p.length);

        if (rest)
            warn.rest_of_long_line(line[0], number);
        echo_piece<Tokenizer>(io.console, number, tokenizedline, p.text_length);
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

// One entry per path: the vector ones compiled for their instructions,
// with the copying of literal text and the loop inlined into them. Each
// tokenizes a whole listing, or one text that ends in a line end.
int tokenize_scalar(conversion &io, unsigned start) { return tokenize_with<scalar_tokenizer>(io, start); }
std::size_t tokenize_line_scalar(const unsigned char *text, unsigned char *out) {
    return static_cast<std::size_t>(scalar_tokenizer::tokenize(text, out).out - out);
}
#ifdef BASTEXT_X86
[[gnu::flatten]] int tokenize_sse2(conversion &io, unsigned start) {
    return tokenize_with<vector_tokenizer<sse2_kernels>>(io, start);
}
[[gnu::flatten]] std::size_t tokenize_line_sse2(const unsigned char *text, unsigned char *out) {
    return static_cast<std::size_t>(vector_tokenizer<sse2_kernels>::tokenize(text, out).out - out);
}
[[gnu::target("avx2"), gnu::flatten]] int tokenize_avx2(conversion &io, unsigned start) {
    return tokenize_with<vector_tokenizer<avx2_kernels>>(io, start);
}
[[gnu::target("avx2"), gnu::flatten]] std::size_t tokenize_line_avx2(const unsigned char *text, unsigned char *out) {
    return static_cast<std::size_t>(vector_tokenizer<avx2_kernels>::tokenize(text, out).out - out);
}
#endif

// Tokenizes the text at p, which ends in a line end (0x00, LF or CR) that
// is not raw, on the path the conversions take; returns the bytes written.
std::size_t tokenize_ended(const unsigned char *text, unsigned char *out) {
    switch (current_scan_path()) {
#ifdef BASTEXT_X86
    case scan_path::avx2:
        return tokenize_line_avx2(text, out);
    case scan_path::sse2:
        return tokenize_line_sse2(text, out);
#endif
    default:
        return tokenize_line_scalar(text, out);
    }
}

// Whether byte i of a text is raw (raw may be nullptr: none is).
inline bool is_raw(const std::uint64_t *raw, std::size_t i) {
    return raw != nullptr && ((raw[i / 64] >> (i % 64)) & 1) != 0;
}

// How many bytes from i on the matcher may look at: up to a word's, before
// end and before the first raw byte.
std::size_t unraw_run(const std::uint64_t *raw, std::size_t i, std::size_t end) {
    std::size_t n = 0;
    while (n < sizeof(std::uint64_t) && i + n < end && !is_raw(raw, i + n))
        ++n;
    return n;
}

// Where a text's bytes go: keywords become tokens in code, the rest is
// copied; a quote opens and closes a string, REM and DATA open literal
// text (DATA's up to a colon, also one in a string, which goes on after it).
enum class text_mode : unsigned char { code, string, rest_of_line, data, data_string };

// The mode after a character that is not raw, c, was copied in mode m.
text_mode mode_after(text_mode m, unsigned char c) {
    if (c == quote) {
        switch (m) {
        case text_mode::code:
            return text_mode::string;
        case text_mode::string:
            return text_mode::code;
        case text_mode::data:
            return text_mode::data_string;
        case text_mode::data_string:
            return text_mode::data;
        case text_mode::rest_of_line:
            break;
        }
        return m;
    }
    if (c == data_terminator && m == text_mode::data)
        return text_mode::code;
    if (c == data_terminator && m == text_mode::data_string)
        return text_mode::string;
    return m;
}

// tokenize_text() one byte at a time, bounded by length and looking at
// each byte's raw bit: for texts with raw bytes, and long ones that no line
// end follows. The same rules as the stepwise loop, and the same matcher.
std::size_t tokenize_bounded(const unsigned char *text, std::size_t length, const std::uint64_t *raw,
                             unsigned char *out) {
    text_mode m = text_mode::code;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < length;) {
        const unsigned char c = text[i];
        const bool stored = is_raw(raw, i);
        if (!stored && ends_text(c))
            break;
        if (m == text_mode::code && !stored && c != quote) {
            const keyword_found k = match_keyword(text + i, unraw_run(raw, i, length));
            if (k.index != no_keyword) {
                const int token = first_token + k.index;
                out[kept++] = static_cast<unsigned char>(token);
                i += k.length;
                m = token == token_rem ? text_mode::rest_of_line : token == token_data ? text_mode::data : m;
                continue;
            }
        }
        out[kept++] = c;
        ++i;
        if (!stored)
            m = mode_after(m, c);
    }
    return kept;
}

}  // namespace

// Tokenizes the listing line by line into a program file whose first
// record lies at address start, numbering lines that carry no number.
int p_tokenize(conversion &io, unsigned start) {
    switch (current_scan_path()) {
#ifdef BASTEXT_X86
    case scan_path::avx2:
        return tokenize_avx2(io, start);
    case scan_path::sse2:
        return tokenize_sse2(io, start);
#endif
    default:
        return tokenize_scalar(io, start);
    }
}

std::size_t tokenize_text(const unsigned char *text, std::size_t length, const std::uint64_t *raw,
                          unsigned char *out) {
    if (raw == nullptr) {
        // The stepwise loop stops at a line end, which must follow the text.
        if (ends_text(text[length]))
            return tokenize_ended(text, out);
        if (length <= tokenize_copied_most) {
            unsigned char copy[tokenize_copied_most + 1 + tokenize_slack];
            std::memcpy(copy, text, length);
            // A NUL ends the copy; the slack after it is read, never counted.
            std::memset(copy + length, 0x00, 1 + tokenize_slack);
            return tokenize_ended(copy, out);
        }
    }
    return tokenize_bounded(text, length, raw, out);
}

}  // namespace bastext

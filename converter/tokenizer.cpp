// The tokenizer: listings read line by line into tokenized program files.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "convert.h"
#include "keyword.h"
#include "stream.h"

namespace bastext {

namespace {

// A text line is read in pieces of at most this many characters; each
// becomes at most one record, and tokenizing never lengthens a text.
constexpr int piece_size = max_text_length;

// Line numbering: the counter's value for a file's first unnumbered line,
// and how much it grows after every record.
constexpr std::uint32_t first_line_number = 10;
constexpr std::uint32_t line_number_step = 10;

constexpr bool is_space(int c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

// For every first character, the entries that begin with it, in table
// order. Only those can match there: a match needs at least its first
// character typed exactly. Each comes with its second character with bit
// 0x20 set (0 for a one-character entry): a text whose second character
// differs from it in more than that bit cannot match.
struct keyword_candidate {
    unsigned char index;
    unsigned char second;
};

// The most entries that begin with one character.
constexpr int most_candidates() {
    int most = 0;
    for (int c = 0; c < 256; ++c) {
        int n = 0;
        for (int i = 0; i < keyword_count; ++i)
            n += static_cast<unsigned char>(keyword[i][0]) == c;
        most = n > most ? n : most;
    }
    return most;
}

// Marks the end of a character's candidates.
constexpr unsigned char no_candidate = 0xFF;
static_assert(keyword_count <= no_candidate, "candidate indices fit a byte, with one value left for the end");

struct candidate_table {
    keyword_candidate list[256][most_candidates() + 1];
};

constexpr candidate_table make_candidates() {
    candidate_table t{};
    for (int c = 0; c < 256; ++c) {
        int n = 0;
        for (int i = 0; i < keyword_count; ++i) {
            if (static_cast<unsigned char>(keyword[i][0]) != c)
                continue;
            unsigned char second = static_cast<unsigned char>(keyword[i][1]);
            t.list[c][n++] = {static_cast<unsigned char>(i),
                              static_cast<unsigned char>(second == 0 ? 0 : second | 0x20)};
        }
        t.list[c][n] = {no_candidate, 0};
    }
    return t;
}

constexpr candidate_table candidates = make_candidates();

// Whether some keyword begins with c: only there can one be found.
constexpr bool starts_keyword(int c) { return candidates.list[c][0].index != no_candidate; }

// What a character of a piece is to the tokenizer. The first two are copied
// as they are inside strings and literal text.
enum walk_class : unsigned char {
    ordinary,    // copied as it is
    candidate,   // where a keyword may begin: the first character of one
    quote_mark,  // flips the quote state
    colon,       // ends the literal text after DATA
    line_stop,   // NUL, line feed or carriage return: the text ends
};

struct walk_table {
    walk_class of[256];
};

constexpr walk_table make_walk_table() {
    walk_table t{};
    for (int c = 0; c < 256; ++c) {
        t.of[c] = ends_text(c)        ? line_stop
                  : c == quote        ? quote_mark
                  : c == ':'          ? colon
                  : starts_keyword(c) ? candidate
                                      : ordinary;
    }
    return t;
}

constexpr walk_table walk = make_walk_table();
static_assert(!starts_keyword(quote) && !starts_keyword(':') && !starts_keyword(0x00) && !starts_keyword('\n') &&
                  !starts_keyword('\r'),
              "no keyword begins with a quote, a colon or a line end, which the walk handles first");

// Each keyword as one word, its first character in the lowest byte and zeros
// after its end, so that it is compared with a text in one step.
struct keyword_word_table {
    std::uint64_t of[keyword_count];
};
static_assert(max_keyword_length <= sizeof(std::uint64_t), "a keyword fits one word");

constexpr keyword_word_table make_keyword_words() {
    keyword_word_table t{};
    for (int i = 0; i < keyword_count; ++i)
        for (int k = 0; k < keyword_length.of[i]; ++k)
            t.of[i] |= static_cast<std::uint64_t>(static_cast<unsigned char>(keyword[i][k])) << (8 * k);
    return t;
}

constexpr keyword_word_table keyword_words = make_keyword_words();

// The 8 bytes at p as a word in the same order.
inline std::uint64_t load_word(const unsigned char *p) {
    std::uint64_t w = 0;
    for (int k = 0; k < 8; ++k)
        w |= static_cast<std::uint64_t>(p[k]) << (8 * k);
    return w;
}

// A keyword found at the start of a text: its index in the table and the
// number of text characters it takes.
struct keyword_match {
    int index;  // no_keyword when none matches
    int length;
};
constexpr int no_keyword = -1;

// Finds the first keyword in table order that the text begins with, exactly
// or as an abbreviation (an exact beginning followed by its next character
// with bit 0x20 flipped: "Po" for "POKE"). The name is historic: it compares
// strings. Reads 8 bytes of text, its terminator included: bytes after the
// terminator never decide, as no keyword holds a 0x00 or 0x20.
keyword_match sstrcmp(const unsigned char *text) {
    const std::uint64_t t = load_word(text);
    const unsigned char second = static_cast<unsigned char>(text[1] | 0x20);
    for (const keyword_candidate *p = candidates.list[text[0]]; p->index != no_candidate; ++p) {
        int i = p->index;
        if (p->second != 0 && p->second != second)
            continue;
        // agree: how many leading characters agree exactly (all when x is 0).
        std::uint64_t x = t ^ keyword_words.of[i];
        int agree = x == 0 ? max_keyword_length : __builtin_ctzll(x) / 8;
        if (x == 0 || agree >= keyword_length.of[i])
            return {i, keyword_length.of[i]};
        if (((x >> (8 * agree)) & 0xFF) == 0x20)
            return {i, agree + 1};
    }
    return {no_keyword, 1};
}

// Writes value into buf as "%*ld" with the given width does, without the
// terminator; returns the number of characters.
inline int format_decimal(char *buf, long value, int width) {
    char digits[24];
    int n = 0;
    unsigned long v = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0)
        digits[n++] = '-';
    int len = 0;
    for (int pad = width - n; pad > 0; --pad)
        buf[len++] = ' ';
    while (n > 0)
        buf[len++] = digits[--n];
    return len;
}

// Returns the position of the first line feed or carriage return in
// p[0..n), or n when there is none. Eight bytes are tested at once.
std::size_t line_end_at(const unsigned char *p, std::size_t n) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    std::size_t at = 0;
    for (; at + 8 <= n; at += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + at, 8);
        std::uint64_t lf = w ^ (ones * '\n');
        std::uint64_t cr = w ^ (ones * '\r');
        if ((((lf - ones) & ~lf) | ((cr - ones) & ~cr)) & highs)
            break;
    }
    while (at < n && p[at] != '\n' && p[at] != '\r')
        ++at;
    return at;
}

// One piece of a text line, as read.
struct piece {
    // The characters, a line end included, then a terminator and spare
    // bytes, so that the keyword matcher can read a whole word anywhere.
    unsigned char text[piece_size + 1 + sizeof(std::uint64_t)];
    int length;
    bool ends_line;  // the piece ends its text line
};

// Reads the next piece of the listing: characters up to and including a
// line end, at most piece_size of them. A carriage return ends a line as a
// line feed does, and a line feed right after it belongs to the same line
// end. Returns false at the end of the input.
bool read_piece(input_stream &in, piece &p) {
    int n = 0;
    p.ends_line = false;
    while (n < piece_size) {
        if (!fill(in)) {
            p.ends_line = true;
            break;
        }
        // Copy from the buffer up to a line end, the piece's end or the
        // buffer's end, whichever comes first.
        std::size_t avail;
        const unsigned char *from = buffered(in, &avail);
        std::size_t room = static_cast<std::size_t>(piece_size - n);
        std::size_t limit = avail < room ? avail : room;
        std::size_t take = line_end_at(from, limit);
        bool at_line_end = take < limit;
        if (at_line_end)
            ++take;  // the line end is part of the piece
        std::memcpy(p.text + n, from, take);
        n += static_cast<int>(take);
        consume(in, take);
        if (at_line_end) {
            p.ends_line = true;
            if (p.text[n - 1] == '\r') {
                int next = read_byte(in);
                if (next >= 0 && next != '\n')
                    unread_byte(in);
            }
            break;
        }
    }
    p.text[n] = 0;
    p.length = n;
    return n > 0;
}

// Skips a UTF-8 byte-order mark at the start of the listing. The first
// block holds the start of the file whole, so the mark is either all in it
// or not there.
void skip_bom(input_stream &in) {
    if (!fill(in))
        return;
    std::size_t avail;
    const unsigned char *start = buffered(in, &avail);
    if (avail >= 3 && start[0] == 0xEF && start[1] == 0xBB && start[2] == 0xBF)
        consume(in, 3);
}

// A line number read at the start of a text.
struct typed_number {
    int length;          // characters it takes, 0 when there is none
    bool outside_range;  // the number typed lies outside 0 to max_line_number
};

// Reads a decimal integer at the start of text as "%d" does: white space, an
// optional sign, digits. Values beyond 32 bits wrap modulo 2^32 into *value.
typed_number read_number(const unsigned char *text, std::uint32_t *value) {
    int i = 0;
    while (is_space(text[i]))
        ++i;
    bool negative = text[i] == '-';
    if (text[i] == '-' || text[i] == '+')
        ++i;
    if (!is_digit(text[i]))
        return {0, false};
    std::uint32_t v = 0;
    bool large = false;  // the digits so far exceed max_line_number
    while (is_digit(text[i])) {
        v = v * 10u + static_cast<std::uint32_t>(text[i++] - '0');
        large = large || v > max_line_number;
    }
    *value = negative ? 0u - v : v;
    return {i, large || (negative && v != 0)};
}

// The tokenized text of one piece (tokenizedline).
struct tokenized {
    unsigned char text[piece_size + 1];
    int length;
    bool dropped_after_nul;  // a NUL ended the text with more of the piece after it
};

// Tokenizes the characters of p from position from on into out: keywords
// outside strings become tokens, the text after DATA (to the next colon)
// and after REM stays as it is, and a NUL, line feed or carriage return
// ends the text.
void tokenize_piece(const piece &p, int from, tokenized &out) {
    bool quoted = false;
    bool literal = false;        // DATA or REM text: copied as it is
    bool ends_at_colon = false;  // literal mode ends after the next colon (DATA)
    int n = 0;
    out.dropped_after_nul = false;
    for (int i = from; i < p.length; ++i) {
        // Inside a string or literal text nothing is matched: copy up to
        // the next character that can change the state or end the text.
        if (quoted || literal) {
            int run_end = i;
            while (run_end < p.length && walk.of[p.text[run_end]] <= candidate)
                ++run_end;
            std::memcpy(out.text + n, p.text + i, static_cast<std::size_t>(run_end - i));
            n += run_end - i;
            i = run_end;
            if (i == p.length)
                break;
        }
        const int c = p.text[i];
        const walk_class kind = walk.of[c];
        if (kind == line_stop) {
            // A NUL right before the line end, or at the piece's end, drops nothing.
            out.dropped_after_nul = c == 0x00 && i + 1 < p.length && p.text[i + 1] != '\n' && p.text[i + 1] != '\r';
            break;
        }
        if (kind == candidate && !quoted && !literal) {
            keyword_match match = sstrcmp(p.text + i);
            if (match.index != no_keyword) {
                int token = first_token + match.index;
                out.text[n++] = static_cast<unsigned char>(token);
                i += match.length - 1;
                if (token == token_data || token == token_rem) {
                    literal = true;
                    ends_at_colon = token == token_data;
                }
                continue;
            }
        }
        out.text[n++] = static_cast<unsigned char>(c);
        if (kind == quote_mark)
            quoted = !quoted;
        else if (kind == colon && literal && ends_at_colon)
            literal = false;
    }
    out.text[n] = 0;
    out.length = n;
}

// Echoes a piece on the console as "[%5d] %s [NULL]\n": the counter's value,
// then the tokenized text with token bytes raw.
void echo_piece(output_stream &console, std::uint32_t number, const tokenized &t) {
    constexpr char head_open[] = "[";
    constexpr char head_close[] = "] ";
    constexpr char tail[] = " [NULL]\n";
    constexpr int number_width = 5;
    constexpr std::size_t most_digits = 11;  // a sign and ten digits
    const std::size_t text_len = static_cast<std::size_t>(t.length);
    unsigned char *echo = reserve(console, sizeof head_open + most_digits + sizeof head_close + text_len + sizeof tail);
    *echo++ = head_open[0];
    echo += format_decimal(reinterpret_cast<char *>(echo), static_cast<std::int32_t>(number), number_width);
    std::memcpy(echo, head_close, sizeof head_close - 1);
    echo += sizeof head_close - 1;
    std::memcpy(echo, t.text, text_len);
    echo += text_len;
    std::memcpy(echo, tail, sizeof tail - 1);
    commit(console, echo + sizeof tail - 1);
}

// Writes one record: the link word (the address where the next record
// begins), the line number, the text and the terminator, 16-bit fields as
// their low 16 bits.
void write_record(output_stream &dest, std::uint32_t next_address, std::uint32_t number, const tokenized &t) {
    const std::size_t text_len = static_cast<std::size_t>(t.length);
    unsigned char *record = reserve(dest, record_overhead + text_len);
    record[0] = static_cast<unsigned char>(next_address & 0xFF);
    record[1] = static_cast<unsigned char>((next_address >> 8) & 0xFF);
    record[2] = static_cast<unsigned char>(number & 0xFF);
    record[3] = static_cast<unsigned char>((number >> 8) & 0xFF);
    std::memcpy(record + header_size, t.text, text_len);
    record[header_size + text_len] = record_terminator;
    commit(dest, record + record_overhead + text_len);
}

// Whether the piece is a whole text line that holds just the
// machine-language notice of a listing.
bool is_notice_line(const piece &p) {
    constexpr int notice_length = sizeof ml_notice - 1;
    int length = p.length;
    if (length > 0 && (p.text[length - 1] == '\n' || p.text[length - 1] == '\r'))
        --length;
    return p.ends_line && length == notice_length && std::memcmp(p.text, ml_notice, notice_length) == 0;
}

// The tokenizer's warnings: where in the listing it is, and which it has
// given already (the long-line and NUL warnings once per text line, the
// wrap warning once per file). Each is given after the echo of the piece
// it concerns.
struct warnings {
    conversion &io;
    long text_line = 1;      // 1-based, of the piece being handled
    bool continued = false;  // the last piece did not end its text line
    bool gave_long = false;
    bool gave_nul = false;
    bool gave_wrap = false;
    bool typed_outside = false;  // the counter was last set to a number typed outside the range

    void give(const std::string &text) {
        report(io,
               (std::string(io.source.name) + ":" + std::to_string(text_line) + ": warning: " + text + "\n").c_str());
    }

    // A piece was read. Returns true when it goes on with a text line longer
    // than a piece: it is then the rest of that line.
    bool piece_read(const piece &p) {
        bool rest = continued;
        continued = !p.ends_line;
        return rest;
    }

    // The rest of a long line, holding more than its line end, got the line
    // number number.
    void rest_of_long_line(const piece &p, std::uint32_t number) {
        if (gave_long || p.text[0] == '\n' || p.text[0] == '\r')
            return;
        give("line longer than " + std::to_string(piece_size) + " characters; the rest becomes line " +
             std::to_string(static_cast<std::int32_t>(number)));
        gave_long = true;
    }

    void number_read(const typed_number &typed) { typed_outside = typed.outside_range; }

    void notice_skipped() { give("the machine-language part is not in this listing; the program file lacks it"); }

    void text_dropped_after_nul() {
        if (!gave_nul)
            give("text after a NUL byte dropped");
        gave_nul = true;
    }

    // A record was written; next_address is where the record after it begins.
    void record_written(std::uint32_t next_address, std::uint32_t number) {
        char text[96];
        if (!gave_wrap && ends_program(next_address & max_address)) {
            std::snprintf(text, sizeof text, "program runs past address $%04X; a reader stops before this line",
                          max_address);
            give(text);
            gave_wrap = true;
        }
        // A number typed outside the range warns even where it wraps into it.
        auto shown = static_cast<std::int32_t>(number);
        if (typed_outside || shown < 0 || shown > static_cast<std::int32_t>(max_line_number)) {
            std::snprintf(text, sizeof text, "line number outside 0 to %u; stored as its low 16 bits", max_line_number);
            give(text);
        }
        typed_outside = false;
    }

    // The piece handled last ended its text line.
    void piece_done(const piece &p) {
        if (!p.ends_line)
            return;
        ++text_line;
        gave_nul = false;
        gave_long = false;
    }
};

}  // namespace

// Tokenizes the listing line by line into a program file whose first
// record lies at address start, numbering lines that carry no number.
int p_tokenize(conversion &io, unsigned start) {
    piece line{};  // zeros, so that the matcher never reads an unset byte
    tokenized tokenizedline;
    warnings warn{io};
    std::uint32_t address = start;
    std::uint32_t number = first_line_number;  // the counter, as a signed 32-bit value

    put(io.dest, &lead_byte, 1);
    skip_bom(io.source);
    while (read_piece(io.source, line)) {
        bool rest = warn.piece_read(line);
        // The notice of a listing is no line of the program: nothing of it is kept.
        bool notice = !rest && is_notice_line(line);
        int at = line.length;
        if (!notice) {
            typed_number typed = read_number(line.text, &number);
            if (typed.length > 0)
                warn.number_read(typed);
            at = typed.length;
            while (is_space(line.text[at]))
                ++at;
        }
        tokenize_piece(line, at, tokenizedline);
        if (rest)
            warn.rest_of_long_line(line, number);
        echo_piece(io.console, number, tokenizedline);
        if (notice)
            warn.notice_skipped();
        if (tokenizedline.dropped_after_nul)
            warn.text_dropped_after_nul();
        if (tokenizedline.length > 0) {
            address += static_cast<std::uint32_t>(tokenizedline.length) + record_overhead;
            warn.record_written(address, number);
            write_record(io.dest, address, number, tokenizedline);
            number += line_number_step;
        }
        warn.piece_done(line);
    }
    put(io.dest, end_marker, sizeof end_marker);
    return warn.gave_wrap ? 1 : 0;
}

}  // namespace bastext

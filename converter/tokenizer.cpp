// The tokenizer: listings read line by line into tokenized program files.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "convert.h"
#include "keyword.h"
#include "stream.h"

namespace bastext {

namespace {

// Characters consumed by the last successful keyword match.
int kwlen;

// A text line is read in pieces of at most this many characters.
constexpr int piece_size = 254;

constexpr bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool is_operator(int c) {
    return c == '+' || c == '-' || c == '*' || c == '/' || c == '^' || c == '>' || c == '=' || c == '<';
}
constexpr bool is_space(int c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

// For every first character, the entries that begin with it, in table
// order, ending in no_entry. Only those can match there: a match needs at
// least its first character typed exactly. Each comes with its second
// character with bit 0x20 set (0 for a one-character entry): a text whose
// second character differs from it in more than that bit cannot match.
constexpr unsigned char no_entry = 0xFF;
struct keyword_candidate {
    unsigned char index;
    unsigned char second;
};
struct candidate_table {
    keyword_candidate list[256][17];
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
        t.list[c][n] = {no_entry, 0};
    }
    return t;
}

constexpr candidate_table candidates = make_candidates();

// What a character of a piece is to the tokenizer. The first two are copied
// as they are inside strings and literal text.
enum walk_class : unsigned char {
    ordinary,    // copied as it is
    candidate,   // where a keyword may begin: a letter or operator that starts one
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
        bool starts_keyword = (is_letter(c) || is_operator(c)) && candidates.list[c][0].index != no_entry;
        t.of[c] = c == 0x00 || c == '\n' || c == '\r' ? line_stop
                  : c == quote                        ? quote_mark
                  : c == ':'                          ? colon
                  : starts_keyword                    ? candidate
                                                      : ordinary;
    }
    return t;
}

constexpr walk_table walk = make_walk_table();

// Each keyword as one word, its first character in the lowest byte and zeros
// after its end, so that it is compared with a text in one step.
struct keyword_word_table {
    std::uint64_t of[keyword_count];
};

constexpr keyword_word_table make_keyword_words() {
    keyword_word_table t{};
    for (int i = 0; i < keyword_count; ++i)
        for (int k = 0; k < keyword_length.of[i]; ++k)
            t.of[i] |= static_cast<std::uint64_t>(static_cast<unsigned char>(keyword[i][k])) << (8 * k);
    return t;
}

constexpr keyword_word_table keyword_words = make_keyword_words();
static_assert(sizeof(std::uint64_t) == 8, "a keyword is at most 8 characters");

// The 8 bytes at p as a word in the same order.
inline std::uint64_t load_word(const unsigned char *p) {
    std::uint64_t w = 0;
    for (int k = 0; k < 8; ++k)
        w |= static_cast<std::uint64_t>(p[k]) << (8 * k);
    return w;
}

// Returns the index of the first keyword in table order that the text
// begins with, exactly or as an abbreviation: an exact
// beginning of the keyword followed by its next character with bit 0x20
// flipped ("Po" for "POKE"). Sets kwlen to the characters consumed. Returns
// 254 when no keyword matches. Reads 8 bytes of text, its terminator
// included: bytes after it never decide, as no keyword holds a 0x00 or 0x20.
unsigned char sstrcmp(const unsigned char *text) {
    kwlen = 1;
    const std::uint64_t t = load_word(text);
    const unsigned char second = static_cast<unsigned char>(text[1] | 0x20);
    for (const keyword_candidate *p = candidates.list[text[0]]; p->index != no_entry; ++p) {
        int i = p->index;
        if (p->second != 0 && p->second != second)
            continue;
        // k: how many leading characters agree exactly (all 8 when x is 0).
        std::uint64_t x = t ^ keyword_words.of[i];
        int k = x == 0 ? 8 : __builtin_ctzll(x) / 8;
        if (x == 0 || k >= keyword_length.of[i]) {
            kwlen = keyword_length.of[i];
            return static_cast<unsigned char>(i);
        }
        if (((x >> (8 * k)) & 0xFF) == 0x20) {
            kwlen = k + 1;
            return static_cast<unsigned char>(i);
        }
    }
    return 254;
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

// Where the listing is read: its name and its 1-based text line, for warnings.
const char *listing_name;
long text_line;

void warn(long at, const char *text) { std::fprintf(stderr, "%s:%ld: warning: %s\n", listing_name, at, text); }

// Returns the position of the first line feed or carriage return in
// p[0..n), or n when there is none. Eight bytes are tested at once.
std::size_t line_end_at(const unsigned char *p, std::size_t n) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + k, 8);
        std::uint64_t lf = w ^ (ones * '\n');
        std::uint64_t cr = w ^ (ones * '\r');
        if ((((lf - ones) & ~lf) | ((cr - ones) & ~cr)) & highs)
            break;
    }
    while (k < n && p[k] != '\n' && p[k] != '\r')
        ++k;
    return k;
}

// Reads the next piece of the listing into buf: characters up to and
// including a line end, at most piece_size of them. A carriage return ends a
// line as a line feed does, and a line feed right after it belongs to the same
// line end. Returns the number of characters stored, 0 at the end of the input.
// *line_end tells whether the piece ends the text line.
int read_piece(unsigned char *buf, bool *line_end) {
    int n = 0;
    *line_end = false;
    while (n < piece_size) {
        if (!fill()) {
            *line_end = true;
            break;
        }
        // Copy from the buffer up to a line end, the piece's end or the
        // buffer's end, whichever comes first.
        std::size_t avail;
        const unsigned char *p = buffered(&avail);
        std::size_t room = static_cast<std::size_t>(piece_size - n);
        std::size_t limit = avail < room ? avail : room;
        std::size_t k = line_end_at(p, limit);
        bool at_line_end = k < limit;
        if (at_line_end)
            ++k;  // the line end is part of the piece
        std::memcpy(buf + n, p, k);
        n += static_cast<int>(k);
        consume(k);
        if (at_line_end) {
            *line_end = true;
            if (buf[n - 1] == '\r') {
                int next = read_byte();
                if (next >= 0 && next != '\n')
                    unread_byte();
            }
            break;
        }
    }
    buf[n] = 0;
    return n;
}

// Skips a UTF-8 byte-order mark at the start of the listing. The first
// block holds the start of the file whole, so the mark is either all in it
// or not there.
void skip_bom() {
    std::size_t avail;
    if (!fill())
        return;
    const unsigned char *p = buffered(&avail);
    if (avail >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        consume(3);
}

// Reads a decimal integer at the start of text as "%d" does: white space, an
// optional sign, digits. Values beyond 32 bits wrap modulo 2^32. Returns the
// characters consumed, 0 when no digit follows.
int read_number(const unsigned char *text, std::int32_t *value) {
    int i = 0;
    while (is_space(text[i]))
        ++i;
    bool negative = text[i] == '-';
    if (text[i] == '-' || text[i] == '+')
        ++i;
    if (!is_digit(text[i]))
        return 0;
    std::uint32_t v = 0;
    while (is_digit(text[i]))
        v = v * 10u + static_cast<std::uint32_t>(text[i++] - '0');
    if (negative)
        v = 0u - v;
    *value = static_cast<std::int32_t>(v);
    return i;
}

}  // namespace

int p_tokenize(unsigned start, const char *name) {
    // Eight spare bytes after the piece's terminator let the keyword matcher
    // read a whole word anywhere in the piece.
    static unsigned char line[256 + 8];
    static unsigned char tokenizedline[256];

    listing_name = name;
    text_line = 1;
    std::uint32_t address = start;
    std::uint32_t number = 10;  // the counter, as a signed 32-bit value
    bool wrapped = false;
    bool warned_nul = false;
    bool warned_long = false;
    bool continued = false;  // the last piece did not end its text line

    static constexpr unsigned char lead_byte = 0x00;
    write_dest(&lead_byte, 1);
    skip_bom();

    bool line_end;
    int piece_len;
    while ((piece_len = read_piece(line, &line_end)) > 0) {
        long at = text_line;
        if (continued && !warned_long && line[0] != '\n' && line[0] != '\r') {
            warn(at, "line longer than 254 characters; the rest becomes a line of its own");
            warned_long = true;
        }
        continued = !line_end;

        std::int32_t given;
        int i = read_number(line, &given);
        if (i > 0)
            number = static_cast<std::uint32_t>(given);
        while (is_space(line[i]))
            ++i;

        bool quoted = false;
        bool literal = false;
        int terminator = -1;  // -1: literal mode lasts to the end of the line
        int n = 0;
        for (; i < piece_len; ++i) {
            // Inside a string or literal text nothing is matched: copy up to
            // the next character that can change the state or end the text.
            if (quoted || literal) {
                int j = i;
                while (j < piece_len && walk.of[line[j]] <= candidate)
                    ++j;
                std::memcpy(tokenizedline + n, line + i, static_cast<std::size_t>(j - i));
                n += j - i;
                i = j;
                if (i == piece_len)
                    break;
            }
            const int c = line[i];
            const walk_class kind = walk.of[c];
            if (kind == line_stop) {
                if (c == 0x00 && !warned_nul && i + 1 < piece_len && line[i + 1] != '\n' && line[i + 1] != '\r') {
                    warn(at, "text after a NUL byte dropped");
                    warned_nul = true;
                }
                break;
            }
            if (kind == candidate && !quoted && !literal) {
                unsigned char token = sstrcmp(line + i);
                if (token != 254) {
                    tokenizedline[n++] = static_cast<unsigned char>(first_token + token);
                    i += kwlen - 1;
                    if (first_token + token == token_data) {
                        literal = true;
                        terminator = ':';
                    } else if (first_token + token == token_rem) {
                        literal = true;
                        terminator = -1;
                    }
                    continue;
                }
            }
            tokenizedline[n++] = static_cast<unsigned char>(c);
            if (kind == quote_mark)
                quoted = !quoted;
            else if (kind == colon && literal && terminator == ':')
                literal = false;
        }

        tokenizedline[n] = 0;
        const std::size_t text_len = static_cast<std::size_t>(n);
        unsigned char *echo = reserve_console(32 + text_len);
        *echo++ = '[';
        echo += format_decimal(reinterpret_cast<char *>(echo), static_cast<std::int32_t>(number), 5);
        std::memcpy(echo, "] ", 2);
        std::memcpy(echo + 2, tokenizedline, text_len);
        std::memcpy(echo + 2 + text_len, " [NULL]\n", 8);
        commit_console(echo + 10 + text_len);

        if (n > 0) {
            address += static_cast<std::uint32_t>(n) + 5;
            if (!wrapped && (address & 0xFF00u) == 0) {
                warn(at, "program runs past address $FFFF; a reader stops before this line");
                wrapped = true;
            }
            std::int32_t shown = static_cast<std::int32_t>(number);
            if (shown < 0 || shown > 0xFFFF)
                warn(at, "line number outside 0 to 65535; stored as its low 16 bits");
            unsigned char *record = reserve_dest(5 + text_len);
            record[0] = static_cast<unsigned char>(address & 0xFF);
            record[1] = static_cast<unsigned char>((address >> 8) & 0xFF);
            record[2] = static_cast<unsigned char>(number & 0xFF);
            record[3] = static_cast<unsigned char>((number >> 8) & 0xFF);
            std::memcpy(record + 4, tokenizedline, text_len + 1);
            commit_dest(record + 5 + text_len);
            number += 10;
        }

        if (line_end) {
            ++text_line;
            warned_nul = false;
            warned_long = false;
        }
    }

    write_dest("\0\0", 2);
    return wrapped ? 1 : 0;
}

}  // namespace bastext

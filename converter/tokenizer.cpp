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
    return c == '+' || c == '-' || c == '*' || c == '/' || c == '^' || c == '>' || c == '=' ||
           c == '<';
}
constexpr bool is_space(int c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

// For every first character, the indices of the entries that begin with it,
// in table order, ending in no_entry. Only those can match there: a match
// needs at least its first character typed exactly.
constexpr unsigned char no_entry = 0xFF;
struct candidate_table {
    unsigned char list[256][17];
};

constexpr candidate_table make_candidates() {
    candidate_table t{};
    for (int c = 0; c < 256; ++c) {
        int n = 0;
        for (int i = 0; i < keyword_count; ++i)
            if (static_cast<unsigned char>(keyword[i][0]) == c)
                t.list[c][n++] = static_cast<unsigned char>(i);
        t.list[c][n] = no_entry;
    }
    return t;
}

constexpr candidate_table candidates = make_candidates();

// Returns the index of the first keyword in table order, from first to
// end - 1, that the text begins with, exactly or as an abbreviation: an exact
// beginning of the keyword followed by its next character with bit 0x20
// flipped ("Po" for "POKE"). Sets kwlen to the characters consumed. Returns
// 254 when no keyword matches.
unsigned char sstrcmp(const unsigned char *text, int first, int end) {
    kwlen = 1;
    for (const unsigned char *p = candidates.list[text[0]]; *p != no_entry; ++p) {
        int i = *p;
        if (i < first || i >= end)
            continue;
        const auto *entry = reinterpret_cast<const unsigned char *>(keyword[i]);
        int k = 0;
        while (entry[k] != 0 && entry[k] == text[k])
            ++k;
        if (entry[k] == 0) {
            kwlen = k;
            return static_cast<unsigned char>(i);
        }
        if ((entry[k] ^ text[k]) == 0x20) {
            kwlen = k + 1;
            return static_cast<unsigned char>(i);
        }
    }
    return 254;
}

// Where the listing is read: its name and its 1-based text line, for warnings.
const char *listing_name;
long text_line;

void warn(long at, const char *text) {
    std::fprintf(stderr, "%s:%ld: warning: %s\n", listing_name, at, text);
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
        int c = read_byte();
        if (c < 0) {
            *line_end = true;
            break;
        }
        buf[n++] = static_cast<unsigned char>(c);
        if (c == '\n') {
            *line_end = true;
            break;
        }
        if (c == '\r') {
            *line_end = true;
            int next = read_byte();
            if (next >= 0 && next != '\n')
                unread_byte();
            break;
        }
    }
    buf[n] = 0;
    return n;
}

// Skips a UTF-8 byte-order mark at the start of the listing.
void skip_bom() {
    static constexpr unsigned char bom[3] = {0xEF, 0xBB, 0xBF};
    int seen = 0;
    while (seen < 3) {
        int c = read_byte();
        if (c < 0)
            break;
        if (c != bom[seen]) {
            unread_byte();
            break;
        }
        ++seen;
    }
    // A partial mark is text. The bytes already passed lie in the current
    // block (the block was filled from the file's start), so they can be
    // stepped back over.
    if (seen < 3)
        detail::in.pos -= static_cast<std::size_t>(seen);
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
    static unsigned char line[256];
    static unsigned char tokenizedline[256];

    listing_name = name;
    text_line = 1;
    std::uint32_t address = start;
    std::uint32_t number = 10;  // the counter, as a signed 32-bit value
    bool wrapped = false;
    bool warned_nul = false;
    bool warned_long = false;
    bool continued = false;  // the last piece did not end its text line

    write_dest(static_cast<unsigned char>(0x00));
    skip_bom();

    bool line_end;
    int piece_len;
    while ((piece_len = read_piece(line, &line_end)) > 0) {
        std::memset(tokenizedline, 0, sizeof tokenizedline);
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
            int c = line[i];
            if (c == 0x00) {
                if (!warned_nul && i + 1 < piece_len && line[i + 1] != '\n' && line[i + 1] != '\r') {
                    warn(at, "text after a NUL byte dropped");
                    warned_nul = true;
                }
                break;
            }
            if (c == quote)
                quoted = !quoted;
            if (c == '\n' || c == '\r')
                break;
            if (!quoted && !literal && (is_letter(c) || is_operator(c))) {
                unsigned char token = sstrcmp(line + i, 0, keyword_count);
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
            if (literal && c == terminator)
                literal = false;
        }

        char echo[32];
        int len = std::snprintf(echo, sizeof echo, "[%5d] ", static_cast<int>(static_cast<std::int32_t>(number)));
        write_console(echo, static_cast<std::size_t>(len));
        write_console(tokenizedline, static_cast<std::size_t>(n));
        write_console(" [NULL]\n", 8);

        if (n > 0) {
            address += static_cast<std::uint32_t>(n) + 5;
            if (!wrapped && (address & 0xFF00u) == 0) {
                warn(at, "program runs past address $FFFF; a reader stops before this line");
                wrapped = true;
            }
            std::int32_t shown = static_cast<std::int32_t>(number);
            if (shown < 0 || shown > 0xFFFF)
                warn(at, "line number outside 0 to 65535; stored as its low 16 bits");
            unsigned char head[4] = {
                static_cast<unsigned char>(address & 0xFF),
                static_cast<unsigned char>((address >> 8) & 0xFF),
                static_cast<unsigned char>(number & 0xFF),
                static_cast<unsigned char>((number >> 8) & 0xFF),
            };
            write_dest(head, 4);
            write_dest(tokenizedline, static_cast<std::size_t>(n) + 1);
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

// The listing writer: tokenized program files and plain character files as text.
#include <cstdint>
#include <cstring>

#include "convert.h"
#include "keyword.h"
#include "stream.h"

namespace bastext {

namespace {

// Record header: link word, then line number, both little-endian. It keeps
// the last link word read after the listing ends, for the notice.
unsigned char line[4];

// The listing form of byte c, what a character becomes in a listing file:
// line-end bytes become a line feed, printable ASCII stays, every other byte
// has none (-1). The tables below hold it for every byte.
constexpr int _p_toascii(int c) {
    if (c == 0x00 || c == 0x0A || c == 0x0D)
        return 0x0A;
    return c >= 0x20 && c <= 0x7E ? c : -1;
}

// What a byte of a record's text is to the listing writer.
enum text_class : unsigned char { character, token, quote_mark, space, terminator };

struct byte_tables {
    unsigned char form[256];  // listing form, where there is one
    unsigned char kept[256];  // 1 when there is one
    text_class text[256];
    char word[keyword_count][8];  // keywords padded to 8 bytes, copied whole
};

constexpr byte_tables make_tables() {
    byte_tables t{};
    for (int c = 0; c < 256; ++c) {
        int form = _p_toascii(c);
        t.form[c] = static_cast<unsigned char>(form < 0 ? 0 : form);
        t.kept[c] = form < 0 ? 0 : 1;
        t.text[c] = c == 0                                ? terminator
                    : c == quote                          ? quote_mark
                    : c == ' '                            ? space
                    : c >= first_token && c <= last_token ? token
                                                          : character;
    }
    for (int i = 0; i < keyword_count; ++i)
        for (int k = 0; k < keyword_length.of[i]; ++k)
            t.word[i][k] = keyword[i][k];
    return t;
}

constexpr byte_tables tables = make_tables();
static_assert(sizeof tables.word[0] >= 8, "a keyword is at most 8 characters");

// Input bytes handled per step: each can give up to 8 bytes of output, in
// both buffers, so a step needs this much room in each.
constexpr std::size_t step = 4096;
static_assert(8 * step <= block_size, "a step's output fits a buffer");

// Whether the 8 bytes at p are all printable ASCII from lowest to 0x7E (and
// no double quote, when stop_at_quote): such bytes are their own listing form.
inline bool all_printable(const unsigned char *p, unsigned char lowest, bool stop_at_quote) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    std::uint64_t below = (w - ones * lowest) & ~w;  // a byte below lowest
    std::uint64_t above = (w + ones) | w;            // a byte above 0x7E
    std::uint64_t q = w ^ (ones * quote);
    std::uint64_t quotes = stop_at_quote ? (q - ones) & ~q : 0;  // a double quote
    return ((below | above | quotes) & highs) == 0;
}

// Reads n bytes into line + at. Returns false on a short read.
bool read_header(int at, int n) {
    for (int i = 0; i < n; ++i) {
        int c = read_byte();
        if (c < 0)
            return false;
        line[at + i] = static_cast<unsigned char>(c);
    }
    return true;
}

// Spaces dropped from the start of each record's text once trimming is on:
// the line numbers 0 to 99 were saved indented by that much.
int trim_allowance(unsigned number) {
    if (number > 99)
        return 0;
    return number >= 10 ? 1 : 2;
}

// Writes the line number as "%5d " does: five columns, right-aligned, and a
// space; number is at most 65535.
inline unsigned char *put_prefix(unsigned char *out, unsigned number) {
    for (int i = 4; i >= 0; --i) {
        out[i] = number > 0 || i == 4 ? static_cast<unsigned char>('0' + number % 10) : ' ';
        number /= 10;
    }
    out[5] = ' ';
    return out + 6;
}

// The state of the listing: of the record being listed and of the file.
struct listing_state {
    bool quoted;
    bool trimming;
    int allowance;  // spaces still to drop from this record
    long waits;     // WAIT tokens listed so far
};

// Starts listing the record whose header is in line: writes its prefix and
// sets its state. first is its first text byte, or -1 at the end of the file.
inline void start_record(listing_state &st, int first, unsigned char *&d, unsigned char *&k) {
    unsigned number = line[2] | (static_cast<unsigned>(line[3]) << 8);
    d = put_prefix(d, number);
    k = put_prefix(k, number);
    st.quoted = false;
    st.allowance = st.trimming ? trim_allowance(number) : 0;
    // A record whose text starts with 0x12 on line 0 switches trimming on
    // for the records after it; the marker's own record keeps its spaces.
    if (first == 0x12 && number == 0)
        st.trimming = true;
}

inline void end_record(unsigned char *&d, unsigned char *&k) {
    std::memcpy(d, "\r\n", 2);
    d += 2;
    std::memcpy(k, " [CR]\r\n", 7);
    k += 7;
}

// Lists text bytes of the current record, to `dest` in listing form and raw
// to the console, and goes on with the records after it as long as their
// headers lie whole in the buffer with the first text byte after them.
// Returns true after a record's terminator when the next header is to be
// read byte by byte, false when the input ended inside a record's text.
bool list_records(listing_state &st) {
    while (fill()) {
        std::size_t avail;
        const unsigned char *p = buffered(&avail);
        std::size_t n = avail < step ? avail : step;
        unsigned char *d = reserve_dest(8 * step);
        unsigned char *k = reserve_console(8 * step);
        std::size_t i = 0;
        bool header_next = false;
        while (i < n) {
            // Eight printable characters at once, when no quote or space to
            // drop is among them.
            if (i + 8 <= n && all_printable(p + i, st.allowance > 0 ? 0x21 : 0x20, true)) {
                std::memcpy(d, p + i, 8);
                std::memcpy(k, p + i, 8);
                d += 8;
                k += 8;
                i += 8;
                continue;
            }
            // Otherwise the bytes of that word one by one.
            for (std::size_t stop = i + 8 < n ? i + 8 : n; i < stop && !header_next;) {
                unsigned c = p[i++];
                switch (tables.text[c]) {
                case character:
                    *d = tables.form[c];
                    d += tables.kept[c];
                    *k++ = static_cast<unsigned char>(c);
                    break;
                case token:
                    if (st.quoted) {  // inside quotes a character, with no listing form
                        *k++ = static_cast<unsigned char>(c);
                    } else {
                        unsigned t = c - first_token;
                        std::memcpy(d, tables.word[t], 8);
                        std::memcpy(k, tables.word[t], 8);
                        d += keyword_length.of[t];
                        k += keyword_length.of[t];
                        st.waits += c == token_wait;
                    }
                    break;
                case quote_mark:
                    st.quoted = !st.quoted;
                    *d++ = static_cast<unsigned char>(c);
                    *k++ = static_cast<unsigned char>(c);
                    break;
                case space:
                    if (st.allowance > 0) {
                        --st.allowance;
                    } else {
                        *d++ = ' ';
                        *k++ = ' ';
                    }
                    break;
                case terminator:
                    end_record(d, k);
                    // The next header, when whole here and not the end of the
                    // program (a link word with high byte 0x00), starts the next
                    // record at once; otherwise it is read byte by byte.
                    if (i + 5 <= n && p[i + 1] != 0x00) {
                        std::memcpy(line, p + i, 4);
                        i += 4;
                        start_record(st, p[i], d, k);
                    } else {
                        header_next = true;
                        n = i;
                    }
                    break;
                }
            }
        }
        commit_dest(d);
        commit_console(k);
        consume(i);
        if (header_next)
            return true;
    }
    return false;
}

}  // namespace

void pet_2_asc() {
    while (fill()) {
        std::size_t avail;
        const unsigned char *p = buffered(&avail);
        std::size_t n = avail < step ? avail : step;
        unsigned char *d = reserve_dest(n);
        std::size_t i = 0;
        // Eight bytes at a time: copied whole when all are printable, else
        // mapped one by one. The last few bytes of the step one by one.
        // cppcheck-suppress knownConditionTrueFalse ; it takes the buffer for always empty
        for (; i + 8 <= n; i += 8) {
            if (all_printable(p + i, 0x20, false)) {
                std::memcpy(d, p + i, 8);
                d += 8;
                continue;
            }
            for (std::size_t j = i; j < i + 8; ++j) {
                *d = tables.form[p[j]];
                d += tables.kept[p[j]];
            }
        }
        // cppcheck-suppress knownConditionTrueFalse ; as above
        for (; i < n; ++i) {
            *d = tables.form[p[i]];
            d += tables.kept[p[i]];
        }
        commit_dest(d);
        consume(n);
    }
}

int p_expand() {
    listing_state st{false, false, 0, 0};
    line[0] = line[1] = line[2] = line[3] = 0;

    bool more = true;
    while (more && read_header(0, 2) && line[1] != 0x00 && read_header(2, 2)) {
        std::size_t avail;
        int first = fill() ? buffered(&avail)[0] : -1;
        unsigned char *d = reserve_dest(8);
        unsigned char *k = reserve_console(8);
        start_record(st, first, d, k);
        commit_dest(d);
        commit_console(k);
        more = list_records(st);
        if (!more) {  // the file ended inside the text: the line still ends
            d = reserve_dest(8);
            k = reserve_console(8);
            end_record(d, k);
            commit_dest(d);
            commit_console(k);
        }
    }

    bool link_nonzero = line[0] != 0 || line[1] != 0;
    return !source_at_end() && link_nonzero && st.waits > 0 ? 1 : 0;
}

}  // namespace bastext

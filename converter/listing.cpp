// The listing writer: tokenized program files and plain character files as text.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "convert.h"
#include "keyword.h"
#include "stream.h"

namespace bastext {

namespace {

// Record header: link word, then line number, both little-endian. It keeps
// the last link word read after the listing ends, for the notice.
unsigned char line[4];

// Writes the listing form of byte c to `dest`: line-end bytes become a line
// feed, printable ASCII stays, every other byte is dropped.
inline void _p_toascii(int c) {
    if (c == 0x00 || c == 0x0A || c == 0x0D)
        write_dest(0x0A);
    else if (c >= 0x20 && c <= 0x7E)
        write_dest(static_cast<unsigned char>(c));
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

void write_both(const void *text, std::size_t n) {
    write_dest(text, n);
    write_console(text, n);
}

// Printable ASCII is its own listing form, so a run of it goes to `dest` in
// one piece. Returns the length of the run at the start of p[0..n) of bytes
// from lowest to 0x7E, which also stops at a double quote when stop_at_quote.
// Eight bytes are tested at once while all of them belong to the run.
std::size_t printable_run(const unsigned char *p, std::size_t n, unsigned char lowest, bool stop_at_quote) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + k, 8);
        std::uint64_t below = (w - ones * lowest) & ~w & highs;  // a byte below lowest
        std::uint64_t above = ((w + ones) | w) & highs;          // a byte above 0x7E
        std::uint64_t q = w ^ (ones * quote);
        std::uint64_t quotes = stop_at_quote ? (q - ones) & ~q & highs : 0;  // a double quote
        if ((below | above | quotes) != 0)
            break;
    }
    while (k < n && p[k] >= lowest && p[k] <= 0x7E && !(stop_at_quote && p[k] == quote))
        ++k;
    return k;
}

// Lists the run of printable characters that comes next in `source`, to
// `dest` and the console. The double quote, which changes the quote state,
// and, while spaces are still to be dropped, the space stay out of it.
void copy_printable(bool with_space) {
    std::size_t n;
    const unsigned char *p = buffered(&n);
    std::size_t k = printable_run(p, n, with_space ? 0x20 : 0x21, true);
    if (k > 0) {
        write_both(p, k);
        consume(k);
    }
}

}  // namespace

void pet_2_asc() {
    for (int c = read_byte(); c >= 0; c = read_byte()) {
        _p_toascii(c);
        std::size_t n;
        const unsigned char *p = buffered(&n);
        std::size_t k = printable_run(p, n, 0x20, false);
        write_dest(p, k);
        consume(k);
    }
}

int p_expand() {
    bool trimming = false;
    long waits = 0;
    line[0] = line[1] = line[2] = line[3] = 0;

    while (read_header(0, 2) && line[1] != 0x00 && read_header(2, 2)) {
        unsigned number = line[2] | (static_cast<unsigned>(line[3]) << 8);
        char prefix[16];
        int len = format_decimal(prefix, static_cast<long>(number), 5);
        prefix[len++] = ' ';
        write_both(prefix, static_cast<std::size_t>(len));

        int allowance = trimming ? trim_allowance(number) : 0;
        bool quoted = false;
        int c = read_byte();
        // A record whose text starts with 0x12 on line 0 switches trimming on
        // for the records after it.
        if (c == 0x12 && number == 0)
            trimming = true;
        for (; c > 0; c = read_byte()) {
            if (c == quote)
                quoted = !quoted;
            if (!quoted && c >= first_token && c <= last_token) {
                write_both(keyword[c - first_token], keyword_length.of[c - first_token]);
                if (c == token_wait)
                    ++waits;
            } else if (c == ' ' && allowance > 0) {
                --allowance;
            } else {
                _p_toascii(c);
                write_console(static_cast<unsigned char>(c));
            }
            copy_printable(allowance == 0);
        }
        write_dest("\r\n", 2);
        write_console(" [CR]\r\n", 7);
    }

    bool link_nonzero = line[0] != 0 || line[1] != 0;
    return !source_at_end() && link_nonzero && waits > 0 ? 1 : 0;
}

}  // namespace bastext

// The listing writer: tokenized program files and plain character files as text.
#include <cstdint>
#include <cstring>
#include <string>

#include "convert.h"
#include "keyword.h"
#include "stream.h"

namespace bastext {

namespace {

// The listing form of byte c, what a character becomes in a listing file:
// line-end bytes become a line feed, printable ASCII stays, every other byte
// has none (-1). The tables below hold it for every byte.
constexpr int _p_toascii(int c) {
    if (c == 0x00 || c == 0x0A || c == 0x0D)
        return 0x0A;
    return c >= 0x20 && c <= 0x7E ? c : -1;
}

// A record on line 0 whose text starts with this byte switches trimming on.
constexpr int trimming_marker = 0x12;

// What ends each listed line, in the file and on the console.
constexpr char file_line_end[] = "\r\n";
constexpr char console_line_end[] = " [CR]\r\n";
constexpr std::size_t file_line_end_size = sizeof file_line_end - 1;
constexpr std::size_t console_line_end_size = sizeof console_line_end - 1;

// The line number's columns before the space that follows it ("%5d ").
constexpr int number_width = 5;
constexpr std::size_t prefix_size = number_width + 1;
static_assert(max_line_number <= 99999, "a line number fits its columns");

// What a byte of a record's text is to the listing writer.
enum text_class : unsigned char { character, token, quote_mark, space, terminator };

struct byte_tables {
    unsigned char form[256];  // listing form, where there is one
    unsigned char kept[256];  // 1 when there is one
    text_class text[256];
    // Keywords padded with zeros, copied whole: the bytes past a keyword's
    // length are overwritten by what follows it.
    char word[keyword_count][max_keyword_length];
};

constexpr byte_tables make_tables() {
    byte_tables t{};
    for (int c = 0; c < 256; ++c) {
        int form = _p_toascii(c);
        t.form[c] = static_cast<unsigned char>(form < 0 ? 0 : form);
        t.kept[c] = form < 0 ? 0 : 1;
        t.text[c] = c == record_terminator ? terminator
                    : c == quote           ? quote_mark
                    : c == ' '             ? space
                    : is_token(c)          ? token
                                           : character;
    }
    for (int i = 0; i < keyword_count; ++i)
        for (int k = 0; k < keyword_length.of[i]; ++k)
            t.word[i][k] = keyword[i][k];
    return t;
}

constexpr byte_tables tables = make_tables();

// The most bytes one input byte can become, in the file or on the console.
constexpr std::size_t max_growth = max_keyword_length;

// Input bytes handled per step: a step needs room for this many times
// max_growth in both output buffers.
constexpr std::size_t step = 4096;
static_assert(max_growth * step + file_line_end_size + console_line_end_size + 2 * prefix_size <= block_size,
              "a step's output fits a buffer");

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
    for (int i = number_width - 1; i >= 0; --i) {
        out[i] = number > 0 || i == number_width - 1 ? static_cast<unsigned char>('0' + number % 10) : ' ';
        number /= 10;
    }
    out[number_width] = ' ';
    return out + prefix_size;
}

// The state of one listing: of the record being listed and of the file.
struct listing_state {
    bool quoted;      // inside a string literal of the current record
    bool trimming;    // switched on by the trimming marker, for the rest of the file
    int allowance;    // spaces still to drop from the current record
    long waits;       // WAIT tokens listed so far
    unsigned link;    // the link word read last: the notice looks at it
    unsigned number;  // the current record's line number
};

// Where the bytes of the record being listed go: the file's and the
// console's buffers, up to a commit.
struct listing_out {
    unsigned char *file;
    unsigned char *console;
};

inline listing_out reserve_both(conversion &io, std::size_t n) { return {reserve(io.dest, n), reserve(io.console, n)}; }

inline void commit_both(conversion &io, const listing_out &out) {
    commit(io.dest, out.file);
    commit(io.console, out.console);
}

// Starts listing the record whose line number is in st: writes its prefix and
// sets its state. first is its first text byte, or -1 at the end of the file.
inline void start_record(listing_state &st, int first, listing_out &out) {
    out.file = put_prefix(out.file, st.number);
    out.console = put_prefix(out.console, st.number);
    st.quoted = false;
    st.allowance = st.trimming ? trim_allowance(st.number) : 0;
    // The marker's own record keeps its spaces: trimming starts after it.
    if (first == trimming_marker && st.number == 0)
        st.trimming = true;
}

inline void end_record(listing_out &out) {
    std::memcpy(out.file, file_line_end, file_line_end_size);
    out.file += file_line_end_size;
    std::memcpy(out.console, console_line_end, console_line_end_size);
    out.console += console_line_end_size;
}

inline unsigned little_endian(const unsigned char *p) { return p[0] | (static_cast<unsigned>(p[1]) << 8); }

// Reads a 16-bit field byte by byte into *value. Returns the number of
// bytes read: 2, or fewer on a short read (*value is then unchanged).
int read_field(input_stream &in, unsigned *value) {
    unsigned char field[2];
    for (int got = 0; got < 2; ++got) {
        int c = read_byte(in);
        if (c < 0)
            return got;
        field[got] = static_cast<unsigned char>(c);
    }
    *value = little_endian(field);
    return 2;
}

// What reading a record's header found.
enum class header_read {
    whole,        // a record begins: its header is in st
    program_end,  // a link word that ends the program
    file_end,     // the end of the file where a link word should begin
    cut,          // the end of the file inside the header
};

header_read read_header(input_stream &in, listing_state &st) {
    int got = read_field(in, &st.link);
    if (got < link_size)
        return got == 0 ? header_read::file_end : header_read::cut;
    if (ends_program(st.link))
        return header_read::program_end;
    return read_field(in, &st.number) == number_size ? header_read::whole : header_read::cut;
}

// Lists text bytes of the current record, to `dest` in listing form and raw
// to the console, and goes on with the records after it as long as their
// headers lie whole in the buffer with the first text byte after them.
// Returns true after a record's terminator when the next header is to be
// read byte by byte, false when the input ended inside a record's text.
bool list_records(conversion &io, listing_state &st) {
    while (fill(io.source)) {
        std::size_t avail;
        const unsigned char *text = buffered(io.source, &avail);
        std::size_t n = avail < step ? avail : step;
        listing_out out =
            reserve_both(io, max_growth * step + file_line_end_size + console_line_end_size + 2 * prefix_size);
        std::size_t i = 0;
        bool header_next = false;
        while (i < n) {
            // Eight printable characters at once, when no quote or space to
            // drop is among them.
            if (i + 8 <= n && all_printable(text + i, st.allowance > 0 ? 0x21 : 0x20, true)) {
                std::memcpy(out.file, text + i, 8);
                std::memcpy(out.console, text + i, 8);
                out.file += 8;
                out.console += 8;
                i += 8;
                continue;
            }
            // Otherwise the bytes of that word one by one.
            for (std::size_t stop = i + 8 < n ? i + 8 : n; i < stop && !header_next;) {
                unsigned c = text[i++];
                switch (tables.text[c]) {
                case character:
                    *out.file = tables.form[c];
                    out.file += tables.kept[c];
                    *out.console++ = static_cast<unsigned char>(c);
                    break;
                case token:
                    if (st.quoted) {  // inside quotes a character, with no listing form
                        *out.console++ = static_cast<unsigned char>(c);
                    } else {
                        unsigned index = c - first_token;
                        std::memcpy(out.file, tables.word[index], max_keyword_length);
                        std::memcpy(out.console, tables.word[index], max_keyword_length);
                        out.file += keyword_length.of[index];
                        out.console += keyword_length.of[index];
                        st.waits += c == token_wait;
                    }
                    break;
                case quote_mark:
                    st.quoted = !st.quoted;
                    *out.file++ = static_cast<unsigned char>(c);
                    *out.console++ = static_cast<unsigned char>(c);
                    break;
                case space:
                    if (st.allowance > 0) {
                        --st.allowance;
                    } else {
                        *out.file++ = ' ';
                        *out.console++ = ' ';
                    }
                    break;
                case terminator:
                    end_record(out);
                    // The next header, when whole here and not the end of the
                    // program, starts the next record at once, with its first
                    // text byte; otherwise it is read byte by byte.
                    if (i + header_size < n && !ends_program(little_endian(text + i))) {
                        st.link = little_endian(text + i);
                        st.number = little_endian(text + i + link_size);
                        i += header_size;
                        start_record(st, text[i], out);
                    } else {
                        header_next = true;
                        n = i;
                    }
                    break;
                }
            }
        }
        commit_both(io, out);
        consume(io.source, i);
        if (header_next)
            return true;
    }
    return false;
}

}  // namespace

// Maps a plain character file (historically: PETSCII to ASCII) byte by byte
// into its listing form; nothing goes to the console.
void pet_2_asc(conversion &io) {
    while (fill(io.source)) {
        std::size_t avail;
        const unsigned char *from = buffered(io.source, &avail);
        std::size_t n = avail < step ? avail : step;
        unsigned char *to = reserve(io.dest, n);
        std::size_t i = 0;
        // Eight bytes at a time: copied whole when all are printable, else
        // mapped one by one. The last few bytes of the step one by one.
        // cppcheck-suppress knownConditionTrueFalse ; it takes the buffer for always empty
        for (; i + 8 <= n; i += 8) {
            if (all_printable(from + i, 0x20, false)) {
                std::memcpy(to, from + i, 8);
                to += 8;
                continue;
            }
            for (std::size_t j = i; j < i + 8; ++j) {
                *to = tables.form[from[j]];
                to += tables.kept[from[j]];
            }
        }
        // cppcheck-suppress knownConditionTrueFalse ; as above
        for (; i < n; ++i) {
            *to = tables.form[from[i]];
            to += tables.kept[from[i]];
        }
        commit(io.dest, to);
        consume(io.source, n);
    }
}

// Lists the tokenized program after its lead byte (historically: expands
// its tokens), echoing each line. Returns 1 when the machine-language
// notice applies: the listing stopped on a whole link word that ends the
// program but is not zero, nothing read found the end of the file, and a
// WAIT token was listed. Otherwise 0.
int p_expand(conversion &io) {
    listing_state st{false, false, 0, 0, 0, 0};
    bool listed = false;  // a record was listed, so st.number is its line number
    header_read header;
    bool cut_in_text = false;
    while ((header = read_header(io.source, st)) == header_read::whole) {
        std::size_t avail;
        int first = fill(io.source) ? buffered(io.source, &avail)[0] : -1;
        listing_out out = reserve_both(io, prefix_size);
        start_record(st, first, out);
        commit_both(io, out);
        listed = true;
        if (!list_records(io, st)) {  // the file ended inside the text: the line still ends
            out = reserve_both(io, console_line_end_size);
            end_record(out);
            commit_both(io, out);
            cut_in_text = true;
            break;
        }
    }

    // A file cut short says so; a read error is reported on its own.
    if (!io.source.failed && (cut_in_text || header == header_read::cut)) {
        std::string warning = std::string(io.source.name) + ": warning: the file ends inside ";
        if (cut_in_text)
            warning += "the record of line " + std::to_string(st.number);
        else if (listed)
            warning += "the record after line " + std::to_string(st.number);
        else
            warning += "its first record";
        report(io, (warning + "\n").c_str());
    }
    return !io.source.at_end && st.link != 0 && st.waits > 0 ? 1 : 0;
}

void list_file(conversion &io) {
    int lead = read_byte(io.source);
    if (lead >= 0 && !is_lead_byte(lead)) {
        unread_byte(io.source);
        pet_2_asc(io);
        return;
    }
    // After a read error the listing is cut short: no notice then.
    if (p_expand(io) != 0 && !io.source.failed) {
        put(io.dest, file_line_end, file_line_end_size);
        put(io.dest, ml_notice, sizeof ml_notice - 1);
        put(io.dest, file_line_end, file_line_end_size);
    }
}

}  // namespace bastext

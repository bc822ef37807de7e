// The listing writer: tokenized program files and plain character files as text.
#include <cstdint>
#include <cstring>
#include <string>

#include "convert.h"
#include "digits.h"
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

// What each byte of a record's text becomes in one quote state: up to 8
// bytes for the listing file and up to 8 for the console, padded with zeros
// (they are stored whole, and the output goes on after the first
// file_length or console_length of them). A byte that ends the run of
// bytes in one quote state, a quote or the terminator, has one of stops. One
// array per field, so that the listing loop reaches each with the byte as
// its index.
struct byte_forms {
    std::uint64_t file[256];
    std::uint64_t console[256];
    // The lengths and flags of a byte in one word: the file length in bits 0
    // to 7, the console length in bits 8 to 15, and the flags above.
    std::uint32_t traits[256];
};
constexpr std::uint32_t file_length_of(std::uint32_t traits) { return traits & 0xFF; }
constexpr std::uint32_t console_length_of(std::uint32_t traits) { return (traits >> 8) & 0xFF; }
constexpr std::uint32_t is_wait = 1u << 16;          // a WAIT token
constexpr std::uint32_t stop_quote = 1u << 24;       // a quote: the quote state changes after it
constexpr std::uint32_t stop_terminator = 1u << 25;  // the terminator: the record ends
constexpr std::uint32_t stops = stop_quote | stop_terminator;
constexpr std::uint32_t own_console_form = 1u << 17;  // on the console it is not what it is in the file

constexpr std::uint64_t word_of(const char *text, int length) {
    std::uint64_t w = 0;
    for (int k = 0; k < length; ++k)
        w |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[k])) << (8 * k);
    return w;
}

// The quote states list_plain_records() tells apart: outside quotes before
// and after the first WAIT token, and inside quotes.
enum plain_kind { outside_waiting, outside, inside, plain_kinds };
constexpr std::uint32_t stop_other = 1u << 26;  // a byte with a console form of its own
constexpr std::uint32_t stop_wait = 1u << 27;   // the first WAIT token
constexpr std::uint32_t plain_stops = stops | stop_other | stop_wait;

struct listing_tables {
    // The forms of every byte, outside quotes ([0]) and inside them ([1]):
    // a token outside quotes is its keyword in both outputs; any other byte
    // is a character, its listing form in the file and itself on the
    // console. The terminator ends the line. A double quote flips the quote
    // state, and its form is the same in both.
    byte_forms form[2];
    // For list_plain_records(): the traits of form[0] and form[1], where the
    // bytes that it leaves to list_text() stop a run as well, and so does a
    // WAIT token until one has been seen.
    std::uint32_t plain_traits[plain_kinds][256];
    unsigned char plain[256];       // the listing form of a plain file's byte, where it has one
    unsigned char plain_kept[256];  // 1 where it has one
};

constexpr listing_tables make_listing_tables() {
    listing_tables t{};
    static_assert(file_line_end_size <= 8 && console_line_end_size <= 8, "a line end fits a word");
    static_assert(max_keyword_length <= 8, "a keyword fits a word");
    for (int quoted = 0; quoted < 2; ++quoted) {
        byte_forms &f = t.form[quoted];
        for (int c = 0; c < 256; ++c) {
            std::uint32_t file_length = 0;
            std::uint32_t console_length = 0;
            std::uint32_t flags = 0;
            if (c == record_terminator) {
                f.file[c] = word_of(file_line_end, file_line_end_size);
                f.console[c] = word_of(console_line_end, console_line_end_size);
                file_length = file_line_end_size;
                console_length = console_line_end_size;
                flags = stop_terminator;
            } else if (is_token(c) && !quoted) {
                const char *word = keyword[c - first_token];
                unsigned char length = keyword_length.of[c - first_token];
                f.file[c] = f.console[c] = word_of(word, length);
                file_length = console_length = length;
                flags = c == token_wait ? is_wait : 0;
            } else {
                int form = _p_toascii(c);
                f.file[c] = static_cast<std::uint64_t>(form < 0 ? 0 : form);
                f.console[c] = static_cast<std::uint64_t>(c);
                file_length = form < 0 ? 0 : 1;
                console_length = 1;
                flags = c == quote ? stop_quote : 0;
                if (form != c)
                    flags |= own_console_form;
            }
            f.traits[c] = file_length | console_length << 8 | flags;
        }
    }
    for (int c = 0; c < 256; ++c) {
        for (int kind = 0; kind < plain_kinds; ++kind) {
            std::uint32_t traits = t.form[kind == inside ? 1 : 0].traits[c];
            if (traits & own_console_form)
                traits |= stop_other;
            if ((traits & is_wait) && kind == outside_waiting)
                traits |= stop_wait;
            t.plain_traits[kind][c] = traits;
        }
        int form = _p_toascii(c);
        t.plain[c] = static_cast<unsigned char>(form < 0 ? 0 : form);
        t.plain_kept[c] = form < 0 ? 0 : 1;
    }
    return t;
}

constexpr listing_tables tables = make_listing_tables();
static_assert(most_growth >= max_keyword_length && most_growth >= console_line_end_size,
              "the output buffers hold a block's listing");

// Whether the 8 bytes at p are all printable ASCII (0x20 to 0x7E): such
// bytes are their own listing form.
inline bool all_printable(const unsigned char *p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    std::uint64_t below = (w - ones * 0x20) & ~w;  // a byte below 0x20
    std::uint64_t above = (w + ones) | w;          // a byte above 0x7E
    return ((below | above) & highs) == 0;
}

// Appends the listing form of a plain file's byte c, where it has one.
inline unsigned char *put_plain(unsigned char *to, unsigned c) {
    *to = tables.plain[c];
    return to + tables.plain_kept[c];
}

// Spaces dropped from the start of each record's text once trimming is on:
// the line numbers 0 to 99 were saved indented by that much.
int trim_allowance(unsigned number) {
    if (number > 99)
        return 0;
    return number >= 10 ? 1 : 2;
}

// The line number as "%5d " writes it, five columns right-aligned and a
// space, as the low 6 bytes of a word; number is at most 65535.
inline std::uint64_t prefix_of(unsigned number) { return five_columns(number) | static_cast<std::uint64_t>(' ') << 40; }

inline unsigned char *put_prefix(unsigned char *out, std::uint64_t prefix) {
    std::memcpy(out, &prefix, 8);
    return out + prefix_size;
}

// The state of one listing: of the record being listed and of the file.
struct listing_state {
    bool quoted;      // inside a string literal of the current record
    bool trimming;    // switched on by the trimming marker, for the rest of the file
    int allowance;    // spaces still to drop from the current record
    bool wait_seen;   // a WAIT token was listed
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
    std::uint64_t prefix = prefix_of(st.number);
    out.file = put_prefix(out.file, prefix);
    out.console = put_prefix(out.console, prefix);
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

// Starts the next record from its header at text, when the header lies whole
// before end, with the first text byte after it, and does not end the
// program. Returns where its text starts, or nullptr when the header is to be
// read byte by byte.
inline const unsigned char *start_next_record(const unsigned char *text, const unsigned char *end, listing_state &st,
                                              listing_out &out) {
    if (end - text <= header_size || ends_program(little_endian(text)))
        return nullptr;
    st.link = little_endian(text);
    st.number = little_endian(text + link_size);
    text += header_size;
    start_record(st, *text, out);
    return text;
}

// Appends the forms of byte c in the quote state of st, which a quote then
// flips. Returns whether c was the terminator.
inline bool put_forms(unsigned c, listing_state &st, listing_out &out) {
    const byte_forms &f = tables.form[st.quoted];
    std::memcpy(out.file, &f.file[c], 8);
    std::memcpy(out.console, &f.console[c], 8);
    out.file += file_length_of(f.traits[c]);
    out.console += console_length_of(f.traits[c]);
    st.wait_seen = st.wait_seen || (f.traits[c] & is_wait) != 0;
    st.quoted = st.quoted != (c == quote);
    return c == record_terminator;
}

// Where a run of text bytes in one quote state ended, and what it wrote.
struct run_end {
    const unsigned char *text;  // after the byte that stopped it
    unsigned char *file;
    unsigned char *console;
    std::uint32_t seen;  // the traits of all bytes listed, or'ed
};

// Lists text bytes from text on in the forms f of one quote state, up to
// and including the next quote or terminator, to both outputs. (Most
// records go through list_plain_records() instead.)
[[gnu::noinline]] run_end list_run(const unsigned char *text, const byte_forms &f, unsigned char *file,
                                   unsigned char *console) {
    std::uint32_t seen = 0;
    std::uint32_t traits;
    do {
        unsigned c = *text++;
        traits = f.traits[c];
        std::memcpy(file, &f.file[c], 8);
        std::memcpy(console, &f.console[c], 8);
        file += file_length_of(traits);
        console += console_length_of(traits);
        seen |= traits;
    } while ((traits & stops) == 0);
    return {text, file, console, seen};
}

// Copies n bytes (a short run) word by word; both sides have room for
// four words more.
inline void copy_run(unsigned char *to, const unsigned char *from, std::size_t n) {
    // Most runs are a line's text, copied in four words without a loop.
    unsigned char words[32];
    std::memcpy(words, from, 32);
    std::memcpy(to, words, 32);
    for (std::size_t i = 32; i < n; i += 8)
        std::memcpy(to + i, from + i, 8);
}

// Lists text bytes from text on, up to and including the record's
// terminator: the terminator lists as the line end. The input holds a zero
// after its last byte, where this stops as well. Returns the position after
// the last byte listed.
inline const unsigned char *list_text(const unsigned char *text, listing_state &st, listing_out &out) {
    // Trimming drops the first spaces of a record, wherever they stand.
    while (st.allowance > 0) {
        unsigned c = *text++;
        if (c == ' ') {
            --st.allowance;
            continue;
        }
        if (put_forms(c, st, out))
            return text;
    }
    for (;;) {
        run_end run = list_run(text, tables.form[st.quoted], out.file, out.console);
        out.console = run.console;
        text = run.text;
        out.file = run.file;
        st.wait_seen = st.wait_seen || (run.seen & is_wait) != 0;
        if (run.seen & stop_terminator)
            return text;
        st.quoted = !st.quoted;  // the quote itself lists the same in both states
    }
}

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

// Why list_plain_records() stopped.
enum class plain_stop {
    other_record,  // at a record's text, or the rest of it, that needs list_text()
    header,        // after a terminator: the next header is not whole here, or ends the program
    block_end,     // at the end of the block, inside a record's text
};

struct plain_end {
    const unsigned char *text;
    plain_stop why;
};

// Lists records from text on, the text of one (or its rest, outside
// quotes) with its prefix written, as long as they are plain: no byte with a
// console form of its own, no trimming. Those are most records of a
// program, and this loop takes each with everything it needs in registers.
[[gnu::noinline]] plain_end list_plain_records(const unsigned char *text, const unsigned char *end, listing_state &st,
                                               listing_out &out) {
    unsigned char *file = out.file;
    unsigned char *console = out.console;
    // The traits for outside quotes: with WAIT a stop until one is seen.
    const std::uint32_t *outside_traits = tables.plain_traits[st.wait_seen ? outside : outside_waiting];
    plain_stop why;
    for (;;) {
        const unsigned char *record_text = text;
        unsigned char *file_start = file;
        const std::uint64_t *words = tables.form[0].file;
        const std::uint32_t *traits_of = outside_traits;
        bool quoted = false;
        std::uint32_t traits;
        for (;;) {
            do {
                unsigned c = *text++;
                traits = traits_of[c];
                std::memcpy(file, &words[c], 8);
                file += file_length_of(traits);
            } while ((traits & plain_stops) == 0);
            if (traits & (stop_terminator | stop_other))
                break;
            if (traits & stop_wait) {
                st.wait_seen = true;
                outside_traits = tables.plain_traits[outside];
                traits_of = outside_traits;
                continue;
            }
            // A quote: it lists the same in both states.
            quoted = !quoted;
            words = tables.form[quoted ? 1 : 0].file;
            traits_of = quoted ? tables.plain_traits[inside] : outside_traits;
        }
        if (traits & stop_other) {
            text = record_text;
            file = file_start;
            why = plain_stop::other_record;
            break;
        }
        // The console gets the file's bytes, but for the line end.
        std::size_t listed = static_cast<std::size_t>(file - file_start) - file_line_end_size;
        copy_run(console, file_start, listed);
        console += listed;
        if (text > end) {
            // That was the stop after the last byte, not a terminator: the
            // record goes on in the next block, in this quote state.
            file -= file_line_end_size;
            st.quoted = quoted;
            why = plain_stop::block_end;
            break;
        }
        std::memcpy(console, console_line_end, console_line_end_size);
        console += console_line_end_size;
        // The next record starts at once where its header lies whole here.
        out.file = file;
        out.console = console;
        const unsigned char *next = start_next_record(text, end, st, out);
        if (next == nullptr) {
            why = plain_stop::header;
            break;
        }
        text = next;
        file = out.file;
        console = out.console;
        if (st.allowance > 0) {
            why = plain_stop::other_record;
            break;
        }
    }
    out.file = file;
    out.console = console;
    return {text, why};
}

// Lists the text of the current record, to `dest` in listing form and raw
// to the console, and goes on with the records after it as long as their
// headers lie whole in the buffer with the first text byte after them.
// Returns true after a record's terminator when the next header is to be
// read byte by byte, false when the input ended inside a record's text.
bool list_records(conversion &io, listing_state &st) {
    while (fill(io.source)) {
        std::size_t avail;
        const unsigned char *start = buffered(io.source, &avail);
        const unsigned char *end = start + avail;
        io.source.bytes[io.source.len] = record_terminator;  // stops list_text at the end
        listing_out out = reserve_both(io, most_growth * (avail + 4) + prefix_size);
        const unsigned char *text = start;
        for (;;) {
            if (!st.quoted && st.allowance == 0) {
                plain_end plain = list_plain_records(text, end, st, out);
                text = plain.text;
                if (plain.why == plain_stop::header) {
                    commit_both(io, out);
                    consume(io.source, static_cast<std::size_t>(text - start));
                    return true;
                }
                if (plain.why == plain_stop::block_end)
                    break;
            }
            text = list_text(text, st, out);
            if (text > end) {
                // That was the stop after the last byte, not a terminator:
                // the record goes on in the next block.
                out.file -= file_line_end_size;
                out.console -= console_line_end_size;
                break;
            }
            // The next record starts at once where its header lies whole
            // here; otherwise its header is read byte by byte.
            const unsigned char *next = start_next_record(text, end, st, out);
            if (next == nullptr) {
                commit_both(io, out);
                consume(io.source, static_cast<std::size_t>(text - start));
                return true;
            }
            text = next;
        }
        commit_both(io, out);
        consume(io.source, avail);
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
        unsigned char *to = reserve(io.dest, avail);
        std::size_t i = 0;
        // Eight bytes at a time: copied whole when all are printable (most
        // of a text is), else mapped one by one.
        for (; i + 8 <= avail; i += 8) {
            if (all_printable(from + i)) {
                std::memcpy(to, from + i, 8);
                to += 8;
                continue;
            }
            for (std::size_t j = i; j < i + 8; ++j)
                to = put_plain(to, from[j]);
        }
        for (; i < avail; ++i)
            to = put_plain(to, from[i]);
        commit(io.dest, to);
        consume(io.source, avail);
    }
}

// Lists the tokenized program after its lead byte (historically: expands
// its tokens), echoing each line. Returns 1 when the machine-language
// notice applies: the listing stopped on a whole link word that ends the
// program but is not zero, nothing read found the end of the file, and a
// WAIT token was listed. Otherwise 0.
int p_expand(conversion &io) {
    listing_state st{false, false, 0, false, 0, 0};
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
    return !io.source.at_end && st.link != 0 && st.wait_seen ? 1 : 0;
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

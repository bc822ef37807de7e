// The listing writer: tokenized program files and plain character files as text.
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "convert.h"
#include "digits.h"
#include "keyword.h"
#include "stream.h"
#include "vector.h"

namespace bastext {

namespace {

// The listing form of byte c, what a character becomes in a listing file:
// line-end bytes become a line feed, printable ASCII stays, every other byte
// has none (-1). The tables below hold it for every byte.
constexpr int _p_toascii(int c) {
    if (is_listing_line_end(c))
        return '\n';
    return is_printable(c) ? c : -1;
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

// What a byte of a record's text becomes in one quote state: up to 8 bytes
// for the listing file and up to 8 for the console, padded with zeros (they
// are stored whole, and the output goes on after the first file_length or
// console_length of them), and what it does. 32 bytes, so that the listing
// loop reaches a byte's form with one shift.
struct alignas(32) byte_form {
    std::uint64_t file;
    std::uint64_t console;
    std::uint16_t file_length;
    std::uint16_t console_length;
    std::uint32_t flags;  // the rare bytes that do more: is_wait
};
static_assert(sizeof(byte_form) == 32, "a form is a power of two in size");
constexpr std::uint32_t is_wait = 1u << 0;  // a WAIT token
constexpr std::size_t table_apart = 256;    // from the forms outside quotes to those inside

constexpr std::uint64_t word_of(const char *text, int length) {
    std::uint64_t w = 0;
    for (int k = 0; k < length; ++k)
        w |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[k])) << (8 * k);
    return w;
}

struct listing_tables {
    // The forms of every byte, outside quotes ([0]) and inside them ([1]):
    // a token outside quotes is its keyword in both outputs; any other byte
    // is a character, its listing form in the file and itself on the
    // console. The terminator ends the line. A double quote flips the quote
    // state, and its form is the same in both.
    byte_form form[2 * 256];        // outside quotes the first 256, inside them the next
    unsigned char plain[256];       // the listing form of a plain file's byte, where it has one
    unsigned char plain_kept[256];  // 1 where it has one
};

constexpr listing_tables make_listing_tables() {
    listing_tables t{};
    static_assert(file_line_end_size <= 8 && console_line_end_size <= 8, "a line end fits a word");
    static_assert(max_keyword_length <= 8, "a keyword fits a word");
    for (int quoted = 0; quoted < 2; ++quoted) {
        for (int c = 0; c < 256; ++c) {
            byte_form &f = t.form[table_apart * static_cast<std::size_t>(quoted) + static_cast<std::size_t>(c)];
            if (c == record_terminator) {
                f.file = word_of(file_line_end, file_line_end_size);
                f.console = word_of(console_line_end, console_line_end_size);
                f.file_length = file_line_end_size;
                f.console_length = console_line_end_size;
            } else if (is_token(c) && !quoted) {
                const char *word = keyword[c - first_token];
                unsigned char length = keyword_length.of[c - first_token];
                f.file = f.console = word_of(word, length);
                f.file_length = f.console_length = length;
                f.flags = c == token_wait ? is_wait : 0;
            } else {
                int form = _p_toascii(c);
                f.file = static_cast<std::uint64_t>(form < 0 ? 0 : form);
                f.console = static_cast<std::uint64_t>(c);
                f.file_length = form < 0 ? 0 : 1;
                f.console_length = 1;
            }
        }
    }
    for (int c = 0; c < 256; ++c) {
        int form = _p_toascii(c);
        t.plain[c] = static_cast<unsigned char>(form < 0 ? 0 : form);
        t.plain_kept[c] = form < 0 ? 0 : 1;
    }
    return t;
}

constexpr listing_tables tables = make_listing_tables();
static_assert(most_growth >= max_keyword_length && most_growth >= console_line_end_size,
              "the output buffers hold a block's listing");

// The bytes that a vector scan passes over as plain, printable ASCII (the
// quote too: its state comes from counting), are their own form in both
// outputs: the scan may copy them whole.
constexpr bool plain_bytes_are_their_own_form() {
    for (const byte_form *forms : {tables.form, tables.form + table_apart})
        for (int c = printable_first; c <= printable_last; ++c)
            if ((forms[c].file != static_cast<std::uint64_t>(c) || forms[c].console != static_cast<std::uint64_t>(c) ||
                 forms[c].file_length != 1 || forms[c].console_length != 1 || forms[c].flags != 0))
                return false;
    return true;
}
static_assert(plain_bytes_are_their_own_form(), "printable ASCII lists as itself");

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

// Stores the prefix's word, low byte first (keyword.h's byte-order guard).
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

// Ends a record's line in both outputs, each line end stored as a whole
// word (within the output's slack), low byte first (keyword.h's byte-order
// guard).
inline void put_line_ends(listing_out &out) {
    constexpr std::uint64_t file_word = word_of(file_line_end, file_line_end_size);
    constexpr std::uint64_t console_word = word_of(console_line_end, console_line_end_size);
    std::memcpy(out.file, &file_word, 8);
    std::memcpy(out.console, &console_word, 8);
    out.file += file_line_end_size;
    out.console += console_line_end_size;
}

inline void end_record(listing_out &out) {
    std::memcpy(out.file, file_line_end, file_line_end_size);
    out.file += file_line_end_size;
    std::memcpy(out.console, console_line_end, console_line_end_size);
    out.console += console_line_end_size;
}

// A 16-bit field of the file, low byte first.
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

// Appends the forms f of a byte to both outputs: each form's word stored
// whole, low byte first (keyword.h's byte-order guard), of which the
// output keeps its length.
inline void put_form(const byte_form &f, unsigned char *&file, unsigned char *&console) {
    std::memcpy(file, &f.file, 8);
    std::memcpy(console, &f.console, 8);
    file += f.file_length;
    console += f.console_length;
}

// Appends the forms of byte c in the quote state of st, which a quote then
// flips. Returns whether c was the terminator.
inline bool put_forms(unsigned c, listing_state &st, listing_out &out) {
    const byte_form &f = tables.form[table_apart * st.quoted + c];
    put_form(f, out.file, out.console);
    st.wait_seen = st.wait_seen || (f.flags & is_wait) != 0;
    st.quoted = st.quoted != (c == quote);
    return c == record_terminator;
}

// Lists text bytes one at a time from text on, up to and including the
// record's terminator (which lists as the line end): the plain statement of
// the rules, and the path where there is no vector unit. Returns the
// position after the terminator.
struct scalar_lister {
    static const unsigned char *list(const unsigned char *text, listing_state &st, listing_out &out) {
        while (!put_forms(*text++, st, out)) {
        }
        return text;
    }
};

// Lists text bytes as scalar_lister does, a window at a time. Each window
// is looked at once (Kernels::listing_events_of): the bytes that are no
// printable ASCII are its stops, and between them the run is copied whole
// to both outputs; a stop takes its forms from the tables. Nothing a stop
// does decides where the next one is read:
//   - the quote state of each byte comes from the quotes before it in the
//     window (a prefix xor), so quotes are plain bytes, no stops;
//   - the record's end is found from the bytes (its terminator in the
//     window), so the one branch that may go either way is taken on the
//     input, not at the end of a chain of table loads; the terminator is
//     no stop either: the line ends are stored where it stands;
//   - a WAIT token is seen in a mask, not by a stop.
//
// Where each output goes on is kept as its distance from the input byte
// being read: a run of plain bytes moves both by the same amount, so only a
// stop byte, whose forms may be shorter or longer than itself, changes it.
template <class Kernels>
struct vector_lister {
    using mask = typename Kernels::mask;
    static constexpr std::size_t width = Kernels::width;

    static const unsigned char *list(const unsigned char *text, listing_state &st, listing_out &out) {
        static_assert(sizeof(std::uint64_t) <= output_slack, "a form's word is stored within the slack");
        static_assert(width <= output_slack, "a window is copied within the slack");
        auto at = [](const unsigned char *p) { return reinterpret_cast<std::uintptr_t>(p); };
        // The outputs lie apart from the input, so their places are kept as
        // numbers, not as pointers into another array.
        auto to = [](std::uintptr_t p) {
            return reinterpret_cast<unsigned char *>(p);  // NOLINT(performance-no-int-to-ptr)
        };
        std::uintptr_t to_file = at(out.file) - at(text);
        std::uintptr_t to_console = at(out.console) - at(text);
        // All ones where the window begins inside quotes, else zero.
        mask inside = static_cast<mask>(mask{0} - mask{st.quoted});
        mask waits = 0;  // the WAIT tokens outside quotes met so far, as bits
        for (;;) {
            const unsigned char *window = text;
            const typename Kernels::listing_events events = Kernels::listing_events_of(window);
            // Bit i: byte i lies inside quotes (for a quote: after it).
            const mask quoted = Kernels::prefix_xor(events.quotes) ^ inside;
            // The bits before the first terminator; all of them where the
            // window holds none (ends - 1 is then all ones).
            const mask counted = static_cast<mask>(~events.ends & (events.ends - 1));
            waits |= events.waits & ~quoted & counted;
            for (mask stops = events.stops & counted; stops != 0;
                 stops &= stops - 1) {  // clears the lowest set bit: the stop just listed
                const std::uint32_t i = lowest_bit(stops);
                const unsigned char *stop = window + i;
                // The run before the stop, copied as a whole window to both:
                // what lies after it is overwritten next.
                Kernels::copy_to_both(text, to(at(text) + to_file), to(at(text) + to_console));
                const byte_form &f = tables.form[table_apart * ((quoted >> i) & 1) + *stop];
                // Each form's word whole, low byte first (keyword.h's
                // byte-order guard); its length counts.
                std::memcpy(to(at(stop) + to_file), &f.file, 8);
                std::memcpy(to(at(stop) + to_console), &f.console, 8);
                to_file += static_cast<std::uintptr_t>(f.file_length) - 1;
                to_console += static_cast<std::uintptr_t>(f.console_length) - 1;
                text = stop + 1;
            }
            // The rest of the window, or of the record, is plain: copied whole.
            Kernels::copy_to_both(text, to(at(text) + to_file), to(at(text) + to_console));
            if (events.ends != 0) {
                const std::uint32_t end = lowest_bit(events.ends);
                const unsigned char *terminator = window + end;
                // The state at the terminator, for a record that goes on in
                // the next block (the terminator was the sentinel).
                st.quoted = ((quoted >> end) & 1) != 0;
                st.wait_seen = st.wait_seen || waits != 0;
                out = {to(at(terminator) + to_file), to(at(terminator) + to_console)};
                put_line_ends(out);
                return terminator + 1;
            }
            text = window + width;
            // The next window begins in the state after this one's last byte.
            inside = static_cast<mask>(mask{0} - ((quoted >> (width - 1)) & 1));
        }
    }
};

// Lists the current record's text from text on with Lister, up to and
// including its terminator; the input holds a terminator after its last
// byte, where this stops as well. Returns the position after the last byte
// listed.
template <class Lister>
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
    return Lister::list(text, st, out);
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

// The room the listing of avail buffered bytes takes: each byte makes at
// most most_growth (a token its keyword; the terminator the console's line
// end, 7 bytes; a header's 4 bytes a 6-byte prefix). The sentinel
// terminator after them lists as a line end that is taken back before the
// commit: like every store past the listed bytes (a form's 8-byte word, a
// window's copy) it lands in output_slack. A block of the longest keywords
// fills the room exactly (stream_test lists one on every path).
constexpr std::size_t block_listing_room(std::size_t avail) { return most_growth * avail; }
static_assert(console_line_end_size <= most_growth && prefix_size <= header_size * most_growth,
              "a terminator's and a header's forms are within one byte's growth each");
static_assert(console_line_end_size <= output_slack, "the sentinel's line end lies in the slack");
static_assert(block_listing_room(block_size + most_kept) <= output_capacity - output_slack,
              "the output buffer holds the listing of a whole buffer of input");

// Lists the text of the current record with Lister, to `dest` in listing
// form and raw to the console, and goes on with the records after it as
// long as their headers lie whole in the buffer with the first text byte
// after them. Returns true after a record's terminator when the next header
// is to be read byte by byte, false when the input ended inside a record's
// text.
template <class Lister>
bool list_records_with(conversion &io, listing_state &state) {
    static_assert(input_slack >= scan_width, "a scan may read a window past the terminator after the input");
    // A copy, which the stores into the outputs cannot change, so that it
    // stays in registers.
    listing_state st = state;
    bool header_next = false;
    while (!header_next && fill(io.source)) {
        std::size_t avail;
        const unsigned char *start = buffered(io.source, &avail);
        const unsigned char *end = start + avail;
        io.source.bytes[io.source.len] = record_terminator;  // stops the listing at the end
        listing_out out = reserve_both(io, block_listing_room(avail));
        const unsigned char *text = start;
        for (;;) {
            text = list_text<Lister>(text, st, out);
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
                header_next = true;
                break;
            }
            text = next;
        }
        commit_both(io, out);
        consume(io.source, static_cast<std::size_t>((header_next ? text : end) - start));
    }
    state = st;
    return header_next;
}

// The mapping computes so little that the size of its writes shows: a
// mebibyte at a time took about 4% less time than a block at a time, for
// another 0.7 MB of memory.
constexpr std::size_t map_write_size = 4 * block_size;

// Maps a plain file with the scalar path: each byte by the table.
void map_scalar(conversion &io) {
    while (fill(io.source)) {
        std::size_t avail;
        const unsigned char *from = buffered(io.source, &avail);
        unsigned char *to = reserve(io.dest, avail, map_write_size);
        for (std::size_t i = 0; i < avail; ++i)
            to = put_plain(to, from[i]);
        commit(io.dest, to);
        consume(io.source, avail);
    }
}

// Stores the listing forms of the first `valid` bytes of the window at
// `from` (up to a window) from `to` on: Kernels::map_plain stores the
// window's forms (line ends made line feeds), and where some have none,
// Kernels::squeeze moves the others together (with byte compression where
// the layer has it, then without a branch). Reads and stores up to a window
// past the bytes that count. Returns the end of the stored bytes.
template <class Kernels>
unsigned char *window_form_of(const unsigned char *from, std::size_t valid, unsigned char *to) {
    using mask = typename Kernels::mask;
    constexpr std::size_t width = Kernels::width;
    // The bytes of the text in this window that have no form.
    mask dropped = Kernels::map_plain(from, to);
    if (valid < width)
        dropped &= static_cast<mask>((mask{1} << valid) - 1);
    if constexpr (Kernels::compresses)
        return to + Kernels::squeeze(to, dropped, valid);
    else
        return to + (dropped == 0 ? valid : Kernels::squeeze(to, dropped, valid));
}

// Maps the bytes of a plain file from `from` to `end` into their listing
// forms, stored from `to` on, a window at a time (window_form_of): the
// whole windows with their width known when compiled, which spares each
// the count of its bytes, then the part of one that is left. Reads and
// stores up to a window past end and past the bytes stored. Returns the end
// of the stored bytes.
template <class Kernels>
unsigned char *file_form_of(const unsigned char *from, const unsigned char *end, unsigned char *to) {
    constexpr std::size_t width = Kernels::width;
    for (; static_cast<std::size_t>(end - from) >= width; from += width)
        to = window_form_of<Kernels>(from, width, to);
    if (from < end)
        to = window_form_of<Kernels>(from, static_cast<std::size_t>(end - from), to);
    return to;
}

// Maps a plain file a window at a time (file_form_of).
template <class Kernels>
void map_vector(conversion &io) {
    while (fill(io.source)) {
        std::size_t avail;
        const unsigned char *from = buffered(io.source, &avail);
        unsigned char *to = reserve(io.dest, avail, map_write_size);
        to = file_form_of<Kernels>(from, from + avail, to);
        commit(io.dest, to);
        consume(io.source, avail);
    }
}

// The loops run on the path chosen (vector.h's run_on_scan_path): the
// scalar path lists and maps a byte at a time, a vector path a window at a
// time with its kernels.
struct list_records_loop {
    static constexpr bool takes_wide_windows = true;
    template <class Kernels>
    static bool run(conversion &io, listing_state &st) {
        return list_records_with<scalar_or_vector<Kernels, scalar_lister, vector_lister>>(io, st);
    }
};
struct map_loop {
    static constexpr bool takes_wide_windows = true;
    template <class Kernels>
    static void run(conversion &io) {
        if constexpr (std::is_same_v<Kernels, scalar_kernels>)
            map_scalar(io);
        else
            map_vector<Kernels>(io);
    }
};

bool list_records(conversion &io, listing_state &st) { return run_on_scan_path<list_records_loop>(io, st); }

}  // namespace

// Maps a plain character file (the name is historic: it once meant one
// character set to another) byte by byte
// into its listing form; nothing goes to the console.
void pet_2_asc(conversion &io) { run_on_scan_path<map_loop>(io); }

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

// Exact mode: the exact listing of a tokenized program file, and the
// tokenizing of such a listing back into the same bytes.
#include "exact.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "convert.h"
#include "digits.h"
#include "keyword.h"
#include "stream.h"
#include "tokenizer.h"
#include "vector.h"

namespace bastext {

namespace {

// ---------------------------------------------------------------------------
// The forms, as written and as read.

constexpr char hex_upper[] = "0123456789ABCDEF";

// The value of the hexadecimal digit c, in either case, or -1.
constexpr int hex_value(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The value of the count hexadecimal digits at p, or -1 where one is none.
long read_hex(const unsigned char *p, int count) {
    long value = 0;
    for (int k = 0; k < count; ++k) {
        int digit = hex_value(p[k]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The two upper-case hexadecimal digits of each byte, first digit lowest.
struct hex_pair_table {
    std::uint16_t of[256];
};
constexpr hex_pair_table make_hex_pairs() {
    hex_pair_table t{};
    for (int b = 0; b < 256; ++b)
        t.of[b] = static_cast<std::uint16_t>(hex_upper[b >> 4] | hex_upper[b & 0xF] << 8);
    return t;
}
constexpr hex_pair_table hex_pairs = make_hex_pairs();

// Writes value as count (2 or 4) upper-case hexadecimal digits.
unsigned char *put_hex(unsigned char *out, unsigned value, int count) {
    for (int k = count / 2 - 1; k >= 0; --k) {
        std::memcpy(out, &hex_pairs.of[(value >> (8 * k)) & 0xFF], 2);
        out += 2;
    }
    return out;
}

// Whether the n bytes at p begin with the characters of word (a literal).
template <std::size_t N>
bool begins_with(const unsigned char *p, std::size_t n, const char (&word)[N]) {
    return n >= N - 1 && std::memcmp(p, word, N - 1) == 0;
}
template <std::size_t N>
bool is_exactly(const unsigned char *p, std::size_t n, const char (&word)[N]) {
    return n == N - 1 && std::memcmp(p, word, N - 1) == 0;
}

constexpr char byte_form_head[] = "{$";  // {$hh}: one byte as it is
constexpr std::size_t byte_form_size = 5;
constexpr char link_form_head[] = "{link $";  // {link $hhhh}: a record's link word
constexpr std::size_t link_form_size = 12;
constexpr char empty_form[] = "{empty}";      // a record with no text
constexpr char lead_form_head[] = "{lead $";  // {lead $00}, {lead $01}
constexpr std::size_t lead_form_size = 10;
constexpr char lead_none_form[] = "{lead none}";
constexpr char start_form_head[] = "{start $";  // {start $hhhh}
constexpr std::size_t start_form_size = 13;
constexpr char tail_form_head[] = "{tail";  // {tail}, {tail hh hh ...}
constexpr std::size_t tail_line_bytes = 16;
constexpr std::size_t tail_head_size = sizeof tail_form_head - 1;
constexpr std::size_t tail_line_size = tail_head_size + 3 * tail_line_bytes + 1;

// The byte that {$hh} at p (n bytes there) stands for, or -1 where no such
// form stands.
int read_byte_form(const unsigned char *p, std::size_t n) {
    if (n < byte_form_size || !begins_with(p, n, byte_form_head) || p[4] != '}')
        return -1;
    return static_cast<int>(read_hex(p + 2, 2));
}

// The link word that {link $hhhh} at p stands for, or -1.
long read_link_form(const unsigned char *p, std::size_t n) {
    if (n < link_form_size || !begins_with(p, n, link_form_head) || p[11] != '}')
        return -1;
    return read_hex(p + 7, 4);
}

// The white space passed over before a line's text (and after its link).
constexpr bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// What a whole line of an exact listing is: a header or tail line, the
// notice line, or a line of the program.
enum class line_kind { program, notice, lead, start, tail };
struct line_form {
    line_kind kind = line_kind::program;
    int value = 0;  // the lead byte (-1: none) or the start address
    std::size_t tail_count = 0;
    unsigned char tail[tail_line_bytes] = {};
};

// The tail bytes of {tail hh hh ...} (at most 16), or false where the line
// is no such form.
bool read_tail_form(const unsigned char *line, std::size_t n, line_form *form) {
    if (!begins_with(line, n, tail_form_head) || line[n - 1] != '}')
        return false;
    std::size_t at = tail_head_size;
    while (at + 1 < n) {
        if (form->tail_count == tail_line_bytes || at + 4 > n || line[at] != ' ')
            return false;
        long value = read_hex(line + at + 1, 2);
        if (value < 0)
            return false;
        form->tail[form->tail_count++] = static_cast<unsigned char>(value);
        at += 3;
    }
    return at + 1 == n;
}

line_form classify_line(const unsigned char *line, std::size_t n) {
    line_form form;
    if (n == sizeof ml_notice - 1 && std::memcmp(line, ml_notice, n) == 0) {
        form.kind = line_kind::notice;
        return form;
    }
    if (n == 0 || line[0] != '{')
        return form;
    if (n == lead_form_size && begins_with(line, n, lead_form_head) && line[9] == '}') {
        long lead = read_hex(line + 7, 2);
        if (lead >= 0 && is_lead_byte(static_cast<int>(lead)))
            form = {line_kind::lead, static_cast<int>(lead)};
    } else if (is_exactly(line, n, lead_none_form)) {
        form = {line_kind::lead, -1};
    } else if (n == start_form_size && begins_with(line, n, start_form_head) && line[12] == '}') {
        long start = read_hex(line + 8, 4);
        if (start >= 0)
            form = {line_kind::start, static_cast<int>(start)};
    } else if (read_tail_form(line, n, &form)) {
        form.kind = line_kind::tail;
    }
    return form;
}

// ---------------------------------------------------------------------------
// Output of the exact listing.

constexpr char file_line_end[] = "\r\n";
constexpr char console_line_end[] = " [CR]\r\n";

// Writes out what waits for the output file once a block's worth does, as
// the conversions that reserve their room do: the buffer's pages beyond a
// block are never touched, whatever the size of the output.
void write_out_block(output_stream &out) {
    if (out.len >= block_size)
        drain(out);
}

// Writes one line of the listing, and its echo: the same bytes, then
// " [CR]" before the line end.
void put_line(conversion &io, const unsigned char *line, std::size_t n) {
    put(io.dest, line, n);
    put(io.dest, file_line_end, sizeof file_line_end - 1);
    put(io.console, line, n);
    put(io.console, console_line_end, sizeof console_line_end - 1);
}
template <std::size_t N>
void put_line(conversion &io, const char (&line)[N]) {
    put_line(io, reinterpret_cast<const unsigned char *>(line), N - 1);
}

// put_line() for a line of n bytes at start with room after it for the
// echo's line end, which is written there: each stream is given the line in
// one piece.
void put_line_in_place(conversion &io, unsigned char *start, std::size_t n) {
    std::memcpy(start + n, file_line_end, sizeof file_line_end - 1);
    put(io.dest, start, n + sizeof file_line_end - 1);
    write_out_block(io.dest);
    std::memcpy(start + n, console_line_end, sizeof console_line_end - 1);
    put(io.console, start, n + sizeof console_line_end - 1);
}

// What a byte of a record's text becomes in the exact listing, in one quote
// state: a token outside quotes is its keyword; printable ASCII other than
// "{" is itself; every other byte is {$hh}, the byte stored as it is.
struct exact_form {
    std::uint64_t line;         // the listing form, first byte lowest
    std::uint64_t back;         // what tokenizing it gives when it comes back: itself if {$hh}, else the byte
    std::uint32_t line_length;  // bytes of line
    std::uint32_t back_length;  // bytes of back
    std::uint32_t quote_flip;   // what it adds to the quote state: 256 for a quote, else 0
    std::uint32_t raw;          // 1 where it is {$hh}
};
static_assert(sizeof(exact_form) == 32, "a form is looked up with a shift");

// The forms outside quotes (entries 0 to 255) and inside them (256 on), and
// {$hh} for every byte.
struct exact_form_tables {
    exact_form form[2 * 256];
    exact_form escape[256];
};

constexpr std::uint64_t word_of(const char *text, int length) {
    std::uint64_t w = 0;
    for (int k = 0; k < length; ++k)
        w |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[k])) << (8 * k);
    return w;
}

constexpr exact_form_tables make_exact_forms() {
    exact_form_tables t{};
    for (int c = 0; c < 256; ++c) {
        const std::uint32_t flip = c == quote ? 256 : 0;
        const char spelled[] = {'{', '$', hex_upper[c >> 4], hex_upper[c & 0xF], '}'};
        const std::uint64_t escape = word_of(spelled, 5);
        t.escape[c] = {escape, escape, 5, 5, flip, 1};
        for (int quoted = 0; quoted < 2; ++quoted) {
            exact_form &f = t.form[256 * quoted + c];
            if (is_token(c) && quoted == 0) {
                const int length = keyword_length.of[c - first_token];
                f = {word_of(keyword[c - first_token], length),
                     static_cast<std::uint64_t>(c),
                     static_cast<std::uint32_t>(length),
                     1,
                     flip,
                     0};
            } else if (is_printable(c) && c != '{') {
                f = {static_cast<std::uint64_t>(c), static_cast<std::uint64_t>(c), 1, 1, flip, 0};
            } else {
                f = t.escape[c];
            }
        }
    }
    return t;
}
constexpr exact_form_tables exact_forms = make_exact_forms();
static_assert(exact_forms.form[0xA8].line_length == 5 && exact_forms.form[256 + 0xA8].raw == 1 &&
                  exact_forms.form[0x7B].raw == 1 && exact_forms.form[256 + 0x41].raw == 0,
              "tokens outside quotes are keywords, printable bytes but { themselves, all else {$hh}");
static_assert(max_keyword_length <= 8 && byte_form_size <= 8, "a form fits a word");

// Whether c is a hexadecimal digit as {$hh} writes it.
constexpr bool is_written_hex(int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The lister tokenizes a line's text as it is written, each {$hh} as its
// five characters, and holds the result to the record with each byte
// written {$hh} in those five characters. That is what the tokenizer makes
// of the text with each such byte stored as it is, as the exact tokenizer
// reads the line, when no match can reach into a form, begin inside it or
// end in it: no keyword holds "{" or "}" or their partners with bit 0x20
// flipped (an abbreviation's last character), none holds a character whose
// partner is a hexadecimal digit, and none is made of one or two
// hexadecimal digits. The form holds no quote, no DATA terminator and
// nothing that ends a text, so it changes no mode.
constexpr bool forms_tokenize_as_raw_bytes() {
    for (int i = 0; i < keyword_count; ++i) {
        bool all_hex = true;
        for (int k = 0; k < keyword_length.of[i]; ++k) {
            const int c = static_cast<unsigned char>(keyword[i][k]);
            if (c == '{' || c == '}' || case_flipped(c) == '{' || case_flipped(c) == '}' ||
                is_written_hex(case_flipped(c)))
                return false;
            all_hex = all_hex && is_written_hex(c);
        }
        if (all_hex && keyword_length.of[i] <= 2)
            return false;
    }
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < static_cast<int>(byte_form_size); ++k) {
            const int b = static_cast<unsigned char>(exact_forms.escape[c].line >> (8 * k));
            if (b == quote || b == data_terminator || ends_text(b))
                return false;
        }
    return true;
}
static_assert(forms_tokenize_as_raw_bytes(), "a {$hh} form in a text tokenizes as the byte stored as it is");

// A record of the program file as read where it does not lie whole in the
// input buffer: its bytes from the link word on (the terminator not
// included), and what they hold.
struct raw_record {
    std::vector<unsigned char> bytes;  // and a vector window of slack after them
    std::size_t size = 0;              // the record's bytes in bytes
    unsigned link = 0;
    unsigned number = 0;
    const unsigned char *text() const { return bytes.data() + header_size; }
    std::size_t text_length() const { return size - header_size; }
};

// What reading a record found.
enum class record_read {
    whole,        // a record, terminator read
    program_end,  // a link word that ends the program (in bytes)
    file_end,     // the end of the file where a record would begin
    cut,          // the end of the file inside a record (its bytes so far)
};

record_read read_bytes(input_stream &in, raw_record &r) {
    r.bytes.clear();
    std::size_t avail;
    const unsigned char *at = buffered(in, &avail);
    // Usually the whole header lies in the buffer.
    if (avail >= header_size && !ends_program(at[0] | static_cast<unsigned>(at[1]) << 8)) {
        r.bytes.assign(at, at + header_size);
        consume(in, header_size);
    }
    for (auto k = static_cast<int>(r.bytes.size()); k < header_size; ++k) {
        int c = read_byte(in);
        if (c < 0)
            return r.bytes.empty() ? record_read::file_end : record_read::cut;
        r.bytes.push_back(static_cast<unsigned char>(c));
        if (k == link_size - 1) {
            r.link = r.bytes[0] | static_cast<unsigned>(r.bytes[1]) << 8;
            if (ends_program(r.link))
                return record_read::program_end;
        }
    }
    r.link = r.bytes[0] | static_cast<unsigned>(r.bytes[1]) << 8;
    r.number = r.bytes[2] | static_cast<unsigned>(r.bytes[3]) << 8;
    while (fill(in)) {
        const unsigned char *from = buffered(in, &avail);
        const auto *terminator = static_cast<const unsigned char *>(std::memchr(from, record_terminator, avail));
        const std::size_t taken = terminator != nullptr ? static_cast<std::size_t>(terminator - from) : avail;
        r.bytes.insert(r.bytes.end(), from, from + taken);
        consume(in, taken + (terminator != nullptr ? 1 : 0));
        if (terminator != nullptr)
            return record_read::whole;
    }
    return record_read::cut;
}

// Reads a record into r, a window of slack after its bytes.
record_read read_record(input_stream &in, raw_record &r) {
    const record_read found = read_bytes(in, r);
    r.size = r.bytes.size();
    r.bytes.resize(r.size + widest_window);
    return found;
}

// A whole record where it lies: in the input buffer, or in a raw_record.
struct record_view {
    unsigned link;
    unsigned number;
    const unsigned char *text;
    std::size_t text_length;
};

record_view view_of(const raw_record &r) { return {r.link, r.number, r.text(), r.text_length()}; }

// The next record where it lies in the input buffer, whole with its
// terminator and not the program's end; the buffer's bytes after it are
// kept until the caller consumes the record (text_length + record_overhead
// bytes). False where it does not lie there so.
bool record_in_buffer(const input_stream &in, record_view *r) {
    std::size_t avail;
    const unsigned char *at = buffered(in, &avail);
    if (avail <= static_cast<std::size_t>(header_size))
        return false;
    const unsigned link = at[0] | static_cast<unsigned>(at[1]) << 8;
    if (ends_program(link))
        return false;
    const void *terminator = std::memchr(at + header_size, record_terminator, avail - header_size);
    if (terminator == nullptr)
        return false;
    *r = {link, at[2] | static_cast<unsigned>(at[3]) << 8, at + header_size,
          static_cast<std::size_t>(static_cast<const unsigned char *>(terminator) - (at + header_size))};
    return true;
}

// The form of byte c in the quote state q (0 or 256), or {$hh} where it
// is forced to be.
inline const exact_form &form_of(unsigned c, unsigned q, bool forced) {
    return forced ? exact_forms.escape[c] : exact_forms.form[q + c];
}

// Where put_forms() writes the listing form and what tokenizing it gives.
struct forms_put {
    unsigned char *line;
    unsigned char *expected;

    // Appends the form f to both, each as a whole word.
    void put(const exact_form &f) {
        std::memcpy(line, &f.line, 8);
        line += f.line_length;
        std::memcpy(expected, &f.back, 8);
        expected += f.back_length;
    }
};

// Writes the forms of the bytes of text from begin to n into line, and
// what tokenizing them gives when they come back into expected; the bytes
// marked in forced (where Forced) are written {$hh}. Each form is stored as
// a whole word; the buffers have room for it.
template <bool Forced>
forms_put put_forms(const unsigned char *text, std::size_t begin, std::size_t n, const unsigned char *forced,
                    unsigned char *line, unsigned char *expected) {
    forms_put at{line, expected};
    unsigned q = 0;  // 0 outside quotes, 256 inside them
    for (std::size_t i = begin; i < n; ++i) {
        const exact_form &f = form_of(text[i], q, Forced && forced[i] != 0);
        at.put(f);
        q ^= f.quote_flip;
    }
    return at;
}

// put_forms() a window at a time, with a vector path's Kernels: the bytes
// between two stops (the bytes not written as themselves, quotes, and where
// Forced the bytes marked in forced) are copied a window at a time to both
// buffers, each stop is written in its form. Stores up to a window after
// what it keeps in each buffer, and reads up to a window after text + n and
// forced + n.
template <bool Forced, class Kernels>
forms_put put_forms_vector(const unsigned char *text, std::size_t begin, std::size_t n, const unsigned char *forced,
                           unsigned char *line, unsigned char *expected) {
    using mask = typename Kernels::mask;
    constexpr std::size_t width = Kernels::width;
    forms_put to{line, expected};
    // A run of bytes that are themselves, copied a window at a time.
    auto run = [&to](const unsigned char *p, std::size_t count) {
        Kernels::copy_to_both(p, to.line, to.expected);
        to.line += count;
        to.expected += count;
    };
    unsigned q = 0;  // 0 outside quotes, 256 inside them
    for (std::size_t at = begin; at < n; at += width) {
        const unsigned char *window = text + at;
        const std::size_t valid = n - at < width ? n - at : width;
        mask stops = Kernels::exact_stops(window);
        mask marked = 0;
        if constexpr (Forced) {
            marked = Kernels::ones(forced + at);
            stops |= marked;
        }
        if (valid < width)
            stops &= static_cast<mask>((mask{1} << valid) - 1);
        std::size_t from = 0;
        for (; stops != 0; stops &= stops - 1) {
            const std::size_t stop = lowest_bit(stops);
            run(window + from, stop - from);
            const exact_form &f = form_of(window[stop], q, Forced && ((marked >> stop) & 1) != 0);
            to.put(f);
            q ^= f.quote_flip;
            from = stop + 1;
        }
        run(window + from, valid - from);
    }
    return to;
}

// The forms of the bytes of text from begin to n, as put_forms() writes
// them, on the path of Kernels.
template <bool Forced, class Kernels>
forms_put put_forms_on(const unsigned char *text, std::size_t begin, std::size_t n, const unsigned char *forced,
                       unsigned char *line, unsigned char *expected) {
    if constexpr (std::is_same_v<Kernels, scalar_kernels>)
        return put_forms<Forced>(text, begin, n, forced, line, expected);
    else
        return put_forms_vector<Forced, Kernels>(text, begin, n, forced, line, expected);
}

// Lists one record's text so that it comes back: the ordinary forms, with
// escapes where the tokenizer would read something else. The text is
// tokenized as it is written (see forms_tokenize_as_raw_bytes()) and held to
// the record with each byte written {$hh} written so (expected). The
// scratch space is kept from one record to the next, and only grows.
struct text_lister {
    const unsigned char *text = nullptr;
    std::size_t length = 0;
    std::vector<unsigned char> forced;    // 1 where a byte is written {$hh} whatever its form; all 0 between texts
    std::vector<unsigned char> line;      // head_room bytes, the listing form of the text, a NUL after it
    std::vector<unsigned char> expected;  // what tokenizing line gives when the text comes back
    std::vector<unsigned char> back;      // what tokenizing line gives
    std::size_t line_length = 0;
    std::size_t blanks = 0;  // spaces before the text's first form, written as they are
    std::size_t expected_length = 0;

    // Bytes before the text's form in line, for the line's head (its
    // number and link form), which the line is then written out with.
    static constexpr std::size_t head_room = 24;
    unsigned char *form() { return line.data() + head_room; }

    // Room for a text of n bytes in every buffer.
    void make_room(std::size_t n) {
        // Each form is stored as a word, each run between them as a window
        // (put_forms_vector()), and the tokenizer reads its slack after the
        // line.
        const std::size_t most = max_keyword_length * n + 8;
        static_assert(tokenize_slack <= widest_window, "the tokenizer's slack lies in the window after the line");
        if (line.size() < head_room + most + widest_window + 1) {
            line.resize(head_room + most + widest_window + 1);
            expected.resize(most + widest_window);
            back.resize(most + tokenize_slack + 2 * scan_width);
        }
        // All zero from one text to the next, and a window after the text.
        if (forced.size() < n + widest_window)
            forced.resize(n + widest_window, 0);
    }

    // The spaces the text begins with that are not forced to {$hh}.
    template <bool Forced>
    std::size_t leading_spaces() const {
        std::size_t i = 0;
        static_assert(exact_forms.form[0x20].raw == 0 && exact_forms.form[0x09].raw == 1 &&
                          exact_forms.form[0x0B].raw == 1 && exact_forms.form[0x0C].raw == 1,
                      "of the blanks only the space is written as it is");
        while (i < length && text[i] == ' ' && !(Forced && forced[i] != 0))
            ++i;
        return i;
    }

    // The form of byte i, the quote state before it at q (0 or 256).
    template <bool Forced>
    const exact_form &form_at(std::size_t i, unsigned q) const {
        return form_of(text[i], q, Forced && forced[i] != 0);
    }

    // Builds line from text, each byte in its form, or written {$hh} where
    // Forced and forced says so; and expected. On the path of Kernels.
    template <bool Forced, class Kernels = scalar_kernels>
    void build() {
        blanks = leading_spaces<Forced>();
        for (std::size_t k = 0; k < blanks; ++k)
            form()[k] = expected[k] = ' ';
        const forms_put end = put_forms_on<Forced, Kernels>(text, blanks, length, forced.data(), form() + blanks,
                                                            expected.data() + blanks);
        *end.line = 0x00;  // the tokenizer's fast loop stops at it
        line_length = static_cast<std::size_t>(end.line - form());
        expected_length = static_cast<std::size_t>(end.expected - expected.data());
    }

    // The byte of the text that byte j of expected comes from.
    template <bool Forced>
    std::size_t byte_at(std::size_t j) const {
        unsigned q = 0;
        std::size_t at = 0;
        std::size_t i = 0;
        for (; i < length; ++i) {
            const exact_form &f = form_at<Forced>(i, q);
            at += f.back_length;
            if (at > j)
                break;
            q ^= f.quote_flip;
        }
        return i;
    }

    // The first byte of the text that does not come back from its listing
    // form; length when it all comes back, length + 1 when more comes back.
    template <bool Forced>
    std::size_t first_difference() {
        const std::size_t got = tokenize_text(form() + blanks, line_length - blanks, nullptr, back.data());
        if (got == expected_length && std::memcmp(back.data(), expected.data(), got) == 0)
            return length;
        std::size_t j = 0;
        while (j < got && j < expected_length && back[j] == expected[j])
            ++j;
        // More than the text, which it begins with: no byte of the text is
        // to blame (length + 1 says so).
        if (j == expected_length)
            return length + 1;
        return byte_at<Forced>(j);
    }

    // Whether byte i is written as {$hh} already.
    bool escaped(std::size_t i) const {
        unsigned q = 0;
        for (std::size_t k = 0; k < i; ++k)
            q ^= exact_forms.form[text[k]].quote_flip;
        return form_at<true>(i, q).raw != 0;
    }

    template <class Kernels>
    void list(const unsigned char *record_text, std::size_t record_length);
    template <class Kernels>
    void escape_until_back(std::size_t wrong);
};

// The escapes: at the first byte that comes back different, that byte is
// written {$hh}, until all comes back; where that stalls, every byte is.
// Then each escape of a printable character (but "{") that the text comes
// back without is dropped, in ascending order. The same text always lists
// the same, so that listings of a file compare from one version to the next.
template <class Kernels>
void text_lister::list(const unsigned char *record_text, std::size_t record_length) {
    text = record_text;
    length = record_length;
    make_room(length);
    build<false, Kernels>();
    // Most texts come back in their ordinary forms.
    const std::size_t wrong = first_difference<false>();
    if (wrong != length)
        escape_until_back<Kernels>(wrong);
}

// Escapes from the first byte that does not come back, wrong, on.
template <class Kernels>
void text_lister::escape_until_back(std::size_t wrong) {
    for (; wrong != length; wrong = first_difference<true>()) {
        if (wrong > length || escaped(wrong)) {
            std::memset(forced.data(), 1, length);
            build<true, Kernels>();
            break;
        }
        forced[wrong] = 1;
        build<true, Kernels>();
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (forced[i] == 0 || !is_printable(text[i]) || text[i] == '{')
            continue;
        forced[i] = 0;
        build<true, Kernels>();
        if (first_difference<true>() != length)
            forced[i] = 1;
    }
    build<true, Kernels>();
    std::memset(forced.data(), 0, length);
}

// The state of one exact listing.
struct exact_lister {
    conversion &io;
    unsigned address;  // where the record being listed begins, from the start
    text_lister text;

    template <class Kernels>
    void list(const record_view &r);
};

// Lists one whole record: "%5d ", its link word where it is not the one
// computed, and its text, or {empty}.
template <class Kernels>
void exact_lister::list(const record_view &r) {
    const std::size_t n = r.text_length;
    address = (address + static_cast<unsigned>(n) + record_overhead) & max_address;
    unsigned char head[8 + link_form_size];
    const std::uint64_t columns = five_columns(r.number) | static_cast<std::uint64_t>(' ') << 40;
    std::memcpy(head, &columns, 8);
    unsigned char *at = head + 6;
    if (r.link != address) {
        std::memcpy(at, link_form_head, sizeof link_form_head - 1);
        at = put_hex(at + sizeof link_form_head - 1, r.link, 4);
        *at++ = '}';
    }
    const auto head_length = static_cast<std::size_t>(at - head);
    if (n == 0) {
        unsigned char empty_line[sizeof head + sizeof empty_form + sizeof console_line_end];
        std::memcpy(empty_line, head, head_length);
        std::memcpy(empty_line + head_length, empty_form, sizeof empty_form - 1);
        put_line_in_place(io, empty_line, head_length + sizeof empty_form - 1);
        return;
    }
    text.list<Kernels>(r.text, n);
    static_assert(sizeof head <= text_lister::head_room, "the head fits before the text's form");
    unsigned char *start = text.form() - head_length;
    std::memcpy(start, head, head_length);
    put_line_in_place(io, start, head_length + text.line_length);
}

// Writes the tail: the bytes at p, then the rest of the input, 16 a line.
void list_tail(conversion &io, const unsigned char *p, std::size_t n) {
    unsigned char tail_line[tail_line_size];
    std::memcpy(tail_line, tail_form_head, tail_head_size);
    unsigned char *at = tail_line + tail_head_size;
    auto take = [&](const unsigned char *bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            *at++ = ' ';
            at = put_hex(at, bytes[i], 2);
            if (at == tail_line + tail_line_size - 1) {
                *at = '}';
                put_line(io, tail_line, tail_line_size);
                at = tail_line + tail_head_size;
            }
        }
    };
    take(p, n);
    while (fill(io.source)) {
        std::size_t avail;
        const unsigned char *bytes = buffered(io.source, &avail);
        take(bytes, avail);
        consume(io.source, avail);
    }
    if (at != tail_line + tail_head_size) {
        *at++ = '}';
        put_line(io, tail_line, static_cast<std::size_t>(at - tail_line));
    }
}

// The start address that the first record's link word fits, where the
// second's fits it too (or there is no second) and it is not the usual one;
// otherwise the usual one.
unsigned start_of(const raw_record &first, record_read second_read, const raw_record &second) {
    const auto first_size = static_cast<unsigned>(first.text_length()) + record_overhead;
    const unsigned start = (first.link - first_size) & max_address;
    if (second_read != record_read::whole)
        return start;
    const unsigned second_link =
        (start + first_size + static_cast<unsigned>(second.text_length()) + record_overhead) & max_address;
    return second.link == second_link ? start : start_address;
}

// Lists the records after the lead byte and the tail after them. Each
// record that lies whole in the input buffer is listed where it lies; one
// across a block's end, and the first two (which may tell a start), are
// read into a raw_record. On the path of Kernels.
template <class Kernels>
void list_program(conversion &io) {
    exact_lister lister{io, start_address, {}};
    raw_record records[2];
    record_read reads[2];
    reads[0] = read_record(io.source, records[0]);
    int current = 0;
    if (reads[0] == record_read::whole) {
        reads[1] = read_record(io.source, records[1]);
        lister.address = start_of(records[0], reads[1], records[1]);
        if (lister.address != start_address) {
            unsigned char start_line[start_form_size];
            std::memcpy(start_line, start_form_head, sizeof start_form_head - 1);
            put_hex(start_line + sizeof start_form_head - 1, lister.address, 4)[0] = '}';
            put_line(io, start_line, sizeof start_line);
        }
        lister.template list<Kernels>(view_of(records[0]));
        current = 1;
        while (reads[current] == record_read::whole) {
            lister.template list<Kernels>(view_of(records[current]));
            record_view r;
            while (record_in_buffer(io.source, &r)) {
                lister.template list<Kernels>(r);
                consume(io.source, r.text_length + record_overhead);
            }
            reads[current] = read_record(io.source, records[current]);
        }
    }
    const raw_record &last = records[current];
    // The usual end marker and nothing after it has no tail line.
    if (reads[current] == record_read::program_end && last.link == 0 && !fill(io.source))
        return;
    if (reads[current] == record_read::file_end)
        put_line(io, "{tail}");
    else
        list_tail(io, last.bytes.data(), last.size);
}

// list_program() as a loop run on the scan path.
struct exact_list_loop {
    template <class Kernels>
    static void run(conversion &io) {
        list_program<Kernels>(io);
    }
};

// ---------------------------------------------------------------------------
// Reading an exact listing: lines of any length.

// A byte that the tokenizer treats exactly as a byte stored as it is (raw):
// no keyword holds it, as it is or with bit 0x20 flipped, so that no match
// reaches into it and none begins with it; it is no quote, does not end
// DATA's literal text and ends no text, so that it changes no mode and is
// copied as it is wherever it stands. A text whose raw bytes are replaced
// by it, and which holds it nowhere else, tokenizes on the tokenizer's fast
// loop into what the text with its raw bytes makes, the replaced bytes
// coming out as this byte, one each, in order.
constexpr unsigned char stand_in = 0x01;

constexpr bool stands_in_for_raw(int b) {
    for (int i = 0; i < keyword_count; ++i)
        for (int k = 0; k < keyword_length.of[i]; ++k) {
            const int c = static_cast<unsigned char>(keyword[i][k]);
            if (c == b || case_flipped(c) == b)
                return false;
        }
    return b != quote && b != data_terminator && !ends_text(b);
}
static_assert(stands_in_for_raw(stand_in), "the stand-in for raw bytes is in no keyword and changes no mode");

// The scans of the reading, as each path makes them: one byte at a time on
// the scalar path, a window at a time with a vector path's kernels. A scan
// of [p, end) may read up to a window less one byte past end, and a copy
// store as far past what it keeps.
struct scalar_scans {
    // The first byte in [p, end) of the set Set, or end.
    template <class Set>
    static const unsigned char *first_of(const unsigned char *p, const unsigned char *end) {
        while (p < end && !Set::has(*p))
            ++p;
        return p;
    }
    // Copies the bytes from p on to `to` up to the first of Set in
    // [p, end), or end: returns where that is; `to` is moved as far.
    template <class Set>
    static const unsigned char *copy_up_to(const unsigned char *p, const unsigned char *end, unsigned char *&to) {
        while (p < end && !Set::has(*p))
            *to++ = *p++;
        return p;
    }
    // The first "{" in [p, end) that begins a line (follows a line feed or
    // a carriage return, or stands at p where starts says p begins a line),
    // or end.
    static const unsigned char *first_line_head(const unsigned char *p, const unsigned char *end, bool starts) {
        for (; p < end; ++p) {
            if (starts && *p == '{')
                return p;
            starts = is_line_break(*p);
        }
        return end;
    }
    // Copies the n bytes at text to `to`, a word at a time.
    static void copy_text(const unsigned char *text, unsigned char *to, std::size_t n) {
        for (std::size_t i = 0; i < n; i += 8)
            std::memcpy(to + i, text + i, 8);
    }
};

#ifdef BASTEXT_X86
template <class Kernels>
struct vector_scans {
    template <class Set>
    static const unsigned char *first_of(const unsigned char *p, const unsigned char *end) {
        return first_in<Kernels, Set>(p, end);
    }
    template <class Set>
    static const unsigned char *copy_up_to(const unsigned char *p, const unsigned char *end, unsigned char *&to) {
        return bastext::copy_up_to<Kernels, Set>(p, end, to);
    }
    static const unsigned char *first_line_head(const unsigned char *p, const unsigned char *end, bool starts) {
        return bastext::first_line_head<Kernels>(p, end, starts);
    }
    static void copy_text(const unsigned char *text, unsigned char *to, std::size_t n) {
        for (std::size_t i = 0; i < n; i += Kernels::width)
            Kernels::copy(text + i, to + i);
    }
};

#else
template <class Kernels>
using vector_scans = scalar_scans;
#endif

template <class Kernels>
using scans_of = scalar_or_vector<Kernels, scalar_scans, vector_scans>;

// The most a scan or a copy of the reading reads or stores past the bytes
// it is given.
constexpr std::size_t scan_past = scan_width - 1;
static_assert(scan_past <= input_slack && scan_past < tokenize_slack + 1,
              "a scan reads within the slack after the input or after a gathered line");

// Reads a listing's lines: each runs to its first line feed or carriage
// return (a line feed after a carriage return belongs to it) or to the end
// of the input. A line that lies whole in the input buffer is read where it
// lies, with its line end after it; another is gathered in copy. The scan
// for its end finds its first NUL on the way.
template <class Scans>
struct line_reader {
    input_stream &in;
    std::vector<unsigned char> copy;
    // The last line ended in a carriage return: a line feed after it
    // belongs to it. Looked at when the next line is read, so that no
    // block is fetched while the line read last lies in the buffer.
    bool after_cr = false;

    // Where the line from start on ends in [start, end), or end; in *nul
    // its first NUL before there, or that end where it holds none.
    static const unsigned char *line_break(const unsigned char *start, const unsigned char *end,
                                           const unsigned char **nul) {
        const unsigned char *stop = Scans::template first_of<text_end_bytes>(start, end);
        *nul = stop;
        if (stop < end && *stop == record_terminator)
            return Scans::template first_of<line_break_bytes>(stop + 1, end);
        return stop;
    }

    // Takes the line end at b.
    void take_break(const unsigned char *b, const unsigned char *start) {
        after_cr = *b == '\r';
        consume(in, static_cast<std::size_t>(b - start) + 1);
    }

    bool next(const unsigned char **line, std::size_t *length, std::size_t *nul_at);
    [[gnu::noinline]] void gather(const unsigned char **line, std::size_t *length, std::size_t *nul_at);
};

// The next line, its line end not included, in *line and *length, and the
// offset of its first NUL (*length where it holds none) in *nul_at; false
// at the end of the input. tokenize_slack bytes after it may be read.
template <class Scans>
bool line_reader<Scans>::next(const unsigned char **line, std::size_t *length, std::size_t *nul_at) {
    static_assert(tokenize_slack <= input_slack + 1, "a line read in place has the tokenizer's slack after it");
    if (!fill(in))
        return false;
    std::size_t avail;
    if (after_cr) {
        after_cr = false;
        if (buffered(in, &avail)[0] == '\n') {
            consume(in, 1);
            if (!fill(in))
                return false;
        }
    }
    const unsigned char *start = buffered(in, &avail);
    const unsigned char *nul;
    const unsigned char *b = line_break(start, start + avail, &nul);
    if (b == start + avail) {
        gather(line, length, nul_at);
        return true;
    }
    *line = start;
    *length = static_cast<std::size_t>(b - start);
    *nul_at = static_cast<std::size_t>(nul - start);
    take_break(b, start);
    return true;
}

// The line from the buffered bytes on, which runs past them: gathered in
// copy, block by block.
template <class Scans>
void line_reader<Scans>::gather(const unsigned char **line, std::size_t *length, std::size_t *nul_at) {
    std::size_t avail;
    const unsigned char *start = buffered(in, &avail);
    const unsigned char *nul;
    const unsigned char *b = line_break(start, start + avail, &nul);
    bool nul_found = nul < b;
    *nul_at = static_cast<std::size_t>(nul - start);
    copy.assign(start, b);
    consume(in, avail);
    while (fill(in)) {
        start = buffered(in, &avail);
        b = line_break(start, start + avail, &nul);
        if (!nul_found && nul < b) {
            nul_found = true;
            *nul_at = copy.size() + static_cast<std::size_t>(nul - start);
        }
        copy.insert(copy.end(), start, b);
        if (b < start + avail) {
            take_break(b, start);
            break;
        }
        consume(in, avail);
    }
    *length = copy.size();
    if (!nul_found)
        *nul_at = *length;
    copy.resize(copy.size() + tokenize_slack + 1, 0x00);
    *line = copy.data();
}

// Goes back to the start of the input for another reading. Returns false,
// marking it failed, where it cannot be read again.
bool rewind_input(input_stream &in) {
    if (in.failed || std::fseek(in.file, 0, SEEK_SET) != 0) {
        in.failed = true;
        return false;
    }
    std::clearerr(in.file);
    in.pos = in.len = 0;
    in.at_end = in.exhausted = false;
    return true;
}

// hex_value() as a table, for the forms read on every line: no_hex_digit
// where a byte is none.
constexpr unsigned char no_hex_digit = 0xFF;
struct hex_digit_table {
    unsigned char of[256];
};
constexpr hex_digit_table make_hex_digits() {
    hex_digit_table t{};
    for (int c = 0; c < 256; ++c)
        t.of[c] = hex_value(c) < 0 ? no_hex_digit : static_cast<unsigned char>(hex_value(c));
    return t;
}
constexpr hex_digit_table hex_digits = make_hex_digits();

// The value of the two hexadecimal digits at p, or -1 where one is none:
// read_hex(p, 2). A digit is at most 0xF, so the two or'ed together exceed
// it only where one is no digit.
inline int hex_pair(const unsigned char *p) {
    const unsigned high = hex_digits.of[p[0]];
    const unsigned low = hex_digits.of[p[1]];
    return (high | low) > 0xF ? -1 : static_cast<int>(high * 16 + low);
}

// read_byte_form() of the n bytes at p, which begin with "{".
inline int byte_form_at(const unsigned char *p, std::size_t n) {
    static_assert(byte_form_size == 5 && sizeof byte_form_head == 3, "{$hh}: the digits after two characters");
    if (n < byte_form_size || p[1] != '$' || p[4] != '}')
        return -1;
    return hex_pair(p + 2);
}

// Where a program line's text lies: after its number, the white space
// after that, a typed link word and the white space after it; a NUL ends it.
struct line_text {
    const unsigned char *begin;
    const unsigned char *end;
    std::size_t number_length;  // 0 where the line begins with no number
    std::uint32_t number;
    bool outside_range;      // the number typed lies outside 0 to max_line_number
    long link;               // typed with {link $hhhh}, or -1
    bool dropped_after_nul;  // a NUL ended it with more of the line after it
};

// The text of the line of n bytes at line whose first NUL is at offset nul
// (n where it holds none).
line_text find_text(const unsigned char *line, std::size_t n, std::size_t nul) {
    line_text t{line, line + nul, 0, 0, false, -1, nul + 1 < n};
    t.number_length = read_line_number(line, nul, &t.number, &t.outside_range);
    t.begin += t.number_length;
    while (t.begin < t.end && is_blank(*t.begin))
        ++t.begin;
    t.link = read_link_form(t.begin, static_cast<std::size_t>(t.end - t.begin));
    if (t.link >= 0) {
        t.begin += link_form_size;
        while (t.begin < t.end && is_blank(*t.begin))
            ++t.begin;
    }
    return t;
}

// What the first reading of a listing finds: the header lines' values
// (the last of each kind), and whether a line of the program follows a
// tail line, so that the tail must wait for the end.
struct listing_headers {
    int lead = lead_byte;  // -1: no lead byte
    unsigned start = start_address;
    bool any_tail = false;
    bool program_after_tail = false;
};

// Takes in what a header or tail line says.
void take_form(listing_headers &h, const line_form &form) {
    if (form.kind == line_kind::lead)
        h.lead = form.value;
    else if (form.kind == line_kind::start)
        h.start = static_cast<unsigned>(form.value);
    else if (form.kind == line_kind::tail)
        h.any_tail = true;
}

template <class Scans>
listing_headers read_headers(input_stream &in) {
    listing_headers h;
    line_reader<Scans> lines{in, {}};
    skip_bom(in);
    const unsigned char *line;
    std::size_t n;
    std::size_t nul;
    // Up to the first tail line only the header and tail lines count, and
    // each begins with "{": only the lines that do are read, found by one
    // scan of the input for a "{" after a line break.
    bool starts = true;  // the next byte begins a line
    while (!h.any_tail && fill(in)) {
        std::size_t avail;
        const unsigned char *start = buffered(in, &avail);
        const unsigned char *head = Scans::first_line_head(start, start + avail, starts);
        consume(in, static_cast<std::size_t>(head - start));
        if (head == start + avail) {
            starts = is_line_break(head[-1]);
            continue;
        }
        // A line feed after the last line read lies before the head, passed over.
        lines.after_cr = false;
        if (!lines.next(&line, &n, &nul))
            break;
        take_form(h, classify_line(line, n));
        starts = true;
    }
    // After it, whether a program line with text follows as well.
    while (lines.next(&line, &n, &nul)) {
        const line_form form = classify_line(line, n);
        take_form(h, form);
        if (form.kind == line_kind::program && !h.program_after_tail) {
            const line_text text = find_text(line, n, nul);
            h.program_after_tail = text.begin < text.end;
        }
    }
    return h;
}

// Writes the tail lines' bytes, in the order of the lines.
[[gnu::noinline]] void write_tail_lines(conversion &io) {
    line_reader<scalar_scans> lines{io.source, {}};
    skip_bom(io.source);
    const unsigned char *line;
    std::size_t n;
    std::size_t nul;
    while (lines.next(&line, &n, &nul)) {
        const line_form form = classify_line(line, n);
        if (form.kind == line_kind::tail)
            put(io.dest, form.tail, form.tail_count);
    }
}

// The first few characters of what a "{" that begins no form starts.
std::string shown_form(const unsigned char *p, const unsigned char *end) {
    constexpr std::size_t most = 16;
    std::size_t n = 0;
    while (p + n < end && n < most && (n == 0 || p[n - 1] != '}'))
        ++n;
    std::string shown(reinterpret_cast<const char *>(p), n);
    return p + n < end && p[n - 1] != '}' ? shown + "..." : shown;
}

// The warnings of the lines that give them seldom, kept out of the loop.
[[gnu::noinline]] void warn_not_a_form(conversion &io, long line, const unsigned char *p, const unsigned char *end) {
    warn(io, line, "\"" + shown_form(p, end) + "\" is not an escape; kept as written");
}
[[gnu::noinline]] void warn_header_after_program(conversion &io, long line, line_kind kind) {
    warn(io, line,
         std::string(kind == line_kind::lead ? "{lead}" : "{start}") +
             " line after a program line; it applies to the whole file");
}
[[gnu::noinline]] void warn_after_tail(conversion &io, long line) {
    warn(io, line, "program line after a tail line; its record goes before the tail");
}

// Writes a number of at most five digits in
// decimal; returns the position after it, and stores a word from at.
inline char *put_five_at_most(char *at, std::uint32_t value) {
    constexpr std::uint64_t five_blanks = 0x2020202020u;
    const std::uint64_t five = five_columns(value);
    // The last column is a digit, never a blank.
    const int blanks = __builtin_ctzll(five ^ five_blanks) / 8;
    const std::uint64_t digits = five >> (8 * blanks);
    std::memcpy(at, &digits, 8);
    return at + 5 - blanks;
}

// Writes value in decimal, as std::to_chars() does; returns the position
// after it, and may store up to 13 bytes from at. A number of up to ten
// digits (line numbers, and the text lines of a listing) is made of the
// five columns of its upper and lower five digits, the blanks before it
// dropped; a negative or larger one is written a digit at a time.
char *put_decimal(char *at, std::int64_t value) {
    constexpr std::int64_t five_digits = 100000;
    if (value >= 0 && value < five_digits * five_digits) {
        // The upper five digits, if any, and the lower five.
        const auto upper = static_cast<std::uint32_t>(value / five_digits);
        const auto lower = static_cast<std::uint32_t>(value % five_digits);
        if (upper == 0)
            return put_five_at_most(at, lower);
        at = put_five_at_most(at, upper);
        // All five columns of the lower digits, their blanks made zeros.
        constexpr std::uint64_t blanks_to_zeros = 0x1010101010u;
        const std::uint64_t zero_filled = five_columns(lower) | blanks_to_zeros;
        std::memcpy(at, &zero_filled, 8);
        return at + 5;
    }
    if (value < 0)
        *at++ = '-';
    std::uint64_t v = value < 0 ? 0u - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char digits[24];
    char *first = digits + sizeof digits;
    do {
        *--first = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    const auto n = static_cast<std::size_t>(digits + sizeof digits - first);
    std::memcpy(at, first, n);
    return at + n;
}

// A text line's number in decimal, kept from one warning to the next and
// counted on from there: the warnings of a listing are mostly a few lines
// apart.
struct line_digits {
    long line = 0;  // the number the digits are of; 0: none yet
    std::size_t length = 0;
    char digits[24] = {};

    // Makes the digits those of to (1 or more).
    void move_to(long to) {
        constexpr long most_counted = 16;
        if (line == 0 || to < line || to - line > most_counted) {
            length = static_cast<std::size_t>(put_decimal(digits, to) - digits);
            line = to;
            return;
        }
        for (; line < to; ++line) {
            std::size_t k = length;
            while (k > 0 && digits[k - 1] == '9')
                digits[--k] = '0';
            if (k > 0) {
                ++digits[k - 1];
                continue;
            }
            // All nines: one digit more.
            std::memmove(digits + 1, digits, length);
            digits[0] = '1';
            ++length;
        }
    }
};

// The state of one exact tokenizing, and its scratch space; its scans are
// those of Scans.
template <class Scans>
struct exact_tokenizer {
    exact_tokenizer(conversion &conv, const listing_headers &found)
        : io(conv), headers(found), address(found.start), name_length(std::strlen(conv.source.name)) {}

    conversion &io;
    listing_headers headers;
    std::uint32_t address;
    std::size_t name_length;    // of the listing's name, for the warnings
    std::uint32_t number = 10;  // the counter, as the ordinary tokenizer keeps it
    long text_line = 1;
    bool program_seen = false;  // a record was written
    bool tail_seen = false;
    bool gave_wrap = false;
    bool typed_outside = false;  // the counter was last set to a number typed outside the range
    std::int32_t last_number = -1;
    std::vector<unsigned char> decoded;
    std::vector<std::uint64_t> raw;
    std::vector<unsigned char> values;  // the bytes the stand-ins in decoded stand for
    std::size_t raw_count = 0;
    std::vector<unsigned char> record;
    std::string warning_text;  // the not-above warning; the listing's name and a colon from the first on
    line_digits shown_line;    // the text line's number as that warning last wrote it

    [[gnu::noinline]] void give_not_above(std::uint32_t stored);
    void echo(const unsigned char *text, std::size_t n);
    const unsigned char *decode(const line_text &t, std::size_t *n, const std::uint64_t **raw_bits,
                                const unsigned char **not_form);
    [[gnu::noinline]] const unsigned char *decode_with_stand_ins(const line_text &t, std::size_t *n,
                                                                 const std::uint64_t **raw_bits,
                                                                 const unsigned char **not_form);
    void put_back(unsigned char *out, std::size_t n) const;
    void record_written(std::uint32_t link);
    void program_line(const unsigned char *line, std::size_t n, std::size_t nul);
    void form_line(const line_form &form);
};

// Echoes a line as "[%5d] %s [NULL]\n": the counter, then the tokenized
// text with token and escaped bytes raw. Where the console has room for it
// and the slack of a copy, the line is written there in one go.
template <class Scans>
void exact_tokenizer<Scans>::echo(const unsigned char *text, std::size_t n) {
    static const unsigned char no_text[1] = {0};
    constexpr char tail[] = " [NULL]\n";
    output_stream &console = io.console;
    if (number <= 99999) {
        // The usual line numbers: "[", five columns and "] " in one word.
        const std::uint64_t head =
            '[' | five_columns(number) << 8 | std::uint64_t(']') << 48 | std::uint64_t(' ') << 56;
        if (output_capacity - console.len >= 8 + n + 8 + output_slack) {
            unsigned char *at = console.bytes + console.len;
            std::memcpy(at, &head, 8);
            Scans::copy_text(text, at + 8, n);
            std::memcpy(at + 8 + n, tail, 8);
            console.len += 8 + n + 8;
            return;
        }
        put(console, &head, 8);
    } else {
        char head[24];
        const int head_length =
            std::snprintf(head, sizeof head, "[%5d] ", static_cast<int>(static_cast<std::int32_t>(number)));
        put(console, head, static_cast<std::size_t>(head_length));
    }
    put(console, n > 0 ? text : no_text, n);
    put(console, tail, 8);
}

// The text to tokenize, with its {$hh} forms read into the bytes they stand
// for: where it holds none, the text where it lies. The tokenizer is given
// the stand-in for each, the bytes in values (raw_count of them), put back
// into what it writes; only a text that holds the stand-in itself is given
// them as they are, marked raw in *raw_bits (decode_with_stand_ins()).
// *not_form is the first "{" that begins no form, or nullptr. One scan
// copies the text up to each "{", and finds a stand-in on the way.
template <class Scans>
const unsigned char *exact_tokenizer<Scans>::decode(const line_text &t, std::size_t *n, const std::uint64_t **raw_bits,
                                                    const unsigned char **not_form) {
    const auto length = static_cast<std::size_t>(t.end - t.begin);
    *not_form = nullptr;
    *raw_bits = nullptr;
    *n = length;
    raw_count = 0;
    // The buffers only grow; a copy stores up to scan_past bytes past the
    // text, within the slack.
    if (decoded.size() < length + tokenize_slack + 1) {
        decoded.resize(length + tokenize_slack + 1);
        values.resize(length);
    }
    unsigned char *const begin = decoded.data();
    unsigned char *out = begin;
    bool any_form = false;  // a "{" was seen
    for (const unsigned char *p = t.begin;;) {
        p = Scans::template copy_up_to<byte_set<'{', stand_in>>(p, t.end, out);
        if (p == t.end)
            break;
        if (*p == stand_in)
            return decode_with_stand_ins(t, n, raw_bits, not_form);
        any_form = true;
        const int value = byte_form_at(p, static_cast<std::size_t>(t.end - p));
        if (value < 0) {
            if (*not_form == nullptr)
                *not_form = p;
            *out++ = *p++;
            continue;
        }
        p += byte_form_size;
        *out++ = stand_in;
        values[raw_count++] = static_cast<unsigned char>(value);
    }
    if (!any_form)
        return t.begin;
    *out = 0x00;
    *n = static_cast<std::size_t>(out - begin);
    return begin;
}

// decode() of a text that holds the stand-in: where it holds a "{" too,
// every byte a form stands for is given as it is, marked raw.
template <class Scans>
const unsigned char *exact_tokenizer<Scans>::decode_with_stand_ins(const line_text &t, std::size_t *n,
                                                                   const std::uint64_t **raw_bits,
                                                                   const unsigned char **not_form) {
    const auto length = static_cast<std::size_t>(t.end - t.begin);
    *not_form = nullptr;
    *raw_bits = nullptr;
    *n = length;
    raw_count = 0;
    const void *brace = std::memchr(t.begin, '{', length);
    if (brace == nullptr)
        return t.begin;
    raw.assign(length / 64 + 1, 0);
    auto first = static_cast<std::size_t>(static_cast<const unsigned char *>(brace) - t.begin);
    std::memcpy(decoded.data(), t.begin, first);
    std::size_t out = first;
    for (const unsigned char *p = t.begin + first; p < t.end; ++out) {
        const int value = *p == '{' ? read_byte_form(p, static_cast<std::size_t>(t.end - p)) : -1;
        if (value < 0) {
            if (*p == '{' && *not_form == nullptr)
                *not_form = p;
            decoded[out] = *p++;
            continue;
        }
        p += byte_form_size;
        decoded[out] = static_cast<unsigned char>(value);
        raw[out / 64] |= std::uint64_t(1) << (out % 64);
    }
    decoded[out] = 0x00;
    *n = out;
    *raw_bits = raw.data();
    return decoded.data();
}

// Puts back the bytes that the stand-ins in out (n bytes) stand for: the
// raw_count bytes in values, in order, as put_back_raw() does, each
// stand-in found by a scan.
template <class Scans>
void exact_tokenizer<Scans>::put_back(unsigned char *out, std::size_t n) const {
    const unsigned char *const end = out + n;
    const unsigned char *p = out;
    for (std::size_t k = 0; k < raw_count; ++k, ++p) {
        p = Scans::template first_of<byte_set<stand_in>>(p, end);
        if (p == end)
            return;
        out[p - out] = values[k];
    }
}

// Warns that the record written has the number stored, not above the one
// before it: a warning many programs give on many lines, so that it is
// written into one buffer kept from one to the next.
template <class Scans>
void exact_tokenizer<Scans>::give_not_above(std::uint32_t stored) {
    static constexpr char middle[] = ": warning: line number ";
    static constexpr char after[] = " is not above the one before it (";
    // The name and its colon, the text line's digits (copied whole), the
    // texts and two numbers of at most five digits (a word stored for each).
    const std::size_t head = name_length + 1;
    const std::size_t most = head + sizeof shown_line.digits + sizeof middle + 8 + sizeof after + 8 + 3;
    if (warning_text.size() < most) {
        warning_text.resize(most);
        std::memcpy(&warning_text[0], io.source.name, name_length);
        warning_text[name_length] = ':';
    }
    shown_line.move_to(text_line);
    char *const begin = &warning_text[0];
    char *at = begin + head;
    std::memcpy(at, shown_line.digits, sizeof shown_line.digits);
    at += shown_line.length;
    std::memcpy(at, middle, sizeof middle - 1);
    at = put_five_at_most(at + sizeof middle - 1, stored);
    std::memcpy(at, after, sizeof after - 1);
    at = put_five_at_most(at + sizeof after - 1, static_cast<std::uint32_t>(last_number));
    std::memcpy(at, ")\n", 3);  // and the string's end
    report_warning(io, begin, static_cast<std::size_t>(at + 2 - begin));
}

// The warnings a record gives once written with the link word link and the
// counter's number.
template <class Scans>
void exact_tokenizer<Scans>::record_written(std::uint32_t link) {
    if (tail_seen)
        warn_after_tail(io, text_line);
    if (!gave_wrap && ends_program(link)) {
        warn_wrap(io, text_line);
        gave_wrap = true;
    }
    const std::uint32_t stored = number & max_line_number;
    if (typed_outside || number > max_line_number) {
        warn_outside_range(io, text_line);
    }
    if (static_cast<std::int32_t>(stored) <= last_number)
        give_not_above(stored);
    typed_outside = false;
    last_number = static_cast<std::int32_t>(stored);
}

template <class Scans>
void exact_tokenizer<Scans>::program_line(const unsigned char *line, std::size_t n, std::size_t nul) {
    const line_text t = find_text(line, n, nul);
    if (t.number_length > 0) {
        number = t.number;
        typed_outside = t.outside_range;
    }
    const bool empty = is_exactly(t.begin, static_cast<std::size_t>(t.end - t.begin), empty_form);
    std::size_t length = 0;
    const std::uint64_t *raw_bits = nullptr;
    const unsigned char *not_form = nullptr;
    const unsigned char *text = empty ? t.begin : decode(t, &length, &raw_bits, &not_form);
    // The slack after the text: the tokenizer's, and a scan's and a copy's
    // for the echo.
    if (record.size() < header_size + length + 1 + tokenize_slack + 2 * scan_width)
        record.resize(header_size + length + 1 + tokenize_slack + 2 * scan_width);
    const std::size_t written = empty ? 0 : tokenize_text(text, length, raw_bits, record.data() + header_size);
    if (raw_count > 0)
        put_back(record.data() + header_size, written);
    echo(record.data() + header_size, written);
    if (not_form != nullptr)
        warn_not_a_form(io, text_line, not_form, t.end);
    if (t.dropped_after_nul)
        warn_nul(io, text_line);
    if (written == 0 && !empty)
        return;
    // A typed link word does not move the addresses of the records after it.
    address += static_cast<std::uint32_t>(written) + record_overhead;
    const std::uint32_t link = t.link >= 0 ? static_cast<std::uint32_t>(t.link) : address & max_address;
    record_written(link);
    record[0] = static_cast<unsigned char>(link & 0xFF);
    record[1] = static_cast<unsigned char>(link >> 8);
    record[2] = static_cast<unsigned char>(number & 0xFF);
    record[3] = static_cast<unsigned char>((number >> 8) & 0xFF);
    record[header_size + written] = record_terminator;
    put(io.dest, record.data(), header_size + written + 1);
    write_out_block(io.dest);
    number += 10;
    program_seen = true;
}

// A header or tail line: echoed as a line that writes no record.
template <class Scans>
void exact_tokenizer<Scans>::form_line(const line_form &form) {
    echo(nullptr, 0);
    if (form.kind == line_kind::tail) {
        tail_seen = true;
        // Tail bytes that no record follows are written as they come.
        if (!headers.program_after_tail)
            put(io.dest, form.tail, form.tail_count);
        return;
    }
    if (program_seen)
        warn_header_after_program(io, text_line, form.kind);
}

// The exact tokenizing, on the path chosen: the header lines read first,
// then every line.
struct exact_tokenize_loop {
    template <class Kernels>
    static int run(conversion &io) {
        using Scans = scans_of<Kernels>;
        exact_tokenizer<Scans> t(io, read_headers<Scans>(io.source));
        if (!rewind_input(io.source))
            return 0;
        if (t.headers.lead >= 0) {
            const auto lead = static_cast<unsigned char>(t.headers.lead);
            put(io.dest, &lead, 1);
        }
        line_reader<Scans> lines{io.source, {}};
        skip_bom(io.source);
        const unsigned char *line;
        std::size_t n;
        std::size_t nul;
        for (; lines.next(&line, &n, &nul); ++t.text_line) {
            const line_form form = classify_line(line, n);
            if (form.kind == line_kind::program) {
                t.program_line(line, n, nul);
            } else if (form.kind == line_kind::notice) {
                t.echo(nullptr, 0);
                warn_notice(io, t.text_line);
            } else {
                t.form_line(form);
            }
        }
        if (!t.headers.any_tail)
            put(io.dest, end_marker, sizeof end_marker);
        else if (t.headers.program_after_tail && rewind_input(io.source))
            write_tail_lines(io);
        return t.gave_wrap ? 1 : 0;
    }
};

}  // namespace

void exact_list_file(conversion &io) {
    const int lead = read_byte(io.source);
    if (lead < 0) {
        put_line(io, lead_none_form);
        put_line(io, "{tail}");
        return;
    }
    if (!is_lead_byte(lead)) {
        unread_byte(io.source);
        pet_2_asc(io);
        return;
    }
    if (lead != lead_byte)
        put_line(io, "{lead $01}");
    run_on_scan_path<exact_list_loop>(io);
}

int exact_tokenize(conversion &io) { return run_on_scan_path<exact_tokenize_loop>(io); }

}  // namespace bastext

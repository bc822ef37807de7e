// The keyword table of the BASIC dialect, the byte classes of its texts and
// the layout of its tokenized program file, with the rules about them that
// the converter relies on, checked when it is compiled.
#ifndef BASTEXT_KEYWORD_H
#define BASTEXT_KEYWORD_H

namespace bastext {

// A keyword is at most this long: the tokenizer compares one with the text
// as a single 8-byte word, and the listing writer copies one as 8 bytes.
inline constexpr int max_keyword_length = 8;

// Token byte = first_token + index. The order matters: the tokenizer takes
// the first entry that matches, so "DOKE" stands before "DO" and ">>" before
// ">". An entry longer than max_keyword_length does not compile.
inline constexpr int keyword_count = 120;
// clang-format off: one row per eight tokens, 0x80 to 0xF7
inline constexpr char keyword[keyword_count][max_keyword_length + 1] = {
    "END",    "FOR",    "NEXT",    "DATA",     "INPUT",   "DIM",     "READ",    "LET",    "DEC",      "GOTO",
    "RUN",    "IF",     "RESTORE", "GOSUB",    "COLOR",   "CURSOR",  "LABSET",  "ELSE",   "LABINP",   "LABOUT",
    "LABREQ", "LABBUS", "MACRO",   "RENUMBER", "RETURN",  "REM",     "PLOT",    "ON",     "BANK",     "INC",
    "WAIT",   "LOAD",   "SAVE",    "DIR",      "DEF",     "POKE",    "DOKE",    "CALL",   "DO",       "LOOP",
    "PRINT",  "FRAME",  "LIST",    "WINDOW",   "NEW",     "WIDTH",   "GET",     "SWAP",   "BITSET",   "BITCLR",
    "TAB(",   "TO",     "FN",      "SPC(",     "THEN",    "NOT",     "STEP",    "UNTIL",  "WHILE",    "OFF",
    "+",      "-",      "*",       "/",        "^",       "AND",     "EOR",     "OR",     ">>",       "<<",
    ">",      "=",      "<",       "SGN(",     "INT(",    "ABS(",    "USR(",    "FRE(",   "POS(",     "SQR(",
    "RND(",   "LOG(",   "EXP(",    "COS(",     "SIN(",    "TAN(",    "ATN(",    "PEEK(",  "DEEK(",    "LABERR",
    "LEN(",   "STR$(",  "VAL(",    "ASC(",     "UCASE$(", "LCASE$(", "CHR$(",   "HEX$(",  "BIN$(",    "BITTST(",
    "MAX(",   "MIN(",   "PI",      "SCANKEY",  "VARPTR(", "LEFT$(",  "RIGHT$(", "MID$(",  "POSITION", "GRID",
    "SIZE",   "MOVE",   "POINT",   "LINE",     "RECT",    "FILL",    "CLEAR",   "BORDER", "CIRCLE",   "WAVE",
};
// clang-format on

inline constexpr int first_token = 0x80;
inline constexpr int last_token = first_token + keyword_count - 1;  // 0xF7, "WAVE"
static_assert(last_token <= 0xFF, "every token is one byte");

// The token range, 0x80 to 0xF7: every other byte of a record's text is a
// character.
inline constexpr bool is_token(int c) { return c >= first_token && c <= last_token; }

constexpr int length_of(const char *word) {
    int n = 0;
    while (word[n] != 0)
        ++n;
    return n;
}

constexpr bool same_word(const char *a, const char *b) {
    int i = 0;
    while (a[i] != 0 && a[i] == b[i])
        ++i;
    return a[i] == b[i];
}

// The token of the keyword spelled word. A word that is not in the table
// does not compile where a constant is asked for.
constexpr int token_of(const char *word) {
    for (int i = 0; i < keyword_count; ++i)
        if (same_word(keyword[i], word))
            return first_token + i;
    throw "not a keyword";
}

// The length of each keyword, so that listing one needs no strlen.
struct keyword_lengths {
    unsigned char of[keyword_count];
};
constexpr keyword_lengths make_keyword_lengths() {
    keyword_lengths t{};
    for (int i = 0; i < keyword_count; ++i)
        t.of[i] = static_cast<unsigned char>(length_of(keyword[i]));
    return t;
}
inline constexpr keyword_lengths keyword_length = make_keyword_lengths();

// Tokens with a role of their own.
inline constexpr int token_data = token_of("DATA");  // text after it is literal up to the next ':'
inline constexpr int token_rem = token_of("REM");    // text after it is literal to the end of the line
inline constexpr int token_wait = token_of("WAIT");  // counted for the machine-language notice

// The byte classes the conversions work with. Each is defined here once; the
// tables of the tokenizer and the listing writer and the vector kernels are
// built from these definitions (the kernels take a byte_set as it stands).

// A set of byte values, usable in constant expressions and, as a type, by
// the vector kernels, which compare a window with each member.
template <unsigned char... Bytes>
struct byte_set {
    static constexpr bool has(int c) { return ((c == Bytes) || ...); }
    // This set and the bytes More.
    template <unsigned char... More>
    using with = byte_set<Bytes..., More...>;
};

// The double quote flips between code and string literal.
inline constexpr int quote = 0x22;

// Printable ASCII: the bytes a listing shows as themselves.
inline constexpr int printable_first = 0x20;
inline constexpr int printable_last = 0x7E;
inline constexpr bool is_printable(int c) { return c >= printable_first && c <= printable_last; }

// The terminator of a record's text in the program file.
inline constexpr unsigned char record_terminator = 0x00;

// The bytes a listing writes as a line end: the terminator, and in a plain
// file also line feed and carriage return.
using listing_line_end_bytes = byte_set<0x00, 0x0A, 0x0D>;
inline constexpr bool is_listing_line_end(int c) { return listing_line_end_bytes::has(c); }

// The bytes that end a line of a listing the tokenizer reads.
using line_break_bytes = byte_set<0x0A, 0x0D>;
inline constexpr bool is_line_break(int c) { return line_break_bytes::has(c); }

// Bytes that end the text of a listing line for the tokenizer: a line break,
// or a NUL, which would end the record early (what follows it is dropped).
using text_end_bytes = line_break_bytes::with<record_terminator>;
inline constexpr bool ends_text(int c) { return text_end_bytes::has(c); }

// The literal text after DATA ends at this byte (outside strings).
inline constexpr int data_terminator = ':';

// How the classes relate, as the conversions rely on it: the terminator
// ends a listing line; the quote and DATA's terminator are characters that
// end no text; tokens lie above printable ASCII.
static_assert(is_listing_line_end(record_terminator) && ends_text(record_terminator), "the terminator ends a line");
static_assert(is_printable(quote) && !ends_text(quote) && is_printable(data_terminator) &&
                  !ends_text(data_terminator) && quote != data_terminator,
              "the quote and the colon are characters of a text");
static_assert(first_token > printable_last && !is_listing_line_end(first_token), "a token is no character");

// An abbreviation ends on a keyword's character with bit 0x20 flipped.
inline constexpr int case_flipped(int c) { return c ^ 0x20; }

// The rules about the table that the tokenizer and the listing writer rely on.
constexpr bool keywords_are_sound() {
    for (int i = 0; i < keyword_count; ++i) {
        const char *word = keyword[i];
        int length = length_of(word);
        if (length == 0)
            return false;
        // Nothing after the terminator: a NUL inside an entry would cut it short.
        for (int k = length; k <= max_keyword_length; ++k)
            if (word[k] != 0)
                return false;
        for (int k = 0; k < length; ++k) {
            int c = static_cast<unsigned char>(word[k]);
            // Printable ASCII without spaces, upper case: an abbreviation is
            // told from the exact word by its lower-case last character.
            if (c <= 0x20 || c >= 0x7F || (c >= 'a' && c <= 'z'))
                return false;
            // An abbreviation never takes the end of a text line as its last
            // character: no keyword character, flipped, is such a byte.
            if (k > 0 && ends_text(case_flipped(c)))
                return false;
        }
    }
    return true;
}
static_assert(keywords_are_sound(), "a keyword is 1 to 8 printable characters, no space, no lower case, "
                                    "and none after the first flips into a line end");

// Byte order. The converter moves words between registers and its byte
// buffers with one memcpy each (a keyword's or a line end's form, a line
// number's columns, a record header, the text word the keyword matcher
// compares), which puts the low byte first only on a little-endian
// processor, as the file's fields and the tables want. Each such place
// includes this header and relies on this one guard.
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the converter stores words low byte first: it builds for little-endian processors only"
#endif

// Layout of the tokenized program file: a lead byte, line records chained
// by link words, and a link word of zero as the end marker. Every 16-bit
// field is little-endian.
inline constexpr unsigned char lead_byte = 0x00;  // what the tokenizer writes at offset 0
// A reader accepts either lead byte (an empty file counts as a program too).
inline constexpr bool is_lead_byte(int c) { return c == 0x00 || c == 0x01; }

// Address of the first line record; file offset k holds address 0x0800 + k.
inline constexpr unsigned start_address = 0x0801;
// Link words and line numbers hold 16 bits.
inline constexpr unsigned max_address = 0xFFFF;
inline constexpr unsigned max_line_number = 0xFFFF;

// A record: link word, line number, text, terminator.
inline constexpr int link_size = 2;
inline constexpr int number_size = 2;
inline constexpr int header_size = link_size + number_size;
inline constexpr int record_overhead = header_size + 1;  // header and terminator
// The tokenizer writes at most this many text bytes in one record.
inline constexpr int max_text_length = 254;

// The end marker: a link word of zero.
inline constexpr unsigned char end_marker[link_size] = {0x00, 0x00};

// A reader stops at a link word whose high byte is zero.
inline constexpr bool ends_program(unsigned link) { return (link >> 8) == 0; }

}  // namespace bastext

#endif

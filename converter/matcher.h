// The keyword matcher: which keyword a text begins with, if any, found by
// one look-up of its first two characters and, for keywords longer than
// those, one compare of a word.
//
// The rule: a keyword matches where the text begins with it exactly, or with
// an exact beginning of it followed by its next character with bit 0x20
// flipped (an abbreviation); the first in table order wins.
#ifndef BASTEXT_MATCHER_H
#define BASTEXT_MATCHER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "keyword.h"

namespace bastext {

// Bytes after a text's last one that the matcher reads (their values do not
// matter): it reads a whole word from the text's last character on.
inline constexpr std::size_t match_slack = sizeof(std::uint64_t) - 1;

// A keyword found at the start of a text.
struct keyword_found {
    int index;           // in the keyword table; no_keyword when none matches
    std::size_t length;  // text characters it takes; 0 when none matches
};
inline constexpr int no_keyword = -1;

// Finds the first keyword in table order that the length bytes at text
// begin with, exactly or as an abbreviation; bytes after them do not count,
// but match_slack of them must be readable. The entry for tests and fuzz
// targets; the tokenizer uses the parts below, inlined.
keyword_found match_keyword(const unsigned char *text, std::size_t length);

// The parts of the matcher, for the tokenizer's loop.

// The 8 bytes at p as a word, the first byte lowest.
inline std::uint64_t load_word(const unsigned char *p) {
    // Low byte first: keyword.h admits little-endian processors only.
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Ones over the low length bytes of a word (length 0 to 8).
constexpr std::uint64_t ones_over(std::size_t length) {
    return length >= 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * length)) - 1;
}

// A cell of the step table: what the first two characters of a text
// outside strings and literal text settle. Either a step, which writes one
// byte and takes one character (bits 0 to 7: the character itself, or the
// token of a one-character keyword), or a stop (bit 15): keywords that may
// begin there (bit 14, and where the first of them lies in the candidates,
// in bytes, in bits 0 to 13), a quote (bit 0) or the end of the text (bit 1).
inline constexpr std::uint16_t stop_bit = 0x8000;
inline constexpr std::uint16_t keyword_bit = 0x4000;
inline constexpr std::uint16_t quote_stop = stop_bit | 0x1;
inline constexpr std::uint16_t end_stop = stop_bit | 0x2;
inline constexpr std::uint16_t candidate_bits = 0x3FFF;

// What follows a keyword as literal text.
enum literal_kind : unsigned char { no_literal, rest_of_line, up_to_colon };

// A keyword that may begin a text, as the word the text then begins with
// and the mask of its length, so that its whole is compared at once: the
// keyword itself, or where the first two characters already settle it
// (a keyword of two, or an abbreviation of two), those two. The keywords
// that share their first two characters follow each other in table order;
// where none of them matches, the first character is copied as it is.
struct candidate {
    std::uint64_t word;  // first character lowest, zeros after it
    std::uint64_t mask;  // ones over its length
    std::uint32_t length;
    unsigned char token;
    literal_kind literal;  // what follows it
    bool last;             // the last candidate of its two characters
    unsigned char list;    // for the first of several: its list's row in candidate_table::third; else 0
    unsigned char unused[8];
};
static_assert(sizeof(candidate) == 32, "a candidate is found by a shift");

// Where several keywords share their first two characters, the third
// character rules most of them out: one that is longer than two can match
// only where the text's third character is its own, or that with bit 0x20
// flipped (an abbreviation ending there).
inline constexpr unsigned char none_fits = 0xFF;
inline constexpr int most_lists = 64;

// The candidates, the keywords of each two first characters after each other.
struct candidate_table {
    candidate of[2 * keyword_count];
    int count;
    // By list and the text's third character: how far after the list's
    // first candidate the first that may match lies, or none_fits.
    unsigned char third[most_lists][256];
    int list_count;  // row 0 is for no list
};

struct match_table {
    // By the text's first two characters as one 16-bit number, the first in
    // the low byte: a stop, or the byte the step writes.
    std::uint16_t cells[1 << 16];
    candidate_table candidates;
};
extern const match_table matcher;

// The step cell of the two characters at p: a stop, or the byte the step
// writes.
inline std::uint16_t step_cell(const unsigned char *p) {
    // The first character in the low byte, as keyword.h's guard ensures.
    std::uint16_t two;
    std::memcpy(&two, p, 2);
    return matcher.cells[two];
}

// The first candidate of a keyword stop cell.
inline const candidate *first_candidate(std::uint16_t cell) {
    return reinterpret_cast<const candidate *>(reinterpret_cast<const unsigned char *>(matcher.candidates.of) +
                                               (cell & candidate_bits));
}

// A keyword found by match_word, and the number of text characters it takes.
struct keyword_match {
    const candidate *keyword;  // nullptr when none matches
    std::size_t length;
};

// Finds the first keyword in table order that the text t (its first
// character in the lowest byte) begins with, exactly or as an abbreviation
// (the text's sstrcmp of old: the name is historic, it compared strings);
// cell is the keyword stop cell of its first two characters. A zero byte
// in t ends the text for the matcher: no keyword holds one, nor a space,
// which is a zero with bit 0x20 flipped.
inline keyword_match match_word(std::uint64_t t, std::uint16_t cell) {
    const candidate *c = first_candidate(cell);
    // Usually the first candidate, whole.
    if ((t & c->mask) == c->word)
        return {c, c->length};
    if (c->list != 0) {
        const unsigned skip = matcher.candidates.third[c->list][(t >> 16) & 0xFF];
        if (skip == none_fits)
            return {nullptr, 1};
        c += skip;
    }
    for (;; ++c) {
        // The whole keyword, or an abbreviation: the characters agree up to
        // one that differs in bit 0x20 alone (x is not zero, as they differ).
        if ((t & c->mask) == c->word)
            return {c, c->length};
        const std::uint64_t x = t ^ c->word;
        // The number of low bytes in which t and the keyword agree.
        const auto agree = static_cast<std::uint32_t>(__builtin_ctzll(x)) / 8;
        if (agree < c->length && ((x >> (8 * agree)) & 0xFF) == 0x20)
            return {c, agree + 1};
        if (c->last)
            return {nullptr, 1};
    }
}

}  // namespace bastext

#endif

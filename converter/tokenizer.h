// The tokenizer's line routines, for a caller that tokenizes texts of its
// own (the exact mode's lister and tokenizer) by the same rules as
// p_tokenize(): reading a line's number, and tokenizing the text after it.
#ifndef BASTEXT_TOKENIZER_H
#define BASTEXT_TOKENIZER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "stream.h"
#include "vector.h"

namespace bastext {

// Bytes after a text's end that tokenize_text() may read (their values do
// not matter), and bytes after the bytes it keeps in out that it may
// overwrite: a vector scan's window may start at the text's end, and a
// vector copy stores a whole window.
inline constexpr std::size_t tokenize_slack = scan_width;

// Reads the line number a listing line begins with ('%d%n' semantics:
// leading white space and a sign allowed), returns how many bytes it took
// (0: the line begins with no number) and stores it in *number. Of the
// length bytes at text, none after the first line feed or carriage return
// is looked at, as the white space passed over is that of the line only.
// Values beyond 32 bits wrap modulo 2^32. outside_range, when not nullptr,
// tells whether the number typed lies outside 0 to 65535 (also one that
// wraps into it, and any negative one but -0). No byte after text+length
// is read.
std::size_t read_line_number(const unsigned char *text, std::size_t length, std::uint32_t *number,
                             bool *outside_range = nullptr);

// Tokenizes a line's text (what follows its number and the white space
// passed over there) into out, as the tokenizer does; stops at the first
// 0x00, LF or CR that is not raw. raw: nullptr, or a bitmap (bit i%64 of
// raw[i/64]) of the bytes stored as they are: such a byte is never part of a
// keyword (no match reaches into it; it is no abbreviation character), flips
// no quote state, and starts or ends no literal mode (a raw ':' does not end
// DATA). Returns the number of bytes written to out (never more than
// length). text needs tokenize_slack readable bytes after text+length (any
// values), and out room for length + tokenize_slack bytes.
//
// Fast on every text: where raw is nullptr and text[length] is itself a
// line end (0x00, LF or CR), as after a line in the input, the loop runs on
// the text where it lies; otherwise on a copy that ends in a NUL, in which
// each raw byte is a NUL too, the stepwise loop running on each segment
// between raw bytes (a heap buffer for texts over tokenize_copied_most
// bytes, a buffer on the stack for the others).
std::size_t tokenize_text(const unsigned char *text, std::size_t length, const std::uint64_t *raw, unsigned char *out);
inline constexpr std::size_t tokenize_copied_most = 2048;

// Skips a UTF-8 byte-order mark at the start of the listing.
void skip_bom(input_stream &in);

// The tokenizer's warnings, each on standard error as "NAME:LINE: warning:
// TEXT", NAME the listing's and LINE its text line. Kept out of the
// tokenizing loops, and given only values, so that a loop's state stays in
// registers.
void warn(conversion &io, long line, const std::string &text);
void warn_notice(conversion &io, long line);         // the machine-language notice line
void warn_nul(conversion &io, long line);            // text after a NUL byte dropped
void warn_wrap(conversion &io, long line);           // link words run past the last address
void warn_outside_range(conversion &io, long line);  // a line number outside 0 to 65535

}  // namespace bastext

#endif

// The conversions between tokenized program files and listings. Each works
// on the streams of one conversion (stream.h), which the caller opens with
// begin_conversion() and closes with end_conversion().
#ifndef BASTEXT_CONVERT_H
#define BASTEXT_CONVERT_H

#include "stream.h"

namespace bastext {

// The line a listing ends with where the listing writer stopped before a
// machine-language part of the program file. It stands on a line of its
// own after an empty line, and the tokenizer does not take it for a line
// of the program.
inline constexpr char ml_notice[] = "*** Machine language part skipped. ***";

// Lists a ".bas" file: a tokenized program (first byte 0x00 or 0x01, or an
// empty file) as a listing with the machine-language notice where it
// applies, any other file as a plain character file. A program file that
// ends inside a record gets a warning on standard error.
void list_file(conversion &io);

// Lists the tokenized program after its lead byte (historically: expands
// its tokens) into `dest`, echoing each line. Returns 1 when the
// machine-language notice applies, otherwise 0.
int p_expand(conversion &io);

// Maps a plain character file (the name is historic: it once meant one
// character set to another) byte by byte
// into text: line-end bytes become line feeds, printable ASCII stays,
// everything else is dropped. Nothing goes to the console.
void pet_2_asc(conversion &io);

// Tokenizes the listing on `source` into a program file on `dest` whose
// first record lies at start, echoing each piece read; warnings go to
// standard error. Returns 1 when the program runs past address 0xFFFF so
// far that a reader stops early; otherwise 0.
int p_tokenize(conversion &io, unsigned start);

}  // namespace bastext

#endif

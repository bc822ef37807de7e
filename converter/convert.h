// The conversions between tokenized program files and listings. Each reads
// `source` and writes `dest` through the buffers of stream.h; the caller
// brackets it with begin_streams() and end_streams().
#ifndef BASTEXT_CONVERT_H
#define BASTEXT_CONVERT_H

namespace bastext {

// The machine-language notice appended to a listing when p_expand() asks.
inline constexpr char ml_notice[] = "\r\n*** Machine language part skipped. ***\r\n";

// Lists the tokenized program on `source` (positioned after the lead byte)
// into `dest`, echoing each line on the console. Returns 1 when the listing
// stopped on a link word that hides further bytes of a program that uses
// WAIT, so that the machine-language notice applies; otherwise 0.
int p_expand();

// Maps a plain character file byte by byte into text: line-end bytes become
// line feeds, printable ASCII stays, everything else is dropped.
void pet_2_asc();

// Tokenizes the listing on `source` into a program file on `dest` whose first
// record lies at `start`. `name` is the listing's name, used in warnings on
// standard error. Returns 1 when the program runs past address 0xFFFF so far
// that a reader stops early; otherwise 0.
int p_tokenize(unsigned start, const char *name);

}  // namespace bastext

#endif

// Exact mode: a listing from which every tokenized program file comes back
// byte for byte, and the tokenizing that reads it.
//
// The listing is the ordinary one wherever that comes back; elsewhere it
// spells what cannot be typed in forms that the exact tokenizer reads:
//   {$hh}          one byte of a line's text, stored as it is
//   {link $hhhh}   at the start of a line's text: the record's link word
//   {empty}        a line's whole text: a record with no text
//   {lead $01}, {lead $00}, {lead none}, {start $hhhh}   header lines
//   {tail hh hh ...}, {tail}   the bytes after the records, 16 a line
#ifndef BASTEXT_EXACT_H
#define BASTEXT_EXACT_H

#include "stream.h"

namespace bastext {

// The argument that turns exact mode on for every file of a run.
inline constexpr char exact_option[] = "--exact";

// Lists a ".bas" file in exact mode: a tokenized program (first byte 0x00
// or 0x01, or an empty file) as an exact listing, echoing each line as it
// is written with " [CR]" before its line end; any other file is mapped as
// a plain character file, as in the ordinary mode. No notice, no warning.
void exact_list_file(conversion &io);

// Tokenizes an exact listing on `source` into a program file on `dest`,
// reading the forms where they are valid, with the ordinary tokenizer's
// echo and warnings. It reads the input twice (the header lines apply to
// the whole file wherever they stand); an input that cannot be read again
// marks `source` failed. Returns 1 when a link word written (typed or
// computed) ends the program early for a reader; otherwise 0.
int exact_tokenize(conversion &io);

}  // namespace bastext

#endif

// The converter's outputs, replaced whole: an output is written under a
// temporary name beside it and takes its own name only once it is complete,
// so a failed or interrupted conversion leaves the old file as it was. One
// implementation per platform.
#ifndef BASTEXT_FILE_H
#define BASTEXT_FILE_H

#include <cstdio>
#include <string>

namespace bastext {

// Sets the process up so that nothing but a finished conversion reaches an
// output: standard streams that were closed are opened on the null device
// (a file opened later must never become the console), a closed console
// does not end the process, and an interrupt removes the unfinished output
// before the process ends as the signal asks.
void protect_outputs();

// Whether standard output is a terminal, which shows the console's lines
// as they come.
bool console_is_interactive();

// An output being written.
struct output_file {
    std::FILE *file = nullptr;
    std::string target;     // the file replaced at the end: the name, or where its links lead
    std::string temporary;  // the file written; empty when the target itself is (a device, a FIFO)
    bool unnamed = false;   // the file written has no name yet (it goes when closed unnamed)
};

enum class open_status {
    opened,
    failed,    // the output cannot be created or replaced
    is_input,  // the output name leads to the input file
};

// Opens the output named name for a conversion of the open file input.
open_status open_output(output_file &out, const std::string &name, std::FILE *input);

// Closes the output and puts it in place of the old one. Returns false when
// that failed; nothing of it is left then.
bool commit_output(output_file &out);

// Closes the output and removes what was written; the name keeps what it held.
void discard_output(output_file &out);

// The temporary file's name for an output whose target is target: in the
// same directory, saying whose unfinished output it is.
std::string temporary_name(const std::string &target, unsigned long process, unsigned attempt);

}  // namespace bastext

#endif

// The converter's files: its outputs, replaced whole, and the inputs the
// command line names, which no output and no console may overwrite. An
// output is written under a temporary name beside it (or, on Linux, as a
// file without a name) and takes its own name only once it is complete, so a
// failed or interrupted conversion leaves the old file as it was.
#ifndef BASTEXT_FILE_H
#define BASTEXT_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "file-platform.h"

namespace bastext {

// Sets the process up so that nothing but a finished conversion reaches an
// output: standard streams that were closed are opened on the null device
// (a file opened later must never become the console), a closed console or
// a file-size limit does not end the process (a write fails instead), and an
// interrupt removes the unfinished output before the process ends as the
// signal asks.
void protect_outputs();

// Whether standard output is a terminal, which shows the console's lines
// as they come.
bool console_is_interactive();

// The regular files that the arguments name, as inputs: a conversion never
// writes into any of them.
class named_inputs {
public:
    named_inputs(int argc, char **argv);

    // Whether id is the file some argument names.
    bool contains(const file_id &id) const;

    // Looks again at the names that led to no regular file: an output made
    // since may be the file one of them names now.
    void refresh();

    // The argument whose input standard output or standard error writes
    // into, if any (else ""); *error_too is set when standard error writes
    // into some input, so that it may not carry the message either.
    std::string written_by_console(bool *error_too) const;

private:
    struct named {
        std::string name;
        bool found;  // it names a regular file, whose identity is id
        file_id id;
    };
    // What the names lead to is looked at when first needed (most runs
    // replace no file and write no console into a file, and never need it):
    // until then no output can have replaced one, as only a check that
    // needs them lets an output replace a file.
    void identify() const;

    mutable std::vector<named> names_;  // in the order the arguments are handled
    mutable std::vector<std::size_t> missing_;  // those in names_ not found yet, so that a refresh looks at them alone
    mutable bool identified_ = false;
};

// An output being written.
struct output_file {
    std::FILE *file = nullptr;
    platform::native_file handle = 0;  // the file under file
    std::string name;       // as the command line made it, for messages
    platform::found found;  // what the name led to when it was opened
    std::string temporary;  // the name of the file written, in the target's directory; empty when the target itself is
    bool unnamed = false;   // the file written has no name yet (it goes when closed unnamed)
};

enum class open_status {
    opened,
    failed,          // the output cannot be created or may not be written
    is_input,        // the output name leads to the input file
    is_named_input,  // the output name leads to the input of another argument
    not_replaceable, // the output's directory does not allow replacing it
};

// Opens the output named name for a conversion of the open file input; the
// output may be none of inputs.
open_status open_output(output_file &out, const std::string &name, std::FILE *input, const named_inputs &inputs);

enum class commit_status {
    done,
    failed,     // nothing of the output is left
    held_open,  // another program holds the old output open (Windows); it is kept
};

// Closes the output and puts it in place of the old one.
commit_status commit_output(output_file &out);

// Closes the output and removes what was written; the name keeps what it held.
void discard_output(output_file &out);

// The temporary file's name for an output named name (without directory):
// beside it, saying whose unfinished output it is, and at most most bytes
// long, so that its path stays within the limits the output's own path keeps.
std::string temporary_name(const std::string &name, unsigned long process, unsigned attempt, std::size_t most);

}  // namespace bastext

#endif

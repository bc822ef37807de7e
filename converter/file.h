// The converter's files: its outputs, replaced whole, and the inputs the
// command line names, which no output and no console may overwrite. An
// output is written under a temporary name beside it (or, on Linux, as a
// file without a name) and takes its own name only once it is complete, so a
// failed or interrupted conversion leaves the old file as it was.
//
// The calling sequence:
//
//   protect_outputs() once, first (file-platform.h): closed standard streams
//   are filled, and from then on an interrupt removes the unfinished file.
//
//   named_inputs inputs(argc, argv): the files no output may be.
//
//   For each conversion:
//     std::FILE *in = open_input(name): links are followed under the rule
//       for shared directories (see look_up() in file-platform.h).
//     open_output(out, output_name, in, name, inputs): looks the output up
//       (its directory is held from here on), refuses what may not be
//       replaced before anything is converted, and makes the file written:
//       without a name for a new output on Linux, else under a temporary
//       name beside it, with the old file's rights. The name is registered
//       for removal on an interrupt before the file is made; a signal
//       removes it only where this run made it.
//     write into out.file, then exactly one of
//       commit_output(out): closes it and puts it in the output's place; a
//         name that another program made meanwhile is replaced only when it
//         is the runner's regular file and passes the checks of open_output();
//       discard_output(out): closes it and removes it.
//     then close the input.
//     inputs.refresh(): the output may be a file a name did not lead to
//       before.
//
// After either, nothing of the run is left beside the output but what was
// there before; only a process killed by a signal it cannot catch leaves a
// temporary file, whose name says whose it is.
#ifndef BASTEXT_FILE_H
#define BASTEXT_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "file-platform.h"

namespace bastext {

// The regular files that the arguments name, as inputs: a conversion never
// writes into any of them.
class named_inputs {
public:
    named_inputs(int argc, char **argv);

    // Whether id is the file some argument names.
    bool contains(const file_id &id) const;

    // Whether the argument name led to a regular file when the arguments
    // were looked at; if so, *id is that file.
    bool identity_of(const std::string &name, file_id *id) const;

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

    mutable std::vector<named> names_;          // in the order the arguments are handled
    mutable std::vector<std::size_t> missing_;  // those in names_ not found yet, so that a refresh looks at them alone
    mutable bool identified_ = false;
};

enum class open_status {
    opened,
    failed,           // the output cannot be created or may not be written
    is_input,         // the output name leads to the input file
    is_named_input,   // the output name leads to the input of another argument
    not_replaceable,  // the output's directory does not allow replacing it
    locked,           // the output is append-only or immutable
    made_meanwhile,   // another program made the output's name during the conversion
};

// An output being written, from open_output() to commit_output() or
// discard_output(). Exactly one file holds what is written: file, over the
// platform's handle. It has no name yet while unnamed is set; else it is
// called temporary in found's directory, or, where temporary is empty, it
// is the output itself (a device or a FIFO, written directly).
struct output_file {
    std::FILE *file = nullptr;
    platform::native_file handle = 0;      // the file under file
    std::string name;                      // as the command line made it, for messages
    platform::found found;                 // what the name led to when it was opened; holds its directory
    std::string temporary;                 // the name of the file written, in found's directory
    bool unnamed = false;                  // the file written has no name yet (it goes when closed unnamed)
    const named_inputs *inputs = nullptr;  // the files it may not replace
    std::FILE *input_stream = nullptr;     // the input, open until commit_output() or discard_output()
    std::string input_name;                // the input's argument
    bool input_looked_at =
        false;                 // input_known says what the input is (asked only once an output name leads to a file)
    bool input_known = false;  // the input is a regular file, whose identity is input
    file_id input;
    open_status refusal = open_status::opened;  // why commit_output() refused (commit_status::refused)
};

// Opens the input named name for reading; nullptr when it cannot or may
// not be opened.
std::FILE *open_input(const std::string &name);

// Opens the output named name for a conversion of the open file input,
// which the argument input_name named; the output may be none of inputs.
// The input stays open until the output is committed or discarded.
open_status open_output(output_file &out, const std::string &name, std::FILE *input, const std::string &input_name,
                        const named_inputs &inputs);

enum class commit_status {
    done,
    failed,     // nothing of the output is left
    held_open,  // another program holds the old output open (Windows); it is kept
    refused,    // a name made during the conversion may not be replaced (out.refusal says why); it is kept
};

// Closes the output and puts it in place of the old one.
commit_status commit_output(output_file &out);

// Closes the output and removes what was written; the name keeps what it held.
void discard_output(output_file &out);

}  // namespace bastext

#endif

// bastext: converts tokenized BASIC program files to listings (".bas" to
// ".TXT") and listings to program files (".txt" to ".BAS").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "convert.h"
#include "exact.h"
#include "file.h"
#include "keyword.h"
#include "vector.h"

#ifdef _WIN32
// Has the C runtime's start-up expand wildcards in the arguments. It must be
// a global outside every namespace, or the start-up never sees it.
int _dowildcard = -1;
#endif

namespace bastext {
namespace {

// The version comes from the build: the project's first two parts.
#ifndef BASTEXT_VERSION
#error "BASTEXT_VERSION must name the version"
#endif
constexpr char banner[] = "\nTrosk-BASIC Converter Version " BASTEXT_VERSION "\n";

constexpr char usage[] = "\nUsage: bastext FILE...\n"
                         "\n"
                         "Converts each FILE, from the last one to the first one:\n"
                         "  NAME.bas  a tokenized BASIC program (or a plain character file) is listed\n"
                         "            as text into NAME.TXT\n"
                         "  NAME.txt  a listing is tokenized into the program file NAME.BAS\n"
                         "The extensions match in any case. An output is replaced only when its\n"
                         "conversion succeeds.\n"
                         "\n"
                         "  --exact     a listing from which the program file comes back byte for byte\n"
                         "  -h, --help  show this text\n"
                         "  --version   show the version\n"
                         "\n"
                         "More in the manual page (man bastext) and in README.md.\n";

// What the command line asks for besides conversions.
enum class request { convert, help, version };

// An argument that is exactly one of these options asks for it; no file
// name can be one, as it lacks the extensions.
request requested(int argc, char **argv) {
    request r = request::convert;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return request::help;
        if (arg == "--version")
            r = request::version;
    }
    return r;
}

enum class direction { basic_to_text, text_to_basic, none };

constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// True when name is longer than three characters and ends in ext, ignoring case.
bool has_extension(const std::string &name, const char *ext) {
    if (name.size() <= 3)
        return false;
    std::size_t at = name.size() - 4;
    for (std::size_t i = 0; i < 4; ++i)
        if (to_lower(name[at + i]) != ext[i])
            return false;
    return true;
}

// Outcome of one argument: go on, go on but end the run with status 1, or
// stop the run at once with status 1.
enum class outcome { done, failed, stop };

// Writes text on the console.
void say(conversion &io, const std::string &text) { put(io.console, text.data(), text.size()); }

// Writes a message about name on standard error: text before it, after it.
void complain(conversion &io, const char *before, const std::string &name, const char *after = "") {
    report(io, (before + name + after + "\n").c_str());
}

// Why an output is refused, after its name, or nullptr when it is not.
const char *refusal_of(open_status status) {
    switch (status) {
    case open_status::opened:
        break;
    case open_status::is_input:
        return ": it is the input file";
    case open_status::is_named_input:
        return ": it is an input file named on the command line";
    case open_status::not_replaceable:
        return ": its directory does not allow replacing it";
    case open_status::locked:
        return ": it is append-only or immutable";
    case open_status::made_meanwhile:
        return ": another program made it during the conversion";
    case open_status::failed:
        return "";
    }
    return nullptr;
}

// Runs the conversion of the open streams in direction dir, in exact mode
// or not. Returns the tokenizer's result (1: the program runs so far that a
// reader stops early), 0 for a listing.
int run_conversion(conversion &io, direction dir, bool exact) {
    if (dir == direction::text_to_basic)
        return exact ? exact_tokenize(io) : p_tokenize(io, start_address);
    if (exact)
        exact_list_file(io);
    else
        list_file(io);
    return 0;
}

// Converts the file named by arg, announcing it on the console; io holds
// the streams while it runs. None of inputs may be written.
outcome convert(conversion &io, const std::string &arg, named_inputs &inputs, bool exact) {
    std::string output = arg;
    direction dir = direction::none;
    if (has_extension(arg, ".bas")) {
        output.replace(output.size() - 4, 4, ".TXT");
        say(io, "\nBASIC to TEXT, ");
        dir = direction::basic_to_text;
    } else if (has_extension(arg, ".txt")) {
        output.replace(output.size() - 4, 4, ".BAS");
        say(io, "\nTEXT to BASIC, ");
        dir = direction::text_to_basic;
    }
    say(io, "converted to: " + output + "\n\n");

    std::FILE *source = open_input(arg);
    if (source == nullptr) {
        complain(io, "Can't open input file ", arg);
        return outcome::stop;
    }
    // A name of neither kind would be its own output: never open it for writing.
    if (dir == direction::none) {
        std::fclose(source);
        complain(io, "Skipping ", arg, ": name does not end in .bas or .txt");
        return outcome::failed;
    }
    output_file dest;
    const char *refusal = refusal_of(open_output(dest, output, source, arg, inputs));
    if (refusal != nullptr) {
        std::fclose(source);
        complain(io, "Can't open output file ", output, refusal);
        return outcome::stop;
    }

    begin_conversion(io, source, arg.c_str(), dest.file);
    int result = run_conversion(io, dir, exact);
    bool written = end_conversion(io);
    bool read_ok = !io.source.failed;
    // Only a complete conversion replaces the output. The input stays open
    // until then: a name made meanwhile is checked against it.
    commit_status committed = commit_status::failed;
    if (read_ok && written)
        committed = commit_output(dest);
    else
        discard_output(dest);
    std::fclose(source);
    // The output may be a file that a name given earlier on the command
    // line did not lead to before.
    inputs.refresh();

    if (!read_ok) {
        complain(io, "Error reading input file ", arg);
        return outcome::stop;
    }
    if (committed == commit_status::refused) {
        complain(io, "Can't open output file ", output, refusal_of(dest.refusal));
        return outcome::stop;
    }
    if (committed != commit_status::done) {
        complain(io, "Error writing output file ", output,
                 committed == commit_status::held_open ? ": another program has it open" : "");
        return outcome::stop;
    }
    return result != 0 ? outcome::failed : outcome::done;
}

// Converts the arguments from the last to the first. Returns the exit status.
int convert_all(conversion &io, int argc, char **argv) {
    // A console that writes into an input would destroy it, or feed the
    // conversion its own echo: then nothing is done, and nothing printed
    // where it would land in a file named on the command line.
    named_inputs inputs(argc, argv);
    bool error_too = false;
    std::string fed = inputs.written_by_console(&error_too);
    if (!fed.empty()) {
        if (!error_too)
            std::fputs(("Can't open input file " + fed + ": the console writes into it\n").c_str(), stderr);
        return 1;
    }

    say(io, banner);
    switch (requested(argc, argv)) {
    case request::help:
        say(io, usage);
        return 0;
    case request::version:
        return 0;
    case request::convert:
        break;
    }
    // The option is no file name; anywhere, it is for every file.
    bool exact = false;
    for (int i = 1; i < argc; ++i)
        exact = exact || std::string(argv[i]) == exact_option;
    int status = 0;
    for (int i = argc - 1; i >= 1; --i) {
        if (std::string(argv[i]) == exact_option)
            continue;
        switch (convert(io, argv[i], inputs, exact)) {
        case outcome::done:
            break;
        case outcome::failed:
            status = 1;
            break;
        case outcome::stop:
            return 1;
        }
    }
    return status;
}

}  // namespace
}  // namespace bastext

#ifdef BASTEXT_TEST_BUILD
namespace bastext {
namespace {

// The test build takes the scan path that BASTEXT_SCAN names ("scalar",
// "sse2", "avx2", "avx512"). Returns false when the processor lacks it, or
// when the name is none of them (the tests would run another path unawares).
bool take_scan_path_named() {
    const char *name = std::getenv("BASTEXT_SCAN");
    if (name == nullptr)
        return true;
    constexpr std::pair<const char *, scan_path> paths[] = {{"scalar", scan_path::scalar},
                                                            {"sse2", scan_path::sse2},
                                                            {"avx2", scan_path::avx2},
                                                            {"avx512", scan_path::avx512}};
    for (const auto &[path_name, path] : paths)
        if (std::strcmp(name, path_name) == 0)
            return force_scan_path(path);
    return false;
}

}  // namespace
}  // namespace bastext
#endif

int main(int argc, char **argv) {
#ifdef BASTEXT_TEST_BUILD
    if (!bastext::take_scan_path_named()) {
        std::fputs("bastext: BASTEXT_SCAN names no scan path this processor has\n", stderr);
        return 2;
    }
#endif
    // The buffers of a conversion, reused for every argument.
    static bastext::conversion io;
    bastext::protect_outputs();
    // The console's lines are gathered in io.console; each message reaches
    // standard error at once, also where the C library would buffer it
    // (Windows, for a pipe), so it keeps its place among them.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    bastext::open_console(io.console, stdout, bastext::console_is_interactive());
    int status = bastext::convert_all(io, argc, argv);
    bastext::drain(io.console);
    return status;
}

// End-to-end test support: runs a program under test in a fresh temporary
// directory and captures its console bytes, exit status and files.
#ifndef TESTS_HARNESS_H
#define TESTS_HARNESS_H

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace harness {

// The command that starts the program under test (a path, optionally behind
// a prefix such as an emulator), and whether it is a Windows executable: its
// console is then in text mode, where every "\n" arrives as "\r\n", and its
// environment is set through the helper named by option --spawn.
extern std::vector<std::string> program;
extern bool windows;

// Takes "[--NAME[=VALUE]...] -- PREFIX... PROGRAM" from the command line,
// passing over GoogleTest's own --gtest_ flags. The option --windows sets
// windows. Returns false on a malformed line.
bool parse_command_line(int argc, char **argv);

// The value of option --NAME=VALUE, or "" when it was not given.
std::string option(const std::string &name);

// The console bytes the program must write for text: on a Windows console
// every line feed arrives as carriage return and line feed.
std::string console(const std::string &text);

// A directory entry: a regular file with its bytes, a directory, or a
// symbolic link whose bytes are its target.
struct entry {
    enum kind_t { file, dir, link };
    std::string name;
    std::string bytes;
    kind_t kind = file;
    unsigned mode = 0;  // permission bits of a file; 0: the usual ones, not compared
};

entry file(std::string name, std::string bytes, unsigned mode = 0);
entry dir(std::string name);
entry link(std::string name, std::string target);

// A fresh temporary directory, removed with everything in it when the
// object goes away.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const { return path_; }
    void put(const entry &e) const;
    // The entries inside the directory, by name, those in subdirectories
    // as "DIR/NAME".
    std::map<std::string, entry> list() const;

private:
    std::string path_;
};

struct result {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Environment changes for a run: a value to set, or nothing to unset.
using env_changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

// How a run starts besides its arguments.
struct run_options {
    env_changes env;
    // The largest file the program may write (RLIMIT_FSIZE, with SIGXFSZ
    // ignored, so that a longer write fails); 0: no limit.
    unsigned long file_size_limit = 0;
    enum console_kind {
        captured,     // standard output and error each on a pipe of their own
        merged,       // both on one pipe, read into out, in the order written
        closed_pipe,  // standard output a pipe whose reading end is closed
        closed,       // standard input, output and error closed
    } console = captured;
};

// A program under test that runs until finish().
struct process {
    int pid = -1;
    int out = -1;  // reading ends of its console pipes, or -1
    int err = -1;
};

// Starts command + args in directory cwd, standard input from /dev/null
// unless closed.
process start(const std::vector<std::string> &args, const std::string &cwd, const run_options &options = {});

// Reads the program's console until it ends (stopping one that runs or
// writes without end), and returns what it wrote and its status.
result finish(process &p);

inline result run(const std::vector<std::string> &args, const std::string &cwd, const run_options &options = {}) {
    process p = start(args, cwd, options);
    return finish(p);
}

std::string read_file(const std::string &path);

// Byte string from a list of values, for binary fixtures.
std::string bytes(std::initializer_list<int> values);

// Shows bytes with C escapes, so that a failed comparison is readable.
std::string show(const std::string &s);

}  // namespace harness

#endif

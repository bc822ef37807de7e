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
    unsigned mode = 0;  // permission bits of a file or directory; 0: the usual ones, not compared
    long owner = -1;    // user and group of a file; -1: the runner's, not compared
    long group = -1;
};

entry file(std::string name, std::string bytes, unsigned mode = 0);
entry dir(std::string name, unsigned mode = 0);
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
    // Makes the entry (a directory's mode is set by put_all(), once the
    // entries in it are made).
    void put(const entry &e) const;
    // Makes the entries, then gives directories their modes.
    void put_all(const std::vector<entry> &entries) const;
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

// The largest file a program under test may write, unless a case sets
// another limit: a fault that writes without end fails its case instead of
// filling the disk.
constexpr unsigned long default_file_size_limit = 256ul << 20;

// How a run starts besides its arguments.
struct run_options {
    env_changes env;
    // The largest file the program may write (RLIMIT_FSIZE). SIGXFSZ keeps
    // its default action, as a shell leaves it, except for a Windows
    // program, which cannot ignore it: under Wine the harness does, so that
    // the write fails as it would on Windows.
    unsigned long file_size_limit = default_file_size_limit;
    enum console_kind {
        captured,     // standard output and error each on a pipe of their own
        merged,       // both on one pipe, read into out, in the order written
        closed_pipe,  // standard output a pipe whose reading end is closed
        closed,       // standard input, output and error closed
    } console = captured;
    // Files in the working directory that standard output or standard error
    // are appended to instead of a pipe ("": the pipe).
    std::string out_file;
    std::string err_file;
    // Run as the user nobody where the runner is root (else as the runner).
    bool unprivileged = false;
    // Where the runner is root and user is set: run as that user, with that
    // primary group and those supplementary groups.
    long user = -1;
    long group = -1;
    std::vector<long> groups;
    // The command to run instead of the program under test (the same prefix,
    // such as wine64, is put in front).
    std::string instead;
};

// Options for a run that only changes the environment.
inline run_options with_env(env_changes env) {
    run_options options;
    options.env = std::move(env);
    return options;
}

// Whether the runner is root, who may do what permissions forbid others.
bool running_as_root();

// The user and group ids of nobody, whom unprivileged runs become.
long nobody_user();
long nobody_group();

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

// Where two byte strings first differ, shown briefly: "" when they are the
// same. For large outputs, whose full comparison would print megabytes.
std::string first_difference(const std::string &got, const std::string &want);

// Shows bytes with C escapes, so that a failed comparison is readable.
std::string show(const std::string &s);

}  // namespace harness

#endif

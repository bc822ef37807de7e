// Warnings and the console's echo in their order: with standard output and
// standard error on one pipe or in one file, every warning comes right
// after the echo of the line it concerns, however many there are and
// wherever the console's blocks end; on two pipes each gets its own bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_case.h"
#include "harness.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace e2e;

namespace {

// A listing of count lines whose numbers fall from count to 1, so that
// every line but the first is warned about, with the program file, the
// echo and the warnings apart and together.
struct falling {
    std::string txt, bas, echo, warnings, together;
};
falling falling_lines(unsigned count, const std::string &name = "t.txt") {
    falling f;
    std::vector<record> records;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned number = count - i;
        f.txt += std::to_string(number) + " A\n";
        records.push_back({number, "A"});
        const std::string echoed = echo(number, "A");
        std::string warned;
        if (i > 0)
            warned = name + ":" + std::to_string(i + 1) + ": warning: " + not_above(number, number + 1) + "\n";
        f.echo += echoed;
        f.warnings += warned;
        f.together += echoed + warned;
    }
    f.bas = prog(records);
    return f;
}

// Enough lines that the console's bytes cross many blocks of the release
// build too (a block is 256 KiB).
constexpr unsigned many = 6000;

harness::run_options on_one_pipe() {
    harness::run_options o;
    o.console = harness::run_options::merged;
    return o;
}

// Standard output and standard error both appended to the file log.
harness::run_options appended_to_log() {
    harness::run_options o;
    o.out_file = "log";
    o.err_file = "log";
    return o;
}

std::vector<e2e_case> console_order_cases() {
    const falling f = falling_lines(many);
    const falling s = falling_lines(many, "s.txt");
    e2e_case merged = tokenizing("many_warnings_on_one_pipe", f.txt, f.bas, f.together);
    merged.options = on_one_pipe();
    e2e_case exact_merged = tokenizing("many_exact_warnings_on_one_pipe", f.txt, f.bas, f.together);
    exact_merged.args = {"--exact", "t.txt"};
    exact_merged.options = on_one_pipe();
    // Each conversion's warnings come before the next one's announcement.
    e2e_case two_files = tokenizing("warnings_of_two_files_on_one_pipe", f.txt, f.bas, f.together);
    two_files.inputs.push_back(file("s.txt", s.txt));
    two_files.outputs.push_back(file("s.BAS", s.bas));
    two_files.args = {"t.txt", "s.txt"};
    two_files.out = banner + to_basic("s.BAS") + s.together + to_basic("t.BAS") + f.together;
    two_files.options = on_one_pipe();
    // Apart, each file gets its own bytes.
    e2e_case apart = tokenizing("many_warnings_on_two_pipes", f.txt, f.bas, f.echo, f.warnings);
    e2e_case exact_apart = tokenizing("many_exact_warnings_on_two_pipes", f.txt, f.bas, f.echo, f.warnings);
    exact_apart.args = {"--exact", "t.txt"};
    e2e_case two_apart = tokenizing("warnings_of_two_files_on_two_pipes", f.txt, f.bas, "", s.warnings + f.warnings);
    two_apart.inputs.push_back(file("s.txt", s.txt));
    two_apart.outputs.push_back(file("s.BAS", s.bas));
    two_apart.args = {"t.txt", "s.txt"};
    two_apart.out = banner + to_basic("s.BAS") + s.echo + to_basic("t.BAS") + f.echo;
    // A message that is no warning comes after those before it.
    e2e_case then_error = two_apart;
    then_error.name = "warnings_before_a_later_error_on_two_pipes";
    then_error.args = {"missing.txt", "t.txt"};
    then_error.inputs.pop_back();
    then_error.outputs.pop_back();
    then_error.out = banner + to_basic("t.BAS") + f.echo + to_basic("missing.BAS");
    then_error.err = f.warnings + "Can't open input file missing.txt\n";
    then_error.status = 1;
    e2e_case then_error_merged = then_error;
    then_error_merged.name = "warnings_before_a_later_error_on_one_pipe";
    then_error_merged.out =
        banner + to_basic("t.BAS") + f.together + to_basic("missing.BAS") + "Can't open input file missing.txt\n";
    then_error_merged.err = "";
    then_error_merged.options = on_one_pipe();
    // Two opens of one file that both append to it.
    e2e_case appended = tokenizing("many_warnings_appended_to_one_file", f.txt, f.bas, "");
    appended.out = "";
    appended.inputs.push_back(file("log", "before\n"));
    appended.outputs.push_back(file("log", "before\n" + banner + to_basic("t.BAS") + f.together));
    appended.options = appended_to_log();
    // The file's line ends are a Windows console's: the pipes show them.
    appended.only = platform::posix;
    return {merged, exact_merged, two_files, apart, exact_apart, two_apart, then_error, then_error_merged, appended};
}
INSTANTIATE_TEST_SUITE_P(console_order, bastext_e2e, testing::ValuesIn(console_order_cases()), case_name);

#ifndef _WIN32
// Runs the program under test with args in dir, standard output and
// standard error both the one open file dir/log (as "> log 2>&1" makes
// it: one offset, no appending). Returns its status.
int run_into_one_open_file(const std::vector<std::string> &args, const std::string &dir) {
    std::vector<std::string> words = harness::program;
    words.insert(words.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        int log = open("log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int nothing = open("/dev/null", O_RDONLY);
        if (log < 0 || nothing < 0 || dup2(nothing, 0) < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0)
            _exit(126);
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(console_order, many_warnings_into_one_open_file) {
    if (harness::windows)
        GTEST_SKIP() << "shows POSIX descriptors";
    const falling f = falling_lines(many);
    for (const bool exact : {false, true}) {
        harness::temp_dir dir;
        dir.put(file("t.txt", f.txt));
        std::vector<std::string> args = {"t.txt"};
        if (exact)
            args.insert(args.begin(), "--exact");
        EXPECT_EQ(run_into_one_open_file(args, dir.path()), 0) << exact;
        const std::string log = harness::read_file(dir.path() + "/log");
        const std::string want = banner + to_basic("t.BAS") + f.together;
        EXPECT_EQ(harness::first_difference(log, want), "") << exact;
        EXPECT_EQ(harness::read_file(dir.path() + "/t.BAS"), f.bas) << exact;
    }
}
#endif

}  // namespace

// pendrel end to end: each case lays a test simulation library at the
// launcher's relative library path in a fresh directory, runs the launcher
// there with a chosen PATH, and compares what the library reports, the
// launcher's messages and the exit status.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string library_path = "ovra/_tmp/work/pendrel.exe_lib.nt.dll";
// The platform library directory and the list separator of PATH.
std::string prefix() { return harness::windows ? "E:/Dorvik/10.1/UMO/lib/nt;" : "E:/Dorvik/10.1/UMO/lib/nt:"; }

enum class library { none, with_entry, without_entry, not_a_library };

// The second line of a failure: the loader's reason, as Wine gives it or as
// the POSIX loader does (after the library's path).
std::string reason(const std::string &wine, const std::string &posix) {
    return harness::windows ? "  " + wine + "\n" : "  ovra/_tmp/work/pendrel.exe_lib.nt.dll: " + posix + "\n";
}

struct launch_case {
    std::string name;
    library lib;
    std::optional<std::string> path;  // PATH for the launcher; nothing: unset
    std::vector<std::string> args;
    std::string status;  // what the library returns
    std::string out;     // what it reports, after its argv[0] line
    std::string err;
    int exit_status;
};

void PrintTo(const launch_case &c, std::ostream *os) { *os << c.name; }

// The library's report of argc, the arguments after the program name and PATH.
std::string report(const std::vector<std::string> &args, const std::string &path_line) {
    std::string s;
    for (std::size_t i = 0; i < args.size(); ++i)
        s += "argv[" + std::to_string(i + 1) + "]=<" + args[i] + ">\n";
    return s + "argv[argc]=null\n" + path_line + "\n";
}

std::string program_name() {
    const std::string &p = harness::program.back();
    return p.substr(p.find_last_of("/\\") + 1);
}

class pendrel_e2e : public testing::TestWithParam<launch_case> {};

TEST_P(pendrel_e2e, run) {
    const launch_case &c = GetParam();
    harness::temp_dir dir;
    if (c.lib == library::not_a_library) {
        dir.put(harness::file(library_path, "not a library\n"));
    } else if (c.lib != library::none) {
        std::string built = harness::option(c.lib == library::with_entry ? "simlib" : "noentry");
        std::string bytes = harness::read_file(built);
        ASSERT_FALSE(bytes.empty()) << "test library " << built;
        dir.put(harness::file(library_path, bytes));
    }
    harness::env_changes env = {{"PATH", c.path}, {"OVRA_TEST_STATUS", c.status}};
    harness::result r = harness::run(c.args, dir.path(), harness::with_env(env));

    std::string out;
    if (!c.out.empty())
        out = "argc=" + std::to_string(c.args.size() + 1) + "\nargv[0]=<" + program_name() + ">\n" + c.out;
    EXPECT_EQ(harness::show(r.out), harness::show(harness::console(out)));
    EXPECT_EQ(harness::show(r.err), harness::show(harness::console(c.err)));
    EXPECT_EQ(r.status, c.exit_status);
}

std::string case_name(const testing::TestParamInfo<launch_case> &info) { return info.param.name; }

std::vector<launch_case> cases() {
    const std::string p31999(31999, 'p');
    // Longer than the launcher's first buffer of 32000 characters. Wine keeps
    // a variable to 32766 characters, prefix included.
    const std::string p_long = std::string(harness::windows ? 32730 : 39990, 'q') + "/end/of/it";
    const std::vector<std::string> odd_args = {"a b", "", "*.bas", "-x", "\"quoted\""};
    const std::vector<std::string> scripts = {"привет", "Ελληνικά", "漢字", "😀"};
    return {
        {"prefix_before_path",
         library::with_entry,
         "/usr/bin:/bin",
         {},
         "0",
         report({}, "PATH=<" + prefix() + "/usr/bin:/bin>"),
         "",
         0},
        {"path_unset", library::with_entry, std::nullopt, {}, "0", report({}, "PATH=<" + prefix() + ">"), "", 0},
        {"arguments_unchanged", library::with_entry, "/bin", odd_args, "0",
         report(odd_args, "PATH=<" + prefix() + "/bin>"), "", 0},
        // Arguments of any script reach the library as UTF-8.
        {"arguments_of_any_script", library::with_entry, "/bin", scripts, "0",
         report(scripts, "PATH=<" + prefix() + "/bin>"), "", 0},
        {"status_3", library::with_entry, "/bin", {"x"}, "3", report({"x"}, "PATH=<" + prefix() + "/bin>"), "", 3},
        {"status_255", library::with_entry, "/bin", {}, "255", report({}, "PATH=<" + prefix() + "/bin>"), "", 255},
        {"path_of_31999", library::with_entry, p31999, {}, "0", report({}, "PATH=<" + prefix() + p31999 + ">"), "", 0},
        {"path_longer_than_buffer",
         library::with_entry,
         p_long,
         {},
         "0",
         report({}, "PATH=<" + prefix() + p_long + ">"),
         "",
         0},
        // The message, then the system's reason (Wine's words under Wine).
        {"missing_library",
         library::none,
         "/bin",
         {"x"},
         "0",
         "",
         "Could not open simulation library ovra/_tmp/work/pendrel.exe_lib.nt.dll\n" +
             reason("Module not found.", "cannot open shared object file: No such file or directory"),
         1},
        {"not_a_library",
         library::not_a_library,
         "/bin",
         {},
         "0",
         "",
         "Could not open simulation library ovra/_tmp/work/pendrel.exe_lib.nt.dll\n" +
             reason("Bad EXE format for %1.", "file too short"),
         1},
        {"missing_entry",
         library::without_entry,
         "/bin",
         {},
         "0",
         "",
         "Could not find symbol for ovra_run\n" + reason("Procedure not found.", "undefined symbol: ovra_run"),
         1},
    };
}
INSTANTIATE_TEST_SUITE_P(launcher, pendrel_e2e, testing::ValuesIn(cases()), case_name);

// Windows asks for backslashes in the path handed to LoadLibrary. Wine takes
// either, but its loader's trace shows the path it was given.
TEST(windows, library_path_with_backslashes) {
    if (!harness::windows)
        GTEST_SKIP() << "shows Windows behaviour";
    harness::temp_dir dir;
    harness::result r = harness::run({}, dir.path(), harness::with_env({{"WINEDEBUG", "trace+module"}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("L\"ovra\\\\_tmp\\\\work\\\\pendrel.exe_lib.nt.dll\""), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("L\"ovra/"), std::string::npos);
}

}  // namespace

int main(int argc, char **argv) {
    // Options first: the case tables are built when GoogleTest starts.
    bool usable = harness::parse_command_line(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    if (!usable) {
        std::fprintf(stderr, "usage: %s --simlib=LIB --noentry=LIB [--windows] -- [PREFIX...] PROGRAM\n", argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}

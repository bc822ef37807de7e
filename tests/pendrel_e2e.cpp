// pendrel end to end: each case lays a test simulation library at the
// launcher's relative library path in a fresh directory, runs the launcher
// there with a chosen PATH, and compares what the library reports, the
// launcher's messages and the exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string library_path = "ovra/_tmp/work/pendrel.exe_lib.nt.dll";
// The platform library directory and the list separator of PATH.
std::string prefix() { return harness::windows ? "E:/Dorvik/10.1/UMO/lib/nt;" : "/opt/Dorvik/10.1/UMO/lib/nt:"; }

// PATH when it was set but empty. On POSIX an empty entry at its end would
// stand for the working directory, so the separator goes.
std::string prefix_alone() {
    const std::string p = prefix();
    return harness::windows ? p : p.substr(0, p.size() - 1);
}

enum class library { none, with_entry, without_entry, not_a_library, undefined_function };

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

// The library's report of argc, the arguments after the program name and
// PATH: its value in the environment, and what getenv() gave when the
// library was loaded and in its run entry.
std::string report(const std::vector<std::string> &args, const std::string &path) {
    std::string s;
    for (std::size_t i = 0; i < args.size(); ++i)
        s += "argv[" + std::to_string(i + 1) + "]=<" + args[i] + ">\n";
    return s + "argv[argc]=null\nPATH=<" + path + ">\ngetenv at load=<" + path + ">\ngetenv in run=<" + path + ">\n";
}

// What the system searches when PATH is not set: after the prefix on
// POSIX, nothing more on Windows.
std::string default_search_path() {
    if (harness::windows)
        return "";
    std::string path(confstr(_CS_PATH, nullptr, 0), '\0');
    confstr(_CS_PATH, &path[0], path.size());
    path.pop_back();
    return path;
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
        std::string built = harness::option(c.lib == library::with_entry      ? "simlib"
                                            : c.lib == library::without_entry ? "noentry"
                                                                              : "undefined");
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
    const std::string p32000(32000, 'p');
    // Longer than the launcher's first buffer of 32000 characters. Wine keeps
    // a variable to 32766 characters, prefix included.
    const std::string p_long = std::string(harness::windows ? 32730 : 39990, 'q') + "/end/of/it";
    const std::vector<std::string> odd_args = {"a b", "", "*.bas", "-x", "\"quoted\""};
    const std::vector<std::string> scripts = {"привет", "Ελληνικά", "漢字", "😀"};
    std::vector<launch_case> all = {
        {"prefix_before_path",
         library::with_entry,
         "/usr/bin:/bin",
         {},
         "0",
         report({}, prefix() + "/usr/bin:/bin"),
         "",
         0},
        // Unset, PATH stood for the system's default search path, which stays
        // after the prefix on POSIX; set but empty, it gets the prefix alone.
        {"path_unset", library::with_entry, std::nullopt, {}, "0", report({}, prefix() + default_search_path()), "", 0},
        {"path_empty", library::with_entry, "", {}, "0", report({}, prefix_alone()), "", 0},
        {"arguments_unchanged", library::with_entry, "/bin", odd_args, "0", report(odd_args, prefix() + "/bin"), "", 0},
        // Arguments of any script reach the library as UTF-8.
        {"arguments_of_any_script", library::with_entry, "/bin", scripts, "0", report(scripts, prefix() + "/bin"), "",
         0},
        {"status_3", library::with_entry, "/bin", {"x"}, "3", report({"x"}, prefix() + "/bin"), "", 3},
        {"status_255", library::with_entry, "/bin", {}, "255", report({}, prefix() + "/bin"), "", 255},
        {"path_of_31999", library::with_entry, p31999, {}, "0", report({}, prefix() + p31999), "", 0},
        // The first value that does not fit the buffer with its terminator.
        {"path_of_32000", library::with_entry, p32000, {}, "0", report({}, prefix() + p32000), "", 0},
        {"path_longer_than_buffer", library::with_entry, p_long, {}, "0", report({}, prefix() + p_long), "", 0},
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
             reason("Bad EXE format for ovra/_tmp/work/pendrel.exe_lib.nt.dll.", "file too short"),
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
    // Every function is bound at load: a library that calls one nothing
    // defines is refused before it runs, not ended by the loader mid-run.
    if (!harness::windows)
        all.push_back({"undefined_function",
                       library::undefined_function,
                       "/bin",
                       {},
                       "0",
                       "",
                       "Could not open simulation library ovra/_tmp/work/pendrel.exe_lib.nt.dll\n" +
                           reason("", "undefined symbol: ovra_never_defined"),
                       1});
    return all;
}
INSTANTIATE_TEST_SUITE_P(launcher, pendrel_e2e, testing::ValuesIn(cases()), case_name);

// POSIX: whatever PATH was, a program the library starts by name is never
// taken from the working directory, nor from a directory below it that a
// piece of the prefix could name. Copies of the program lie in both places.
TEST(launcher, working_directory_never_searched) {
    if (harness::windows)
        GTEST_SKIP() << "shows the POSIX search of PATH";
    const std::string simlib = harness::read_file(harness::option("simlib"));
    ASSERT_FALSE(simlib.empty()) << "--simlib names the test library";
    const std::string probe = "pendrel-probe";
    const std::string planted = "#!/bin/sh\necho planted\n";
    struct round {
        const char *name;
        std::optional<std::string> path;
        std::string seen;  // PATH as the library sees it
    };
    const std::vector<round> rounds = {
        {"unset", std::nullopt, prefix() + default_search_path()},
        {"empty", "", prefix_alone()},
        {"elsewhere", "/nonexistent", prefix() + "/nonexistent"},
    };
    for (const round &r : rounds) {
        harness::temp_dir dir;
        dir.put_all({harness::file(library_path, simlib), harness::file(probe, planted, 0755),
                     harness::file("E/" + probe, planted, 0755), harness::file("opt/" + probe, planted, 0755)});
        harness::env_changes env = {{"PATH", r.path}, {"OVRA_TEST_SPAWN", probe}};
        harness::result got = harness::run({}, dir.path(), harness::with_env(env));
        const std::string out =
            "argc=1\nargv[0]=<" + program_name() + ">\n" + report({}, r.seen) + "spawn " + probe + ": not found\n";
        EXPECT_EQ(harness::show(got.out), harness::show(out)) << r.name;
        EXPECT_EQ(got.err, "") << r.name;
        EXPECT_EQ(got.status, 0) << r.name;
    }
}

// Makes Wine's drive E: lead to a directory for as long as it lives, so
// that the prefix's directory E:/Dorvik/10.1/UMO/lib/nt can hold files.
class drive_e {
public:
    explicit drive_e(const std::string &dir) {
        const char *prefix = std::getenv("WINEPREFIX");
        if (prefix == nullptr)
            throw std::runtime_error("WINEPREFIX is not set");
        link_ = std::string(prefix) + "/dosdevices/e:";
        unlink(link_.c_str());
        if (symlink(dir.c_str(), link_.c_str()) != 0)
            throw std::runtime_error("cannot map drive E: to " + dir);
    }
    ~drive_e() { unlink(link_.c_str()); }
    drive_e(const drive_e &) = delete;
    drive_e &operator=(const drive_e &) = delete;

private:
    std::string link_;
};

// A simulation library that needs another one, helper: it loads where the
// loader's search finds helper, and where it finds none (or only a file that
// is no library), the message says which module is missing if it can.
TEST(dependencies, library_that_needs_another) {
    const std::string helper = harness::read_file(harness::option("helper"));
    const std::string simdep = harness::read_file(harness::option("simdep"));
    ASSERT_FALSE(helper.empty() || simdep.empty()) << "--helper and --simdep name the test libraries";
    const std::string helper_name = harness::windows ? "helper.dll" : "helper.so";
    const std::string no_library = "Could not open simulation library ovra/_tmp/work/pendrel.exe_lib.nt.dll\n";
    struct round {
        const char *name;
        std::string helper_bytes;  // what the prefix's directory (POSIX: LD_LIBRARY_PATH) holds as helper
        std::string out;
        std::string err;
        int status;
    };
    const std::string found_out =
        "argc=1\nargv[0]=<" + program_name() + ">\n" + report({}, prefix() + "/bin") + "hg()=42\n";
    std::vector<round> rounds = {
        {"found", helper, found_out, "", 0},
        {"missing", "", "",
         no_library + (harness::windows
                           ? "  Module not found. helper.dll is missing (needed by pendrel.exe_lib.nt.dll)\n"
                           : "  helper.so: cannot open shared object file: No such file or directory\n"),
         1},
    };
    // The loader passes over a file of the name that is no library, and so
    // does the search: it blames no module then.
    if (harness::windows) {
        rounds.push_back({"garbage", "not a library", "", no_library + "  Module not found.\n", 1});
        rounds.push_back({"cut_short", helper.substr(0, 1000), "", no_library + "  Module not found.\n", 1});
    }
    for (const round &r : rounds) {
        harness::temp_dir dir;
        harness::temp_dir drive;
        const std::string lib_dir = harness::windows ? "Dorvik/10.1/UMO/lib/nt" : "lib";
        drive.put(harness::dir(lib_dir));
        if (!r.helper_bytes.empty())
            drive.put(harness::file(lib_dir + "/" + helper_name, r.helper_bytes));
        dir.put(harness::file(library_path, simdep));
        harness::env_changes env = {{"PATH", "/bin"}};
        std::optional<drive_e> mapped;
        if (harness::windows)
            mapped.emplace(drive.path());
        else
            env.emplace_back("LD_LIBRARY_PATH", drive.path() + "/" + lib_dir);
        harness::result got = harness::run({}, dir.path(), harness::with_env(env));
        EXPECT_EQ(harness::show(got.out), harness::show(harness::console(r.out))) << r.name;
        EXPECT_EQ(harness::show(got.err), harness::show(harness::console(r.err))) << r.name;
        EXPECT_EQ(got.status, r.status) << r.name;
    }
}

// Windows: the search on its own, on a library whose helper lacks the entry
// it imports by name or by ordinal (Wine's loader stubs such an entry, so a
// load cannot show this), and on helpers it must not blame.
TEST(dependencies, search_for_a_missing_entry) {
    if (!harness::windows)
        GTEST_SKIP() << "shows the Windows search";
    struct round {
        const char *library;
        const char *helper;  // which helper lies in the working directory: option name, or "" for none
        std::string garbage;
        std::string found;
    };
    const std::vector<round> rounds = {
        {"simdep", "helper-lacking", "", "hg is missing from helper.dll (needed by simdep.dll)"},
        {"simord", "helper-lacking", "", "#12 is missing from helper.dll (needed by simord.dll)"},
        {"simdep", "helper", "", ""},
        {"simord", "helper", "", ""},
        {"simdep", "", "", "helper.dll is missing (needed by simdep.dll)"},
        {"simdep", "", "MZ garbage", ""},
    };
    for (const round &r : rounds) {
        harness::temp_dir dir;
        dir.put(harness::file(std::string(r.library) + ".dll", harness::read_file(harness::option(r.library))));
        if (*r.helper != 0)
            dir.put(harness::file("helper.dll", harness::read_file(harness::option(r.helper))));
        else if (!r.garbage.empty())
            dir.put(harness::file("helper.dll", r.garbage));
        harness::run_options walk;
        walk.instead = harness::option("walk");
        harness::result got = harness::run({std::string(r.library) + ".dll"}, dir.path(), walk);
        EXPECT_EQ(got.status, 0) << r.library << " " << r.helper;
        EXPECT_EQ(got.out, harness::console(r.found + "\n")) << r.library << " " << r.helper;
    }
}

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
        std::fprintf(stderr,
                     "usage: %s --simlib=LIB --noentry=LIB [--undefined=LIB] [--windows] -- [PREFIX...] PROGRAM\n",
                     argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}

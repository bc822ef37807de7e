// Outputs end to end in the settings where a slip in the output layer shows
// only there: inputs found before an output is made, named inputs that are
// links, file identities on two volumes, the permission bits a replacement
// keeps or drops, the mode of a new output, the root directory, a small
// descriptor limit, signals ignored from the start, long temporary names and
// a temporary name that another file takes first.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_case.h"
#include "harness.h"

using namespace e2e;

namespace {

const std::string rem_hi = bytes({0x00, 0x0A, 0x08, 0x0A, 0x00, 0x99, 0x20, 0x48, 0x49, 0x00, 0x00, 0x00});
const std::string rem_hi_txt = "   10 REM HI\r\n";
const std::string rem_hi_echo = "   10 REM HI [CR]\r\n";
const std::string old(4000, 'o');  // what an output held before the run
const std::string named = ": it is an input file named on the command line\n";

// The arguments that run the program under test through the shell, which
// does setup first and then becomes the program (same process, same
// number, the signal dispositions and limits that setup left), with args.
// Used with through_shell().
std::vector<std::string> shell_args(const std::string &setup, std::vector<std::string> args) {
    std::vector<std::string> all = {"-c", setup + " && exec \"$0\" \"$@\"", harness::program.back()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}
harness::run_options through_shell() {
    harness::run_options options;
    options.instead = "/bin/sh";
    return options;
}

// The names in directory path (not below it).
std::vector<std::string> names_in(const std::string &path) {
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

// The names of unfinished outputs in directory path, waiting up to ten
// seconds for one to appear. A conversion whose console is not read shows
// its temporary file until the console is read: the echo of a long program
// fills the pipe long before the conversion ends.
std::vector<std::string> unfinished_in(const std::string &path) {
    std::vector<std::string> found;
    for (int wait = 0; wait < 1000 && found.empty(); ++wait) {
        for (const std::string &name : names_in(path))
            if (name.find(".bastext-unfinished-") != std::string::npos)
                found.push_back(name);
        if (found.empty())
            usleep(10000);
    }
    return found;
}

// The process's own mount namespace, in which mounts made by a test stay
// unseen by the rest of the system; made once. Returns false where it cannot
// be had (not root, or no namespaces).
bool own_mount_namespace() {
    static const bool made = harness::running_as_root() && unshare(CLONE_NEWNS) == 0 &&
                             mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
}

// Unmounts what a test mounted, before its directory is removed.
struct mounted {
    std::vector<std::string> points;
    ~mounted() {
        for (auto it = points.rbegin(); it != points.rend(); ++it)
            umount2(it->c_str(), MNT_DETACH);
    }
    bool mount_fs(const std::string &type, const std::string &at) {
        if (mkdir(at.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (mount(type.c_str(), at.c_str(), type.c_str(), 0, nullptr) != 0)
            return false;
        points.push_back(at);
        return true;
    }
};

// A program whose echo fills the console's pipe many times over: its
// conversion cannot end while the console is not read.
const long_program &long_prog() {
    static const long_program p = make_long_program(200000);
    return p;
}

// ---------------------------------------------------------------------------
// Which files are inputs: the names are looked at again after each output
// is made, also once they were first looked at for an earlier output; a
// name that is a link names the file it leads to.

std::vector<e2e_case> input_cases() {
    std::vector<e2e_case> cases = {
        // c.TXT, replaced first, makes the names be looked at while a.TXT
        // does not exist yet; a.bas then makes it, and a.Bas may not
        // replace it.
        {"output_made_after_inputs_looked_at_is_an_input",
         {file("a.bas", rem_hi), file("a.Bas", prog({{20, "\x80"}})), file("c.bas", rem_hi), file("c.TXT", old)},
         {"a.TXT", "a.Bas", "a.bas", "c.bas"},
         {file("a.TXT", rem_hi_txt), file("c.TXT", rem_hi_txt)},
         banner + to_text("c.TXT") + rem_hi_echo + to_text("a.TXT") + rem_hi_echo + to_text("a.TXT"),
         "Can't open output file a.TXT" + named,
         1,
         platform::posix},
        {"named_input_a_link_to_the_output",
         {file("a.bas", rem_hi), file("a.TXT", "10 PRINT \"EDITED\"\n"), harness::link("l.txt", "a.TXT")},
         {"l.txt", "a.bas"},
         {},
         banner + to_text("a.TXT"),
         "Can't open output file a.TXT" + named,
         1,
         platform::posix},
    };

    // Each replaced output's directory is closed again: 80 of them in a
    // subdirectory, with room for 32 descriptors.
    std::vector<entry> many;
    std::vector<entry> many_out;
    std::vector<std::string> many_args;
    std::string many_console = banner;
    for (int i = 0; i < 80; ++i) {
        char stem[16];
        std::snprintf(stem, sizeof stem, "sub/f%02d", i);
        many.push_back(file(stem + ".bas"s, rem_hi));
        many.push_back(file(stem + ".TXT"s, old));
        many_out.push_back(file(stem + ".TXT"s, rem_hi_txt));
        many_args.push_back(stem + ".bas"s);
    }
    for (int i = 79; i >= 0; --i) {
        char out[16];
        std::snprintf(out, sizeof out, "sub/f%02d.TXT", i);
        many_console += to_text(out) + rem_hi_echo;
    }
    cases.push_back({"many_replaced_outputs_few_descriptors", many, shell_args("ulimit -n 32", many_args), many_out,
                     many_console, "", 0, platform::posix, through_shell()});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(output_faults, bastext_e2e, testing::ValuesIn(input_cases()), case_name);

// Another file already has the first temporary name a replacement would
// take (the shell plants it under the number the program then runs as): it
// is left alone, and the next name is taken.
TEST(output_faults, temporary_name_taken_by_another_file) {
    if (harness::windows)
        GTEST_SKIP() << "names the temporary file by the POSIX process number";
    for (const std::string at : {"", "sub/"}) {
        harness::temp_dir dir;
        dir.put(file(at + "a.bas", rem_hi));
        dir.put(file(at + "a.TXT", old));
        const std::string planted = at + "a.TXT.bastext-unfinished-$$-0.tmp";
        harness::process running = harness::start(shell_args("printf planted >\"" + planted + "\"", {at + "a.bas"}),
                                                  dir.path(), through_shell());
        const std::string pid = std::to_string(running.pid);
        harness::result r = harness::finish(running);
        EXPECT_EQ(harness::show(r.out), harness::show(banner + to_text(at + "a.TXT") + rem_hi_echo)) << at;
        EXPECT_EQ(harness::show(r.err), "") << at;
        EXPECT_EQ(r.status, 0) << at;
        const std::map<std::string, std::string> want = {
            {at + "a.bas", rem_hi},
            {at + "a.TXT", rem_hi_txt},
            {at + "a.TXT.bastext-unfinished-" + pid + "-0.tmp", "planted"}};
        std::map<std::string, entry> got = dir.list();
        for (const auto &[name, e] : got)
            if (e.kind == entry::file) {
                EXPECT_TRUE(want.count(name)) << at << ": unexpected file " << name;
            }
        for (const auto &[name, wanted] : want)
            EXPECT_EQ(harness::show(got[name].bytes), harness::show(wanted)) << at << name;
    }
}

// ---------------------------------------------------------------------------
// The permission bits of a replacement: all twelve of the old file's, less
// set-user-ID and set-group-ID, whoever owns it.

TEST(output_faults, replacement_mode) {
    if (harness::windows)
        GTEST_SKIP() << "shows POSIX permissions";
    struct row {
        unsigned before, after;
    };
    const row rows[] = {{02775, 0775}, {04755, 0755}, {06750, 0750}, {01644, 01644}, {03775, 01775}, {0640, 0640}};
    // The runner's own file, and where root runs, another user's (given
    // away first: a change of owner clears set-user-ID and set-group-ID).
    std::vector<long> owners = {-1};
    if (harness::running_as_root())
        owners.push_back(harness::nobody_user());
    for (long owner : owners) {
        for (const row &r : rows) {
            char what[32];
            std::snprintf(what, sizeof what, "mode %04o%s", r.before, owner >= 0 ? " of nobody" : "");
            harness::temp_dir dir;
            dir.put(file("a.bas", rem_hi));
            dir.put(file("a.TXT", old));
            const std::string path = dir.path() + "/a.TXT";
            if (owner >= 0) {
                ASSERT_EQ(chown(path.c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(harness::nobody_group())),
                          0);
            }
            ASSERT_EQ(chmod(path.c_str(), r.before), 0) << what;
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            ASSERT_EQ(st.st_mode & 07777, r.before) << what << ": the old file carries other bits";

            harness::result run = harness::run({"a.bas"}, dir.path());
            EXPECT_EQ(run.status, 0) << what << ": " << run.err;
            std::map<std::string, entry> got = dir.list();
            EXPECT_EQ(got.size(), 2u) << what;
            EXPECT_EQ(got["a.TXT"].bytes, rem_hi_txt) << what;
            EXPECT_EQ(got["a.TXT"].mode, r.after) << what;
            if (owner >= 0) {
                EXPECT_EQ(got["a.TXT"].owner, owner) << what;
                EXPECT_EQ(got["a.TXT"].group, harness::nobody_group()) << what;
            }
        }
    }
}

// A new output has the usual mode of a new file: 0666 less the umask, in
// the working directory and in another one.
TEST(output_faults, new_output_mode_follows_umask) {
    if (harness::windows)
        GTEST_SKIP() << "shows POSIX permissions";
    for (mode_t mask : {mode_t(022), mode_t(002), mode_t(0), mode_t(027)}) {
        for (const std::string at : {"", "sub/"}) {
            char what[32];
            std::snprintf(what, sizeof what, "umask %03o in '%s'", static_cast<unsigned>(mask), at.c_str());
            harness::temp_dir dir;
            dir.put(file(at + "t.txt", "10 END\n"));
            const mode_t before = umask(mask);  // the program inherits it
            harness::result r = harness::run({at + "t.txt"}, dir.path());
            umask(before);
            EXPECT_EQ(r.status, 0) << what << ": " << r.err;
            std::map<std::string, entry> got = dir.list();
            EXPECT_EQ(got[at + "t.BAS"].bytes, prog({{10, "\x80"}})) << what;
            EXPECT_EQ(got[at + "t.BAS"].mode, 0666u & ~static_cast<unsigned>(mask)) << what;
        }
    }
}

// ---------------------------------------------------------------------------
// Conversions caught in the middle: the console is not read until the test
// has looked, so the conversion cannot end meanwhile.

// A temporary name keeps at most 150 bytes of the output's name, never
// ending in the middle of a character.
TEST(output_faults, long_temporary_name_keeps_whole_characters) {
    if (harness::windows)
        GTEST_SKIP() << "names the temporary file by the POSIX process number";
    struct row {
        std::size_t before;  // bytes of the name before the character
        std::string character;
        std::size_t kept;  // bytes of the name the temporary name keeps
    };
    const row rows[] = {
        {149, "\xC3\xA9", 149},          // two bytes, across byte 150
        {148, "\xE2\x82\xAC", 148},      // three bytes, the last at byte 150
        {147, "\xF0\x9F\x98\x80", 147},  // four
        {150, "\xC3\xA9", 150},          // starting at byte 150: cut before it
        {148, "\xC3\xA9", 150},          // ending before byte 150: kept
    };
    for (const row &r : rows) {
        const std::string stem = std::string(r.before, 'n') + r.character + "name";
        harness::temp_dir dir;
        dir.put(file(stem + ".bas", long_prog().bas));
        dir.put(file(stem + ".TXT", old));
        harness::process running = harness::start({stem + ".bas"}, dir.path());
        const std::vector<std::string> unfinished = unfinished_in(dir.path());
        const std::string want =
            (stem + ".TXT").substr(0, r.kept) + ".bastext-unfinished-" + std::to_string(running.pid) + "-0.tmp";
        harness::result result = harness::finish(running);
        ASSERT_EQ(unfinished.size(), 1u) << r.before;
        EXPECT_EQ(harness::show(unfinished[0]), harness::show(want)) << r.before;
        EXPECT_EQ(result.status, 0) << r.before << ": " << result.err;
        EXPECT_EQ(harness::first_difference(harness::read_file(dir.path() + "/" + stem + ".TXT"), long_prog().txt), "")
            << r.before;
    }
}

// A signal ignored when the program starts stays ignored: it neither ends
// the conversion nor removes its temporary file.
TEST(output_faults, signal_ignored_from_the_start_stays_ignored) {
    if (harness::windows)
        GTEST_SKIP() << "shows POSIX signals";
    const struct {
        int number;
        const char *name;
    } signals[] = {{SIGHUP, "HUP"}, {SIGINT, "INT"}, {SIGTERM, "TERM"}};
    for (const auto &sig : signals) {
        harness::temp_dir dir;
        dir.put(file("p.bas", long_prog().bas));
        dir.put(file("p.TXT", old));
        harness::process running =
            harness::start(shell_args("trap '' " + std::string(sig.name), {"p.bas"}), dir.path(), through_shell());
        EXPECT_EQ(unfinished_in(dir.path()).size(), 1u) << sig.name;
        kill(running.pid, sig.number);
        harness::result r = harness::finish(running);
        EXPECT_EQ(r.status, 0) << sig.name << ": " << r.err;
        EXPECT_EQ(harness::first_difference(r.out, banner + to_text("p.TXT") + long_prog().echo), "") << sig.name;
        std::vector<std::string> names = names_in(dir.path());
        EXPECT_EQ(names.size(), 2u) << sig.name;
        EXPECT_EQ(harness::first_difference(harness::read_file(dir.path() + "/p.TXT"), long_prog().txt), "")
            << sig.name;
    }
}

// ---------------------------------------------------------------------------
// Settings that need root: two volumes, and the root directory.

// A file on another volume that has the input's inode number is another
// file: it is replaced.
TEST(output_faults, same_inode_number_on_another_volume) {
    if (harness::windows)
        GTEST_SKIP() << "shows POSIX file identities";
    if (!own_mount_namespace())
        GTEST_SKIP() << "needs root and a mount namespace of its own (unshare, mount)";
    harness::temp_dir dir;
    mounted mounts;
    ASSERT_TRUE(mounts.mount_fs("tmpfs", dir.path() + "/one")) << std::strerror(errno);
    ASSERT_TRUE(mounts.mount_fs("tmpfs", dir.path() + "/two")) << std::strerror(errno);
    dir.put(file("one/x.bas", rem_hi));
    struct stat in;
    ASSERT_EQ(stat((dir.path() + "/one/x.bas").c_str(), &in), 0);
    // The first file of the fresh volume two takes the same number; should
    // numbering differ, more files are made until one does.
    std::string target;
    for (int i = 0; i < 1000 && target.empty(); ++i) {
        const std::string name = "two/y" + std::to_string(i) + ".TXT";
        dir.put(file(name, old));
        struct stat st;
        ASSERT_EQ(stat((dir.path() + "/" + name).c_str(), &st), 0);
        ASSERT_NE(st.st_dev, in.st_dev);
        if (st.st_ino == in.st_ino)
            target = name;
    }
    ASSERT_FALSE(target.empty()) << "no file on volume two has inode number " << in.st_ino;
    dir.put(harness::link("one/x.TXT", "../" + target));

    harness::result r = harness::run({"one/x.bas"}, dir.path());
    EXPECT_EQ(harness::show(r.err), "");
    EXPECT_EQ(harness::show(r.out), harness::show(banner + to_text("one/x.TXT") + rem_hi_echo));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(harness::read_file(dir.path() + "/" + target), rem_hi_txt);
    EXPECT_EQ(harness::read_file(dir.path() + "/one/x.bas"), rem_hi);
}

// Copies the file from to the path to (whose directories exist), with mode.
void copy_file(const std::string &from, const std::string &to, mode_t mode) {
    const std::string bytes_of = harness::read_file(from);
    std::ofstream out(to, std::ios::binary);
    out.write(bytes_of.data(), static_cast<std::streamsize>(bytes_of.size()));
    out.close();
    chmod(to.c_str(), mode);
}

// Copies the file at path to the same path below root.
void copy_below(const std::string &root, const std::string &path, mode_t mode) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir((root + path.substr(0, slash)).c_str(), 0755);
    copy_file(path, root + path, mode);
}

// The shared libraries a program loads, as the dynamic linker lists them.
std::vector<std::string> libraries_of(const std::string &program) {
    std::vector<std::string> found;
    std::FILE *list = popen(("ldd '" + program + "' 2>/dev/null").c_str(), "r");
    if (list == nullptr)
        return found;
    char line[4096];
    while (std::fgets(line, sizeof line, list) != nullptr) {
        std::string text = line;
        std::size_t arrow = text.find("=> ");
        std::size_t start = arrow != std::string::npos ? arrow + 3 : text.find_first_not_of(" \t");
        if (start == std::string::npos || text[start] != '/')
            continue;
        found.push_back(text.substr(start, text.find_first_of(" \t\n", start) - start));
    }
    pclose(list);
    return found;
}

// Whether the system's unshare can start a program with a root directory
// and a working directory of its choosing.
bool unshare_sets_root_and_working_directory() {
    std::FILE *help = popen("unshare --help 2>/dev/null", "r");
    if (help == nullptr)
        return false;
    std::string text;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, help))
        text.append(chunk, n);
    pclose(help);
    return text.find("--root=") != std::string::npos && text.find("--wd=") != std::string::npos;
}

// An output directly in the root directory, made and then replaced, while
// the working directory is another one: the program runs with a directory
// of its own as the root.
TEST(output_faults, output_in_the_root_directory) {
    if (harness::windows)
        GTEST_SKIP() << "shows the POSIX root directory";
    if (!own_mount_namespace())
        GTEST_SKIP() << "needs root and a mount namespace of its own (mount, and a root directory of its own)";
    if (!unshare_sets_root_and_working_directory())
        GTEST_SKIP() << "needs unshare with --root and --wd";
    harness::temp_dir root;
    mounted mounts;
    const std::string program = harness::program.back();
    copy_file(program, root.path() + "/bastext", 0755);
    std::string library_path;
    for (const std::string &library : libraries_of(program)) {
        copy_below(root.path(), library, 0755);
        library_path += (library_path.empty() ? "" : ":") + library.substr(0, library.rfind('/'));
    }
    // A new output is made without a name where /proc lets it be named.
    ASSERT_TRUE(mounts.mount_fs("proc", root.path() + "/proc")) << std::strerror(errno);
    root.put(harness::dir("work"));

    harness::run_options in_root;
    in_root.instead = "unshare";
    in_root.env = {{"LD_LIBRARY_PATH", library_path}};
    for (const char *round : {"made", "replaced"}) {
        if (std::string(round) == "replaced")
            root.put(file("x.TXT", old, 0640));
        root.put(file("x.bas", rem_hi));
        harness::result r =
            harness::run({"--root=" + root.path(), "--wd=/work", "/bastext", "/x.bas"}, root.path(), in_root);
        EXPECT_EQ(harness::show(r.err), "") << round;
        EXPECT_EQ(harness::show(r.out), harness::show(banner + to_text("/x.TXT") + rem_hi_echo)) << round;
        EXPECT_EQ(r.status, 0) << round;
        EXPECT_EQ(harness::read_file(root.path() + "/x.TXT"), rem_hi_txt) << round;
        for (const std::string &name : names_in(root.path()))
            EXPECT_EQ(name.find("unfinished"), std::string::npos) << round << ": " << name;
        EXPECT_EQ(names_in(root.path() + "/work").size(), 0u) << round << ": the working directory is not the root";
        if (std::string(round) == "replaced") {
            struct stat st;
            ASSERT_EQ(stat((root.path() + "/x.TXT").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u) << round;
        }
    }
}

}  // namespace

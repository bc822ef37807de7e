// Outputs and inputs where another user or another program works against
// the run: links planted in shared directories, rights a replace must keep,
// directories swapped and names made during a conversion, files that may
// not be replaced, interrupts at the worst moment and long link targets.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "e2e_case.h"

namespace e2e {
namespace {

const std::string rem_hi_bas = prog({{10, "\x99 HI"}});
const std::string rem_hi_txt = "   10 REM HI\r\n";
const std::string rem_hi_echo = "   10 REM HI [CR]\r\n";

entry owned(entry e, long owner, long group) {
    e.owner = owner;
    e.group = group;
    return e;
}

// ---------------------------------------------------------------------------
// In a sticky directory that everyone may write, a link is followed only
// when it is the runner's or the directory's owner's, at every link of a
// chain and for inputs as for outputs, whatever the system's own setting.

std::vector<e2e_case> shared_directory_cases() {
    const long nobody = harness::nobody_user();
    const long nogroup = harness::nobody_group();
    const std::string victim = "the victim's own file\n";
    auto planted = [&](std::string name, std::string target) {
        return owned(harness::link(std::move(name), std::move(target)), nobody, nogroup);
    };
    auto shared = [](long owner) { return owned(harness::dir("shared", 01777), owner, owner); };
    auto refused = [](std::string name, std::vector<entry> inputs, std::vector<std::string> args, std::string out,
                      std::string err) {
        return e2e_case{std::move(name),
                        std::move(inputs),
                        std::move(args),
                        {},
                        banner + out,
                        std::move(err),
                        1,
                        platform::posix,
                        {},
                        true};
    };
    return {
        refused("planted_output_link_not_followed",
                {file("shared/y.bas", "ATTACKER'S TEXT"), planted("shared/y.TXT", "../victim"), file("victim", victim),
                 shared(0)},
                {"shared/y.bas"}, to_text("shared/y.TXT"), "Can't open output file shared/y.TXT\n"),
        // The runner's own link leads to another user's link in the same
        // directory: the second link of the chain is the planted one.
        refused("planted_second_link_of_a_chain",
                {file("shared/y.bas", "ATTACKER'S TEXT"), harness::link("shared/y.TXT", "z.TXT"),
                 planted("shared/z.TXT", "../victim"), file("victim", victim), shared(0)},
                {"shared/y.bas"}, to_text("shared/y.TXT"), "Can't open output file shared/y.TXT\n"),
        refused("planted_input_link_not_followed",
                {planted("shared/y.bas", "../secret.bas"), file("secret.bas", rem_hi_bas), shared(0)}, {"shared/y.bas"},
                to_text("shared/y.TXT"), "Can't open input file shared/y.bas\n"),
        // A planted link to a directory, on the way to the file.
        refused("planted_directory_link_not_followed",
                {planted("shared/d", "../private"), file("private/y.bas", rem_hi_bas), shared(0)}, {"shared/d/y.bas"},
                to_text("shared/d/y.TXT"), "Can't open input file shared/d/y.bas\n"),
        // The runner's own link, and a link of the directory's owner, are
        // followed as anywhere else.
        {"own_link_in_shared_directory_followed",
         {file("shared/y.bas", rem_hi_bas), harness::link("shared/y.TXT", "../mine.TXT"), file("mine.TXT", "old"),
          shared(0)},
         {"shared/y.bas"},
         {file("mine.TXT", rem_hi_txt)},
         banner + to_text("shared/y.TXT") + rem_hi_echo,
         "",
         0,
         platform::posix,
         {},
         true},
        {"directory_owners_link_followed",
         {file("shared/y.bas", rem_hi_bas), planted("shared/y.TXT", "../theirs.TXT"), file("theirs.TXT", "old"),
          shared(nobody)},
         {"shared/y.bas"},
         {file("theirs.TXT", rem_hi_txt)},
         banner + to_text("shared/y.TXT") + rem_hi_echo,
         "",
         0,
         platform::posix,
         {},
         true},
        // Only a shared directory is: one that is sticky but not writable by
        // everyone follows another user's link.
        {"sticky_directory_not_shared_follows_links",
         {file("shared/y.bas", rem_hi_bas), planted("shared/y.TXT", "../theirs.TXT"), file("theirs.TXT", "old"),
          owned(harness::dir("shared", 01775), 0, 0)},
         {"shared/y.bas"},
         {file("theirs.TXT", rem_hi_txt)},
         banner + to_text("shared/y.TXT") + rem_hi_echo,
         "",
         0,
         platform::posix,
         {},
         true},
    };
}
INSTANTIATE_TEST_SUITE_P(shared_directories, bastext_e2e, testing::ValuesIn(shared_directory_cases()), case_name);

// ---------------------------------------------------------------------------
// A replace keeps the old file's group where the runner is a member of it;
// otherwise that group's bits are no more than the old "other" bits.

std::vector<e2e_case> group_cases() {
    constexpr long owner = 1000, other_user = 1001, theirs = 2000, own_group = 3000;
    harness::run_options member;
    member.user = other_user;
    member.group = own_group;
    member.groups = {own_group, theirs};
    harness::run_options not_member = member;
    not_member.groups = {own_group};
    auto dir = owned(harness::dir("d", 0777), owner, theirs);
    return {
        {"member_keeps_the_group",
         {file("d/x.bas", rem_hi_bas), owned(file("d/x.TXT", "old", 0660), owner, theirs), dir},
         {"d/x.bas"},
         {owned(file("d/x.TXT", rem_hi_txt, 0660), other_user, theirs)},
         banner + to_text("d/x.TXT") + rem_hi_echo,
         "",
         0,
         platform::posix,
         member,
         true},
        {"not_member_gives_its_group_the_other_bits",
         {file("d/x.bas", rem_hi_bas), owned(file("d/x.TXT", "old", 0672), owner, theirs), dir},
         {"d/x.bas"},
         {owned(file("d/x.TXT", rem_hi_txt, 0622), other_user, own_group)},
         banner + to_text("d/x.TXT") + rem_hi_echo,
         "",
         0,
         platform::posix,
         not_member,
         true},
    };
}
INSTANTIATE_TEST_SUITE_P(groups, bastext_e2e, testing::ValuesIn(group_cases()), case_name);

// Runs command through the shell; false when it fails.
bool shell(const std::string &command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

// The value of attribute name of path, or "" where it has none.
std::string attribute(const std::string &path, const char *name) {
    char value[256];
    ssize_t len = lgetxattr(path.c_str(), name, value, sizeof value);
    return len > 0 ? std::string(value, static_cast<std::size_t>(len)) : "";
}

// A replace keeps the access list, within its mask, and the user's
// attributes; never a capability.
TEST(rights, replace_keeps_access_list_and_attributes) {
    if (harness::windows)
        GTEST_SKIP() << "shows POSIX access lists";
    harness::temp_dir dir;
    const std::string out = dir.path() + "/p.BAS";
    dir.put(file("p.txt", "10 END\n"));
    dir.put(file("p.BAS", "old", 0640));
    if (!shell("setfacl -m u:nobody:rw " + out))
        GTEST_SKIP() << "setfacl (package acl) or a file system with access lists is missing";
    ASSERT_EQ(setxattr(out.c_str(), "user.origin", "kept", 4, 0), 0);
    // A capability set for execution: version 2, effective, CAP_NET_RAW.
    const std::string capability = bytes({0x01, 0, 0, 0x02, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    bool has_capability = setxattr(out.c_str(), "security.capability", capability.data(), capability.size(), 0) == 0;
    const std::string acl_before = attribute(out, "system.posix_acl_access");
    ASSERT_FALSE(acl_before.empty());

    harness::result r = harness::run({"p.txt"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(harness::read_file(out), prog({{10, "\x80"}}));
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // The group bits show the list's mask, as before.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(harness::show(attribute(out, "system.posix_acl_access")), harness::show(acl_before));
    EXPECT_EQ(attribute(out, "user.origin"), "kept");
    if (has_capability) {
        EXPECT_EQ(attribute(out, "security.capability"), "");
    }
}

// What command writes on its standard output.
std::string output_of(const std::string &command) {
    std::string out;
    std::FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return out;
    char chunk[512];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        out.append(chunk, got);
    pclose(pipe);
    return out;
}

// A replace keeps the old mode whatever the umask takes of a new file's, and
// in a directory with a default access list the new file gets no more than
// the list's entries within the old mode, as when it is made private and
// given the mode after.
TEST(rights, replace_keeps_mode_under_umask_and_default_access_list) {
    if (harness::windows)
        GTEST_SKIP() << "shows POSIX permissions";
    struct row {
        const char *name;
        mode_t mask;
        bool default_list;
        unsigned mode;
    };
    const std::string nobody = std::to_string(harness::nobody_user());
    for (const row &c :
         {row{"umask_takes_none", 022, false, 0644}, row{"umask_takes_group_and_other", 077, false, 0644},
          row{"umask_takes_owner_write", 0222, false, 0640}, row{"directory_with_default_list", 022, true, 0644}}) {
        harness::temp_dir dir;
        const std::string out = dir.path() + "/d/p.TXT";
        dir.put(file("d/p.bas", rem_hi_bas));
        dir.put(file("d/p.TXT", "old", c.mode));
        if (c.default_list && !shell("setfacl -d -m u:nobody:rw,g::-,o::- " + dir.path() + "/d"))
            GTEST_SKIP() << "setfacl (package acl) or a file system with access lists is missing";
        const mode_t before = umask(c.mask);  // the program inherits it
        harness::result r = harness::run({"d/p.bas"}, dir.path());
        umask(before);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        std::map<std::string, entry> got = dir.list();
        EXPECT_EQ(got.size(), 3u) << c.name;
        EXPECT_EQ(got["d/p.TXT"].bytes, rem_hi_txt) << c.name;
        EXPECT_EQ(got["d/p.TXT"].mode, c.mode) << c.name;
        if (!c.default_list) {
            EXPECT_EQ(attribute(out, "system.posix_acl_access"), "") << c.name;
        } else {
            // The list's entry for nobody, within the old group bits (its
            // mask); the owning group's entry as the list has it; the
            // owner and everyone else as the old mode has them.
            EXPECT_EQ(output_of("getfacl -c -E -n " + out),
                      "user::rw-\nuser:" + nobody + ":rw-\ngroup::---\nmask::r--\nother::r--\n\n")
                << c.name;
        }
    }
}

// ---------------------------------------------------------------------------
// What cannot be replaced is refused before anything is converted.

// Sets attributes (chattr +a, +i) on paths, and takes them off again when
// it goes, so that the temporary directory can be removed.
class attributes_set {
public:
    bool set(const std::string &flag, const std::string &path) {
        if (!shell("chattr " + flag + " " + path))
            return false;
        paths_.push_back(path);
        return true;
    }
    ~attributes_set() {
        for (const std::string &p : paths_)
            shell("chattr -a -i " + p);
    }

private:
    std::vector<std::string> paths_;
};

TEST(rights, append_only_and_immutable_refused_before_converting) {
    if (harness::windows)
        GTEST_SKIP() << "shows file attributes of Linux";
    struct row {
        const char *name;
        const char *flag;
        bool on_directory;
        bool output_exists;
        std::string err;  // "" where the output is written
    };
    const std::string locked = "Can't open output file d/a.TXT: it is append-only or immutable\n";
    const std::string directory = "Can't open output file d/a.TXT: its directory does not allow replacing it\n";
    for (const row &c :
         {row{"append_only_output", "+a", false, true, locked}, row{"immutable_output", "+i", false, true, locked},
          row{"append_only_directory", "+a", true, true, directory},
          row{"immutable_directory", "+i", true, true, directory},
          row{"new_output_in_append_only_directory", "+a", true, false, ""}}) {
        harness::temp_dir dir;
        dir.put(file("d/a.bas", rem_hi_bas));
        if (c.output_exists)
            dir.put(file("d/a.TXT", "old"));
        attributes_set attributes;
        if (!attributes.set(c.flag, dir.path() + (c.on_directory ? "/d" : "/d/a.TXT")))
            GTEST_SKIP() << "chattr " << c.flag << " needs CAP_LINUX_IMMUTABLE and a file system with the attributes";
        harness::result r = harness::run({"d/a.bas"}, dir.path());
        std::map<std::string, entry> got = dir.list();
        EXPECT_EQ(r.out, banner + to_text("d/a.TXT") + (c.err.empty() ? rem_hi_echo : "")) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.name;
        EXPECT_EQ(got.size(), 3u) << c.name;  // d, d/a.bas and d/a.TXT: nothing left
        EXPECT_EQ(got["d/a.TXT"].bytes, c.err.empty() ? rem_hi_txt : "old") << c.name;
    }
}

// ---------------------------------------------------------------------------
// What happens during a conversion: the program runs until its console,
// which nobody reads, fills; then the test changes the directory and lets it
// finish.

// Starts bastext on args in dir, waits until its console shows that the
// conversion runs, does change, and finishes the run.
harness::result change_during_run(const harness::temp_dir &dir, const std::vector<std::string> &args,
                                  const std::function<void()> &change) {
    harness::process running = harness::start(args, dir.path());
    pollfd console{running.out, POLLIN, 0};
    EXPECT_EQ(poll(&console, 1, 10000), 1);
    change();
    return harness::finish(running);
}

// A directory renamed and replaced by a link during the conversion: the
// output goes where its name was when its turn came.
TEST(during_conversion, directory_swapped_for_a_link) {
    if (harness::windows)
        GTEST_SKIP() << "renames a directory that Windows holds open";
    const long_program p = make_long_program(200000);
    harness::temp_dir dir;
    dir.put(file("sub/p.bas", p.bas));
    dir.put(owned(file("other/p.TXT", "someone else's", 0600), harness::nobody_user(), harness::nobody_group()));
    const std::string at = dir.path() + "/";
    harness::result r = change_during_run(dir, {"sub/p.bas"}, [&] {
        ASSERT_EQ(rename((at + "sub").c_str(), (at + "sub.moved").c_str()), 0);
        ASSERT_EQ(symlink("other", (at + "sub").c_str()), 0);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, entry> got = dir.list();
    EXPECT_EQ(harness::first_difference(got["sub.moved/p.TXT"].bytes, p.txt), "");
    EXPECT_EQ(got["other/p.TXT"].bytes, "someone else's");
    EXPECT_EQ(got["other/p.TXT"].mode, 0600u);
    EXPECT_EQ(got.size(), 6u);  // sub, sub.moved and other/, with p.bas, p.TXT and p.TXT
}

// A name that another program makes during the conversion is not replaced
// unless it is the runner's regular file.
TEST(during_conversion, name_made_meanwhile_kept) {
    if (harness::windows)
        GTEST_SKIP() << "makes links and files of another user";
    const long_program p = make_long_program(200000);
    struct row {
        const char *name;
        bool replacing;  // the output existed when the conversion began
        entry made;      // what the other program makes at p.TXT
    };
    const std::string refused = "Can't open output file p.TXT: another program made it during the conversion\n";
    std::vector<row> rows = {{"link_at_new_output", false, harness::link("p.TXT", "elsewhere.TXT")},
                             {"link_at_replaced_output", true, harness::link("p.TXT", "elsewhere.TXT")}};
    if (harness::running_as_root()) {
        entry theirs = owned(file("p.TXT", "someone else's", 0600), harness::nobody_user(), harness::nobody_group());
        rows.push_back({"someone_elses_file_at_new_output", false, theirs});
        rows.push_back({"someone_elses_file_at_replaced_output", true, theirs});
    }
    for (const row &c : rows) {
        harness::temp_dir dir;
        dir.put(file("p.bas", p.bas));
        dir.put(file("elsewhere.TXT", "kept"));
        if (c.replacing)
            dir.put(file("p.TXT", "old"));
        // Made under another name and moved in, so that it is a new file
        // (an inode freed by a removal may be taken again at once).
        entry incoming = c.made;
        incoming.name = "incoming";
        harness::result r = change_during_run(dir, {"p.bas"}, [&] {
            dir.put(incoming);
            ASSERT_EQ(rename((dir.path() + "/incoming").c_str(), (dir.path() + "/p.TXT").c_str()), 0);
        });
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, refused) << c.name;
        std::map<std::string, entry> got = dir.list();
        EXPECT_EQ(got.size(), 3u) << c.name;
        EXPECT_EQ(got["p.TXT"].kind, c.made.kind) << c.name;
        EXPECT_EQ(got["p.TXT"].owner, c.made.kind == entry::link ? got["p.bas"].owner : c.made.owner) << c.name;
        EXPECT_EQ(harness::first_difference(got["p.TXT"].bytes, c.made.bytes), "") << c.name;
        EXPECT_EQ(got["elsewhere.TXT"].bytes, "kept") << c.name;
    }
}

// Puts into dir a program p.bas whose run replaces the old output p.TXT.
void put_replaced_output(harness::temp_dir &dir) {
    dir.put(file("p.bas", rem_hi_bas));
    dir.put(file("p.TXT", "old", 0640));
}

// The lines of the file at path.
std::vector<std::string> lines_of(const std::string &path) {
    std::vector<std::string> lines;
    const std::string text = harness::read_file(path);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Which of the run's openat calls, counted from 1, makes the temporary file
// when p.bas replaces p.TXT, as a run under strace shows (every such run
// makes the same calls before it); 0 where none does. How the run ends does
// not matter (a leak checker, which cannot work under strace, fails it).
int openat_of_temporary_file() {
    harness::temp_dir dir;
    harness::temp_dir logs;
    put_replaced_output(dir);
    harness::run_options traced;
    traced.instead = "strace";
    const std::string log = logs.path() + "/calls";
    harness::run({"-f", "-o", log, "-e", "trace=openat", harness::program.back(), "p.bas"}, dir.path(), traced);
    int calls = 0;
    for (const std::string &line : lines_of(log)) {
        if (line.find("openat(") == std::string::npos)
            continue;
        ++calls;
        if (line.find(".bastext-unfinished-") != std::string::npos)
            return calls;
    }
    return 0;
}

// An interrupt right after the temporary file is made, before the call that
// makes it has returned (its return held up by strace), removes it: a
// signal at any moment finds it.
TEST(during_conversion, interrupt_right_after_the_temporary_file_is_made) {
    if (harness::windows)
        GTEST_SKIP() << "shows POSIX signals";
    if (!shell("strace -o /dev/null true"))
        GTEST_SKIP() << "strace is missing or may not trace";
    const int making = openat_of_temporary_file();
    ASSERT_GT(making, 0) << "no openat call made the temporary file in a run under strace";
    harness::temp_dir dir;
    harness::temp_dir logs;
    put_replaced_output(dir);
    const std::string log = logs.path() + "/calls";
    harness::run_options traced;
    traced.instead = "strace";
    harness::process running = harness::start({"-f", "-o", log, "-e", "trace=openat", "-e",
                                               "inject=openat:delay_exit=3000000:when=" + std::to_string(making),
                                               harness::program.back(), "p.bas"},
                                              dir.path(), traced);
    // The temporary file's name carries the process number to interrupt.
    long pid = -1;
    for (int wait = 0; wait < 500 && pid < 0; ++wait) {
        for (const auto &[name, e] : dir.list()) {
            std::size_t at = name.find(".bastext-unfinished-");
            if (at != std::string::npos)
                pid = std::atol(name.c_str() + at + 20);
        }
        if (pid < 0)
            usleep(10000);
    }
    ASSERT_GT(pid, 0) << "no temporary file appeared";
    kill(static_cast<pid_t>(pid), SIGINT);
    harness::result r = harness::finish(running);
    EXPECT_EQ(r.status, 128 + SIGINT);
    std::map<std::string, entry> got = dir.list();
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(got["p.TXT"].bytes, "old");
    // The call held up was the one that made the temporary file, and the
    // signal came while it was.
    bool delayed = false;
    for (const std::string &line : lines_of(log))
        delayed = delayed || (line.find(".bastext-unfinished-") != std::string::npos &&
                              line.find("(DELAYED)") != std::string::npos);
    EXPECT_TRUE(delayed) << harness::read_file(log);
}

// Windows: a console interrupt (which Wine makes of SIGINT) in the middle
// of a large conversion, while the program waits on a console pipe that is
// not read: the handler, on a thread of its own, removes the unfinished file
// at once, the old output stays, and the process ends before its conversion
// does. (Its status is the system's: Wine ends it with 0, Windows with
// STATUS_CONTROL_C_EXIT.)
TEST(windows, console_interrupt_during_conversion_keeps_output) {
    if (!harness::windows)
        GTEST_SKIP() << "shows the Windows console's interrupt";
    const long_program p = make_long_program(20000);
    const std::string old(4000, 'o');
    for (const std::string at : {"", "sub/"}) {
        harness::temp_dir dir;
        dir.put(file(at + "p.bas", p.bas));
        dir.put(file(at + "p.TXT", old));
        harness::process running = harness::start({at + "p.bas"}, dir.path());
        // Nothing of the console is read: the program soon waits on it,
        // with part of the listing written into the temporary file.
        bool unfinished_written = false;
        for (int wait = 0; wait < 1000 && !unfinished_written; ++wait) {
            for (const auto &[name, e] : dir.list())
                unfinished_written = unfinished_written || (name.find("unfinished") != std::string::npos &&
                                                            e.kind == entry::file && !e.bytes.empty());
            if (!unfinished_written)
                usleep(10000);
        }
        ASSERT_TRUE(unfinished_written) << at;
        kill(running.pid, SIGINT);
        // The handler runs while the main thread still waits on the console.
        bool removed = false;
        for (int wait = 0; wait < 500 && !removed; ++wait) {
            removed = dir.list().size() == (at.empty() ? 2u : 3u);
            if (!removed)
                usleep(10000);
        }
        EXPECT_TRUE(removed) << at;
        harness::result r = harness::finish(running);
        EXPECT_EQ(r.out.find("20000 REM"), std::string::npos) << at << "the conversion ran to its end";
        EXPECT_EQ(r.err, "") << at;
        std::map<std::string, entry> got = dir.list();
        EXPECT_EQ(got.size(), at.empty() ? 2u : 3u) << at;
        EXPECT_EQ(got[at + "p.TXT"].bytes, old) << at;
        for (const auto &[name, e] : got)
            EXPECT_EQ(name.find("unfinished"), std::string::npos) << name;
    }
}

// Windows: an output name that is a link to no file stays a link and the
// file it names is made, as on Linux, at the end of a chain as well; where
// the named file's directory is missing, nothing is made. The links are
// made by the system's own call (links that the host makes are invisible to
// Windows programs under Wine when they lead nowhere).
TEST(windows, output_link_to_no_file_makes_its_target) {
    if (!harness::windows)
        GTEST_SKIP() << "shows Windows links";
    struct round {
        const char *name;
        std::vector<std::pair<std::string, std::string>> links;  // made in this order: name, target
        std::string made;                                        // the file made, or "" where none is
    };
    const std::vector<round> rounds = {
        {"beside", {{"demo.TXT", "real.TXT"}}, "real.TXT"},
        {"in_a_directory", {{"demo.TXT", "sub\\real.TXT"}}, "sub/real.TXT"},
        {"chain", {{"demo.TXT", "mid.TXT"}, {"mid.TXT", "sub\\real.TXT"}}, "sub/real.TXT"},
        {"directory_missing", {{"demo.TXT", "missing\\real.TXT"}}, ""},
    };
    harness::run_options helper;
    helper.instead = harness::option("winfile");
    for (const round &c : rounds) {
        harness::temp_dir dir;
        dir.put(file("demo.bas", rem_hi_bas));
        dir.put(harness::dir("sub"));
        for (const auto &[name, target] : c.links) {
            harness::result made = harness::run({"link", name, target}, dir.path(), helper);
            if (made.status == 3)
                GTEST_SKIP() << "this system makes no symbolic links: " << made.out;
            ASSERT_EQ(made.status, 0) << c.name << made.err;
        }
        harness::result r = harness::run({"demo.bas"}, dir.path());
        const bool ok = !c.made.empty();
        EXPECT_EQ(r.status, ok ? 0 : 1) << c.name;
        EXPECT_EQ(r.out, harness::console(banner + to_text("demo.TXT") + (ok ? rem_hi_echo : ""))) << c.name;
        EXPECT_EQ(r.err, ok ? "" : harness::console("Can't open output file demo.TXT\n")) << c.name;
        // Every link is still one (the attributes of the name itself).
        for (const auto &link : c.links) {
            harness::result attributes = harness::run({"attributes", link.first}, dir.path(), helper);
            ASSERT_EQ(attributes.status, 0) << c.name << " " << link.first;
            EXPECT_NE(std::stoul(attributes.out, nullptr, 16) & 0x400, 0u)  // FILE_ATTRIBUTE_REPARSE_POINT
                << c.name << " " << link.first << " " << attributes.out;
        }
        std::map<std::string, entry> got = dir.list();
        EXPECT_EQ(got.size(), 2 + c.links.size() + (ok ? 1 : 0)) << c.name;
        if (ok) {
            EXPECT_EQ(got[c.made].kind, entry::file) << c.name;
            EXPECT_EQ(got[c.made].bytes, rem_hi_txt) << c.name;
        }
        for (const auto &[name, e] : got)
            EXPECT_EQ(name.find("unfinished"), std::string::npos) << c.name << " " << name;
    }
}

// ---------------------------------------------------------------------------
// A link whose directory's path and target together pass PATH_MAX is
// followed as the kernel follows it.
TEST(links, long_directory_and_target) {
    if (harness::windows)
        GTEST_SKIP() << "shows POSIX path limits";
    harness::temp_dir dir;
    std::string deep;
    while (deep.size() < 4000)
        deep += std::string(199, 'd') + "/";
    // 308 bytes that lead back to the link's own directory.
    std::string target;
    for (int i = 0; i < 150; ++i)
        target += "./";
    target += "real.TXT";
    dir.put(file(deep + "p.bas", rem_hi_bas));
    dir.put(file(deep + "real.TXT", "old"));
    dir.put(harness::link(deep + "p.TXT", target));
    ASSERT_GT(deep.size() + target.size(), 4096u);
    harness::result r = harness::run({deep + "p.bas"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::map<std::string, entry> got = dir.list();
    EXPECT_EQ(got[deep + "real.TXT"].bytes, rem_hi_txt);
    EXPECT_EQ(got[deep + "p.TXT"].kind, entry::link);
}

}  // namespace
}  // namespace e2e

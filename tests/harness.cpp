// End-to-end test support on POSIX: temporary directories and child processes.
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace harness {

// The words after "--" on the runner's command line. The last one is the program under test and
// those before it launch it, so start() swaps or rewrites just the last.
std::vector<std::string> program;
bool windows = false;

// Options with their leading dashes removed. One given without "=" is kept with an empty value, so
// that its presence can still be counted.
std::map<std::string, std::string> option_values;

// Reads the options up to "--", then takes the rest as the program. "--windows --scan=x -- wine
// /t/a.exe" sets windows, maps scan to x and leaves program as wine, /t/a.exe. Without "--" no
// program is collected and the result is false. Options starting with "--gtest_" are skipped,
// being meant for the test framework.
bool parse_command_line(int argc, char **argv) {
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        std::string arg = argv[i];
        if (arg.compare(0, 8, "--gtest_") == 0)
            continue;
        if (arg.compare(0, 2, "--") != 0)
            return false;
        std::size_t eq = arg.find('=');
        // The split is at the first "=", so "--scan=a=b" gives scan the value "a=b".
        if (eq == std::string::npos)
            option_values[arg.substr(2)] = "";
        else
            option_values[arg.substr(2, eq - 2)] = arg.substr(eq + 1);
    }
    windows = option_values.count("windows") > 0;
    for (++i; i < argc; ++i)
        program.emplace_back(argv[i]);
    return !program.empty();
}

// Gives an empty string both for an absent option and for one without a value. Looking up with
// find() keeps a query from adding the name to the map.
std::string option(const std::string &name) {
    auto it = option_values.find(name);
    return it == option_values.end() ? "" : it->second;
}

// Turns expected text into what the program writes in text mode on Windows: "a\nb" becomes
// "a\r\nb". Text that already holds "\r\n" would get a second "\r", so pass it with plain
// newlines.
std::string console(const std::string &text) {
    if (!windows)
        return text;
    std::string s;
    for (char c : text) {
        if (c == '\n')
            s += '\r';
        s += c;
    }
    return s;
}

entry file(std::string name, std::string bytes, unsigned mode) {
    return {std::move(name), std::move(bytes), entry::file, mode};
}
entry dir(std::string name, unsigned mode) { return {std::move(name), "", entry::dir, mode}; }
// A link keeps its target in bytes, where a file keeps its contents; put() and list_tree() both
// rely on this.
entry link(std::string name, std::string target) { return {std::move(name), std::move(target), entry::link}; }

namespace {

// Reads errno, so call it straight after the failing call, before anything else can change the
// value.
void fail(const std::string &what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Deletes depth first, since rmdir() refuses a directory that still has entries. lstat() makes a
// symbolic link to a directory count as a link, so it is unlinked and the tree it points to is
// left alone. Errors are ignored because the destructor of temp_dir runs this.
void remove_tree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        // A test may have taken away the owner's access; without it the directory could not be
        // read or emptied.
        chmod(path.c_str(), 0700);
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..")
                    remove_tree(path + "/" + n);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

}  // namespace

temp_dir::temp_dir() {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/e2e-XXXXXX";
    // mkdtemp() writes the chosen name over the X characters, so it needs a writable,
    // null-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        fail("mkdtemp");
    path_ = buf.data();
}

temp_dir::~temp_dir() { remove_tree(path_); }

// Makes one entry. For "a/b/c" the loop first makes "a" and then "a/b"; the result of mkdir() is
// ignored there because a parent often exists already.
void temp_dir::put(const entry &e) const {
    std::string p = path_ + "/" + e.name;
    // Parent directories of a nested name are made first.
    for (std::size_t slash = e.name.find('/'); slash != std::string::npos; slash = e.name.find('/', slash + 1))
        mkdir((path_ + "/" + e.name.substr(0, slash)).c_str(), 0755);
    switch (e.kind) {
    case entry::file: {
        std::ofstream f(p, std::ios::binary);
        f.write(e.bytes.data(), static_cast<std::streamsize>(e.bytes.size()));
        if (!f)
            fail("write " + p);
        // Owner first: chown() clears set-user-ID and set-group-ID, which
        // the mode may then set.
        if ((e.owner >= 0 || e.group >= 0) &&
            chown(p.c_str(), static_cast<uid_t>(e.owner), static_cast<gid_t>(e.group)) != 0)
            fail("chown " + p);
        struct stat st;
        // The mode is read back because chmod() can succeed and still drop the set-group-ID bit
        // when the caller is not in the file's group. Mode 0 leaves the mode the file was created
        // with.
        if (e.mode != 0 &&
            (chmod(p.c_str(), e.mode) != 0 || stat(p.c_str(), &st) != 0 || (st.st_mode & 07777) != e.mode))
            fail("chmod " + p);
        break;
    }
    // The owner and mode of a directory are not applied here; put_all() does that once the
    // contents exist.
    case entry::dir:
        // An existing directory is accepted, since an earlier nested entry may have made it as a
        // parent.
        if (mkdir(p.c_str(), 0755) != 0 && errno != EEXIST)
            fail("mkdir " + p);
        break;
    case entry::link:
        if (symlink(e.bytes.c_str(), p.c_str()) != 0)
            fail("symlink " + p);
        // lchown() changes the link itself, where chown() would follow it to the target. If just
        // one id is negative, it is passed as -1, which leaves that id as it is.
        if ((e.owner >= 0 || e.group >= 0) &&
            lchown(p.c_str(), static_cast<uid_t>(e.owner), static_cast<gid_t>(e.group)) != 0)
            fail("lchown " + p);
        break;
    }
}

namespace {

// Adds the entries below directory path to found, named from prefix on.
void list_tree(const std::string &path, const std::string &prefix, std::map<std::string, entry> &found) {
    DIR *d = opendir(path.c_str());
    if (d == nullptr)
        fail("opendir " + path);
    while (dirent *de = readdir(d)) {
        std::string n = prefix + de->d_name;
        if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0)
            continue;
        std::string p = path + "/" + de->d_name;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0)
            fail("lstat " + p);
        // Links are tested first and recorded by target, not followed, so a link back to a parent
        // cannot cause endless recursion.
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t len = readlink(p.c_str(), target, sizeof target);
            // readlink() adds no terminating null, so the string is built from the returned
            // length.
            found[n] = link(n, std::string(target, len > 0 ? static_cast<std::size_t>(len) : 0));
            found[n].owner = static_cast<long>(st.st_uid);
            found[n].group = static_cast<long>(st.st_gid);
        } else if (S_ISDIR(st.st_mode)) {
            found[n] = dir(n, st.st_mode & 07777);
            found[n].owner = static_cast<long>(st.st_uid);
            found[n].group = static_cast<long>(st.st_gid);
            // The directory has its own entry besides those of its contents, which are named from
            // it: inside "a", the file "b" becomes "a/b".
            list_tree(p, n + "/", found);
        } else {
            found[n] = file(n, read_file(p), st.st_mode & 07777);
            found[n].owner = static_cast<long>(st.st_uid);
            found[n].group = static_cast<long>(st.st_gid);
        }
    }
    closedir(d);
}

}  // namespace

// Works in two passes. If a directory got mode 0555 or another owner at once, an ordinary user
// could no longer create the entries listed inside it.
void temp_dir::put_all(const std::vector<entry> &entries) const {
    for (const entry &e : entries)
        put(e);
    for (const entry &e : entries) {
        const std::string p = path_ + "/" + e.name;
        if (e.kind == entry::dir && (e.owner >= 0 || e.group >= 0) &&
            chown(p.c_str(), static_cast<uid_t>(e.owner), static_cast<gid_t>(e.group)) != 0)
            fail("chown " + e.name);
        if (e.kind == entry::dir && e.mode != 0 && chmod(p.c_str(), e.mode) != 0)
            fail("chmod " + e.name);
    }
}

// The names are relative to the temporary directory, which has no entry itself.
std::map<std::string, entry> temp_dir::list() const {
    std::map<std::string, entry> found;
    list_tree(path_, "", found);
    return found;
}

// A file that cannot be opened reads as an empty string, just like an empty file, so a test that
// cares must check for existence separately.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool running_as_root() { return geteuid() == 0; }

namespace {

const passwd *nobody() {
    // Looked up once, at the first call; a failed lookup is kept too, so later calls throw as
    // well.
    static const passwd *user = getpwnam("nobody");
    if (user == nullptr)
        throw std::runtime_error("no user nobody");
    return user;
}

}  // namespace

long nobody_user() { return static_cast<long>(nobody()->pw_uid); }
long nobody_group() { return static_cast<long>(nobody()->pw_gid); }

// Prepares arguments, environment and user in the parent, where a failure can throw, then forks.
// The caller hands the result to finish(), which drains and closes the pipes and reaps the child.
process start(const std::vector<std::string> &args, const std::string &cwd, const run_options &options) {
    std::vector<std::string> command = program;
    // Replaces the last word alone, so a launcher in front of it stays. This needs a non-empty
    // program, which parse_command_line() reports by returning true.
    if (!options.instead.empty())
        command.back() = options.instead;
    std::vector<std::string> argv_s = command;
    env_changes env = options.env;
    // The scan path the test build is to take, for every run.
    if (!option("scan").empty())
        env.emplace_back("BASTEXT_SCAN", option("scan"));
    env_changes unix_env = env;
    if (windows && !env.empty()) {
        // spawn [-NAME | NAME=@VAR]... -- PROGRAM: the values travel in
        // variables of spawn's own, which Wine passes on unchanged.
        argv_s.pop_back();
        argv_s.push_back(option("spawn"));
        unix_env.clear();
        // With program wine, /t/a.exe, setting A to 1 puts SPAWN_A=1 in the Unix environment and
        // makes the command: wine, the spawn program, A=@SPAWN_A, --, Z:\t\a.exe. A change without
        // a value becomes -A, which needs no variable.
        for (const auto &[name, value] : env) {
            if (value) {
                unix_env.emplace_back("SPAWN_" + name, value);
                argv_s.push_back(name + "=@SPAWN_" + name);
            } else {
                argv_s.push_back("-" + name);
            }
        }
        argv_s.push_back("--");
        // The program as a Windows path on Wine's drive for the root.
        std::string win = "Z:" + command.back();
        for (char &c : win)
            if (c == '/')
                c = '\\';
        argv_s.push_back(win);
    }
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // These pointers lead into the strings of argv_s, which must not change from here until
    // execvp().
    for (auto &a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        fail("pipe");
    // Closed before the fork, so no process holds a read end and the child's writes to standard
    // output fail or raise SIGPIPE.
    if (options.console == run_options::closed_pipe)
        close(out_pipe[0]);
    // A chosen user takes precedence over unprivileged, and both count only when running as root;
    // otherwise the child keeps the runner's own ids.
    const bool chosen = options.user >= 0 && running_as_root();
    const bool drop = (options.unprivileged || chosen) && running_as_root();
    const uid_t user = chosen ? static_cast<uid_t>(options.user) : drop ? static_cast<uid_t>(nobody_user()) : geteuid();
    const gid_t group = chosen ? static_cast<gid_t>(options.group)
                        : drop ? static_cast<gid_t>(nobody_group())
                               : getegid();
    std::vector<gid_t> groups;
    if (chosen)
        for (long g : options.groups)
            groups.push_back(static_cast<gid_t>(g));
    // The user the run becomes may work in its directory.
    if (drop && chmod(cwd.c_str(), 0777) != 0)
        fail("chmod " + cwd);
    pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        // The child leaves with _exit(), so buffers and exit handlers copied from the runner do
        // not run twice. Status 126 means the set-up failed and 127 that the program could not be
        // executed.
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        int null_in = open("/dev/null", O_RDONLY);
        // Opened after chdir(), so a relative name starts at cwd, and before the change of user,
        // so the runner's rights apply. There is no O_CREAT: the file must exist already.
        int out_fd = options.out_file.empty() ? out_pipe[1] : open(options.out_file.c_str(), O_WRONLY | O_APPEND);
        int err_fd = options.err_file.empty() ? err_pipe[1] : open(options.err_file.c_str(), O_WRONLY | O_APPEND);
        if (out_fd < 0 || err_fd < 0)
            _exit(126);
        dup2(null_in, 0);
        dup2(out_fd, 1);
        dup2(options.console == run_options::merged ? out_fd : err_fd, 2);
        // A number may occur twice here, as out_fd is often out_pipe[1]; the second close() merely
        // fails. Descriptors 0 to 2 are spared, being the ones just set up.
        for (int fd : {null_in, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], out_fd, err_fd})
            if (fd > 2)
                close(fd);
        if (options.console == run_options::closed)
            for (int fd = 0; fd <= 2; ++fd)
                close(fd);
        // The signals a program under test handles start as they do for a
        // program started from a shell, whatever the runner ignores.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            signal(sig, SIG_DFL);
        // An ignored signal stays ignored across exec. A write past the size limit then fails with
        // an error under Wine instead of killing the process.
        signal(SIGXFSZ, windows ? SIG_IGN : SIG_DFL);
        if (options.file_size_limit != 0) {
            rlimit limit{options.file_size_limit, options.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The order matters: setgroups() and setgid() need the root rights that setuid() gives up.
        // An empty list removes the runner's supplementary groups, which would otherwise still
        // grant access.
        if (user != geteuid() &&
            (setgroups(groups.size(), groups.data()) != 0 || setgid(group) != 0 || setuid(user) != 0))
            _exit(126);
        for (const auto &[name, value] : unix_env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held a write end, finish() would not see end of file after the child exits.
    close(out_pipe[1]);
    close(err_pipe[1]);
    process p;
    p.pid = pid;
    p.out = options.console == run_options::closed_pipe ? -1 : out_pipe[0];
    p.err = err_pipe[0];
    return p;
}

// Collects both streams until they end, then reaps the child. Reading them together keeps a child
// from blocking on one full pipe while the other is being waited for.
result finish(process &p) {
    result r;
    // poll() skips negative descriptors, which covers an output pipe that start() closed as well
    // as streams that have ended.
    pollfd fds[2] = {{p.out, POLLIN, 0}, {p.err, POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open_fds = (p.out >= 0) + (p.err >= 0);
    // A program that hangs or writes without end is stopped, and its case fails.
    const std::time_t deadline = std::time(nullptr) + 120;
    const std::size_t most_output = std::size_t(64) << 20;
    while (open_fds > 0) {
        // The timeout of one second lets the deadline be checked even if the child writes nothing.
        int ready = poll(fds, 2, 1000);
        if (ready < 0 && errno != EINTR)
            fail("poll");
        // The size limit of 64 MiB is for both streams together. It is tested before reading, so
        // the total may pass it by up to two buffers.
        if (std::time(nullptr) > deadline || r.out.size() + r.err.size() > most_output) {
            kill(p.pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts as readable: remaining data is still read, and then read() returns 0,
            // which closes the stream below.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    // Descriptors are still open here only after the kill above.
    for (auto &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int st = 0;
    while (waitpid(p.pid, &st, 0) < 0 && errno == EINTR) {
    }
    // Follows the shell's convention: exit code 3 gives 3, and death by SIGKILL, signal 9, gives
    // 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // Resets the caller's handle, so its closed descriptors and reaped process id are not used
    // again.
    p = process{};
    return r;
}

// Takes integers so that values such as 0xFF need no cast; a zero is kept as an ordinary byte.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

std::string first_difference(const std::string &got, const std::string &want) {
    if (got == want)
        return "";
    std::size_t at = 0;
    // Stops at the shorter length if one string begins the other: "ab" against "abc" gives 2, and
    // the excerpt of the first is then empty.
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    auto near = [&](const std::string &s) { return show(s.substr(at, 16)); };
    return "first difference at byte " + std::to_string(at) + " of " + std::to_string(got.size()) + " (got) and " +
           std::to_string(want.size()) + " (wanted): \"" + near(got) + "\" against \"" + near(want) + "\"";
}

// Makes bytes printable and unambiguous: a newline shows as \n, while a real backslash followed by
// n shows as \\n. A tab becomes \x09.
std::string show(const std::string &s) {
    std::string o;
    char buf[8];
    for (char ch : s) {
        // Without this, a byte such as 0xE9 could be negative and print as FFFFFFE9 with %02X.
        auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            o += "\\\\";
        } else if (c == '\n') {
            o += "\\n";
        } else if (c == '\r') {
            o += "\\r";
        } else if (c >= 0x20 && c < 0x7F) {
            o += static_cast<char>(c);
        } else {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            o += buf;
        }
    }
    return o;
}

}  // namespace harness

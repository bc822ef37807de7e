// The output layer's file services on POSIX. Files are named relative to an
// open descriptor of their directory, so that a temporary name never makes
// a path longer than the output's own (a new output made without a name is
// linked in by its path); signals remove the unfinished file.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "file.h"

namespace bastext {

bool same_file(const file_id &a, const file_id &b) { return a.volume == b.volume && a.low == b.low; }

namespace platform {

namespace {

// The temporary file being written, for the signal handler, which can only
// read plain memory: its directory, its name, and whether they are set.
volatile std::sig_atomic_t unfinished_dir = -1;
char unfinished_name[NAME_MAX + 1];
volatile std::sig_atomic_t unfinished_set = 0;

extern "C" void remove_unfinished_and_die(int sig) {
    if (unfinished_set)
        unlinkat(unfinished_dir, unfinished_name, 0);
    // The default action of the signal ends the process as it would have.
    signal(sig, SIG_DFL);
    raise(sig);
}

file_id id_of(const struct stat &st) {
    file_id id;
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.low = static_cast<std::uint64_t>(st.st_ino);
    return id;
}

// Follows symbolic links from name to the file they lead to, which need not
// exist yet: sets *path to it and *st to what lstat() says of it. Returns
// false when a link cannot be read or they go round.
bool follow_links(const std::string &name, std::string *path, struct stat *st, bool *exists) {
    *path = name;
    for (int hops = 0; hops < 40; ++hops) {
        if (lstat(path->c_str(), st) != 0) {
            *exists = false;
            return errno == ENOENT;
        }
        if (!S_ISLNK(st->st_mode)) {
            *exists = true;
            return true;
        }
        char link[PATH_MAX];
        ssize_t len = readlink(path->c_str(), link, sizeof link);
        if (len <= 0 || static_cast<std::size_t>(len) == sizeof link)
            return false;
        // A relative link leads on from the directory that holds it.
        std::size_t slash = link[0] == '/' ? std::string::npos : path->rfind('/');
        path->resize(slash == std::string::npos ? 0 : slash + 1);
        path->append(link, static_cast<std::size_t>(len));
    }
    return false;
}

#ifdef O_PATH
constexpr int directory_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Whether the directory dir lets this process put another file in the
// place of the one described by file: it may be written and searched, and
// where it is sticky, only the owner of the directory or of the file (or
// root) may rename over that file.
bool allows_replacing(int dir, const struct stat &file) {
    struct stat st;
    if (fstatat(dir, ".", &st, 0) != 0 || faccessat(dir, ".", W_OK | X_OK, 0) != 0)
        return false;
    uid_t self = geteuid();
    return !(st.st_mode & S_ISVTX) || self == 0 || self == st.st_uid || self == file.st_uid;
}

// f.dir while a new output's directory is named by its path.
constexpr int named_by_path = -1;

// The path of f's directory.
std::string directory_path(const found &f) {
    std::size_t slash = f.path.rfind('/');
    return slash == 0 ? "/" : f.path.substr(0, slash);
}

// Where a system call reaches the file called name in f's directory (or the
// directory itself, "."): through the open directory, or while it is named
// by path, through the path. Only the file's own name and the directory are
// reached by path; another name then fails, as its directory is not open.
struct place {
    int dir;
    std::string name;
};
place in_directory(const found &f, const std::string &name) {
    if (f.dir != named_by_path || (name != "." && name != f.leaf))
        return {f.dir, name};
    return {AT_FDCWD, name == "." ? directory_path(f) : f.path};
}

made made_of(int error) {
    switch (error) {
    case EEXIST:
        return made::exists;
    case EACCES:
    case EPERM:
    case EROFS:
        return made::denied;
    default:
        return made::failed;
    }
}

}  // namespace

bool look_up(const std::string &name, found &f) {
    f = found{};
    std::string path;
    struct stat st;
    bool exists = false;
    f.kind = found::unusable;
    if (!follow_links(name, &path, &st, &exists))
        return false;
    if (exists && !S_ISREG(st.st_mode)) {
        f.kind = found::other;
        return true;
    }
    std::size_t slash = path.rfind('/');
    f.leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    f.path = path;
    if (slash == std::string::npos) {
        // The working directory, which stays the same directory even if it
        // is renamed meanwhile, as an open one would: no need to open it.
        f.dir = AT_FDCWD;
    } else {
        // An existing output is replaced through its open directory. A new
        // one, made without a name and then linked in, needs none: the link
        // never takes the place of another file.
        f.dir = named_by_path;
        if (exists && !open_directory(f))
            return false;
    }
    f.kind = exists ? found::regular : found::absent;
    if (exists) {
        f.id = id_of(st);
        f.writable = faccessat(f.dir, f.leaf.c_str(), W_OK, 0) == 0;
        f.replaceable = allows_replacing(f.dir, st);
        f.mode = st.st_mode & 07777;
        f.owner = static_cast<long>(st.st_uid);
        f.group = static_cast<long>(st.st_gid);
    }
    return true;
}

void release(found &f) {
    if (f.dir_open)
        close(f.dir);
    f.dir_open = false;
}

bool open_directory(found &f) {
    if (f.dir != named_by_path)
        return true;
    int dir_fd = open(directory_path(f).c_str(), directory_flags);
    if (dir_fd < 0)
        return false;
    f.dir = dir_fd;
    f.dir_open = true;
    return true;
}

bool identify(const std::string &name, file_id *id) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *id = id_of(st);
    return true;
}

bool identify(std::FILE *stream, file_id *id) {
    struct stat st;
    if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *id = id_of(st);
    return true;
}

std::size_t most_name_length(const found &) { return NAME_MAX; }

made make_file(const found &f, const std::string &name, native_file *file) {
    bool replacing = f.kind == found::regular;
    // Private until it has its final owner and mode; a new output gets the
    // usual mode at once, which is no more than it ends with.
    int fd = openat(f.dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
    if (fd < 0)
        return made_of(errno);
    if (replacing) {
        // Where the process may (root), the replacement keeps the old
        // file's owner and group; elsewhere it is the runner's. It never
        // becomes set-user-ID or set-group-ID: its owner did not make it so.
        bool theirs = static_cast<long>(geteuid()) != f.owner || static_cast<long>(getegid()) != f.group;
        if (theirs && fchown(fd, static_cast<uid_t>(f.owner), static_cast<gid_t>(f.group)) != 0) {
            // Not allowed: the runner's, with its group.
        }
        if (fchmod(fd, static_cast<mode_t>(f.mode & ~static_cast<unsigned>(S_ISUID | S_ISGID))) != 0) {
            // Cannot happen to a file of one's own; it stays private then.
        }
    }
    *file = fd;
    return made::ok;
}

bool make_unnamed(const found &f, native_file *file) {
#ifdef O_TMPFILE
    // Naming it goes through /proc, as linking a descriptor directly asks
    // for a privilege.
    static const bool can_name = access("/proc/self/fd", X_OK) == 0;
    if (can_name) {
        const place dir = in_directory(f, ".");
        int fd = openat(dir.dir, dir.name.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        *file = fd;
        return fd >= 0;
    }
#endif
    (void)f;
    (void)file;
    return false;
}

made name_unnamed(native_file file, const found &f, const std::string &name) {
    std::string self = "/proc/self/fd/" + std::to_string(file);
    const place to = in_directory(f, name);
    if (linkat(AT_FDCWD, self.c_str(), to.dir, to.name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return made::ok;
    return made_of(errno);
}

std::FILE *stream_of(native_file file) {
    auto fd = static_cast<int>(file);
    std::FILE *stream = fdopen(fd, "wb");
    if (stream == nullptr)
        close(fd);
    return stream;
}

replaced replace(const found &f, const std::string &temporary) {
    return renameat(f.dir, temporary.c_str(), f.dir, f.leaf.c_str()) == 0 ? replaced::ok : replaced::failed;
}

void remove(const found &f, const std::string &name) {
    const place file = in_directory(f, name);
    unlinkat(file.dir, file.name.c_str(), 0);
}

void remember_unfinished(const found &f, const std::string &name) {
    unfinished_set = 0;
    if (name.size() < sizeof unfinished_name) {
        std::memcpy(unfinished_name, name.c_str(), name.size() + 1);
        unfinished_dir = f.dir;
        unfinished_set = 1;
    }
}

void forget_unfinished() { unfinished_set = 0; }

unsigned long process_number() {
    static const auto process = static_cast<unsigned long>(getpid());
    return process;
}

}  // namespace platform

bool console_is_interactive() { return isatty(1) != 0; }

void protect_outputs() {
    // Descriptors 0 to 2 taken by the null device where they were closed:
    // open() takes the lowest free one, so they land in order.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            open(platform::null_device, fd == 0 ? O_RDONLY : O_WRONLY);

    // A console that went away is no reason to stop a conversion, and a
    // file-size limit makes a write fail like a full disk.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);

    // A signal that was ignored when the program started stays ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = platform::remove_unfinished_and_die;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
}

}  // namespace bastext

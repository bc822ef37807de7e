// The output layer's file services on POSIX. Names are resolved one
// directory at a time through open descriptors, following each link under
// the rule the kernel applies in shared directories, so that no joined path
// grows past PATH_MAX and a directory renamed or swapped for a link never
// redirects an output; signals remove the unfinished file.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "file-platform.h"

namespace bastext {

bool same_file(const file_id &a, const file_id &b) { return a.volume == b.volume && a.low == b.low; }

namespace platform {

namespace {

// The temporary file being written, for the signal handler, which can only
// read plain memory: its directory, its name, and whether they are set.
// They change only while the signals that remove it are blocked.
volatile std::sig_atomic_t unfinished_dir = -1;
char unfinished_name[NAME_MAX + 1];
volatile std::sig_atomic_t unfinished_set = 0;

// The signals whose handler removes the unfinished file.
constexpr int removing_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_unfinished_and_die(int sig) {
    if (unfinished_set)
        unlinkat(unfinished_dir, unfinished_name, 0);
    // The default action of the signal ends the process as it would have.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Holds back the signals that remove the unfinished file while it lives, so
// that a file made is always registered before a handler can run.
class signals_held {
public:
    signals_held() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : removing_signals)
            sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    signals_held(const signals_held &) = delete;
    signals_held &operator=(const signals_held &) = delete;

private:
    sigset_t old_;
};

// Names the file called name in directory dir as the one to remove on an
// interrupt. Called with the signals held.
void remember_unfinished(int dir, const std::string &name) {
    unfinished_set = 0;
    if (name.size() < sizeof unfinished_name) {
        std::memcpy(unfinished_name, name.c_str(), name.size() + 1);
        unfinished_dir = dir;
        unfinished_set = 1;
    }
}

file_id id_of(const struct stat &st) {
    file_id id;
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.low = static_cast<std::uint64_t>(st.st_ino);
    return id;
}

#ifdef O_PATH
constexpr int directory_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Links followed in a row before a name counts as going round, as the
// kernel counts them.
constexpr int most_links = 40;

void close_directory(int dir) {
    if (dir >= 0)
        close(dir);
}

// Whether the link described by link, in directory dir, may be followed:
// in a sticky directory that everyone may write, only a link of the runner's
// own or of the directory's owner is (another user's link there may lead
// anywhere the runner may write).
bool may_follow(int dir, const struct stat &link) {
    struct stat d;
    if (fstatat(dir, ".", &d, 0) != 0)
        return false;
    if ((d.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
        return true;
    const uid_t self = geteuid();
    return link.st_uid == self || link.st_uid == d.st_uid;
}

// The target of the link called leaf in dir; false when it cannot be read.
bool read_link(int dir, const std::string &leaf, std::string *target) {
    char text[PATH_MAX];
    ssize_t len = readlinkat(dir, leaf.c_str(), text, sizeof text);
    if (len <= 0 || static_cast<std::size_t>(len) == sizeof text)
        return false;
    target->assign(text, static_cast<std::size_t>(len));
    return true;
}

// Opens the directory path, relative to from (where it is not absolute),
// one name at a time, following links under may_follow(); *hops counts the
// links followed. Returns the new descriptor, or -1.
int walk(int from, const std::string &path, int *hops) {
    int dir = openat(path[0] == '/' ? AT_FDCWD : from, path[0] == '/' ? "/" : ".", directory_flags);
    std::size_t at = 0;
    while (dir >= 0 && at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string name = path.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == ".")
            continue;
        int next = -1;
        struct stat st;
        std::string target;
        if (name == "..") {
            next = openat(dir, "..", directory_flags);
        } else if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        } else if (!S_ISLNK(st.st_mode)) {
            next = openat(dir, name.c_str(), directory_flags | O_NOFOLLOW);
        } else if (++*hops <= most_links && may_follow(dir, st) && read_link(dir, name, &target)) {
            next = walk(dir, target, hops);
        }
        close_directory(dir);
        dir = next;
    }
    return dir;
}

// Opens the directory that holds name, which is named by its path (not
// "" for a name without a directory): in one call where no link is on the
// way, else one name at a time.
int open_parent(const std::string &dir_path, int *hops) {
#if defined(__linux__) && defined(SYS_openat2)
    open_how how{};
    how.flags = static_cast<std::uint64_t>(directory_flags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = syscall(SYS_openat2, AT_FDCWD, dir_path.c_str(), &how, sizeof how);
    if (fd >= 0)
        return static_cast<int>(fd);
#endif
    return walk(AT_FDCWD, dir_path, hops);
}

// Splits name at its last separator into *dir_path ("" for none, "/" for the
// root) and *leaf.
void split(const std::string &name, std::string *dir_path, std::string *leaf) {
    std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) {
        dir_path->clear();
        *leaf = name;
        return;
    }
    *dir_path = slash == 0 ? "/" : name.substr(0, slash);
    *leaf = slash + 1 < name.size() ? name.substr(slash + 1) : ".";
}

// Follows links from name to the entry they lead to, which need not exist:
// on success *dir (the working directory or a descriptor of the caller's)
// holds it as *leaf, *st says what it is where *exists. Returns false when a
// link cannot or may not be followed, or they go round.
bool resolve(const std::string &name, int *dir, std::string *leaf, struct stat *st, bool *exists) {
    int hops = 0;
    std::string dir_path;
    split(name, &dir_path, leaf);
    *dir = dir_path.empty() ? AT_FDCWD : open_parent(dir_path, &hops);
    if (!dir_path.empty() && *dir < 0)
        return false;
    for (;;) {
        if (fstatat(*dir, leaf->c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
            *exists = false;
            if (errno == ENOENT)
                return true;
            break;
        }
        if (!S_ISLNK(st->st_mode)) {
            *exists = true;
            return true;
        }
        std::string target;
        if (++hops > most_links || !may_follow(*dir, *st) || !read_link(*dir, *leaf, &target))
            break;
        // A relative link leads on from the directory that holds it.
        split(target, &dir_path, leaf);
        if (!dir_path.empty()) {
            int next = walk(*dir, dir_path, &hops);
            close_directory(*dir);
            *dir = next;
            if (next < 0)
                return false;
        }
    }
    close_directory(*dir);
    *dir = -1;
    return false;
}

// Whether the file called leaf in dir (or dir itself, for "") is
// append-only or immutable, where the file system says so.
bool is_locked(int dir, const char *leaf) {
#if defined(__linux__) && defined(STATX_ATTR_APPEND)
    struct statx sx;
    const int flags = AT_SYMLINK_NOFOLLOW | (*leaf == '\0' ? AT_EMPTY_PATH : 0);
    if (statx(dir, leaf, flags, STATX_TYPE, &sx) != 0)
        return false;
    return (sx.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
#else
    (void)dir;
    (void)leaf;
    return false;
#endif
}

// Whether the directory dir lets this process put another file in the
// place of the one described by file: it may be written and searched, it is
// neither append-only nor immutable, and where it is sticky, only the owner
// of the directory or of the file (or root) may rename over that file.
bool allows_replacing(int dir, const struct stat &file) {
    struct stat st;
    if (fstatat(dir, ".", &st, 0) != 0 || faccessat(dir, ".", W_OK | X_OK, 0) != 0 || is_locked(dir, ""))
        return false;
    uid_t self = geteuid();
    return !(st.st_mode & S_ISVTX) || self == 0 || self == st.st_uid || self == file.st_uid;
}

// Fills in what f says of the regular file st describes, f.leaf in f.dir.
void describe(found &f, const struct stat &st) {
    f.kind = found::regular;
    f.id = id_of(st);
    f.own = st.st_uid == geteuid();
    f.locked = is_locked(f.dir, f.leaf.c_str());
    f.writable = faccessat(f.dir, f.leaf.c_str(), W_OK, 0) == 0;
    f.replaceable = allows_replacing(f.dir, st);
    f.mode = st.st_mode & 07777;
    f.owner = static_cast<long>(st.st_uid);
    f.group = static_cast<long>(st.st_gid);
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

#ifdef __linux__
// A name by which the path calls reach the file called leaf in dir: through
// the process's view of its descriptors, so that it is short however long
// the directory's path is.
std::string short_name(int dir, const std::string &leaf) {
    return dir == AT_FDCWD ? leaf : "/proc/self/fd/" + std::to_string(dir) + "/" + leaf;
}

// The extended attribute name of the file called path; false where it has
// none or it cannot be read.
bool read_attribute(const std::string &path, const char *name, std::string *value) {
    ssize_t len = lgetxattr(path.c_str(), name, nullptr, 0);
    if (len <= 0)
        return false;
    value->resize(static_cast<std::size_t>(len));
    len = lgetxattr(path.c_str(), name, &(*value)[0], value->size());
    if (len <= 0)
        return false;
    value->resize(static_cast<std::size_t>(len));
    return true;
}

// An access list as the attribute system.posix_acl_access holds it: a
// four-byte version, then entries of a two-byte tag, two-byte permissions
// and a four-byte id, little-endian.
constexpr std::size_t acl_header = 4;
constexpr std::size_t acl_entry = 8;
constexpr unsigned acl_group_obj = 0x04;
constexpr unsigned acl_mask = 0x10;
constexpr unsigned acl_other = 0x20;

unsigned acl_field(const std::string &acl, std::size_t at) {
    return static_cast<unsigned char>(acl[at]) | static_cast<unsigned>(static_cast<unsigned char>(acl[at + 1])) << 8;
}

// The permissions of the entry tagged tag, or -1.
int acl_permissions(const std::string &acl, unsigned tag) {
    for (std::size_t at = acl_header; at + acl_entry <= acl.size(); at += acl_entry)
        if (acl_field(acl, at) == tag)
            return static_cast<int>(acl_field(acl, at + 2) & 7);
    return -1;
}

// Narrows the owning group's entry to perms.
void narrow_group_entry(std::string *acl, unsigned perms) {
    for (std::size_t at = acl_header; at + acl_entry <= acl->size(); at += acl_entry)
        if (acl_field(*acl, at) == acl_group_obj)
            (*acl)[at + 2] = static_cast<char>(acl_field(*acl, at + 2) & perms);
}
#endif

}  // namespace

bool look_up(const std::string &name, found &f) {
    f = found{};
    f.kind = found::unusable;
    f.dir = -1;
    struct stat st;
    bool exists = false;
    int dir = -1;
    if (!resolve(name, &dir, &f.leaf, &st, &exists))
        return false;
    f.dir = dir;
    if (exists && !S_ISREG(st.st_mode)) {
        release(f);
        f.kind = found::other;
        return true;
    }
    f.kind = found::absent;
    if (exists)
        describe(f, st);
    return true;
}

void look_again(const found &f, found &now) {
    now = found{};
    now.dir = f.dir;
    now.leaf = f.leaf;
    struct stat st;
    if (fstatat(f.dir, f.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        now.kind = errno == ENOENT ? found::absent : found::unusable;
    else if (!S_ISREG(st.st_mode))
        now.kind = found::other;
    else
        describe(now, st);
}

void release(found &f) {
    close_directory(f.dir);
    f.dir = -1;
}

std::FILE *open_input(const std::string &name) {
    int fd = -1;
#if defined(__linux__) && defined(SYS_openat2)
    // Where no link is on the way, one call opens it, as fopen() would.
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    fd = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, name.c_str(), &how, sizeof how));
    if (fd < 0 && errno != ELOOP && errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG)
        return nullptr;
#endif
    if (fd < 0) {
        int dir = -1;
        std::string leaf;
        struct stat st;
        bool exists = false;
        if (!resolve(name, &dir, &leaf, &st, &exists))
            return nullptr;
        if (exists)
            fd = openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        close_directory(dir);
        if (fd < 0)
            return nullptr;
    }
    std::FILE *stream = fdopen(fd, "rb");
    if (stream == nullptr)
        close(fd);
    return stream;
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

void give_rights(native_file file, const found &old) {
    const auto fd = static_cast<int>(file);
    struct stat now;
    if (fstat(fd, &now) != 0)
        return;  // it stays private
    // Root keeps the old owner and group; another runner keeps the group
    // where it is a member, and otherwise the file is in its own group, which
    // then gets no more than the old file gave everyone.
    const auto owner = static_cast<uid_t>(old.owner);
    const auto group = static_cast<gid_t>(old.group);
    bool group_kept = now.st_gid == group;
    if (geteuid() == 0 && (now.st_uid != owner || !group_kept))
        group_kept = fchown(fd, owner, group) == 0 || group_kept;
    else if (!group_kept)
        group_kept = fchown(fd, static_cast<uid_t>(-1), group) == 0;
    // Never set-user-ID or set-group-ID: its owner did not make it so.
    unsigned mode = old.mode & 07777 & ~static_cast<unsigned>(S_ISUID | S_ISGID);
    unsigned group_bits = (mode >> 3) & 7;
    if (!group_kept)
        group_bits &= mode & 7;
#ifdef __linux__
    // The access list and the user's and the security module's attributes
    // go with it; the rest (a capability above all) does not.
    const std::string old_path = short_name(old.dir, old.leaf);
    std::string acl;
    bool has_acl = read_attribute(old_path, "system.posix_acl_access", &acl);
    if (has_acl) {
        // The group bits of a file with an access list are its mask: the
        // owning group's own entry, within the mask, is what it had.
        int own = acl_permissions(acl, acl_group_obj);
        int mask = acl_permissions(acl, acl_mask);
        if (own < 0)
            has_acl = false;
        else
            group_bits &= static_cast<unsigned>(own) & (mask < 0 ? 7u : static_cast<unsigned>(mask));
        if (!group_kept)
            narrow_group_entry(&acl, mode & 7);
    }
#endif
    mode = (mode & ~070u) | group_bits << 3;
    if (fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        // Cannot happen to a file of one's own; it stays private then.
    }
#ifdef __linux__
    if (has_acl && fsetxattr(fd, "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        // Not kept: the mode grants no more than the list did.
    }
    ssize_t len = llistxattr(old_path.c_str(), nullptr, 0);
    if (len <= 0)
        return;
    std::vector<char> names(static_cast<std::size_t>(len));
    len = llistxattr(old_path.c_str(), names.data(), names.size());
    for (std::size_t at = 0; len > 0 && at < static_cast<std::size_t>(len); at += std::strlen(&names[at]) + 1) {
        const char *name = &names[at];
        std::string value;
        bool kept = std::strncmp(name, "user.", 5) == 0 || std::strcmp(name, "security.selinux") == 0;
        if (kept && read_attribute(old_path, name, &value) &&
            fsetxattr(fd, name, value.data(), value.size(), 0) != 0) {
            // Not allowed here: dropped, as the attributes not kept are.
        }
    }
#endif
}

made make_file(const found &f, const std::string &name, native_file *file) {
    bool replacing = f.kind == found::regular;
    int fd = -1;
    {
        signals_held held;
        // Private until it has its final rights; a new output gets the usual
        // mode at once, which is no more than it ends with.
        fd = openat(f.dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
        if (fd < 0)
            return made_of(errno);
        remember_unfinished(f.dir, name);
    }
    if (replacing)
        give_rights(fd, f);
    *file = fd;
    return made::ok;
}

bool make_unnamed(const found &f, native_file *file) {
#ifdef O_TMPFILE
    // Naming it goes through /proc, as linking a descriptor directly asks
    // for a privilege.
    static const bool can_name = access("/proc/self/fd", X_OK) == 0;
    if (can_name) {
        int fd = openat(f.dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        *file = fd;
        return fd >= 0;
    }
#endif
    (void)f;
    (void)file;
    return false;
}

made name_unnamed(native_file file, const found &f, const std::string &name, bool temporary) {
    std::string self = "/proc/self/fd/" + std::to_string(file);
    signals_held held;
    if (linkat(AT_FDCWD, self.c_str(), f.dir, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return made_of(errno);
    if (temporary)
        remember_unfinished(f.dir, name);
    return made::ok;
}

std::FILE *stream_of(native_file file) {
    auto fd = static_cast<int>(file);
    std::FILE *stream = fdopen(fd, "wb");
    if (stream == nullptr)
        close(fd);
    return stream;
}

replaced replace(const found &f, const std::string &temporary, bool only_if_absent) {
    signals_held held;
    bool ok = false;
    if (only_if_absent) {
        // A second name, then the first one gone: never over another file.
        ok = linkat(f.dir, temporary.c_str(), f.dir, f.leaf.c_str(), 0) == 0;
        if (!ok && errno == EEXIST)
            return replaced::exists;
        if (ok)
            unlinkat(f.dir, temporary.c_str(), 0);
    } else {
        ok = renameat(f.dir, temporary.c_str(), f.dir, f.leaf.c_str()) == 0;
    }
    if (ok)
        unfinished_set = 0;
    return ok ? replaced::ok : replaced::failed;
}

void remove(const found &f, const std::string &name) {
    signals_held held;
    unlinkat(f.dir, name.c_str(), 0);
    unfinished_set = 0;
}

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
    for (int sig : platform::removing_signals) {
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

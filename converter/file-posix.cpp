// The output layer's file services on POSIX. Names are resolved one
// directory at a time through open descriptors, following each link under
// the rule the kernel applies in shared directories, so that no joined path
// grows past PATH_MAX and a directory renamed or swapped for a link never
// redirects an output; signals remove the unfinished file. What the kernel
// says of the process (its user and groups) is asked once, and each file is
// looked at once: one call tells its identity, mode, owner and attributes.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

#include "file-platform.h"

namespace bastext {

bool same_file(const file_id &a, const file_id &b) { return a.volume == b.volume && a.low == b.low; }

namespace platform {

namespace {

// Who the process is, asked of the kernel once, when first needed: the
// effective user and group, which own what it makes and which the rules
// for links and sticky directories look at, and the real ones with the
// supplementary groups, which decide what it may write as access() decides.
struct runner {
    uid_t euid;
    gid_t egid;
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

const runner &self() {
    static const runner r = [] {
        runner id{geteuid(), getegid(), getuid(), getgid(), std::vector<gid_t>(64)};
        int n = getgroups(static_cast<int>(id.groups.size()), id.groups.data());
        if (n < 0) {
            n = getgroups(0, nullptr);
            id.groups.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            n = n > 0 ? getgroups(n, id.groups.data()) : 0;
        }
        id.groups.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return id;
    }();
    return r;
}

// The effective user alone, which the rule for links needs (a run that
// follows no link in a shared directory never asks).
uid_t effective_user() {
    static const uid_t euid = geteuid();
    return euid;
}

// The temporary file being written, for the signal handler, which can only
// read plain memory: its directory, its name, and in which state it is.
// The name is written only while the state is no_file.
enum unfinished_state : int {
    no_file,     // no temporary file
    being_made,  // it is being made: it is this run's if a descriptor of the process is open on it
    made_here,   // this run made it; it is there until renamed or removed
};
volatile std::sig_atomic_t unfinished_dir = -1;
char unfinished_name[NAME_MAX + 1];
volatile std::sig_atomic_t unfinished = no_file;

// The signals whose handler removes the unfinished file.
constexpr int removing_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Whether the file called name in dir is one that a descriptor of this
// process is open on. The process has one thread, and the descriptor that
// a creation returns is the lowest one free: so every descriptor below it
// is open, and the first one closed from 0 up ends the search.
bool open_here(int dir, const char *name) {
    struct stat named;
    if (fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    for (int fd = 0; fd < INT_MAX; ++fd) {
        struct stat open_file;
        if (fstat(fd, &open_file) != 0) {
            if (errno == EBADF)
                return false;
        } else if (open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino) {
            return true;
        }
    }
    return false;
}

extern "C" void remove_unfinished_and_die(int sig) {
    const int dir = static_cast<int>(unfinished_dir);
    if (unfinished == made_here || (unfinished == being_made && open_here(dir, unfinished_name)))
        unlinkat(dir, unfinished_name, 0);
    // The default action of the signal ends the process as it would have.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Makes the signals that end the process remove the unfinished file first;
// done before the first temporary file is made (a file without a name goes
// by itself), so that a run that makes none never sets them. A signal that
// was ignored when the program started stays ignored.
void catch_interrupts() {
    static const bool caught = [] {
        for (int sig : removing_signals) {
            struct sigaction old;
            if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
                continue;
            struct sigaction action {};
            action.sa_handler = remove_unfinished_and_die;
            sigemptyset(&action.sa_mask);
            sigaction(sig, &action, nullptr);
        }
        return true;
    }();
    (void)caught;
}

// Names the file called name in directory dir as the one a signal removes
// once a descriptor is open on it (see open_here()), before it is made.
void remember_unfinished(int dir, const std::string &name) {
    unfinished = no_file;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (name.size() < sizeof unfinished_name) {
        std::memcpy(unfinished_name, name.c_str(), name.size() + 1);
        unfinished_dir = dir;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        unfinished = being_made;
    }
}

// Records how the making of the remembered file went.
void unfinished_made(bool ok) {
    if (unfinished == being_made)
        unfinished = ok ? made_here : no_file;
}

file_id id_of(const struct stat &st) {
    file_id id;
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.low = static_cast<std::uint64_t>(st.st_ino);
    return id;
}

// What one look at a directory entry tells, without following a link.
struct entry {
    unsigned mode = 0;  // type and permission bits
    uid_t uid = 0;
    gid_t gid = 0;
    file_id id;
    bool locked = false;  // append-only or immutable, where the file system says so
};

// Looks at the entry called leaf in dir (dir itself for ""), without
// following a link. Returns false (errno set) when it cannot.
bool look_at(int dir, const char *leaf, entry *e) {
#if defined(__linux__) && defined(STATX_ATTR_APPEND)
    struct statx sx;
    const int flags = AT_SYMLINK_NOFOLLOW | (*leaf == '\0' ? AT_EMPTY_PATH : 0);
    if (statx(dir, leaf, flags, STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO, &sx) != 0)
        return false;
    e->mode = sx.stx_mode;
    e->uid = sx.stx_uid;
    e->gid = sx.stx_gid;
    e->id.volume = static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    e->id.low = sx.stx_ino;
    e->locked = (sx.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
#else
    struct stat st;
    if (fstatat(dir, *leaf == '\0' ? "." : leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    e->mode = static_cast<unsigned>(st.st_mode);
    e->uid = st.st_uid;
    e->gid = st.st_gid;
    e->id = id_of(st);
    e->locked = false;
#endif
    return true;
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

// Whether a link owned by owner, in directory dir, may be followed: in a
// sticky directory that everyone may write, only a link of the runner's own
// or of the directory's owner is (another user's link there may lead
// anywhere the runner may write).
bool may_follow(int dir, uid_t owner) {
    entry d;
    if (!look_at(dir, "", &d))
        return false;
    if ((d.mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
        return true;
    const uid_t runner = effective_user();
    return owner == runner || owner == d.uid;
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
        } else if (++*hops <= most_links && may_follow(dir, st.st_uid) && read_link(dir, name, &target)) {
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
// holds it as *leaf, *e says what it is where *exists. Returns false when a
// link cannot or may not be followed, or they go round.
bool resolve(const std::string &name, int *dir, std::string *leaf, entry *e, bool *exists) {
    int hops = 0;
    std::string dir_path;
    split(name, &dir_path, leaf);
    *dir = dir_path.empty() ? AT_FDCWD : open_parent(dir_path, &hops);
    if (!dir_path.empty() && *dir < 0)
        return false;
    for (;;) {
        if (!look_at(*dir, leaf->c_str(), e)) {
            *exists = false;
            if (errno == ENOENT)
                return true;
            break;
        }
        if (!S_ISLNK(e->mode)) {
            *exists = true;
            return true;
        }
        std::string target;
        if (++hops > most_links || !may_follow(*dir, e->uid) || !read_link(*dir, *leaf, &target))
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

// Whether the process is a member of group, as access() counts it.
bool in_group(gid_t group) {
    const runner &r = self();
    return group == r.gid || std::find(r.groups.begin(), r.groups.end(), group) != r.groups.end();
}

// Whether the process may write the regular file e describes, leaf in dir.
// Where its mode, owner and group grant it, that is so (access() would
// say the same); where they seem not to, or an access list decides, the
// kernel is asked: it knows the process's privileges and the list.
bool may_write(int dir, const char *leaf, const entry &e, bool has_acl) {
    if (!has_acl) {
        const runner &r = self();
        unsigned bit = e.uid == r.uid ? S_IWUSR : in_group(e.gid) ? S_IWGRP : S_IWOTH;
        if ((e.mode & bit) != 0)
            return true;
    }
    return faccessat(dir, leaf, W_OK, 0) == 0;
}

// Whether the directory dir lets this process put another file in the
// place of the one described by file: it is neither append-only nor
// immutable, and where it is sticky, only the owner of the directory or of
// the file (or root) may rename over that file. Whether it may be written
// and searched is told when the temporary file is made in it. Sets
// *new_group to the group that a file made there is sure to get, or -1:
// the directory's where it hands its group on, the process's where the two
// agree (a file system may be mounted to hand the directory's group on
// always), and *dir_id to the directory's identity.
bool allows_replacing(int dir, const entry &file, long *new_group, file_id *dir_id) {
    entry d;
    *new_group = -1;
    if (!look_at(dir, "", &d) || d.locked)
        return false;
    *dir_id = d.id;
    const runner &r = self();
    if ((d.mode & S_ISGID) != 0 || d.gid == r.egid)
        *new_group = static_cast<long>(d.gid);
    return !(d.mode & S_ISVTX) || r.euid == 0 || r.euid == d.uid || r.euid == file.uid;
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

// Looks at the extended attributes of the file called leaf in dir: whether
// it has any (a file without them costs one call), and among them an
// access list.
void look_at_attributes(int dir, const std::string &leaf, bool *any, bool *acl) {
    *any = *acl = false;
#ifdef __linux__
    const std::string path = short_name(dir, leaf);
    ssize_t len = llistxattr(path.c_str(), nullptr, 0);
    if (len <= 0)
        return;
    *any = true;
    std::vector<char> names(static_cast<std::size_t>(len));
    len = llistxattr(path.c_str(), names.data(), names.size());
    for (std::size_t at = 0; len > 0 && at < static_cast<std::size_t>(len); at += std::strlen(&names[at]) + 1)
        *acl = *acl || std::strcmp(&names[at], "system.posix_acl_access") == 0;
    // Where the names cannot be had, the list is looked for all the same.
    *acl = *acl || len <= 0;
#else
    (void)dir;
    (void)leaf;
#endif
}

// Fills in what f says of the regular file e describes, f.leaf in f.dir.
void describe(found &f, const entry &e) {
    f.kind = found::regular;
    f.id = e.id;
    f.mode = e.mode & 07777;
    f.owner = static_cast<long>(e.uid);
    f.group = static_cast<long>(e.gid);
    f.own = e.uid == self().euid;
    f.locked = e.locked;
    bool acl = false;
    look_at_attributes(f.dir, f.leaf, &f.extended, &acl);
    f.writable = may_write(f.dir, f.leaf.c_str(), e, acl);
    f.replaceable = allows_replacing(f.dir, e, &f.new_group, &f.directory);
}

made made_of(int error) {
    switch (error) {
    case EEXIST:
        return made::exists;
    case EACCES:
    case EPERM:
        return made::denied;
    default:
        // A read-only file system among them: the output could not be
        // written, whatever its directory allows.
        return made::failed;
    }
}

#ifdef __GLIBC__
// The output's C stream writes the descriptor directly: made without asking
// the kernel anything (fdopen() asks for the descriptor's flags). Its reads
// would go a byte at a time without a buffer, so inputs keep fdopen().
ssize_t stream_write(void *cookie, const char *bytes, std::size_t len) {
    const int fd = *static_cast<const int *>(cookie);
    std::size_t done = 0;
    while (done < len) {
        ssize_t wrote = write(fd, bytes + done, len - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;  // fewer than asked: the stream's error
        done += static_cast<std::size_t>(wrote);
    }
    return static_cast<ssize_t>(done);
}

int stream_close(void *cookie) {
    const int fd = *static_cast<const int *>(cookie);
    delete static_cast<int *>(cookie);
    return close(fd);
}
#endif

// A stream over fd, which it then owns, for reading or writing; nullptr on
// failure (fd is closed then).
std::FILE *stream_over(int fd, bool writing) {
#ifdef __GLIBC__
    std::FILE *stream = nullptr;
    if (writing) {
        cookie_io_functions_t calls{};
        calls.write = stream_write;
        calls.close = stream_close;
        auto *cookie = new int(fd);
        stream = fopencookie(cookie, "wb", calls);
        if (stream == nullptr)
            delete cookie;
    } else {
        stream = fdopen(fd, "rb");
    }
#else
    std::FILE *stream = fdopen(fd, writing ? "wb" : "rb");
#endif
    if (stream == nullptr)
        close(fd);
    return stream;
}

// What the console's descriptors (standard output and error) led to when
// the process started, looked at once: 0 where it is not a regular file.
struct console_file {
    bool looked_at = false;
    bool regular = false;
    file_id id;
};
console_file console_files[3];

}  // namespace

namespace {

// What open_in_one_call() returns where the name cannot be opened at all.
constexpr int cannot_open = -2;

// Opens the input name in one call where no link is on the way, as fopen()
// would: its descriptor, -1 where the links on the way are to be followed
// one at a time, or cannot_open.
int open_in_one_call([[maybe_unused]] const std::string &name) {
#if defined(__linux__) && defined(SYS_openat2)
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    auto fd = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, name.c_str(), &how, sizeof how));
    if (fd >= 0)
        return fd;
    return errno == ELOOP || errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG ? -1 : cannot_open;
#else
    return -1;
#endif
}

}  // namespace

bool look_up(const std::string &name, found &f) {
    f = found{};
    f.kind = found::unusable;
    f.dir = -1;
    entry e;
    bool exists = false;
    int dir = -1;
    if (!resolve(name, &dir, &f.leaf, &e, &exists))
        return false;
    f.dir = dir;
    if (exists && !S_ISREG(e.mode)) {
        release(f);
        f.kind = found::other;
        return true;
    }
    f.kind = found::absent;
    if (exists)
        describe(f, e);
    return true;
}

void look_again(const found &f, found &now) {
    now = found{};
    now.dir = f.dir;
    now.leaf = f.leaf;
    entry e;
    if (!look_at(f.dir, f.leaf.c_str(), &e)) {
        now.kind = errno == ENOENT ? found::absent : found::unusable;
    } else if (!S_ISREG(e.mode)) {
        now.kind = found::other;
    } else if (f.kind == found::regular && same_file(e.id, f.id) && static_cast<long>(e.uid) == f.owner) {
        // Still the file that was looked at: what tells it apart is all
        // that is needed.
        now.kind = found::regular;
        now.id = e.id;
        now.owner = static_cast<long>(e.uid);
        now.group = static_cast<long>(e.gid);
        now.own = f.own;
    } else {
        describe(now, e);
    }
}

void release(found &f) {
    close_directory(f.dir);
    f.dir = -1;
}

std::FILE *open_input(const std::string &name) {
    int fd = open_in_one_call(name);
    if (fd == cannot_open)
        return nullptr;
    if (fd < 0) {
        int dir = -1;
        std::string leaf;
        entry e;
        bool exists = false;
        if (!resolve(name, &dir, &leaf, &e, &exists))
            return nullptr;
        const int opened = exists ? openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
        close_directory(dir);
        if (opened < 0)
            return nullptr;
        fd = opened;
    }
    return stream_over(fd, false);
}

bool identify(const std::string &name, file_id *id) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *id = id_of(st);
    return true;
}

bool identify(std::FILE *stream, file_id *id) {
    const int fd = fileno(stream);
    if (fd >= 1 && fd <= 2 && console_files[fd].looked_at) {
        *id = console_files[fd].id;
        return console_files[fd].regular;
    }
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *id = id_of(st);
    return true;
}

std::size_t most_name_length(const found &) { return NAME_MAX; }

void give_rights(native_file file, const found &old) {
    const auto fd = static_cast<int>(file);
    // Root keeps the old owner and group; another runner keeps the group
    // where it is a member, and otherwise the file is in its own group, which
    // then gets no more than the old file gave everyone. A file is given a
    // group only where the one it was made with may differ: changing it to
    // the one it has is allowed its owner, so the change succeeds exactly
    // where the group is kept.
    const auto owner = static_cast<uid_t>(old.owner);
    const auto group = static_cast<gid_t>(old.group);
    const uid_t runner = self().euid;
    bool group_kept = old.new_group >= 0 && old.new_group == old.group;
    if (runner == 0 && (runner != owner || !group_kept))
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
    // go with it; the rest (a capability above all) does not. A file that
    // has none is not looked at again.
    const std::string old_path = short_name(old.dir, old.leaf);
    std::string acl;
    bool has_acl = old.extended && read_attribute(old_path, "system.posix_acl_access", &acl);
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
    if (!old.extended)
        return;
    ssize_t len = llistxattr(old_path.c_str(), nullptr, 0);
    if (len <= 0)
        return;
    std::vector<char> names(static_cast<std::size_t>(len));
    len = llistxattr(old_path.c_str(), names.data(), names.size());
    for (std::size_t at = 0; len > 0 && at < static_cast<std::size_t>(len); at += std::strlen(&names[at]) + 1) {
        const char *name = &names[at];
        std::string value;
        bool kept = std::strncmp(name, "user.", 5) == 0 || std::strcmp(name, "security.selinux") == 0;
        if (kept && read_attribute(old_path, name, &value) && fsetxattr(fd, name, value.data(), value.size(), 0) != 0) {
            // Not allowed here: dropped, as the attributes not kept are.
        }
    }
#endif
}

namespace {

// The process's file mode creation mask, asked once, when first needed
// (asking sets it: the old one is put back at once, before a file is made).
mode_t creation_mask() {
    static const mode_t mask = [] {
        const mode_t m = umask(077);
        umask(m);
        return m;
    }();
    return mask;
}

#ifdef __linux__
// Whether the directory dir, whose identity is id, has a default access
// list, or that cannot be told. A file made there with a mode gets the
// list's entries, each within the mode's bits, where one made private and
// given the mode after gets the mode's bits as they are. Asked once for the
// directory asked about last: should it get a list meanwhile, a file made
// there with its final mode gets no more than give_rights() would give it.
bool has_default_access_list(int dir, const file_id &id) {
    static bool asked = false;
    static file_id last;
    static bool has = true;
    if (!asked || !same_file(last, id)) {
        // The directory itself, through the process's view of its
        // descriptor, which it need not be searchable for.
        const std::string path = dir == AT_FDCWD ? "." : "/proc/self/fd/" + std::to_string(dir);
        const ssize_t len = getxattr(path.c_str(), "system.posix_acl_default", nullptr, 0);
        has = len > 0 || (len < 0 && errno != ENODATA && errno != ENOTSUP);
        asked = true;
        last = id;
    }
    return has;
}
#endif

// The mode a replacement of old can be made with that gives it all the
// rights give_rights() would, so that it needs no other call: where the old
// file has no extended attributes, the new one is sure to get the old
// group, its owner is the runner's (or root gives none), its bits are
// permission bits that the creation mask takes none of, and its directory
// has no default access list. -1 where it is made private instead.
long mode_at_creation(const found &old) {
#ifdef __linux__
    const uid_t runner = self().euid;
    // Never set-user-ID or set-group-ID, as give_rights() has it.
    const unsigned mode = old.mode & 07777 & ~static_cast<unsigned>(S_ISUID | S_ISGID);
    if (old.extended || old.new_group < 0 || old.new_group != old.group ||
        (runner == 0 && static_cast<long>(runner) != old.owner) || (mode & ~0777u) != 0 ||
        (mode & creation_mask()) != 0 || has_default_access_list(old.dir, old.directory))
        return -1;
    return static_cast<long>(mode);
#else
    (void)old;
    return -1;
#endif
}

}  // namespace

made make_file(const found &f, const std::string &name, native_file *file) {
    const bool replacing = f.kind == found::regular;
    // A new output gets the usual mode at once, which is no more than it
    // ends with; a replacement its final mode where that gives it all its
    // rights, and otherwise it is private until it has them.
    const long final_mode = replacing ? mode_at_creation(f) : -1;
    const long mode = !replacing ? 0666 : final_mode >= 0 ? final_mode : 0600;
    catch_interrupts();
    // Remembered before it is made: a signal in between removes it only if
    // this run made it (see open_here()).
    remember_unfinished(f.dir, name);
    int fd = openat(f.dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    const int error = errno;
    unfinished_made(fd >= 0);
    if (fd < 0)
        return made_of(error);
    if (replacing && final_mode < 0)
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
    std::string self_name = "/proc/self/fd/" + std::to_string(file);
    if (temporary) {
        catch_interrupts();
        remember_unfinished(f.dir, name);
    }
    bool ok = linkat(AT_FDCWD, self_name.c_str(), f.dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    const int error = errno;
    if (temporary)
        unfinished_made(ok);
    return ok ? made::ok : made_of(error);
}

std::FILE *stream_of(native_file file) { return stream_over(static_cast<int>(file), true); }

replaced replace(const found &f, const std::string &temporary, bool only_if_absent) {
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
        unfinished = no_file;
    return ok ? replaced::ok : replaced::failed;
}

void remove(const found &f, const std::string &name) {
    unlinkat(f.dir, name.c_str(), 0);
    unfinished = no_file;
}

unsigned long process_number() {
    static const auto process = static_cast<unsigned long>(getpid());
    return process;
}

}  // namespace platform

bool console_is_interactive() { return isatty(1) != 0; }

void protect_outputs() {
    // Descriptors 0 to 2 taken by the null device where they were closed:
    // open() takes the lowest free one, so they land in order. What the
    // console's two are is kept: the check that no console writes into an
    // input asks it next.
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat st;
        platform::console_file &c = platform::console_files[fd];
        if (fstat(fd, &st) == 0) {
            c.looked_at = true;
            c.regular = S_ISREG(st.st_mode);
            c.id = platform::id_of(st);
        } else if (errno == EBADF) {
            open(platform::null_device, fd == 0 ? O_RDONLY : O_WRONLY);
            c.looked_at = true;  // the null device, no regular file
        }
    }

    // A console that went away is no reason to stop a conversion, and a
    // file-size limit makes a write fail like a full disk. (The signals that
    // remove an unfinished file are caught once one is made.)
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

}  // namespace bastext

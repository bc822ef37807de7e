// Outputs replaced whole on POSIX: a temporary file beside the target,
// renamed over it; signals remove the temporary file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "file.h"

namespace bastext {

namespace {

// The temporary file being written, for the signal handler, which can only
// read plain memory: the name, and whether it is set.
char unfinished[4096];
volatile std::sig_atomic_t unfinished_set = 0;

void remember_unfinished(const std::string &name) {
    unfinished_set = 0;
    if (name.size() < sizeof unfinished) {
        std::memcpy(unfinished, name.c_str(), name.size() + 1);
        unfinished_set = 1;
    }
}

void forget_unfinished() { unfinished_set = 0; }

extern "C" void remove_unfinished_and_die(int sig) {
    if (unfinished_set)
        unlink(unfinished);
    // The default action of the signal ends the process as it would have.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Follows symbolic links from name to the file they lead to, which need not
// exist yet. Returns false when a link cannot be read or they go round.
bool follow_links(const std::string &name, std::string *target, struct stat *st, bool *exists) {
    std::string path = name;
    for (int hops = 0; hops < 40; ++hops) {
        if (lstat(path.c_str(), st) != 0) {
            *exists = false;
            *target = path;
            return errno == ENOENT;
        }
        if (!S_ISLNK(st->st_mode)) {
            *exists = true;
            *target = path;
            return true;
        }
        char link[4096];
        ssize_t len = readlink(path.c_str(), link, sizeof link);
        if (len <= 0 || static_cast<std::size_t>(len) == sizeof link)
            return false;
        // A relative link leads on from the directory that holds it.
        std::size_t slash = link[0] == '/' ? std::string::npos : path.rfind('/');
        path.resize(slash == std::string::npos ? 0 : slash + 1);
        path.append(link, static_cast<std::size_t>(len));
    }
    return false;
}

// The directory that holds path.
std::string directory_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Opens a file without a name in directory, for a new output: it has no
// name to leave behind whatever happens, and gets the output's name only
// once complete (Linux). Returns -1 where the system or the file system
// cannot, or cannot give it a name later.
int open_unnamed(const std::string &directory) {
#ifdef O_TMPFILE
    // Naming it goes through /proc, as linking a descriptor directly asks
    // for a privilege.
    static const bool can_name = access("/proc/self/fd", X_OK) == 0;
    if (can_name)
        return open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#endif
    (void)directory;
    return -1;
}

// Gives the unnamed file open as fd the name target.
bool name_unnamed(int fd, const std::string &target) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Gives the unnamed file open as fd a temporary name beside target, one
// that is free, and renames it over target. Only a name it made is removed
// again.
bool replace_with_unnamed(int fd, const std::string &target) {
    static const auto process = static_cast<unsigned long>(getpid());
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = temporary_name(target, process, attempt);
        remember_unfinished(temporary);
        if (!name_unnamed(fd, temporary)) {
            forget_unfinished();
            if (errno == EEXIST)
                continue;
            return false;
        }
        bool renamed = std::rename(temporary.c_str(), target.c_str()) == 0;
        if (!renamed)
            unlink(temporary.c_str());
        forget_unfinished();
        return renamed;
    }
    return false;
}

}  // namespace

bool console_is_interactive() { return isatty(1) != 0; }

void protect_outputs() {
    // Descriptors 0 to 2 taken by the null device where they were closed:
    // open() takes the lowest free one, so they land in order.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);

    // A console that went away is no reason to stop a conversion.
    signal(SIGPIPE, SIG_IGN);

    // A signal that was ignored when the program started stays ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = remove_unfinished_and_die;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
}

open_status open_output(output_file &out, const std::string &name, std::FILE *input) {
    out = output_file{};
    struct stat st;
    bool exists = false;
    if (!follow_links(name, &out.target, &st, &exists))
        return open_status::failed;

    mode_t mode = 0666;  // as for any new file, less the umask
    if (exists) {
        if (S_ISDIR(st.st_mode))
            return open_status::failed;
        // Writing the input while it is read would destroy it.
        struct stat in;
        if (S_ISREG(st.st_mode) && fstat(fileno(input), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino)
            return open_status::is_input;
        // A device or a FIFO cannot be replaced: written directly.
        if (!S_ISREG(st.st_mode)) {
            out.file = std::fopen(name.c_str(), "wb");
            return out.file != nullptr ? open_status::opened : open_status::failed;
        }
        // A file that may not be written is not replaced either.
        if (access(out.target.c_str(), W_OK) != 0)
            return open_status::failed;
        mode = st.st_mode & 07777;
    }

    int fd = exists ? -1 : open_unnamed(directory_of(out.target));
    out.unnamed = fd >= 0;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        static const auto process = static_cast<unsigned long>(getpid());
        out.temporary = temporary_name(out.target, process, attempt);
        remember_unfinished(out.temporary);
        fd = open(out.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        forget_unfinished();
        out.temporary.clear();
        return open_status::failed;
    }
    // The replacement keeps the old file's permissions; a new file gets the
    // usual ones.
    if (exists)
        fchmod(fd, mode);
    out.file = fdopen(fd, "wb");
    if (out.file == nullptr) {
        close(fd);
        discard_output(out);
        return open_status::failed;
    }
    return open_status::opened;
}

bool commit_output(output_file &out) {
    if (out.unnamed) {
        // Named while open, as it would go when closed; a name that came
        // into being meanwhile is replaced as a named temporary file would.
        bool named = std::fflush(out.file) == 0 && name_unnamed(fileno(out.file), out.target);
        if (!named && errno == EEXIST)
            named = replace_with_unnamed(fileno(out.file), out.target);
        bool closed = std::fclose(out.file) == 0;
        out.file = nullptr;
        out.unnamed = false;
        if (named && !closed)
            unlink(out.target.c_str());
        return named && closed;
    }
    bool closed = std::fclose(out.file) == 0;
    out.file = nullptr;
    if (out.temporary.empty())
        return closed;
    if (!closed || std::rename(out.temporary.c_str(), out.target.c_str()) != 0) {
        discard_output(out);
        return false;
    }
    forget_unfinished();
    out.temporary.clear();
    return true;
}

void discard_output(output_file &out) {
    if (out.file != nullptr)
        std::fclose(out.file);
    out.file = nullptr;
    out.unnamed = false;
    if (!out.temporary.empty())
        unlink(out.temporary.c_str());
    forget_unfinished();
    out.temporary.clear();
}

}  // namespace bastext

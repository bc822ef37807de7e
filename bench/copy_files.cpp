// The benchmark's reference for converting many small files: a copy of
// each file that replaces its output as safely as a converter must, so
// that no failure leaves a half-written one. For every argument NAME.bas it
// reads the file whole and writes the bytes to NAME.TXT: where NAME.TXT
// does not exist, into a file without a name that then gets it (Linux);
// otherwise into a temporary file beside it, renamed over it.
//
// Usage: copy_files FILE...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The directory of path, for a file made beside it.
std::string directory_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool write_all(int fd, const char *bytes, std::size_t len) {
    while (len > 0) {
        ssize_t wrote = write(fd, bytes, len);
        if (wrote <= 0)
            return false;
        bytes += wrote;
        len -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// Puts the bytes in place of output, whole or not at all.
bool replace(const std::string &output, const char *bytes, std::size_t len) {
#ifdef O_TMPFILE
    if (access(output.c_str(), F_OK) != 0) {
        int fd = open(directory_of(output).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            std::string self = "/proc/self/fd/" + std::to_string(fd);
            bool done = write_all(fd, bytes, len) &&
                        linkat(AT_FDCWD, self.c_str(), AT_FDCWD, output.c_str(), AT_SYMLINK_FOLLOW) == 0;
            bool closed = close(fd) == 0;
            if (done && !closed)
                unlink(output.c_str());
            return done && closed;
        }
    }
#endif
    std::string temporary = output + ".copy-" + std::to_string(getpid()) + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool done = write_all(fd, bytes, len) && fchmod(fd, 0644) == 0;
    done = close(fd) == 0 && done && rename(temporary.c_str(), output.c_str()) == 0;
    if (!done)
        unlink(temporary.c_str());
    return done;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<char> bytes(1 << 16);
    for (int i = 1; i < argc; ++i) {
        std::string input = argv[i];
        std::string output = input.substr(0, input.size() - 4) + ".TXT";
        int in = open(input.c_str(), O_RDONLY);
        if (in < 0) {
            std::perror(input.c_str());
            return 1;
        }
        std::size_t len = 0;
        for (ssize_t got; (got = read(in, bytes.data() + len, bytes.size() - len)) > 0;) {
            len += static_cast<std::size_t>(got);
            if (len == bytes.size())
                bytes.resize(2 * bytes.size());
        }
        close(in);
        if (!replace(output, bytes.data(), len)) {
            std::perror(output.c_str());
            return 1;
        }
    }
    return 0;
}

// The benchmark's I/O floor for a conversion: reads the input and writes the
// byte volumes the conversion writes, to the output file and to standard
// output, with no computing in between; how far a conversion is from moving
// its bytes.
//
// Usage: io_floor INPUT OUTPUT FILE_BYTES CONSOLE_BYTES
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The fastest pattern measured for moving bytes through user space: reads of
// 64 KiB (as dd's bs=64K) and writes of 512 KiB from a buffer of their own
// (reads of 256 KiB into the buffer written from took twice the system time).
constexpr std::size_t read_block = std::size_t(1) << 16;
constexpr std::size_t write_block = std::size_t(1) << 19;

// Writes n bytes from buffer (which holds at least write_block bytes) to fd,
// write_block at a time.
bool write_bytes(int fd, const char *buffer, unsigned long long n) {
    while (n > 0) {
        std::size_t chunk = n < write_block ? static_cast<std::size_t>(n) : write_block;
        ssize_t wrote = write(fd, buffer, chunk);
        if (wrote <= 0)
            return false;
        n -= static_cast<unsigned long long>(wrote);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: io_floor INPUT OUTPUT FILE_BYTES CONSOLE_BYTES\n");
        return 2;
    }
    const unsigned long long file_bytes = std::strtoull(argv[3], nullptr, 10);
    const unsigned long long console_bytes = std::strtoull(argv[4], nullptr, 10);
    int in = open(argv[1], O_RDONLY);
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0) {
        std::perror("io_floor");
        return 1;
    }
    struct stat st;
    if (fstat(in, &st) != 0) {
        std::perror("io_floor");
        return 1;
    }
    const auto input_bytes = static_cast<unsigned long long>(st.st_size);
    std::vector<char> input(read_block, 'x');
    std::vector<char> output(write_block, 'y');
    // The output comes as the input goes: once the input read makes a
    // write_block's worth of either volume due, it is written.
    unsigned long long read_bytes = 0;
    unsigned long long file_done = 0;
    unsigned long long console_done = 0;
    bool ok = true;
    for (ssize_t got; ok && (got = read(in, input.data(), read_block)) > 0;) {
        read_bytes += static_cast<unsigned long long>(got);
        const unsigned long long file_due = file_bytes * read_bytes / (input_bytes == 0 ? 1 : input_bytes);
        const unsigned long long console_due = console_bytes * read_bytes / (input_bytes == 0 ? 1 : input_bytes);
        if (file_due - file_done >= write_block) {
            ok = write_bytes(out, output.data(), file_due - file_done);
            file_done = file_due;
        }
        if (ok && console_due - console_done >= write_block) {
            ok = write_bytes(1, output.data(), console_due - console_done);
            console_done = console_due;
        }
    }
    ok = ok && write_bytes(out, output.data(), file_bytes - file_done) &&
         write_bytes(1, output.data(), console_bytes - console_done);
    if (!ok || close(out) != 0) {
        std::perror("io_floor");
        return 1;
    }
    return 0;
}

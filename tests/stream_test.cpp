// The converter's streams: the input stream at the end of a file that ends
// on a block edge (every read after the last byte finds the end, and
// nothing is left buffered to be read again), and the margins of the
// buffers that the conversions rely on, met on every scan path: a block's
// listing that fills the room reserved for it, and windows of a plain file
// whose kept bytes are moved together from the window's far end.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "convert.h"
#include "cpu_features.h"
#include "keyword.h"
#include "stream.h"
#include "vector.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/kcmp.h>
#include <sys/syscall.h>
#endif
#endif

namespace {

TEST(input_stream, end_on_a_block_edge) {
    static bastext::conversion io;
    for (std::size_t blocks : {0u, 1u, 2u}) {
        std::FILE *source = std::tmpfile();
        std::FILE *dest = std::tmpfile();
        ASSERT_NE(source, nullptr);
        ASSERT_NE(dest, nullptr);
        const std::string bytes(blocks * bastext::block_size, 'b');
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), source), bytes.size());
        std::rewind(source);
        bastext::begin_conversion(io, source, "edge", dest);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            ASSERT_EQ(bastext::read_byte(io.source), 'b') << blocks << " " << i;
        for (int again = 0; again < 3; ++again) {
            EXPECT_EQ(bastext::read_byte(io.source), -1) << blocks << " " << again;
            EXPECT_FALSE(bastext::fill(io.source)) << blocks << " " << again;
        }
        EXPECT_TRUE(io.source.at_end) << blocks;
        EXPECT_FALSE(io.source.failed) << blocks;
        std::fclose(source);
        std::fclose(dest);
    }
}

// What a conversion wrote to its file and to the console.
struct written {
    std::string file, console;
};

std::string contents(std::FILE *f) {
    std::string all;
    char block[65536];
    std::rewind(f);
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, f)) > 0;)
        all.append(block, got);
    return all;
}

// Runs conversion on input, in this process, on the scan path taken.
template <class Conversion>
written convert(const std::string &input, Conversion conversion) {
    static bastext::conversion io;
    std::FILE *source = std::tmpfile();
    std::FILE *dest = std::tmpfile();
    std::FILE *console = std::tmpfile();
    if (source == nullptr || dest == nullptr || console == nullptr ||
        std::fwrite(input.data(), 1, input.size(), source) != input.size())
        std::abort();
    std::rewind(source);
    bastext::open_console(io.console, console, false);
    bastext::begin_conversion(io, source, "margins", dest);
    conversion(io);
    bastext::end_conversion(io);
    bastext::drain(io.console);
    std::fflush(console);
    written w{contents(dest), contents(console)};
    std::fclose(source);
    std::fclose(dest);
    std::fclose(console);
    return w;
}

// Where two long strings first differ, for a message that stays short.
std::string first_difference(const std::string &got, const std::string &want) {
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    if (at == got.size() && at == want.size())
        return "";
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) + ", first difference at " +
           std::to_string(at);
}

// The scan paths this processor and system allow, asked of them.
std::vector<bastext::scan_path> allowed_paths() {
    std::vector<bastext::scan_path> paths;
    for (const cpu::named_path &p : cpu::every_path)
        if (cpu::should_have(p.path))
            paths.push_back(p.path);
    return paths;
}

// A program of one record whose text is count copies of token, on line 10.
std::string program_of(int token, std::size_t count) {
    std::string p(1, '\0');
    p += std::string("\x01\x08\x0a\x00", 4);
    p += std::string(count, static_cast<char>(token));
    p += std::string(1, '\0') + std::string(2, '\0');
    return p;
}

// Every block of such a text lists to most_growth bytes per input byte, the
// whole room the listing reserves; one byte more past it is a fault the
// output stream stops at.
TEST(margins, a_block_of_the_longest_keywords_fills_the_listing_room) {
    const struct {
        const char *keyword;
        std::size_t count;
    } cases[] = {
        {"RENUMBER", 1},
        {"RENUMBER", bastext::block_size - 5},
        {"RENUMBER", bastext::block_size},
        {"POSITION", 3 * bastext::block_size + 7},
        {"RENUMBER", 2 * bastext::block_size + bastext::widest_window},
    };
    for (const auto &c : cases) {
        const int token = bastext::token_of(c.keyword);
        ASSERT_EQ(bastext::length_of(c.keyword), static_cast<int>(bastext::most_growth));
        std::string text;
        for (std::size_t i = 0; i < c.count; ++i)
            text += c.keyword;
        const written want{"   10 " + text + "\r\n", "   10 " + text + " [CR]\r\n"};
        for (bastext::scan_path path : allowed_paths()) {
            ASSERT_TRUE(bastext::force_scan_path(path)) << cpu::name_of(path);
            const written got =
                convert(program_of(token, c.count), [](bastext::conversion &io) { bastext::list_file(io); });
            EXPECT_EQ(first_difference(got.file, want.file), "")
                << c.keyword << " x" << c.count << " on " << cpu::name_of(path);
            EXPECT_EQ(first_difference(got.console, want.console), "")
                << c.keyword << " x" << c.count << " on " << cpu::name_of(path);
        }
    }
    bastext::force_scan_path(bastext::scan_path::scalar);
}

// The listing form of a plain file, byte by byte, as the rule says.
std::string plain_listing(const std::string &input) {
    std::string out;
    for (char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0x00 || c == 0x0A || c == 0x0D)
            out += '\n';
        else if (c >= 0x20 && c <= 0x7E)
            out += static_cast<char>(c);
    }
    return out;
}

// A window whose last byte has no form leaves its kept bytes to be copied
// from the window's end on: a mapping without room for a second window
// there reads past it (an address sanitizer stops at that).
TEST(margins, plain_windows_whose_last_bytes_are_dropped) {
    const std::string cases[] = {
        std::string(31, 'A') + "\x80",
        std::string(63, 'A') + "\x80",
        std::string(30, 'A') + "\x80\x81" + std::string(40, 'B'),
        std::string(17, 'A') + "\rB",
        std::string(64, '\x80'),
        "\x80" + std::string(62, 'A') + "\xff" + std::string(33, 'C') + "\x7f",
        std::string(32, 'A'),
    };
    for (const std::string &input : cases)
        for (bastext::scan_path path : allowed_paths()) {
            ASSERT_TRUE(bastext::force_scan_path(path)) << cpu::name_of(path);
            const written got = convert(input, [](bastext::conversion &io) { bastext::pet_2_asc(io); });
            EXPECT_EQ(got.file, plain_listing(input)) << input.size() << " bytes on " << cpu::name_of(path);
            EXPECT_EQ(got.console, "");
        }
    bastext::force_scan_path(bastext::scan_path::scalar);
}

#ifndef _WIN32
// ---------------------------------------------------------------------------
// Where warnings go: with the console's bytes when standard error is the
// same stream of bytes, gathered when it is another file, at once where the
// order could be seen or the system cannot tell.

// A pipe's two ends, closed when it goes.
struct pipe_ends {
    int read = -1, write = -1;
    pipe_ends() {
        int fds[2];
        if (pipe(fds) != 0)
            std::abort();
        read = fds[0];
        write = fds[1];
        fcntl(read, F_SETFL, O_NONBLOCK);
    }
    ~pipe_ends() {
        close(read);
        close(write);
    }
    pipe_ends(const pipe_ends &) = delete;
    pipe_ends &operator=(const pipe_ends &) = delete;
    // What waits in the pipe now.
    std::string waiting() const {
        std::string all;
        char block[4096];
        for (ssize_t got; (got = ::read(read, block, sizeof block)) > 0;)
            all.append(block, static_cast<std::size_t>(got));
        return all;
    }
};

// Whether this system says whether two descriptors are one open file.
bool compares_open_files() {
#ifdef __linux__
    pid_t self = getpid();
    return syscall(SYS_kcmp, self, self, KCMP_FILE, 1, 1) == 0;
#else
    return false;
#endif
}

TEST(warning_route, by_what_the_two_files_are) {
    using bastext::route_of_warnings;
    using bastext::warning_route;
    pipe_ends one, other;
    int same = dup(one.write);
    EXPECT_EQ(route_of_warnings(one.write, same, false), warning_route::console);
    EXPECT_EQ(route_of_warnings(one.write, same, true), warning_route::console);
    EXPECT_EQ(route_of_warnings(one.write, other.write, false), warning_route::gathered);
    EXPECT_EQ(route_of_warnings(one.write, other.write, true), warning_route::at_once);
    close(same);

    // A device opened twice has no offsets to share.
    int null_out = open("/dev/null", O_WRONLY);
    int null_err = open("/dev/null", O_WRONLY);
    EXPECT_EQ(route_of_warnings(null_out, null_err, false), warning_route::console);
    close(null_out);
    close(null_err);

    // A file opened twice: each open has its offset, unless both append.
    char name[] = "/tmp/warning_routeXXXXXX";
    int file = mkstemp(name);
    ASSERT_NE(file, -1);
    int again = open(name, O_WRONLY);
    EXPECT_EQ(route_of_warnings(file, again, false), warning_route::at_once);
    close(again);
    int appending = open(name, O_WRONLY | O_APPEND);
    int appending_too = open(name, O_WRONLY | O_APPEND);
    EXPECT_EQ(route_of_warnings(appending, appending_too, false), warning_route::console);
    EXPECT_EQ(route_of_warnings(appending, file, false), warning_route::at_once);
    close(appending);
    close(appending_too);
    // One open file on two descriptors: one offset, where the system tells.
    int dup_of_file = dup(file);
    EXPECT_EQ(route_of_warnings(file, dup_of_file, false),
              compares_open_files() ? warning_route::console : warning_route::at_once);
    close(dup_of_file);
    close(file);
    unlink(name);

    // A socket that keeps each write apart gets each warning alone.
    int datagrams[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, datagrams), 0);
    int datagram_too = dup(datagrams[0]);
    EXPECT_EQ(route_of_warnings(datagrams[0], datagram_too, false), warning_route::at_once);
    EXPECT_EQ(route_of_warnings(one.write, datagrams[0], false), warning_route::at_once);
    close(datagram_too);
    close(datagrams[0]);
    close(datagrams[1]);
    int streams[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, streams), 0);
    int stream_too = dup(streams[0]);
    EXPECT_EQ(route_of_warnings(streams[0], stream_too, false), warning_route::console);
    close(stream_too);
    close(streams[0]);
    close(streams[1]);
}

// Opens the console on the pipe out, its diagnostics on err, and starts a
// conversion of an empty file.
void start_console(bastext::conversion &io, const pipe_ends &out, int err, std::FILE **console, std::FILE **errors) {
    *console = fdopen(dup(out.write), "w");
    *errors = fdopen(dup(err), "w");
    if (*console == nullptr || *errors == nullptr)
        std::abort();
    bastext::open_console(io.console, *console, false, *errors);
    bastext::begin_conversion(io, std::tmpfile(), "t.txt", std::tmpfile());
}

void stop_console(bastext::conversion &io, std::FILE *console, std::FILE *errors) {
    bastext::end_conversion(io);
    bastext::drain(io.console);
    std::fclose(io.source.file);
    std::fclose(io.dest.file);
    std::fclose(console);
    std::fclose(errors);
    // Later cases of this process report on standard error again.
    bastext::open_console(io.console, stdout, false);
}

// The short pieces here stay below even the tiny blocks of a test build.
static_assert(bastext::block_size >= 13);

TEST(warning_route, one_stream_carries_warnings_with_the_echo) {
    static bastext::conversion io;
    pipe_ends one;
    std::FILE *console = nullptr;
    std::FILE *errors = nullptr;
    start_console(io, one, one.write, &console, &errors);
    ASSERT_EQ(io.console.route, bastext::warning_route::console);
    bastext::put(io.console, "10 A\n", 5);
    bastext::report_warning(io, "w1\n");
    EXPECT_EQ(one.waiting(), "");  // no write of its own
    bastext::put(io.console, "20 B\n", 5);
    bastext::report(io, "an error\n");  // at once, after what waits
    EXPECT_EQ(one.waiting(), "10 A\nw1\n20 B\nan error\n");
    bastext::report_warning(io, "w2\n");
    stop_console(io, console, errors);
    EXPECT_EQ(one.waiting(), "w2\n");
}

TEST(warning_route, two_files_get_warnings_gathered) {
    static bastext::conversion io;
    pipe_ends out, err;
    std::FILE *console = nullptr;
    std::FILE *errors = nullptr;
    start_console(io, out, err.write, &console, &errors);
    ASSERT_EQ(io.console.route, bastext::warning_route::gathered);
    bastext::put(io.console, "10 A\n", 5);
    bastext::report_warning(io, "w1\n");
    bastext::report_warning(io, "w2\n");
    EXPECT_EQ(err.waiting(), "");
    // Written out with the console's bytes.
    bastext::drain(io.console);
    EXPECT_EQ(out.waiting(), "10 A\n");
    EXPECT_EQ(err.waiting(), "w1\nw2\n");
    // And before any other message.
    bastext::report_warning(io, "w3\n");
    bastext::report(io, "an error\n");
    EXPECT_EQ(err.waiting(), "w3\nan error\n");
    // And at the end of the conversion, while the console's bytes wait.
    bastext::put(io.console, "20 B\n", 5);
    bastext::report_warning(io, "w4\n");
    bastext::end_conversion(io);
    EXPECT_EQ(err.waiting(), "w4\n");
    EXPECT_EQ(out.waiting(), "");
    stop_console(io, console, errors);
    EXPECT_EQ(out.waiting(), "20 B\n");
}

// A block's worth of gathered warnings is written out without waiting for
// the console, so that their buffer stays within a block.
TEST(warning_route, a_block_of_gathered_warnings_goes_out) {
    static bastext::conversion io;
    pipe_ends out;
    std::FILE *err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    std::FILE *console = nullptr;
    std::FILE *errors = nullptr;
    start_console(io, out, fileno(err), &console, &errors);
    ASSERT_EQ(io.console.route, bastext::warning_route::gathered);
    std::string all;
    while (all.size() < bastext::block_size) {
        EXPECT_EQ(contents(err), "");
        bastext::report_warning(io, "w\n");
        all += "w\n";
    }
    EXPECT_EQ(contents(err), all);
    stop_console(io, console, errors);
    std::fclose(err);
}
#endif

}  // namespace

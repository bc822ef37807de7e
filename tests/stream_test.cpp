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
            const written got = convert(program_of(token, c.count), [](bastext::conversion &io) { bastext::list_file(io); });
            EXPECT_EQ(first_difference(got.file, want.file), "") << c.keyword << " x" << c.count << " on " << cpu::name_of(path);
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

}  // namespace

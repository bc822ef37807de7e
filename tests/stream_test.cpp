// The converter's input stream at the end of a file that ends on a block
// edge: every read after the last byte finds the end, and nothing is left
// buffered to be read again.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "stream.h"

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

}  // namespace

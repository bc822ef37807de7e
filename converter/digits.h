// Line numbers written as "%5d" writes them, five columns right-aligned,
// from tables instead of a division per digit.
#ifndef BASTEXT_DIGITS_H
#define BASTEXT_DIGITS_H

#include <cstdint>
#include <cstring>

#include "keyword.h"  // the byte-order guard: a word's low byte is written first

namespace bastext {

// The number (at most 99999) as "%5d" writes it, five columns right-aligned,
// as the low 5 bytes of a word in the order they are written: the plain
// statement, from which the tables below are built.
constexpr std::uint64_t five_columns_of(unsigned number) {
    std::uint64_t word = 0;
    for (int column = 4; column >= 0; --column) {
        bool blank = number == 0 && column < 4;
        word |= static_cast<std::uint64_t>(blank ? ' ' : '0' + number % 10) << (8 * column);
        number /= 10;
    }
    return word;
}

// What five_columns() looks up: for a number of 100 or more, its first
// three columns by the hundreds (its last two are the digits of the rest
// below 100); for a smaller one, all five.
struct column_tables {
    std::uint32_t upper[1000];  // by number / 100
    std::uint16_t pair[100];    // by number % 100, tens first
    std::uint64_t small[100];   // by number, below 100
};
constexpr column_tables make_column_tables() {
    column_tables t{};
    for (unsigned h = 1; h < 1000; ++h)
        t.upper[h] = static_cast<std::uint32_t>(five_columns_of(h * 100) & 0xFFFFFF);
    for (unsigned n = 0; n < 100; ++n) {
        t.pair[n] = static_cast<std::uint16_t>(('0' + n / 10) | ('0' + n % 10) << 8);
        t.small[n] = five_columns_of(n);
    }
    return t;
}
inline constexpr column_tables columns = make_column_tables();
static_assert(five_columns_of(7) == 0x3720202020u && five_columns_of(65535) == 0x3533353536u,
              "five columns, right-aligned, first column in the low byte");

// The number (at most 99999) in five columns, as five_columns_of() makes it.
inline std::uint64_t five_columns(unsigned number) {
    unsigned hundreds = number / 100;
    unsigned rest = number - 100 * hundreds;
    std::uint64_t wide = columns.upper[hundreds] | static_cast<std::uint64_t>(columns.pair[rest]) << 24;
    std::uint64_t narrow = columns.small[number < 100 ? number : 0];
    return hundreds != 0 ? wide : narrow;
}

}  // namespace bastext

#endif

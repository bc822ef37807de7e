// Line numbers written as "%5d" writes them, five columns right-aligned,
// from digit pairs instead of a division per digit.
#ifndef BASTEXT_DIGITS_H
#define BASTEXT_DIGITS_H

#include <cstdint>
#include <cstring>

namespace bastext {

// The two digits of every number below 100, tens first.
struct digit_pairs {
    char of[100][2];
};
constexpr digit_pairs make_digit_pairs() {
    digit_pairs t{};
    for (int n = 0; n < 100; ++n) {
        t.of[n][0] = static_cast<char>('0' + n / 10);
        t.of[n][1] = static_cast<char>('0' + n % 10);
    }
    return t;
}
inline constexpr digit_pairs pairs = make_digit_pairs();

// The number (at most 99999) in five columns, as the low 5 bytes of a word
// in the order they are written.
inline std::uint64_t five_columns(unsigned number) {
    unsigned hundreds = number / 100;
    std::uint16_t middle;
    std::uint16_t last;
    std::memcpy(&middle, pairs.of[hundreds % 100], 2);
    std::memcpy(&last, pairs.of[number % 100], 2);
    std::uint64_t digits = static_cast<std::uint64_t>('0' + hundreds / 100) | static_cast<std::uint64_t>(middle) << 8 |
                           static_cast<std::uint64_t>(last) << 24;
    // Leading zeros are spaces, all but the last digit at most.
    std::uint64_t nonzero = digits ^ 0x3030303030u;
    int leading = __builtin_ctzll(nonzero | std::uint64_t(1) << 32) / 8;
    std::uint64_t blank_mask = (std::uint64_t(1) << (8 * leading)) - 1;
    return (digits & ~blank_mask) | (0x2020202020u & blank_mask);
}

}  // namespace bastext

#endif

// The tokenizer's line routines on their own: tokenize_text() with and
// without raw bytes, on every scan path and whatever follows the text, and
// read_line_number(); the keyword matcher's entry on a few texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "keyword.h"
#include "matcher.h"
#include "plain_rules.h"
#include "tokenizer.h"
#include "vector.h"

namespace {

using bastext::tokenize_slack;

// Tokens written by hand: 0x80 plus the keyword's place in the table.
#define T_DATA "\x83"
#define T_GOTO "\x89"
#define T_REM "\x99"
#define T_PRINT "\xA8"
#define T_TO "\xB3"

struct line_case {
    const char *name;
    std::string text;
    std::vector<std::size_t> raw;  // the places of the raw bytes
    std::string expected;
};

// A failing case is named by its name, not shown as bytes.
void PrintTo(const line_case &c, std::ostream *os) { *os << c.name; }

std::string repeat(const std::string &s, int times) {
    std::string r;
    for (int i = 0; i < times; ++i)
        r += s;
    return r;
}

const std::vector<line_case> &line_cases() {
    static const std::vector<line_case> cases = {
        // Without raw bytes: the ordinary rules.
        {"keyword", "PRINT", {}, T_PRINT},
        {"abbreviation", "Pr", {}, T_PRINT},
        {"string_holds_no_keyword", "\"PRINT", {}, "\"PRINT"},
        {"data_ends_at_colon", "DATA 1:PRINT", {}, T_DATA " 1:" T_PRINT},
        {"colon_in_data_string_ends_it_string_goes_on", "DATA \":PRINT\"PRINT", {}, T_DATA " \":PRINT\"" T_PRINT},
        {"rem_to_the_end", "REM PRINT\"", {}, T_REM " PRINT\""},
        {"stops_at_line_feed", "A\nPRINT", {}, "A"},
        {"stops_at_carriage_return", "A\rPRINT", {}, "A"},
        {"stops_at_nul", std::string("A\0PRINT", 7), {}, "A"},
        {"empty", "", {}, ""},
        // Literal text that begins at the text's end: a window is read from
        // there on, into the slack after the text.
        {"rem_at_the_end", "REM", {}, T_REM},
        {"data_at_the_end", "DATA", {}, T_DATA},
        {"string_opened_at_the_end", "A\"", {}, "A\""},
        // A raw byte is never part of a keyword.
        {"raw_i_in_print", "PRINT", {2}, "PRINT"},
        {"raw_last_character", "PRINT", {4}, "PRINT"},
        {"raw_first_character_of_goto", "GOTO", {0}, "GO" T_TO},
        {"raw_t_in_goto", "GOTO", {2}, "GOTO"},
        // A raw byte is no abbreviation character: "Pr" is PRINT's.
        {"raw_abbreviation_character", "Pr", {1}, "Pr"},
        // A raw quote flips no quote state, either way.
        {"raw_quote_opens_no_string", "\"PRINT", {0}, "\"" T_PRINT},
        {"raw_quote_closes_no_string", "\"A\"PRINT", {2}, "\"A\"PRINT"},
        {"raw_quote_in_data_keeps_colon_outside", "DATA \":PRINT", {5}, T_DATA " \":" T_PRINT},
        // A raw ':' does not end DATA; a raw keyword starts no literal mode.
        {"raw_colon_after_data", "DATA 1:PRINT", {6}, T_DATA " 1:PRINT"},
        {"raw_letter_of_rem", "REM PRINT", {1}, "REM " T_PRINT},
        // A raw line end or NUL is stored, and the text goes on.
        {"raw_line_feed", "A\nPRINT", {1}, "A\n" T_PRINT},
        {"raw_carriage_return", "A\rPRINT", {1}, "A\r" T_PRINT},
        {"raw_nul", std::string("A\0PRINT", 7), {1}, std::string("A\0" T_PRINT, 3)},
        {"raw_line_feed_in_string", "\"A\nB\"PRINT", {2}, "\"A\nB\"" T_PRINT},
        // Long texts, with raw bytes in later words of the bitmap.
        {"long_text", repeat("PRINT", 200), {}, repeat(T_PRINT, 200)},
        {"long_text_raw_in_eighth_word",
         repeat("PRINT", 200),
         {502},
         repeat(T_PRINT, 100) + "PRINT" + repeat(T_PRINT, 99)},
        {"long_text_past_the_copy", repeat("GOTO ", 600), {}, repeat(T_GOTO " ", 600)},
        {"long_rem", "REM" + repeat("\"A:", 400), {}, T_REM + repeat("\"A:", 400)},
        // The edges of the stretches between raw bytes, which are tokenized
        // as they lie: a raw byte first, last, two in a row, and one in each
        // mode, the next stretch going on in the mode the one before ended in.
        {"raw_first_opens_no_string_later_quote_does", "\"A\"PRINT", {0}, "\"A\"PRINT"},
        {"raw_last_ends_rem_spelled", "REM", {2}, "REM"},
        {"raw_nul_last", std::string("A\0", 2), {1}, std::string("A\0", 2)},
        {"raw_quote_alone", "\"", {0}, "\""},
        {"two_raw_bytes_in_a_row", "GOTO", {1, 2}, "GOTO"},
        {"raw_after_first_letter", "PRINT", {1}, "PRINT"},
        {"keyword_matched_after_raw", "GOTO", {1}, "GO" T_TO},
        {"raw_in_string_string_goes_on", "\"PRINT\"PRINT", {3}, "\"PRINT\"" T_PRINT},
        {"raw_in_data_before_colon", "DATA A:PRINT", {5}, T_DATA " A:" T_PRINT},
        {"raw_right_after_data_colon", "DATA A:GOTO", {7}, T_DATA " A:GO" T_TO},
        {"raw_right_after_data", "DATA:PRINT", {4}, T_DATA ":PRINT"},
        {"two_raw_colons_in_data", "DATA 1::PRINT", {6, 7}, T_DATA " 1::PRINT"},
        {"raw_in_data_string_colon_ends_data", "DATA \"X:PRINT\"PRINT", {6}, T_DATA " \"X:PRINT\"" T_PRINT},
        {"raw_in_string_after_data_colon", "DATA \":PRINT\"PRINT", {8}, T_DATA " \":PRINT\"" T_PRINT},
        {"raw_in_rem_line_end_after_it_ends", "REM PRINT\nX", {4}, T_REM " PRINT"},
        {"raw_line_feed_in_rem", "REM A\nPRINT", {5}, T_REM " A\nPRINT"},
        {"raw_in_text_past_the_copy",
         repeat("GOTO ", 600),
         {1502},
         repeat(T_GOTO " ", 300) + "GOTO " + repeat(T_GOTO " ", 299)},
    };
    return cases;
}

// The paths this processor can take, so that each case runs on every one.
std::vector<bastext::scan_path> paths() {
    std::vector<bastext::scan_path> r{bastext::scan_path::scalar};
    for (auto p : {bastext::scan_path::sse2, bastext::scan_path::avx2})
        if (bastext::has_scan_path(p))
            r.push_back(p);
    return r;
}

// Runs tokenize_text on text laid out as a caller would: followed by after
// (a byte, then the slack filled with it), raw as a bitmap or nullptr.
std::string tokenize(const std::string &text, const std::vector<std::size_t> &raw_places, bool with_bitmap,
                     unsigned char after) {
    std::vector<unsigned char> in(text.size() + tokenize_slack, after);
    std::copy(text.begin(), text.end(), in.begin());
    std::vector<std::uint64_t> raw(text.size() / 64 + 1, 0);
    for (std::size_t i : raw_places)
        raw[i / 64] |= std::uint64_t(1) << (i % 64);
    std::vector<unsigned char> out(text.size() + tokenize_slack, 0xEE);
    const std::size_t n =
        bastext::tokenize_text(in.data(), text.size(), with_bitmap ? raw.data() : nullptr, out.data());
    EXPECT_LE(n, text.size());
    return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
}

class tokenize_text_test : public testing::TestWithParam<line_case> {
protected:
    void SetUp() override { before_ = bastext::current_scan_path(); }
    void TearDown() override { bastext::force_scan_path(before_); }

private:
    bastext::scan_path before_ = bastext::scan_path::scalar;
};

TEST_P(tokenize_text_test, gives_the_bytes_worked_out_by_hand) {
    const line_case &c = GetParam();
    for (auto path : paths()) {
        ASSERT_TRUE(bastext::force_scan_path(path));
        SCOPED_TRACE("scan path " + std::to_string(static_cast<int>(path)));
        // After the text: a line end (the stepwise loop stops there), a byte
        // that ends nothing, or one that would go on a keyword.
        const unsigned char afters[] = {0x00, '\n', '\r', 'X', 'R'};
        for (unsigned char after : afters) {
            SCOPED_TRACE("byte after the text " + std::to_string(after));
            if (c.raw.empty()) {
                EXPECT_EQ(tokenize(c.text, c.raw, false, after), c.expected);
            }
            // A bitmap with no bit set is no raw byte at all.
            EXPECT_EQ(tokenize(c.text, c.raw, true, after), c.expected);
        }
    }
}

std::string line_case_name(const testing::TestParamInfo<line_case> &p) { return p.param.name; }

INSTANTIATE_TEST_SUITE_P(lines, tokenize_text_test, testing::ValuesIn(line_cases()), line_case_name);

// Pieces random texts are made of: keywords whole and abbreviated, the
// bytes that change modes or end texts, and others.
const std::vector<std::string> &text_pieces() {
    static const std::vector<std::string> pieces = {
        "PRINT", "Pr", "GOTO", "GO",   "TO", "DATA",     "dA", "REM", "Re", "RESTORE", "RIGHT$(", "LABOUT",
        ">>",    ">",  "+",    "\"",   "\"", ":",        ":",  " ",   "A",  "x",       "1",       std::string(1, '\0'),
        "\n",    "\r", "\x93", "\xA8", "{",  "POSITION",
    };
    return pieces;
}

// A random text of the given number of pieces.
std::string random_text(std::mt19937 &rng, int pieces) {
    const auto &from = text_pieces();
    std::string text;
    for (int k = 0; k < pieces; ++k)
        text += from[rng() % from.size()];
    return text;
}

class tokenize_text_random : public testing::Test {
protected:
    void SetUp() override { before_ = bastext::current_scan_path(); }
    void TearDown() override { bastext::force_scan_path(before_); }

private:
    bastext::scan_path before_ = bastext::scan_path::scalar;
};

TEST_F(tokenize_text_random, agrees_with_the_plain_statement_on_every_path) {
    for (auto path : paths()) {
        ASSERT_TRUE(bastext::force_scan_path(path));
        std::mt19937 rng(2024);
        for (int round = 0; round < 3000; ++round) {
            // Mostly short texts, some past the copy's stack buffer.
            const int pieces = round % 100 == 99 ? 1200 : static_cast<int>(rng() % 40);
            const std::string text = random_text(rng, pieces);
            // In percent: a quarter of the texts without raw bytes.
            const auto chance = static_cast<std::uint32_t>(rng() % 4 == 0 ? 0 : rng() % 40);
            std::vector<bool> raw(text.size());
            std::vector<std::size_t> places;
            for (std::size_t i = 0; i < text.size(); ++i)
                if (rng() % 100 < chance) {
                    raw[i] = true;
                    places.push_back(i);
                }
            const unsigned char afters[] = {0x00, '\n', 'X', 'R'};
            const unsigned char after = afters[rng() % 4];
            SCOPED_TRACE("scan path " + std::to_string(static_cast<int>(path)) + ", round " + std::to_string(round));
            const std::string expected = plain::tokenize_text(text, raw);
            ASSERT_EQ(tokenize(text, places, true, after), expected);
            if (places.empty()) {
                ASSERT_EQ(tokenize(text, places, false, after), expected);
            }
        }
    }
}

struct number_case {
    const char *name;
    std::string text;
    std::size_t length;  // of text, unless smaller
    std::size_t taken;
    std::uint32_t number;
    bool outside;
};

TEST(read_line_number, reads_as_percent_d_does) {
    const std::vector<number_case> cases = {
        {"plain", "10 PRINT", 8, 2, 10, false},
        {"seven_digits", "1234567 A", 9, 7, 1234567, true},
        {"largest", "65535 ", 6, 5, 65535, false},
        {"above_largest", "65536 ", 6, 5, 65536, true},
        {"eight_digits", "12345678 ", 9, 8, 12345678, true},
        {"wraps_into_range", "4294967306 X", 12, 10, 10, true},
        {"white_space_then_sign", " \t-5X", 5, 4, 0u - 5u, true},
        {"minus_zero", "-0 ", 3, 2, 0, false},
        {"plus", "+7", 2, 2, 7, false},
        // A plus sign is taken, as a minus is: within a word and at the
        // text's end, before a number above the range and one within it.
        {"plus_above_range", "+70000 PRINT", 12, 6, 70000, true},
        {"plus_above_range_at_the_end", "+70000", 6, 6, 70000, true},
        {"white_space_then_plus", "\t +65535 A", 11, 8, 65535, false},
        {"plus_eight_digits", "+12345678", 9, 9, 12345678, true},
        {"plus_bounded_by_length", "+123", 3, 3, 12, false},
        {"sign_after_sign", "+-5 ", 4, 0, 99, false},
        {"no_number", "PRINT", 5, 0, 99, false},
        {"sign_alone", "- 1", 3, 0, 99, false},
        {"empty", "", 0, 0, 99, false},
        {"line_end_not_passed", "\n12", 3, 0, 99, false},
        {"bounded_by_length", "12345678", 3, 3, 123, false},
        {"bounded_short", "9", 1, 1, 9, false},
        {"bounded_within_a_word", "1234 ABCD", 3, 3, 123, false},
    };
    for (const number_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> in(c.text.begin(), c.text.end());
        std::uint32_t number = 99;
        bool outside = !c.outside;
        const std::size_t taken = bastext::read_line_number(in.data(), c.length, &number, &outside);
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(number, c.number);
        if (taken > 0) {
            EXPECT_EQ(outside, c.outside);
        }
    }
}

struct match_case {
    const char *text;
    std::size_t length;
    int token;  // 0: none
    std::size_t taken;
};

TEST(match_keyword, first_in_table_order_exactly_or_abbreviated) {
    const std::vector<match_case> cases = {
        {"PRINT", 5, bastext::token_of("PRINT"), 5},
        {"PRINTER", 7, bastext::token_of("PRINT"), 5},
        {"PRINT", 4, 0, 0},  // the T lies after the text
        {"Pr", 2, bastext::token_of("PRINT"), 2},
        {"DOKE", 4, bastext::token_of("DOKE"), 4},
        {"DO", 2, bastext::token_of("DO"), 2},
        {">>", 2, bastext::token_of(">>"), 2},
        {">", 1, bastext::token_of(">"), 1},
        {"LABOUT 1", 8, bastext::token_of("LABOUT"), 6},
        {"RESTORE:END", 11, bastext::token_of("RESTORE"), 7},
        {"RIGHT$(", 7, bastext::token_of("RIGHT$("), 7},
        {"POSITION", 8, bastext::token_of("POSITION"), 8},
        {"X", 1, 0, 0},
        {"", 0, 0, 0},
    };
    for (const match_case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<unsigned char> in(c.length + bastext::match_slack, 'T');
        std::copy(c.text, c.text + c.length, in.begin());
        const bastext::keyword_found k = bastext::match_keyword(in.data(), c.length);
        EXPECT_EQ(k.index == bastext::no_keyword ? 0 : bastext::first_token + k.index, c.token);
        EXPECT_EQ(k.length, c.taken);
    }
}

}  // namespace

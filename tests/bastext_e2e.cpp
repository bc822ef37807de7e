// bastext end to end: each case writes its input files into a fresh directory,
// runs the program there, and compares every file left in the directory, the
// console bytes and the exit status.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cpu_features.h"
#include "e2e_case.h"
#include "harness.h"
#include "listing_shape.h"
#include "stream.h"

using namespace e2e;

TEST_P(bastext_e2e, run) { check(GetParam()); }

namespace {

// ---------------------------------------------------------------------------
// The driver: arguments, names, messages, exit statuses.

const std::string rem_hi = bytes({0x00, 0x0A, 0x08, 0x0A, 0x00, 0x99, 0x20, 0x48, 0x49, 0x00, 0x00, 0x00});

std::vector<e2e_case> driver_cases() {
    return {
        {"no_arguments", {}, {}, {}, banner, "", 0},
        // An option anywhere is all the run does.
        {"help", {file("a.bas", rem_hi)}, {"a.bas", "--help"}, {}, banner + usage, "", 0},
        {"help_short", {}, {"-h", "--version"}, {}, banner + usage, "", 0},
        {"version", {file("a.bas", rem_hi)}, {"--version", "a.bas"}, {}, banner, "", 0},
        {"version_then_help", {}, {"--version", "-h"}, {}, banner + usage, "", 0},
        // Longer than any buffer of the console's: announced whole.
        {"name_of_7004_characters",
         {},
         {std::string(7000, 'n') + ".bas"},
         {},
         banner + to_text(std::string(7000, 'n') + ".TXT"),
         "Can't open input file " + std::string(7000, 'n') + ".bas\n",
         1},
        {"upper_case_bas",
         {file("A.BAS", rem_hi)},
         {"A.BAS"},
         {file("A.TXT", "   10 REM HI\r\n")},
         banner + to_text("A.TXT") + "   10 REM HI [CR]\r\n",
         "",
         0},
        {"mixed_case_bas",
         {file("prog.Bas", "")},
         {"prog.Bas"},
         {file("prog.TXT", "")},
         banner + to_text("prog.TXT"),
         "",
         0},
        {"txt_to_bas",
         {file("notes.txt", "")},
         {"notes.txt"},
         {file("notes.BAS", bytes({0, 0, 0}))},
         banner + to_basic("notes.BAS"),
         "",
         0},
        {"name_is_only_extension", {file(".bas", "")}, {".bas"}, {file(".TXT", "")}, banner + to_text(".TXT"), "", 0},
        {"last_argument_first",
         {file("a.bas", prog({{1, "A"}})), file("b.bas", prog({{2, "B"}}))},
         {"a.bas", "b.bas"},
         {file("a.TXT", "    1 A\r\n"), file("b.TXT", "    2 B\r\n")},
         banner + to_text("b.TXT") + "    2 B [CR]\r\n" + to_text("a.TXT") + "    1 A [CR]\r\n",
         "",
         0},
        {"missing_input_stops_run",
         {file("good.bas", rem_hi)},
         {"good.bas", "missing.bas"},
         {},
         banner + to_text("missing.TXT"),
         "Can't open input file missing.bas\n",
         1},
        {"output_is_a_directory",
         {file("x.bas", rem_hi), harness::dir("x.TXT")},
         {"x.bas"},
         {},
         banner + to_text("x.TXT"),
         "Can't open output file x.TXT\n",
         1},
        {"other_extension_skipped",
         {file("a.c", "int"), file("b.bas", "")},
         {"b.bas", "a.c"},
         {file("b.TXT", "")},
         banner + "converted to: a.c\n\n" + to_text("b.TXT"),
         "Skipping a.c: name does not end in .bas or .txt\n",
         1},
        {"short_names_never_match",
         {file("bas", "x"), file("txt", "y")},
         {"bas", "txt"},
         {},
         banner + "converted to: txt\n\n" + "converted to: bas\n\n",
         "Skipping txt: name does not end in .bas or .txt\n"
         "Skipping bas: name does not end in .bas or .txt\n",
         1},
        {"other_extension_missing",
         {file("b.bas", "")},
         {"b.bas", "none.c"},
         {},
         banner + "converted to: none.c\n\n",
         "Can't open input file none.c\n",
         1},
        {"read_error",
         {harness::dir("x.bas"), file("a.bas", rem_hi)},
         {"a.bas", "x.bas"},
         {},
         banner + to_text("x.TXT"),
         "Error reading input file x.bas\n",
         1,
         platform::posix},
        // Windows cannot open a directory as a file at all.
        {"directory_input",
         {harness::dir("x.bas"), file("a.bas", rem_hi)},
         {"a.bas", "x.bas"},
         {},
         banner + to_text("x.TXT"),
         "Can't open input file x.bas\n",
         1,
         platform::windows},
        // Only the start-up of the Windows programs expands wildcards.
        {"wildcard_left_to_shell",
         {file("a.bas", rem_hi)},
         {"*.bas"},
         {},
         banner + to_text("*.TXT"),
         "Can't open input file *.bas\n",
         1,
         platform::posix},
        {"read_error_tokenizing",
         {harness::dir("y.txt")},
         {"y.txt"},
         {},
         banner + to_basic("y.BAS"),
         "Error reading input file y.txt\n",
         1,
         platform::posix},
        {"write_error",
         {file("x.bas", rem_hi), harness::link("x.TXT", "/dev/full"), file("a.bas", rem_hi)},
         {"a.bas", "x.bas"},
         {},
         banner + to_text("x.TXT") + "   10 REM HI [CR]\r\n",
         "Error writing output file x.TXT\n",
         1},
        {"write_error_plain",
         {file("x.bas", "hello"), harness::link("x.TXT", "/dev/full")},
         {"x.bas"},
         {},
         banner + to_text("x.TXT"),
         "Error writing output file x.TXT\n",
         1},
    };
}
INSTANTIATE_TEST_SUITE_P(driver, bastext_e2e, testing::ValuesIn(driver_cases()), case_name);

// ---------------------------------------------------------------------------
// The listing writer.

std::vector<e2e_case> listing_cases() {
    const std::string wait_prog_head = prog({{10, bytes({0x9E, 0x20, 0x31})}}, "");
    const std::string wait_line = "   10 WAIT 1\r\n";
    const std::string wait_echo = "   10 WAIT 1 [CR]\r\n";
    const std::string notice = "\r\n*** Machine language part skipped. ***\r\n";
    return {
        listing("rem_hi", rem_hi, "   10 REM HI\r\n", "   10 REM HI [CR]\r\n"),
        listing("empty_file", "", "", ""),
        listing("lead_byte_only", bytes({0x00}), "", ""),
        listing("lead_byte_one_and_end_marker", bytes({0x01, 0x00, 0x00}), "", ""),
        listing("lead_byte_one", bytes({0x01}) + prog({{7, "\x80"}}).substr(1), "    7 END\r\n", "    7 END [CR]\r\n"),
        listing("two_records", prog({{10, "\x80"}, {65535, "\xF7"}}), "   10 END\r\n65535 WAVE\r\n",
                "   10 END [CR]\r\n65535 WAVE [CR]\r\n"),
        listing("line_number_columns",
                prog({{0, "A"},
                      {9, "A"},
                      {10, "A"},
                      {99, "A"},
                      {100, "A"},
                      {999, "A"},
                      {1000, "A"},
                      {9999, "A"},
                      {10000, "A"},
                      {65535, "A"}}),
                "    0 A\r\n    9 A\r\n   10 A\r\n   99 A\r\n  100 A\r\n  999 A\r\n 1000 A\r\n 9999 A\r\n10000 A\r\n"
                "65535 A\r\n",
                "    0 A [CR]\r\n    9 A [CR]\r\n   10 A [CR]\r\n   99 A [CR]\r\n  100 A [CR]\r\n  999 A [CR]\r\n"
                " 1000 A [CR]\r\n 9999 A [CR]\r\n10000 A [CR]\r\n65535 A [CR]\r\n"),
        listing("token_inside_quotes", prog({{10, "\xA8\"A\xA8\""}}), "   10 PRINT\"A\"\r\n",
                "   10 PRINT\"A\xA8\" [CR]\r\n"),
        listing("quote_state_resets_per_record", prog({{1, "\"\x80"}, {2, "\x80"}}), "    1 \"\r\n    2 END\r\n",
                "    1 \"\x80 [CR]\r\n    2 END [CR]\r\n"),
        listing("bytes_without_keyword", prog({{1, "\xF7\xF8\xFF\x7F\x01\x09."}}), "    1 WAVE.\r\n",
                "    1 WAVE\xF8\xFF\x7F\x01\x09. [CR]\r\n"),
        listing("line_ends_inside_text", prog({{10, "A\rB\nC"}}), "   10 A\nB\nC\r\n", "   10 A\rB\nC [CR]\r\n"),
        listing("empty_record_is_empty_line", prog({{10, ""}, {20, "\x80"}}), "   10 \r\n   20 END\r\n",
                "   10  [CR]\r\n   20 END [CR]\r\n"),
        listing("link_high_byte_decides", prog({{1, "A"}}, bytes({0x00, 0x03, 0x02, 0x00, 'B', 0x00, 0xFF, 0x00})),
                "    1 A\r\n    2 B\r\n", "    1 A [CR]\r\n    2 B [CR]\r\n"),
        listing("trimming_marker", prog({{0, "\x12"}, {5, "  \xA8"}, {50, " A"}, {100, " A"}}),
                "    0 \r\n    5 PRINT\r\n   50 A\r\n  100  A\r\n",
                "    0 \x12 [CR]\r\n    5 PRINT [CR]\r\n   50 A [CR]\r\n  100  A [CR]\r\n"),
        listing(
            "trimming_rules",
            prog({{0, "\x12   A"}, {7, "\xA8\"  X\""}, {5, "\xA8   A"}, {0, "\x12   A"}, {10, "  A"}, {9, "A  B C"}}),
            "    0    A\r\n    7 PRINT\"X\"\r\n    5 PRINT A\r\n    0  A\r\n   10  A\r\n    9 AB C\r\n",
            "    0 \x12   A [CR]\r\n    7 PRINT\"X\" [CR]\r\n    5 PRINT A [CR]\r\n    0 \x12 A [CR]\r\n"
            "   10  A [CR]\r\n    9 AB C [CR]\r\n"),
        // Trimming where eight printable bytes could be copied at once: the
        // marker record fills one word, so the next text starts a word.
        listing("trimming_in_a_whole_word",
                prog({{0, "\x12"
                          "ABCDEF"},
                      {5, "  ABCDEFGH"}}),
                "    0 ABCDEF\r\n    5 ABCDEFGH\r\n",
                "    0 \x12"
                "ABCDEF [CR]\r\n    5 ABCDEFGH [CR]\r\n"),
        listing("marker_needs_line_zero", prog({{1, "\x12"}, {5, "  A"}}), "    1 \r\n    5   A\r\n",
                "    1 \x12 [CR]\r\n    5   A [CR]\r\n"),
        // A file cut short lists what is there and says where it was cut.
        listing("ends_after_line_number", prog({{10, "A"}}, bytes({0x20, 0x08, 0x14, 0x00})), "   10 A\r\n   20 \r\n",
                "   10 A [CR]\r\n   20  [CR]\r\n", cut_warning("the record of line 20")),
        listing("ends_inside_link_word", prog({{10, "A"}}, bytes({0x20})), "   10 A\r\n", "   10 A [CR]\r\n",
                cut_warning("the record after line 10")),
        listing("ends_inside_line_number", prog({{10, "A"}}, bytes({0x20, 0x08, 0x14})), "   10 A\r\n",
                "   10 A [CR]\r\n", cut_warning("the record after line 10")),
        listing("ends_inside_first_record", bytes({0x00, 0x07, 0x08}), "", "", cut_warning("its first record")),
        listing("ends_without_end_marker", prog({{10, "A"}}, ""), "   10 A\r\n", "   10 A [CR]\r\n"),
        // The notice: a link word with high byte 0 and low byte not 0, read
        // whole, after at least one WAIT token outside quotes.
        listing("notice_bytes_follow", wait_prog_head + bytes({0x17, 0x00, 0xA9, 0x60}), wait_line + notice, wait_echo),
        listing("notice_link_word_at_end", wait_prog_head + bytes({0x17, 0x00}), wait_line + notice, wait_echo),
        listing("no_notice_zero_link", wait_prog_head + bytes({0x00, 0x00, 0xA9, 0x60}), wait_line, wait_echo),
        listing("no_notice_without_wait", prog({{10, "\x9D"}}, bytes({0x17, 0x00, 0x01})), "   10 INC\r\n",
                "   10 INC [CR]\r\n"),
        listing("no_notice_wait_in_quotes", prog({{10, "\"\x9E\""}}, bytes({0x17, 0x00, 0x01})), "   10 \"\"\r\n",
                "   10 \"\x9E\" [CR]\r\n"),
        listing("no_notice_short_link_word", wait_prog_head + bytes({0x17}), wait_line, wait_echo,
                cut_warning("the record after line 10")),
        listing("no_notice_ends_inside_text",
                prog({{10, bytes({0x9E, 0x20, 0x31})}}, bytes({0x0E, 0x08, 0x14, 0x00, 0x9E})),
                wait_line + "   20 WAIT\r\n", wait_echo + "   20 WAIT [CR]\r\n", cut_warning("the record of line 20")),
        listing("notice_wait_in_earlier_record", prog({{10, bytes({0x9E})}, {20, "\x80"}}, bytes({0x01, 0x00})),
                "   10 WAIT\r\n   20 END\r\n" + notice, "   10 WAIT [CR]\r\n   20 END [CR]\r\n"),
        // The allowance ends with line 99; the marker's record may follow
        // a plain one.
        listing("trimming_allowance_of_line_99", prog({{0, "\x12"}, {99, " A"}}), "    0 \r\n   99 A\r\n",
                "    0 \x12 [CR]\r\n   99 A [CR]\r\n"),
        listing("trimming_after_a_plain_record", prog({{1, "ABC"}, {0, "\x12"}, {5, "  A"}}),
                "    1 ABC\r\n    0 \r\n    5 A\r\n", "    1 ABC [CR]\r\n    0 \x12 [CR]\r\n    5 A [CR]\r\n"),
        // Plain character files: mapped byte by byte, nothing echoed.
        listing("plain_file", "AB\r\n\tC", "AB\n\nC", ""),
        listing("plain_file_control_after_seven_printable", "ABCDEFG\x1F", "ABCDEFG", ""),
        listing("plain_file_all_classes", "\x02~\x7F\x80\xFF\x00 x"s, "~\n x", ""),
    };
}
INSTANTIATE_TEST_SUITE_P(listing, bastext_e2e, testing::ValuesIn(listing_cases()), case_name);

// ---------------------------------------------------------------------------
// The tokenizer.

// One unnumbered listing line and the text it tokenizes to, as line 10.
struct line_case {
    std::string name;
    std::string line;
    std::string text;
};

std::vector<line_case> line_cases() {
    return {
        {"keyword_inside_word", "FORM=1", bytes({0x81, 'M', 0xC7, '1'})},
        {"abbreviation_poke", "Po 53,0", "\xA3 53,0"},
        {"abbreviation_then_text", "GOsUB 100", "\x8DUB 100"},
        {"abbreviation_int", "Int(X)", "\x84t(X)"},
        {"abbreviations_take_first_fit", "Do In Re Go Le St Ta POs INt INc DAt",
         bytes({0xA4, ' ',  0x84, ' ',  0x86, ' ',  0x89, ' ',  0x87, ' ', 0xB8,
                ' ',  0xB2, ' ',  0xCE, ' ',  0xCA, ' ',  0x9D, ' ',  0x83})},
        {"first_entry_wins", "DO:DOKE:>:>>:<:<<", bytes({0xA6, ':', 0xA4, ':', 0xC6, ':', 0xC4, ':', 0xC8, ':', 0xC5})},
        {"flipped_bit_on_non_letter",
         "LEFT\x04X$<\x1C"
         "1",
         bytes({0xE9, 'X', '$', 0xC5, '1'})},
        {"lower_case_is_text", "print", "print"},
        {"keyword_after_lower_case", "xEND", "x\x80"},
        {"capital_abbreviates", "Print", "\xA8int"},
        {"function_needs_parenthesis", "TAB (5):TAB(5)",
         bytes({'T', 'A', 'B', ' ', '(', '5', ')', ':', 0xB2, '5', ')'})},
        {"operators", "A<>B:X>=1:A>>2", bytes({'A', 0xC8, 0xC6, 'B', ':', 'X', 0xC6, 0xC7, '1', ':', 'A', 0xC4, '2'})},
        {"leading_space_dropped_inner_kept", "     PRINT  X", "\xA8  X"},
        {"sign_without_digits", "+ PRINT", bytes({0xBC, ' ', 0xA8})},
        {"data_to_colon", "DATA A:PRINT", bytes({0x83, ' ', 'A', ':', 0xA8})},
        {"data_colon_inside_string", "DATA \"A:B\",PRINT", bytes({0x83, ' ', '"', 'A', ':', 'B', '"', ',', 0xA8})},
        {"data_abbreviated", "DAt X:END", bytes({0x83, ' ', 'X', ':', 0x80})},
        {"rem_to_end", "REM PRINT:DATA", "\x99 PRINT:DATA"},
        {"string_literal", "PRINT \"PRINT\"", "\xA8 \"PRINT\""},
        {"high_bytes_copied",
         "A\xE9"
         "B\"\xFF\"",
         "A\xE9"
         "B\"\xFF\""},
    };
}

std::vector<e2e_case> tokenizer_cases() {
    std::vector<e2e_case> cases;
    for (const line_case &c : line_cases())
        cases.push_back(tokenizing(c.name, c.line + "\n", prog({{10, c.text}}), echo(10, c.text)));

    const std::string a254(254, 'A');
    std::vector<record> wide;
    std::string wide_txt, wide_echo;
    for (unsigned i = 1; i <= 300; ++i) {
        wide.push_back({i * 10, std::string(240, 'A')});
        wide_txt += std::to_string(i * 10) + " " + std::string(240, 'A') + "\n";
        wide_echo += echo(i * 10, std::string(240, 'A'));
    }
    std::string wide_bas = prog(wide);
    std::vector<record> first_259(wide.begin(), wide.begin() + 259);
    std::string listed_259, listed_259_echo;
    for (const record &r : first_259) {
        char head[8];
        std::snprintf(head, sizeof head, "%5u ", r.number);
        listed_259 += head + r.text + "\r\n";
        listed_259_echo += head + r.text + " [CR]\r\n";
    }

    std::vector<e2e_case> more = {
        tokenizing("empty_listing", "", bytes({0, 0, 0}), ""),
        tokenizing("rem_hi", "10 REM HI\n", rem_hi, echo(10, "\x99 HI")),
        tokenizing("two_records_link_words", "10 END\n20 END\n",
                   bytes({0, 0x07, 0x08, 10, 0, 0x80, 0, 0x0D, 0x08, 20, 0, 0x80, 0, 0, 0}),
                   echo(10, "\x80") + echo(20, "\x80")),
        tokenizing("counter_numbers_lines", "PRINT X\nPRINT Y\n100 END\nEND\n",
                   prog({{10, "\xA8 X"}, {20, "\xA8 Y"}, {100, "\x80"}, {110, "\x80"}}),
                   echo(10, "\xA8 X") + echo(20, "\xA8 Y") + echo(100, "\x80") + echo(110, "\x80")),
        tokenizing("bare_number_sets_counter", "50\nEND\n", prog({{50, "\x80"}}), echo(50, "") + echo(50, "\x80")),
        tokenizing("blank_line_keeps_counter", "10 END\n\n   \nEND\n", prog({{10, "\x80"}, {20, "\x80"}}),
                   echo(10, "\x80") + echo(20, "") + echo(20, "") + echo(20, "\x80")),
        // Numbers that do not rise are kept, and warned about.
        tokenizing("order_kept", "20 A\n10 B\n10 C\n", prog({{20, "A"}, {10, "B"}, {10, "C"}}),
                   echo(20, "A") + echo(10, "B") + echo(10, "C"),
                   warning(2, not_above(10, 20)) + warning(3, not_above(10, 10))),
        // After a numbered line the counter goes on from its number.
        tokenizing("numbers_not_rising", "30 A\nB\n40 C\n35 D\nE\n",
                   prog({{30, "A"}, {40, "B"}, {40, "C"}, {35, "D"}, {45, "E"}}),
                   echo(30, "A") + echo(40, "B") + echo(40, "C") + echo(35, "D") + echo(45, "E"),
                   warning(3, not_above(40, 40)) + warning(4, not_above(35, 40))),
        tokenizing("number_ends_at_last_digit", "10PRINT\n10.5 END\n \t+30 END\n",
                   prog({{10, "\xA8"}, {10, ".5 \x80"}, {30, "\x80"}}),
                   echo(10, "\xA8") + echo(10, ".5 \x80") + echo(30, "\x80"), warning(2, not_above(10, 10))),
        // The number ends its line: the next line's digits are its own.
        tokenizing("number_not_read_across_line_end", "\n70000 END\n", prog({{0x1170, "\x80"}}),
                   echo(10, "") + echo(70000, "\x80"), warning(2, range_warning)),
        tokenizing("highest_line_number", "65535 END\n", prog({{65535, "\x80"}}), echo(65535, "\x80")),
        tokenizing("negative_number", "-5 END\nEND\n", prog({{0xFFFB, "\x80"}, {5, "\x80"}}),
                   echo(-5, "\x80") + echo(5, "\x80"), warning(1, range_warning) + warning(2, not_above(5, 65531))),
        tokenizing("number_above_16_bits", "70000 END\nEND\n", prog({{0x1170, "\x80"}, {0x117A, "\x80"}}),
                   echo(70000, "\x80") + echo(70010, "\x80"), warning(1, range_warning) + warning(2, range_warning)),
        tokenizing("counter_wraps_at_32_bits", "2147483647 END\nEND\n4294967306 END\n99999999999999999999 END\n",
                   prog({{0xFFFF, "\x80"}, {0x0009, "\x80"}, {10, "\x80"}, {0xFFFF, "\x80"}}),
                   echo(2147483647, "\x80") + echo(-2147483639, "\x80") + echo(10, "\x80") + echo(1661992959, "\x80"),
                   warning(1, range_warning) + warning(2, range_warning) + warning(2, not_above(9, 65535)) +
                       warning(3, range_warning) + warning(4, range_warning)),
        // A number typed outside the range warns where it wraps into it, and
        // so does the line that takes it from a line holding only it; the
        // lines numbered on from it do not.
        tokenizing(
            "typed_number_wraps_into_range",
            "4294967296 END\n-4294967296 END\n18446744073709551626 END\nEND\n4294967306\nEND\nEND\n-0 END\n",
            prog({{0, "\x80"}, {0, "\x80"}, {10, "\x80"}, {20, "\x80"}, {10, "\x80"}, {20, "\x80"}, {0, "\x80"}}),
            echo(0, "\x80") + echo(0, "\x80") + echo(10, "\x80") + echo(20, "\x80") + echo(10, "") + echo(10, "\x80") +
                echo(20, "\x80") + echo(0, "\x80"),
            warning(1, range_warning) + warning(2, range_warning) + warning(2, not_above(0, 0)) +
                warning(3, range_warning) + warning(6, range_warning) + warning(6, not_above(10, 20)) +
                warning(8, not_above(0, 20))),
        tokenizing("exactly_254_characters", a254 + "\nPRINT\n", prog({{10, a254}, {20, "\xA8"}}),
                   echo(10, a254) + echo(20, "") + echo(20, "\xA8")),
        tokenizing("line_of_300_characters", std::string(300, 'X') + "\nEND\n",
                   prog({{10, std::string(254, 'X')}, {20, std::string(46, 'X')}, {30, "\x80"}}),
                   echo(10, std::string(254, 'X')) + echo(20, std::string(46, 'X')) + echo(30, "\x80"),
                   warning(1, long_line_warning(20))),
        tokenizing("cut_restarts_literal_mode", "REM " + std::string(250, 'A') + "PRINT\n",
                   prog({{10, "\x99 " + std::string(250, 'A')}, {20, "\xA8"}}),
                   echo(10, "\x99 " + std::string(250, 'A')) + echo(20, "\xA8"), warning(1, long_line_warning(20))),
        tokenizing("cut_rest_with_number", std::string(254, 'X') + "30 END\n",
                   prog({{10, std::string(254, 'X')}, {30, "\x80"}}),
                   echo(10, std::string(254, 'X')) + echo(30, "\x80"), warning(1, long_line_warning(30))),
        tokenizing("cut_splits_keyword", std::string(252, 'X') + "PRINT\n",
                   prog({{10, std::string(252, 'X') + "PR"}, {20, "INT"}}),
                   echo(10, std::string(252, 'X') + "PR") + echo(20, "INT"), warning(1, long_line_warning(20))),
        tokenizing("cr_line_ends", "10 PRINT\r20 END\r", prog({{10, "\xA8"}, {20, "\x80"}}),
                   echo(10, "\xA8") + echo(20, "\x80")),
        tokenizing("crlf_line_ends", "10 PRINT\r\n20 A\0B\r\n"s, prog({{10, "\xA8"}, {20, "A"}}),
                   echo(10, "\xA8") + echo(20, "A"), warning(2, nul_warning)),
        tokenizing("crlf_split_at_piece_end", std::string(253, 'A') + "\r\nEND\r\n",
                   prog({{10, std::string(253, 'A')}, {20, "\x80"}}),
                   echo(10, std::string(253, 'A')) + echo(20, "\x80")),
        tokenizing("cr_inside_line_starts_line", "10 A\rB\n", prog({{10, "A"}, {20, "B"}}),
                   echo(10, "A") + echo(20, "B")),
        tokenizing("nul_ends_text", "10 A\0B\n20 C\0\n\0\n"s, prog({{10, "A"}, {20, "C"}}),
                   echo(10, "A") + echo(20, "C") + echo(30, ""), warning(1, nul_warning)),
        // Each text line gets its own long-line and NUL warnings, at most one
        // of each however many pieces or NUL bytes it has.
        tokenizing("warnings_once_per_text_line",
                   std::string(600, 'X') + "\n" + std::string(300, 'Y') + "\nA\0B\0C\nD\0E\n"s,
                   prog({{10, std::string(254, 'X')},
                         {20, std::string(254, 'X')},
                         {30, std::string(92, 'X')},
                         {40, std::string(254, 'Y')},
                         {50, std::string(46, 'Y')},
                         {60, "A"},
                         {70, "D"}}),
                   echo(10, std::string(254, 'X')) + echo(20, std::string(254, 'X')) + echo(30, std::string(92, 'X')) +
                       echo(40, std::string(254, 'Y')) + echo(50, std::string(46, 'Y')) + echo(60, "A") + echo(70, "D"),
                   warning(1, long_line_warning(20, 30)) + warning(2, long_line_warning(50)) + warning(3, nul_warning) +
                       warning(4, nul_warning)),
        // A piece of the rest that begins with digits takes their number.
        tokenizing("long_line_rest_numbered", std::string(254, 'X') + "500 " + std::string(250, 'Y') + "ZZ\n",
                   prog({{10, std::string(254, 'X')}, {500, std::string(250, 'Y')}, {510, "ZZ"}}),
                   echo(10, std::string(254, 'X')) + echo(500, std::string(250, 'Y')) + echo(510, "ZZ"),
                   warning(1, long_line_warning(500, 510))),
        // The rest of a line that ends the input without a line end.
        tokenizing("long_line_at_end_of_input", std::string(508, 'X'),
                   prog({{10, std::string(254, 'X')}, {20, std::string(254, 'X')}}),
                   echo(10, std::string(254, 'X')) + echo(20, std::string(254, 'X')),
                   warning(1, long_line_warning(20))),
        // A line feed ends a string left open, and its line.
        tokenizing("line_feed_ends_open_string", "10 PRINT \"A\n20 END\n", prog({{10, "\xA8 \"A"}, {20, "\x80"}}),
                   echo(10, "\xA8 \"A") + echo(20, "\x80")),
        // A carriage return and line feed right after a piece's kept bytes.
        tokenizing("crlf_after_kept_bytes", "XXXXX\n" + std::string(253, 'C') + "\r\nEND\r\n",
                   prog({{10, "XXXXX"}, {20, std::string(253, 'C')}, {30, "\x80"}}),
                   echo(10, "XXXXX") + echo(20, std::string(253, 'C')) + echo(30, "\x80")),
        tokenizing("nul_as_last_byte", "10 A\0"s, prog({{10, "A"}}), echo(10, "A")),
        // The notice the listing writer appends is no line of the program.
        tokenizing("notice_not_tokenized", "   10 WAIT 1\r\n\r\n*** Machine language part skipped. ***\r\n",
                   prog({{10, "\x9E 1"}}), echo(10, "\x9E 1") + echo(20, "") + echo(20, ""),
                   warning(3, "the machine-language part is not in this listing; the program file lacks it")),
        tokenizing("notice_at_end_without_line_end", "10 END\n*** Machine language part skipped. ***",
                   prog({{10, "\x80"}}), echo(10, "\x80") + echo(20, ""),
                   warning(2, "the machine-language part is not in this listing; the program file lacks it")),
        // Only a line that is exactly the notice.
        tokenizing("notice_with_more_text_tokenized", "*** Machine language part skipped. ***!\n",
                   prog({{10, "\xBE\xBE\xBE \x96"
                              "chine language part skipped. \xBE\xBE\xBE!"}}),
                   echo(10, "\xBE\xBE\xBE \x96"
                            "chine language part skipped. \xBE\xBE\xBE!")),
        tokenizing("notice_with_number_tokenized", "5 *** Machine language part skipped. ***\n",
                   prog({{5, "\xBE\xBE\xBE \x96"
                             "chine language part skipped. \xBE\xBE\xBE"}}),
                   echo(5, "\xBE\xBE\xBE \x96"
                           "chine language part skipped. \xBE\xBE\xBE")),
        tokenizing("last_line_without_line_feed", "10 END", prog({{10, "\x80"}}), echo(10, "\x80")),
        tokenizing("byte_order_mark_skipped",
                   "\xEF\xBB\xBF"
                   "20 PRINT\n",
                   prog({{20, "\xA8"}}), echo(20, "\xA8")),
        tokenizing("byte_order_mark_not_counted", "\xEF\xBB\xBF" + a254 + "\n", prog({{10, a254}}),
                   echo(10, a254) + echo(20, "")),
        tokenizing("byte_order_mark_cut_short", "\xEF", prog({{10, "\xEF"}}), echo(10, "\xEF")),
        // The mark's bytes of an earlier file still lie in the input buffer
        // after the one byte of a file cut short.
        {"byte_order_mark_cut_short_after_another",
         {file("long.txt", "\xEF\xBB\xBF"
                           "10 END\n"),
          file("short.txt", "\xEF")},
         {"short.txt", "long.txt"},
         {file("long.BAS", prog({{10, "\x80"}})), file("short.BAS", prog({{10, "\xEF"}}))},
         banner + to_basic("long.BAS") + echo(10, "\x80") + to_basic("short.BAS") + echo(10, "\xEF"),
         "",
         0},
        tokenizing("partial_byte_order_mark_is_text",
                   "\xEF\xBB"
                   "5 END\n",
                   prog({{10, "\xEF\xBB"
                              "5 \x80"}}),
                   echo(10, "\xEF\xBB"
                            "5 \x80")),
        {"address_wrap",
         {file("t.txt", wide_txt), file("a.bas", "")},
         {"a.bas", "t.txt"},
         {file("t.BAS", wide_bas), file("a.TXT", "")},
         banner + to_basic("t.BAS") + wide_echo + to_text("a.TXT"),
         warning(260, "program runs past address $FFFF; a reader stops before this line"),
         1},
        listing("wrapped_program_lists_until_wrap", wide_bas, listed_259, listed_259_echo),
    };
    cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}
INSTANTIATE_TEST_SUITE_P(tokenizer, bastext_e2e, testing::ValuesIn(tokenizer_cases()), case_name);

// Several files in one run: nothing of one conversion's state reaches the
// next, although the buffers are the same.
std::vector<e2e_case> across_files_cases() {
    return {
        // b's carriage return is its last byte, where a's line feed lay.
        {"carriage_return_at_end_after_another_file",
         {file("a.txt", "12345\n"), file("b.txt", "10 A\r")},
         {"b.txt", "a.txt"},
         {file("a.BAS", bytes({0, 0, 0})), file("b.BAS", prog({{10, "A"}}))},
         banner + to_basic("a.BAS") + echo(12345, "") + to_basic("b.BAS") + echo(10, "A"),
         "",
         0},
        // The end of the empty e.bas is not the end of n.bas.
        {"end_of_file_not_kept",
         {file("e.bas", ""), file("n.bas", prog({{10, "\x9E"}}, bytes({0x17, 0x00})))},
         {"n.bas", "e.bas"},
         {file("e.TXT", ""), file("n.TXT", "   10 WAIT\r\n\r\n*** Machine language part skipped. ***\r\n")},
         banner + to_text("e.TXT") + to_text("n.TXT") + "   10 WAIT [CR]\r\n",
         "",
         0},
    };
}
INSTANTIATE_TEST_SUITE_P(across_files, bastext_e2e, testing::ValuesIn(across_files_cases()), case_name);

// ---------------------------------------------------------------------------
// Round trip: a listing written by the listing writer tokenizes back to the
// program file it came from.

// Converts bytes stored under name in a fresh directory; returns the output.
std::string convert(const std::string &name, const std::string &content, const std::string &output) {
    harness::temp_dir dir;
    dir.put(file(name, content));
    harness::result r = harness::run({name}, dir.path());
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    return harness::read_file(dir.path() + "/" + output);
}

TEST(round_trip, examples) {
    struct example {
        const char *name;
        bool tokenized;
    };
    for (example e : {example{"primes.txt", false}, {"lander.txt", false}, {"demo.bas", true}}) {
        std::string content = harness::read_file(std::string(EXAMPLES_DIR) + "/" + e.name);
        ASSERT_FALSE(content.empty()) << e.name;
        std::string bas = e.tokenized ? content : convert("p.txt", content, "p.BAS");
        std::string listed = convert("q.bas", bas, "q.TXT");
        std::string again = convert("r.txt", listed, "r.BAS");
        EXPECT_GT(bas.size(), 3u) << e.name;
        EXPECT_EQ(harness::show(again), harness::show(bas)) << e.name;
    }
}

// The Windows start-up expands a wildcard argument, ignoring case, in an
// order of the file system's choosing.
TEST(windows, wildcard_argument) {
    if (!harness::windows)
        GTEST_SKIP() << "shows Windows behaviour";
    harness::temp_dir dir;
    dir.put(file("one.bas", rem_hi));
    dir.put(file("Two.BAS", prog({{20, "\x80"}})));
    dir.put(file("three.txt", "10 END\n"));
    harness::result r = harness::run({"*.bas"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(harness::console(to_text("one.TXT") + "   10 REM HI [CR]\r\n")), std::string::npos);
    EXPECT_NE(r.out.find(harness::console(to_text("Two.TXT") + "   20 END [CR]\r\n")), std::string::npos);
    std::map<std::string, entry> got = dir.list();
    EXPECT_EQ(got.size(), 5u);
    EXPECT_EQ(got["one.TXT"].bytes, "   10 REM HI\r\n");
    EXPECT_EQ(got["Two.TXT"].bytes, "   20 END\r\n");
}

// ---------------------------------------------------------------------------
// Hostile inputs: each is converted in full or stopped with a clear message.

std::vector<e2e_case> hostile_cases() {
    const std::string four_mb(4 << 20, 'A');
    std::vector<record> mb_records;
    std::string mb_echo;
    const std::size_t mb = 1 << 20;
    for (std::size_t at = 0, number = 10; at < mb; at += 254, number += 10) {
        std::string text(std::min<std::size_t>(254, mb - at), 'X');
        mb_records.push_back({static_cast<unsigned>(number), text});
        mb_echo += echo(static_cast<long>(number), text);
    }
    return {
        listing("record_of_megabytes", prog({{10, four_mb}}), "   10 " + four_mb + "\r\n",
                "   10 " + four_mb + " [CR]\r\n"),
        tokenizing("megabyte_line_without_line_feed", std::string(mb, 'X'), prog(mb_records), mb_echo,
                   warning(1, "program runs past address $FFFF; a reader stops before this line") +
                       warning(1, long_line_warning(20, static_cast<long>(mb_records.back().number))),
                   1),
        tokenizing("only_nul_bytes", std::string(1000, '\0'), bytes({0, 0, 0}),
                   echo(10, "") + echo(10, "") + echo(10, "") + echo(10, ""),
                   warning(1, nul_warning) + warning(1, long_line_warning(10))),
        // An output that is the input under another name is not opened:
        // that would empty the input before it is read.
        {"output_is_the_input",
         {file("x.bas", rem_hi), harness::link("x.TXT", "x.bas")},
         {"x.bas"},
         {},
         banner + to_text("x.TXT"),
         "Can't open output file x.TXT: it is the input file\n",
         1,
         platform::posix},
        // (Under Wine a link that leads nowhere cannot be seen, and a plain file takes its name.)
        {"output_path_missing",
         {file("x.bas", rem_hi), harness::link("x.TXT", "missing/dir/x.TXT")},
         {"x.bas"},
         {},
         banner + to_text("x.TXT"),
         "Can't open output file x.TXT\n",
         1,
         platform::posix},
    };
}
INSTANTIATE_TEST_SUITE_P(hostile, bastext_e2e, testing::ValuesIn(hostile_cases()), case_name);

// ---------------------------------------------------------------------------
// Outputs are replaced only by a finished conversion: on any failure the
// output's name keeps what it held, and nothing else is left behind.

std::vector<e2e_case> output_cases() {
    const std::string old(4000, 'o');  // what an output held before the run
    const long_program p = make_long_program(5000);
    std::string listing, listing_echo;
    std::vector<record> listing_records;
    for (unsigned i = 1; i <= 2000; ++i) {
        listing += "PRINT \"HELLO\"\n";
        listing_echo += echo(10 * i, "\xA8 \"HELLO\"");
        listing_records.push_back({10 * i, "\xA8 \"HELLO\""});
    }
    const std::string listing_bas = prog(listing_records);
    // The same lines after one numbered 70000: each gets a warning.
    std::vector<record> warned_records = {{70000, "\x80"}};
    for (const record &r : listing_records)
        warned_records.push_back({70000 + r.number, r.text});
    const std::string warned_bas = prog(warned_records);
    harness::run_options small_files;
    small_files.file_size_limit = 16384;
    harness::run_options closed_pipe;
    closed_pipe.console = harness::run_options::closed_pipe;
    harness::run_options closed;
    closed.console = harness::run_options::closed;
    return {
        {"replaces_existing_output",
         {file("a.bas", rem_hi), file("a.TXT", old)},
         {"a.bas"},
         {file("a.TXT", "   10 REM HI\r\n")},
         banner + to_text("a.TXT") + "   10 REM HI [CR]\r\n",
         "",
         0},
        {"file_size_limit_listing",
         {file("p.bas", p.bas), file("p.TXT", old)},
         {"p.bas"},
         {},
         banner + to_text("p.TXT") + p.echo,
         "Error writing output file p.TXT\n",
         1,
         platform::both,
         small_files},
        {"file_size_limit_tokenizing",
         {file("t.txt", listing), file("t.BAS", old)},
         {"t.txt"},
         {},
         banner + to_basic("t.BAS") + listing_echo,
         "Error writing output file t.BAS\n",
         1,
         platform::both,
         small_files},
        {"read_error_keeps_output",
         {harness::dir("keep.bas"), file("keep.TXT", old)},
         {"keep.bas"},
         {},
         banner + to_text("keep.TXT"),
         "Error reading input file keep.bas\n",
         1,
         platform::posix},
        {"unopenable_input_keeps_output",
         {harness::dir("keep.bas"), file("keep.TXT", old)},
         {"keep.bas"},
         {},
         banner + to_text("keep.TXT"),
         "Can't open input file keep.bas\n",
         1,
         platform::windows},
        {"output_keeps_its_mode",
         {file("a.bas", rem_hi), file("a.TXT", old, 0600)},
         {"a.bas"},
         {file("a.TXT", "   10 REM HI\r\n", 0600)},
         banner + to_text("a.TXT") + "   10 REM HI [CR]\r\n",
         "",
         0,
         platform::posix},
        // Relative links lead on from the directory that holds them.
        {"output_link_replaces_its_target",
         {file("a.bas", rem_hi), harness::link("a.TXT", "sub/b.TXT"), harness::link("sub/b.TXT", "../kept.TXT"),
          file("kept.TXT", old, 0640)},
         {"a.bas"},
         {file("kept.TXT", "   10 REM HI\r\n", 0640)},
         banner + to_text("a.TXT") + "   10 REM HI [CR]\r\n",
         "",
         0,
         platform::posix},
        // A link that leads to no file yet: the file it names is made.
        {"output_link_makes_its_target",
         {file("a.bas", rem_hi), harness::link("a.TXT", "sub/new.TXT"), harness::dir("sub")},
         {"a.bas"},
         {file("sub/new.TXT", "   10 REM HI\r\n")},
         banner + to_text("a.TXT") + "   10 REM HI [CR]\r\n",
         "",
         0,
         platform::posix},
        {"read_only_output_kept",
         {file("a.bas", rem_hi), file("a.TXT", old, 0444)},
         {"a.bas"},
         {},
         banner + to_text("a.TXT"),
         "Can't open output file a.TXT\n",
         1,
         platform::windows},
        {"input_and_output_one_device",
         {harness::link("x.bas", "/dev/null"), harness::link("x.TXT", "/dev/null")},
         {"x.bas"},
         {},
         banner + to_text("x.TXT"),
         "",
         0},
        {"console_a_closed_pipe",
         {file("p.bas", p.bas), file("t.txt", listing)},
         {"t.txt", "p.bas"},
         {file("p.TXT", p.txt), file("t.BAS", listing_bas)},
         "",
         "",
         0,
         platform::both,
         closed_pipe},
        // No console byte and no warning may land in a converted file.
        {"standard_streams_closed",
         {file("p.bas", p.bas), file("t.txt", "70000 END\n" + listing)},
         {"t.txt", "p.bas"},
         {file("p.TXT", p.txt), file("t.BAS", warned_bas)},
         "",
         "",
         0,
         platform::posix,
         closed},
    };
}
INSTANTIATE_TEST_SUITE_P(outputs, bastext_e2e, testing::ValuesIn(output_cases()), case_name);

// ---------------------------------------------------------------------------
// No file named on the command line is ever lost: no output is the input of
// an argument of the run, the console never writes into an input, and
// replacing a file gives nobody new rights.

entry owned(entry e, long owner, long group) {
    e.owner = owner;
    e.group = group;
    return e;
}

std::vector<e2e_case> named_input_cases() {
    const std::string edited = "10 PRINT \"EDITED\"\n";
    const std::string edited_bas = prog({{10, "\xA8 \"EDITED\""}});
    const std::string old(4000, 'o');
    const std::string named = ": it is an input file named on the command line\n";
    harness::run_options out_into_x;
    out_into_x.out_file = "x.txt";
    harness::run_options err_into_x;
    err_into_x.err_file = "x.txt";
    harness::run_options unprivileged;
    unprivileged.unprivileged = true;
    const long nobody = harness::nobody_user();
    const long nogroup = harness::nobody_group();
    return {
        // Whether the argument whose input it is runs after it or before.
        {"output_is_input_of_argument_after",
         {file("a.bas", rem_hi), file("a.TXT", edited)},
         {"a.TXT", "a.bas"},
         {},
         banner + to_text("a.TXT"),
         "Can't open output file a.TXT" + named,
         1},
        {"output_is_input_of_argument_before",
         {file("a.bas", rem_hi), file("a.TXT", edited)},
         {"a.bas", "a.TXT"},
         {file("a.BAS", edited_bas)},
         banner + to_basic("a.BAS") + echo(10, "\xA8 \"EDITED\"") + to_text("a.TXT"),
         "Can't open output file a.TXT" + named,
         1,
         platform::posix},
        // Names that differ only in case are one file on Windows.
        {"output_is_input_named_in_other_case",
         {file("a.txt", edited), file("a.bas", rem_hi)},
         {"a.txt", "a.bas"},
         {},
         banner + to_text("a.TXT"),
         "Can't open output file a.TXT" + named,
         1,
         platform::windows},
        {"output_link_leads_to_another_input",
         {file("c.txt", edited), file("b.bas", rem_hi), harness::link("b.TXT", "c.txt")},
         {"c.txt", "b.bas"},
         {},
         banner + to_text("b.TXT"),
         "Can't open output file b.TXT" + named,
         1},
        // An output that does not exist yet is no input; once made, it is
        // the input of the argument that names it.
        {"output_made_before_its_argument",
         {file("a.bas", rem_hi)},
         {"a.TXT", "a.bas"},
         {file("a.TXT", "   10 REM HI\r\n"), file("a.BAS", rem_hi)},
         banner + to_text("a.TXT") + "   10 REM HI [CR]\r\n" + to_basic("a.BAS") + echo(10, "\x99 HI"),
         "",
         0,
         platform::posix},
        {"output_made_before_its_argument_one_name_on_windows",
         {file("a.bas", rem_hi)},
         {"a.TXT", "a.bas"},
         {file("a.TXT", "   10 REM HI\r\n")},
         banner + to_text("a.TXT") + "   10 REM HI [CR]\r\n" + to_basic("a.BAS"),
         "Can't open output file a.BAS" + named,
         1,
         platform::windows},
        // a.TXT, made by the first conversion, is then the input of the
        // argument that names it: a.Bas may not replace it (names that differ
        // in case are files of their own here).
        {"output_made_meanwhile_is_an_input",
         {file("a.bas", rem_hi), file("a.Bas", prog({{20, "\x80"}}))},
         {"a.TXT", "a.Bas", "a.bas"},
         {file("a.TXT", "   10 REM HI\r\n")},
         banner + to_text("a.TXT") + "   10 REM HI [CR]\r\n" + to_text("a.TXT"),
         "Can't open output file a.TXT" + named,
         1,
         platform::posix},
        {"argument_named_twice",
         {file("a.bas", rem_hi)},
         {"a.bas", "a.bas"},
         {file("a.TXT", "   10 REM HI\r\n")},
         banner + to_text("a.TXT") + "   10 REM HI [CR]\r\n" + to_text("a.TXT") + "   10 REM HI [CR]\r\n",
         "",
         0},
        // The console appended to an input would feed the conversion its
        // own echo: nothing is done, and nothing written into the input.
        {"console_appended_to_an_input",
         {file("x.txt", edited), file("a.bas", rem_hi)},
         {"x.txt", "a.bas"},
         {},
         "",
         "Can't open input file x.txt: the console writes into it\n",
         1,
         platform::both,
         out_into_x},
        {"errors_appended_to_an_input",
         {file("x.txt", edited), file("a.bas", rem_hi)},
         {"x.txt", "a.bas"},
         {},
         "",
         "",
         1,
         platform::both,
         err_into_x},
        // A replacement never has rights the old file did not give: root
        // keeps its owner and group and drops set-user-ID and set-group-ID.
        {"replace_as_root_keeps_owner",
         {file("x.bas", rem_hi), owned(file("x.TXT", old, 04755), nobody, nogroup),
          owned(file("y.bas", rem_hi), nobody, nogroup), owned(file("y.TXT", old, 02775), 0, nogroup)},
         {"y.bas", "x.bas"},
         {owned(file("x.TXT", "   10 REM HI\r\n", 0755), nobody, nogroup),
          owned(file("y.TXT", "   10 REM HI\r\n", 0775), 0, nogroup)},
         banner + to_text("x.TXT") + "   10 REM HI [CR]\r\n" + to_text("y.TXT") + "   10 REM HI [CR]\r\n",
         "",
         0,
         platform::posix,
         {},
         true},
        // Where the process may not give it away, the file is the runner's.
        {"replace_by_another_user_is_theirs",
         {file("x.bas", rem_hi), owned(file("x.TXT", old, 0666), 0, 0)},
         {"x.bas"},
         {owned(file("x.TXT", "   10 REM HI\r\n", 0666), nobody, nogroup)},
         banner + to_text("x.TXT") + "   10 REM HI [CR]\r\n",
         "",
         0,
         platform::posix,
         unprivileged,
         true},
        {"output_not_writable_kept",
         {file("a.bas", rem_hi), file("a.TXT", old, 0444)},
         {"a.bas"},
         {},
         banner + to_text("a.TXT"),
         "Can't open output file a.TXT\n",
         1,
         platform::posix,
         unprivileged},
        // A directory that forbids the replace is named as the reason, before
        // anything is converted.
        {"read_only_directory",
         {file("ro/x.bas", rem_hi), file("ro/x.TXT", old, 0666), harness::dir("ro", 0555)},
         {"ro/x.bas"},
         {},
         banner + to_text("ro/x.TXT"),
         "Can't open output file ro/x.TXT: its directory does not allow replacing it\n",
         1,
         platform::posix,
         unprivileged},
        {"new_output_in_read_only_directory",
         {file("ro/x.bas", rem_hi), harness::dir("ro", 0555)},
         {"ro/x.bas"},
         {},
         banner + to_text("ro/x.TXT"),
         "Can't open output file ro/x.TXT\n",
         1,
         platform::posix,
         unprivileged},
        {"sticky_directory_someone_elses_file",
         {file("shared/x.bas", rem_hi), owned(file("shared/x.TXT", old, 0666), 0, 0), harness::dir("shared", 01777)},
         {"shared/x.bas"},
         {},
         banner + to_text("shared/x.TXT"),
         "Can't open output file shared/x.TXT: its directory does not allow replacing it\n",
         1,
         platform::posix,
         unprivileged,
         true},
        {"sticky_directory_own_file",
         {file("shared/x.bas", rem_hi), owned(file("shared/x.TXT", old, 0666), nobody, nogroup),
          harness::dir("shared", 01777)},
         {"shared/x.bas"},
         {owned(file("shared/x.TXT", "   10 REM HI\r\n", 0666), nobody, nogroup)},
         banner + to_text("shared/x.TXT") + "   10 REM HI [CR]\r\n",
         "",
         0,
         platform::posix,
         unprivileged,
         true},
        // A link stays a link, on Windows as well.
        {"output_link_replaces_its_target_on_windows",
         {file("a.bas", rem_hi), harness::link("a.TXT", "sub/kept.TXT"), file("sub/kept.TXT", old)},
         {"a.bas"},
         {file("sub/kept.TXT", "   10 REM HI\r\n")},
         banner + to_text("a.TXT") + "   10 REM HI [CR]\r\n",
         "",
         0,
         platform::windows},
    };
}
INSTANTIATE_TEST_SUITE_P(named_inputs, bastext_e2e, testing::ValuesIn(named_input_cases()), case_name);

// A write, a close or a rename of an output that fails, made so by the test
// build of the converter: the old output stays, and nothing else is left.
std::vector<e2e_case> fault_cases() {
    const std::string program = harness::option("test-build");
    std::vector<e2e_case> cases;
    for (const char *op : {"write", "close", "rename"}) {
        harness::run_options faulty;
        faulty.instead = program;
        faulty.env = {{"BASTEXT_FAULT", std::string(op)}};
        cases.push_back({std::string("failing_") + op + "_keeps_output",
                         {file("a.bas", rem_hi), file("a.TXT", "old bytes", 0640)},
                         {"a.bas"},
                         {},
                         banner + to_text("a.TXT") + "   10 REM HI [CR]\r\n",
                         "Error writing output file a.TXT\n",
                         1,
                         platform::both,
                         faulty});
        cases.push_back({std::string("failing_") + op + "_leaves_no_new_output",
                         {file("t.txt", "10 END\n")},
                         {"t.txt"},
                         {},
                         banner + to_basic("t.BAS") + echo(10, "\x80"),
                         "Error writing output file t.BAS\n",
                         1,
                         platform::both,
                         faulty});
    }
    return cases;
}
INSTANTIATE_TEST_SUITE_P(faults, bastext_e2e, testing::ValuesIn(fault_cases()), case_name);

// The path of a file below dir whose full path, as the program under test
// sees it, has length characters: directories of at most 200 characters,
// then name.
std::string path_of_length(const harness::temp_dir &dir, std::size_t length, const std::string &name) {
    // The full path: on Wine's drive for the root ("Z:" in front) as Windows
    // sees it.
    const std::size_t base = dir.path().size() + 1 + (harness::windows ? 2 : 0);
    std::string relative;
    while (base + relative.size() + name.size() < length) {
        std::size_t room = length - base - relative.size() - name.size();
        // Each directory takes its name and a separator; the last one fills
        // what is left exactly.
        std::size_t part = room - 1 > 200 ? (room - 1 > 400 ? 200 : (room - 1) / 2) : room - 1;
        relative += std::string(part, 'd') + "/";
    }
    return relative + name;
}

// An output whose path is as long as the system allows is replaced as well
// as it is made: its temporary file's path is no longer (POSIX names it
// relative to the directory, Windows gives it a shorter name).
TEST(outputs, longest_path_made_and_replaced) {
    harness::temp_dir dir;
    const std::size_t longest = harness::windows ? 259 : 4090;
    const std::string out = path_of_length(dir, longest, "p.TXT");
    const std::string in = out.substr(0, out.size() - 4) + ".bas";
    ASSERT_EQ(dir.path().size() + 1 + out.size() + (harness::windows ? 2 : 0), longest);
    dir.put(file(in, rem_hi));
    for (const char *round : {"made", "replaced"}) {
        harness::result r = harness::run({in}, dir.path());
        EXPECT_EQ(r.status, 0) << round << ": " << r.err;
        EXPECT_EQ(r.err, "") << round;
        std::map<std::string, entry> got = dir.list();
        EXPECT_EQ(got[out].bytes, "   10 REM HI\r\n") << round;
        std::size_t files = 0;
        for (const auto &[name, e] : got)
            files += e.kind == entry::file;
        EXPECT_EQ(files, 2u) << round;
        if (std::string(round) == "made")
            dir.put(file(out, "old"));
    }
}

// The temporary file of a private output is private from its creation on:
// nobody can open it in the moment before its mode is set.
TEST(outputs, temporary_file_private_from_the_start) {
    if (harness::windows)
        GTEST_SKIP() << "shows POSIX permissions";
    const std::string preload = harness::option("preload");
    ASSERT_FALSE(preload.empty()) << "--preload names the library that records creation modes";
    harness::temp_dir dir;
    harness::temp_dir logs;
    const std::string log = logs.path() + "/creations";
    dir.put(file("a.bas", rem_hi));
    dir.put(file("a.TXT", "private", 0600));
    harness::run_options options;
    // The test build, which is linked dynamically: a static program ignores
    // LD_PRELOAD.
    options.instead = harness::option("test-build");
    const char *asan = std::getenv("ASAN_OPTIONS");
    options.env = {{"LD_PRELOAD", preload},
                   {"CREATION_LOG", log},
                   {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}};
    harness::result r = harness::run({"a.bas"}, dir.path(), options);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string created = harness::read_file(log);
    EXPECT_NE(created.find("a.TXT.bastext-unfinished-"), std::string::npos) << created;
    EXPECT_NE(created.find(".tmp 0600 "), std::string::npos) << created;
    EXPECT_EQ(dir.list()["a.TXT"].mode, 0600u);
}

// Windows: an output that another program holds open is replaced once it
// lets go within about a second; held longer, the old output stays and the
// message says why.
TEST(windows, output_held_open) {
    if (!harness::windows)
        GTEST_SKIP() << "shows Windows sharing";
    struct round {
        const char *hold_ms;
        int status;
        std::string err;
        std::string txt;
    };
    for (const round &r : {round{"400", 0, "", "   10 REM HI\r\n"},
                           round{"4000", 1, "Error writing output file x.TXT: another program has it open\n", "old"}}) {
        harness::temp_dir dir;
        dir.put(file("x.bas", rem_hi));
        dir.put(file("x.TXT", "old"));
        harness::run_options holder;
        holder.instead = harness::option("winfile");
        harness::process held = harness::start({"hold", "x.TXT", r.hold_ms}, dir.path(), holder);
        char line[16] = {};
        ASSERT_GT(read(held.out, line, sizeof line - 1), 0) << "the helper holds the file";
        EXPECT_EQ(std::string(line), harness::console("held\n"));
        harness::result got = harness::run({"x.bas"}, dir.path());
        harness::finish(held);
        EXPECT_EQ(got.status, r.status) << r.hold_ms;
        EXPECT_EQ(got.err, harness::console(r.err)) << r.hold_ms;
        std::map<std::string, entry> files = dir.list();
        EXPECT_EQ(files.size(), 2u) << r.hold_ms;
        EXPECT_EQ(files["x.TXT"].bytes, r.txt) << r.hold_ms;
    }
}

// Windows: a replaced output keeps its attributes.
TEST(windows, replace_keeps_hidden_attribute) {
    if (!harness::windows)
        GTEST_SKIP() << "shows Windows attributes";
    harness::temp_dir dir;
    dir.put(file("x.bas", rem_hi));
    dir.put(file("x.TXT", "old"));
    harness::run_options helper;
    helper.instead = harness::option("winfile");
    ASSERT_EQ(harness::run({"hide", "x.TXT"}, dir.path(), helper).status, 0);
    harness::result r = harness::run({"x.bas"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(harness::read_file(dir.path() + "/x.TXT"), "   10 REM HI\r\n");
    harness::result attributes = harness::run({"attributes", "x.TXT"}, dir.path(), helper);
    EXPECT_EQ(attributes.status, 0);
    EXPECT_NE(std::stoul(attributes.out, nullptr, 16) & 0x2, 0u) << attributes.out;  // FILE_ATTRIBUTE_HIDDEN
}

// ---------------------------------------------------------------------------
// Names are the user's: any characters arrive whole, and the output's name
// is the input's with its ending replaced. On POSIX names are bytes.

std::vector<e2e_case> name_cases() {
    return {
        {"names_of_any_script",
         {file("привет.bas", rem_hi), file("Ελληνικά.txt", "10 END\n"), file("漢字.bas", prog({{20, "\x80"}})),
          file("emoji😀.txt", "PRINT\n")},
         {"emoji😀.txt", "漢字.bas", "Ελληνικά.txt", "привет.bas"},
         {file("привет.TXT", "   10 REM HI\r\n"), file("Ελληνικά.BAS", prog({{10, "\x80"}})),
          file("漢字.TXT", "   20 END\r\n"), file("emoji😀.BAS", prog({{10, "\xA8"}}))},
         banner + to_text("привет.TXT") + "   10 REM HI [CR]\r\n" + to_basic("Ελληνικά.BAS") + echo(10, "\x80") +
             to_text("漢字.TXT") + "   20 END [CR]\r\n" + to_basic("emoji😀.BAS") + echo(10, "\xA8"),
         "",
         0},
        {"names_are_bytes",
         {file("\xFF\xFE.bas", rem_hi)},
         {"\xFF\xFE.bas"},
         {file("\xFF\xFE.TXT", "   10 REM HI\r\n")},
         banner + to_text("\xFF\xFE.TXT") + "   10 REM HI [CR]\r\n",
         "",
         0,
         platform::posix},
    };
}
INSTANTIATE_TEST_SUITE_P(names, bastext_e2e, testing::ValuesIn(name_cases()), case_name);

// Wildcards expand to names of any script, among others.
TEST(windows, wildcard_with_names_of_any_script) {
    if (!harness::windows)
        GTEST_SKIP() << "shows Windows behaviour";
    harness::temp_dir dir;
    const std::vector<std::string> names = {"привет", "Ελληνικά", "漢字", "emoji😀", "plain"};
    for (const std::string &name : names)
        dir.put(file(name + ".txt", "10 END\n"));
    harness::result r = harness::run({"*.txt"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::map<std::string, entry> got = dir.list();
    EXPECT_EQ(got.size(), 2 * names.size());
    for (const std::string &name : names) {
        EXPECT_EQ(got[name + ".BAS"].bytes, prog({{10, "\x80"}})) << name;
        EXPECT_NE(r.out.find(harness::console(to_basic(name + ".BAS"))), std::string::npos) << name;
    }
}

// ---------------------------------------------------------------------------
// Diagnostics arrive in order: with the console and standard error on one
// pipe, each warning comes right after the echo of the line it concerns.

std::vector<e2e_case> order_cases() {
    harness::run_options merged;
    merged.console = harness::run_options::merged;
    return {
        {"warnings_after_their_echo",
         {file("t.txt", "10 A\0B\n20 END\n"s), file("p.bas", prog({{10, "A"}}, bytes({0x20, 0x08, 0x14, 0x00, 'B'})))},
         {"p.bas", "t.txt"},
         {file("t.BAS", prog({{10, "A"}, {20, "\x80"}})), file("p.TXT", "   10 A\r\n   20 B\r\n")},
         banner + to_basic("t.BAS") + echo(10, "A") + warning(1, nul_warning) + echo(20, "\x80") + to_text("p.TXT") +
             "   10 A [CR]\r\n   20 B [CR]\r\n" + "p.bas: warning: the file ends inside the record of line 20\n",
         "",
         0,
         platform::both,
         merged},
        {"not_rising_after_its_echo",
         {file("t.txt", "10 A\n5 B\nC\n")},
         {"t.txt"},
         {file("t.BAS", prog({{10, "A"}, {5, "B"}, {15, "C"}}))},
         banner + to_basic("t.BAS") + echo(10, "A") + echo(5, "B") + warning(2, not_above(5, 10)) + echo(15, "C"),
         "",
         0,
         platform::both,
         merged},
        // A line of 1200 characters makes five records; the warning names the
        // four of its rest, after the last one.
        {"long_line_after_its_last_record",
         {file("t.txt", std::string(1200, 'X') + "\nEND\n")},
         {"t.txt"},
         {file("t.BAS", prog({{10, std::string(254, 'X')},
                              {20, std::string(254, 'X')},
                              {30, std::string(254, 'X')},
                              {40, std::string(254, 'X')},
                              {50, std::string(184, 'X')},
                              {60, "\x80"}}))},
         banner + to_basic("t.BAS") + echo(10, std::string(254, 'X')) + echo(20, std::string(254, 'X')) +
             echo(30, std::string(254, 'X')) + echo(40, std::string(254, 'X')) + echo(50, std::string(184, 'X')) +
             warning(1, long_line_warning(20, 50)) + echo(60, "\x80"),
         "",
         0,
         platform::both,
         merged},
    };
}
INSTANTIATE_TEST_SUITE_P(order, bastext_e2e, testing::ValuesIn(order_cases()), case_name);

// A signal in the middle of a large conversion: the unfinished file goes,
// the old output stays, and the process ends as the signal asks. The test
// reads the console only until part of the unfinished output is written;
// then the program soon waits on a full pipe.
TEST(outputs, interrupted_conversion_keeps_output) {
    if (harness::windows)
        GTEST_SKIP() << "shows POSIX signals";
    const long_program p = make_long_program(200000);
    const std::string old(4000, 'o');
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        harness::temp_dir dir;
        dir.put(file("p.bas", p.bas));
        dir.put(file("p.TXT", old));
        harness::process running = harness::start({"p.bas"}, dir.path());
        bool unfinished_written = false;
        for (int wait = 0; wait < 1000 && !unfinished_written; ++wait) {
            for (const auto &[name, e] : dir.list())
                unfinished_written = unfinished_written || (name.find("unfinished") != std::string::npos &&
                                                            e.kind == entry::file && !e.bytes.empty());
            pollfd console{running.out, POLLIN, 0};
            char discard[65536];
            if (!unfinished_written && poll(&console, 1, 10) > 0 && read(running.out, discard, sizeof discard) <= 0)
                break;
        }
        EXPECT_TRUE(unfinished_written) << "signal " << sig;
        kill(running.pid, sig);
        harness::result r = harness::finish(running);
        EXPECT_EQ(r.status, 128 + sig);
        std::map<std::string, entry> got = dir.list();
        EXPECT_EQ(got.size(), 2u) << "signal " << sig;
        EXPECT_EQ(got["p.TXT"].bytes, old) << "signal " << sig;
    }
}

// A file by the output's name, and one by the name its temporary file would
// take first, made while a new output is written: the output replaces the
// first and leaves the other alone. They are made once the console shows
// that the output is open; the conversion cannot end before its console is
// read.
TEST(outputs, names_taken_during_conversion) {
    if (harness::windows)
        GTEST_SKIP() << "names the temporary file by the POSIX process number";
    const long_program p = make_long_program(200000);
    // In the working directory, and in another one, named by its path.
    for (const std::string at : {"", "sub/"}) {
        harness::temp_dir dir;
        dir.put(file(at + "p.bas", p.bas));
        harness::process running = harness::start({at + "p.bas"}, dir.path());
        pollfd console{running.out, POLLIN, 0};
        EXPECT_EQ(poll(&console, 1, 10000), 1) << at;
        const std::string other = at + "p.TXT.bastext-unfinished-" + std::to_string(running.pid) + "-0.tmp";
        dir.put(file(at + "p.TXT", "someone else's"));
        dir.put(file(other, "another's unfinished file"));
        harness::result r = harness::finish(running);
        EXPECT_EQ(r.status, 0) << at << r.err;
        std::map<std::string, entry> got = dir.list();
        std::size_t files = 0;
        for (const auto &[name, e] : got)
            files += e.kind == entry::file;
        EXPECT_EQ(files, 3u) << at;
        EXPECT_EQ(harness::first_difference(got[at + "p.TXT"].bytes, p.txt), "") << at;
        EXPECT_EQ(got[other].bytes, "another's unfinished file") << at;
    }
}

std::vector<std::string> split_lines(const std::string &listing) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = listing.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(listing.substr(at, end - at));
    return lines;
}

// Every byte value in each of the first six positions of a record (link
// word, line number, text), 1536 files converted in one run.
TEST(hostile, every_byte_in_every_position) {
    const std::string base = prog({{10, "AB"}});
    harness::temp_dir dir;
    std::vector<std::string> args;
    for (int pos = 1; pos <= 6; ++pos) {
        for (int v = 0; v < 256; ++v) {
            std::string bas = base;
            bas[static_cast<std::size_t>(pos)] = static_cast<char>(v);
            char name[32];
            std::snprintf(name, sizeof name, "p%d_%03d.bas", pos, v);
            dir.put(file(name, bas));
            args.push_back(name);
        }
    }
    harness::result r = harness::run(args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::map<std::string, entry> got = dir.list();
    EXPECT_EQ(got.size(), 2 * args.size());
    for (const std::string &name : args) {
        std::string out = name.substr(0, name.size() - 4) + ".TXT";
        ASSERT_TRUE(got.count(out)) << out;
        EXPECT_TRUE(well_formed_listing(got[out].bytes)) << out << ": " << harness::show(got[out].bytes);
    }
    // The text byte 0xA8 is a keyword, a text byte 0x00 an empty record.
    EXPECT_EQ(got["p5_168.TXT"].bytes, "   10 PRINTB\r\n");
    EXPECT_EQ(got["p5_000.TXT"].bytes, "   10 \r\n");
}

// A program cut after every byte, all in one run: each listing is the full
// listing up to the cut, its last line possibly cut short.
TEST(hostile, truncated_at_every_boundary) {
    const std::string demo = harness::read_file(std::string(EXAMPLES_DIR) + "/demo.bas");
    ASSERT_GT(demo.size(), 100u);
    std::vector<std::string> full = split_lines(convert("full.bas", demo, "full.TXT"));
    ASSERT_GT(full.size(), 5u);

    harness::temp_dir dir;
    std::vector<std::string> args;
    for (std::size_t cut = 0; cut < demo.size(); ++cut) {
        std::string name = "cut" + std::to_string(cut) + ".bas";
        dir.put(file(name, demo.substr(0, cut)));
        args.push_back(name);
    }
    // Where the records of the whole program begin, and their line numbers;
    // the last start is the end marker's.
    std::vector<std::size_t> starts = {1};
    std::vector<unsigned> numbers;
    while (demo[starts.back() + 1] != 0) {
        std::size_t at = starts.back();
        numbers.push_back(static_cast<unsigned>(static_cast<unsigned char>(demo[at + 2]) |
                                                static_cast<unsigned char>(demo[at + 3]) << 8));
        starts.push_back(demo.find('\0', at + 4) + 1);
    }
    ASSERT_EQ(starts.back() + 2, demo.size());
    // Every cut but those where a record or the end marker would begin is
    // warned about, in the order the arguments are handled: last first.
    std::string warnings;
    for (std::size_t cut = demo.size() - 1; cut >= 2; --cut) {
        std::size_t k = 0;
        while (k + 1 < starts.size() && starts[k + 1] <= cut)
            ++k;
        std::string where;
        if (cut == starts[k])
            continue;
        if (cut < starts[k] + 4 || k == numbers.size())
            where = k == 0 ? "its first record" : "the record after line " + std::to_string(numbers[k - 1]);
        else
            where = "the record of line " + std::to_string(numbers[k]);
        warnings += "cut" + std::to_string(cut) + ".bas: warning: the file ends inside " + where + "\n";
    }
    harness::result r = harness::run(args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, harness::console(warnings));
    for (std::size_t cut = 0; cut < demo.size(); ++cut) {
        std::string out = harness::read_file(dir.path() + "/cut" + std::to_string(cut) + ".TXT");
        std::vector<std::string> lines = split_lines(out);
        ASSERT_LE(lines.size(), full.size()) << cut;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i + 1 < lines.size())
                EXPECT_EQ(lines[i], full[i]) << cut;
            else
                EXPECT_EQ(full[i].compare(0, lines[i].size(), lines[i]), 0) << cut << ": " << lines[i];
        }
        EXPECT_EQ(harness::read_file(dir.path() + "/cut" + std::to_string(cut) + ".bas"), demo.substr(0, cut));
    }
}

// A program of about a megabyte listed into a full disk: writing fails at
// the first block, and the conversion still reads and echoes to the end.
TEST(hostile, write_error_keeps_listing_to_the_end) {
    long_program p = make_long_program(60000);
    harness::temp_dir dir;
    dir.put(file("x.bas", p.bas));
    dir.put(harness::link("x.TXT", "/dev/full"));
    harness::result r = harness::run({"x.bas"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, harness::console("Error writing output file x.TXT\n"));
    EXPECT_TRUE(r.out == harness::console(banner + to_text("x.TXT") + p.echo)) << r.out.size();
}

// A carriage return that ends an input block, met after writing has
// failed: the conversion still ends, with the write error. (Unnumbered
// lines give more output than input, so the first write fails before the
// return, the last byte of the first block that ends past 64 KiB.)
TEST(hostile, line_end_at_block_end_after_write_error) {
    const std::size_t block = bastext::block_size;
    const std::size_t cr_at = (65536 + block - 1) / block * block - 1;
    std::string listing;
    std::size_t lines = 0;
    while (listing.size() < cr_at - 100) {
        listing += std::string(96, 'A') + "\n";
        ++lines;
    }
    listing += std::string(cr_at - listing.size(), 'B') + "\r" + "20 END\n";
    harness::temp_dir dir;
    dir.put(file("x.txt", listing));
    dir.put(harness::link("x.BAS", "/dev/full"));
    harness::result r = harness::run({"x.txt"}, dir.path());
    EXPECT_EQ(r.status, 1);
    const auto unnumbered = static_cast<unsigned>(10 * (lines + 1));  // the line of B
    EXPECT_EQ(r.err,
              harness::console("x.txt:629: warning: program runs past address $FFFF; a reader stops before this line\n"
                               "x.txt:" +
                               std::to_string(lines + 2) + ": warning: " + not_above(20, unnumbered) +
                               "\n"
                               "Error writing output file x.BAS\n"));
    EXPECT_LT(r.out.size(), 2 * listing.size());
    EXPECT_EQ(harness::read_file(dir.path() + "/x.txt"), listing);
}

}  // namespace

int main(int argc, char **argv) {
    // Options first: the case tables are built when GoogleTest starts.
    bool usable = harness::parse_command_line(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    if (!usable) {
        std::fprintf(stderr, "usage: %s [--windows] [--scan=PATH] -- [PREFIX...] PROGRAM\n", argv[0]);
        return 2;
    }
    // --scan=PATH runs the test build on that scan path. Whether the path
    // is there to take is what the processor and the system report, not
    // what the converter says: the converter must offer every path they
    // allow and no other, or the run fails. A path they do not allow is
    // skipped (status 77).
    const std::string scan = harness::option("scan");
    if (!scan.empty()) {
        bastext::scan_path path{};
        if (!cpu::path_named(scan, &path)) {
            std::fprintf(stderr, "unknown scan path %s\n", scan.c_str());
            return 2;
        }
        for (const cpu::named_path &named : cpu::every_path)
            if (bastext::scan_path each = named.path; bastext::has_scan_path(each) != cpu::should_have(each)) {
                std::fprintf(stderr, "the converter %s the scan path %s, which this processor and system %s\n",
                             cpu::should_have(each) ? "refuses" : "offers", cpu::name_of(each),
                             cpu::should_have(each) ? "allow" : "do not allow");
                return 1;
            }
        if (!cpu::should_have(path)) {
            std::printf("skipped: this processor or system does not allow the scan path %s\n", scan.c_str());
            return 77;
        }
    }
    return RUN_ALL_TESTS();
}

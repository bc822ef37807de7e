// Cases that put the bytes a fast path treats apart where its windows,
// masks and tables divide them: the second half of a 32-byte window, an
// input of whole windows, literal text longer than a window, strings
// closed inside literal text, keywords of seven characters and keywords
// that are not the first of those sharing their beginning. Each case holds
// what the rules make of its input, whichever path converts it.
#include <string>
#include <vector>

#include "e2e_case.h"

namespace {

using namespace e2e;

// Tokenizing a single line numbered 10 into one record.
e2e_case one_record(std::string name, std::string line, std::string text) {
    return tokenizing(std::move(name), "10 " + line + "\n", prog({{10, text}}), echo(10, text));
}

// Mapping a plain file; nothing goes to the console.
e2e_case mapping(std::string name, std::string in, std::string out) {
    return listing(std::move(name), std::move(in), std::move(out), "");
}

std::vector<e2e_case> scan_path_cases() {
    const std::string a17(17, 'A');
    return {
        // A line-end byte in bytes 16 to 31 of a window becomes a line feed
        // too, where a window is two registers of 16 bytes.
        mapping("plain_cr_in_second_half", a17 + "\rB", a17 + "\nB"),
        mapping("plain_nul_at_window_end", std::string(31, 'A') + "\0"s, std::string(31, 'A') + "\n"),
        mapping("plain_ends_in_both_halves", "A\rB\n" + std::string(14, 'C') + "\r\0D"s,
                "A\nB\n" + std::string(14, 'C') + "\n\nD"),
        // A file of whole windows keeps its last window.
        mapping("plain_one_window", std::string(32, 'A'), std::string(32, 'A')),
        mapping("plain_three_windows_one_dropped", std::string(50, 'A') + "\t" + std::string(45, 'B'),
                std::string(50, 'A') + std::string(45, 'B')),
        // The literal text after DATA goes on past the first window.
        one_record("data_longer_than_a_window", "DATA " + std::string(40, 'A') + ":PRINT",
                   "\x83 " + std::string(40, 'A') + ":\xA8"),
        one_record("data_over_three_windows", "DATA " + std::string(70, 'A') + ":PRINT",
                   "\x83 " + std::string(70, 'A') + ":\xA8"),
        // A string closed before the colon leaves none open after it.
        one_record("data_string_closed_before_colon", "DATA \"A\",B:PRINT", "\x83 \"A\",B:\xA8"),
        one_record("data_two_strings_before_colon", "DATA \"A\",\"B\":PRINT", "\x83 \"A\",\"B\":\xA8"),
        // Keywords of seven characters followed by more text.
        one_record("seven_characters_before_colon", "RESTORE:END", "\x8C:\x80"),
        one_record("seven_characters_in_expression", "A=SCANKEY+1",
                   "A\xC7\xE7\xBC"
                   "1"),
        one_record("seven_characters_with_parenthesis", "A$=RIGHT$(B$,1)+LCASE$(C$)",
                   "A$\xC7\xEA"
                   "B$,1)\xBC\xDF"
                   "C$)"),
        one_record("seven_characters_abbreviated", "A=BITTSt(1)", "A\xC7\xE3(1)"),
        // Keywords that share their first three characters with one before
        // them in the table, and so are not the first tried.
        one_record("later_of_a_group_of_three", "LABOUT 1", "\x93 1"),
        one_record("last_of_a_group_of_three", "LABERR:LABBUS", "\xD9:\x95"),
        one_record("later_of_a_group_of_two", "A$=LEFT$(B$,1)+STR$(LEN(C$))",
                   "A$\xC7\xE9"
                   "B$,1)\xBC\xDB\xDA"
                   "C$))"),
    };
}

INSTANTIATE_TEST_SUITE_P(scan_paths, bastext_e2e, testing::ValuesIn(scan_path_cases()), case_name);

}  // namespace

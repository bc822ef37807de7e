// bastext --exact end to end: the exact listing of program files, the
// tokenizing of exact listings, and that every program file comes back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cpu_features.h"
#include "e2e_case.h"
#include "exact.h"
#include "exact_reference.h"
#include "harness.h"
#include "stream.h"
#include "vector.h"

using namespace e2e;

namespace {

// The program file s with the link word of the record at offset at set to link.
std::string with_link(std::string s, std::size_t at, unsigned link) {
    s[at] = static_cast<char>(link & 0xFF);
    s[at + 1] = static_cast<char>(link >> 8);
    return s;
}

// Listing p.bas with --exact into p.TXT, whose lines (each ending in CR LF)
// the console shows with " [CR]" before the line end.
e2e_case exact_listing(std::string name, std::string bas, const std::string &txt) {
    std::string echoed;
    for (std::size_t at = 0; at < txt.size();) {
        std::size_t end = txt.find("\r\n", at);
        echoed += txt.substr(at, end - at) + " [CR]\r\n";
        at = end + 2;
    }
    e2e_case c = listing(std::move(name), std::move(bas), txt, echoed);
    c.args = {"--exact", "p.bas"};
    return c;
}

// Tokenizing t.txt with --exact into t.BAS.
e2e_case exact_tokenizing(std::string name, std::string txt, std::string bas, std::string echoed, std::string err = "",
                          int status = 0) {
    e2e_case c = tokenizing(std::move(name), std::move(txt), std::move(bas), std::move(echoed), std::move(err), status);
    c.args = {"t.txt", "--exact"};
    return c;
}

std::string not_an_escape(int line, const std::string &form) {
    return warning(line, "\"" + form + "\" is not an escape; kept as written");
}
const std::string wrap_warning = "program runs past address $FFFF; a reader stops before this line";

// ---------------------------------------------------------------------------
// The exact listing.

std::vector<e2e_case> exact_listing_cases() {
    const std::string three_hundred(300, 'A');
    const std::string two_records = prog({{10, "A"}, {20, "B"}});
    return {
        // Where the ordinary line comes back, it is the line.
        exact_listing("ordinary_line", prog({{10, "\x99 HI"}}), "   10 REM HI\r\n"),
        exact_listing("keyword_letters_before_token", prog({{10, "\x47\x4F\xB3"}}), "   10 {$47}OTO\r\n"),
        exact_listing("control_code_in_string", prog({{10, "\xA8\x20\x22\x93\x48\x49\x22"}}),
                      "   10 PRINT \"{$93}HI\"\r\n"),
        exact_listing("keyword_stored_as_letters", prog({{10, "PRINT"}}), "   10 {$50}RINT\r\n"),
        exact_listing("leading_space", prog({{10, " A"}}), "   10 {$20}A\r\n"),
        exact_listing("brace_always_escaped", prog({{10, "A{B"}}), "   10 A{$7B}B\r\n"),
        exact_listing("line_ends_in_text", prog({{10, "A\rB\nC"}}), "   10 A{$0D}B{$0A}C\r\n"),
        exact_listing("token_inside_quotes", prog({{10, "\x22\xA8\x22"}}), "   10 \"{$A8}\"\r\n"),
        exact_listing("byte_without_keyword", prog({{10, "\xF8"}}), "   10 {$F8}\r\n"),
        exact_listing("empty_record", prog({{10, ""}, {20, "A"}}), "   10 {empty}\r\n   20 A\r\n"),
        exact_listing("record_over_254_bytes", prog({{10, three_hundred}}), "   10 " + three_hundred + "\r\n"),
        exact_listing("lead_byte_one", prog_at(0x0801, {{10, "A"}}, "\0\0"s, 1), "{lead $01}\r\n   10 A\r\n"),
        exact_listing("empty_file", "", "{lead none}\r\n{tail}\r\n"),
        exact_listing("lead_byte_only", "\0"s, "{tail}\r\n"),
        exact_listing("end_marker_only", bytes({0, 0, 0}), ""),
        exact_listing("relocated", prog_at(0x1001, {{10, "A"}, {20, "BC"}}),
                      "{start $1001}\r\n   10 A\r\n   20 BC\r\n"),
        exact_listing("relocated_one_record", prog_at(0x2001, {{10, "A"}}), "{start $2001}\r\n   10 A\r\n"),
        // The second link word fits no start the first fits: both are typed.
        exact_listing("first_link_typed", with_link(two_records, 1, 0x2000), "   10 {link $2000}A\r\n   20 B\r\n"),
        exact_listing("second_link_typed", with_link(two_records, 7, 0x0900), "   10 A\r\n   20 {link $0900}B\r\n"),
        exact_listing("typed_link_and_leading_space", with_link(prog({{10, " A"}, {20, "B"}}), 1, 0x0900),
                      "   10 {link $0900}{$20}A\r\n   20 B\r\n"),
        // One record fits a start of its own.
        exact_listing("one_record_link_as_start", with_link(prog({{10, "A"}}), 1, 0x0900),
                      "{start $08FA}\r\n   10 A\r\n"),
        exact_listing("machine_language_tail", prog({{10, "\x9E 1"}}, "\x17\x00\xAA\xBB"s),
                      "   10 WAIT 1\r\n{tail 17 00 AA BB}\r\n"),
        exact_listing("zero_link_then_bytes", prog({{10, "A"}}, "\0\0\x01"s), "   10 A\r\n{tail 00 00 01}\r\n"),
        exact_listing("tail_of_two_lines", prog({{10, "A"}}, std::string(18, '\x11')),
                      "   10 A\r\n{tail 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11}\r\n{tail 11 11}\r\n"),
        exact_listing("no_end_marker", prog({{10, "A"}}, ""), "   10 A\r\n{tail}\r\n"),
        exact_listing("cut_in_link_word", prog({{10, "A"}}, "\x10"), "   10 A\r\n{tail 10}\r\n"),
        exact_listing("cut_in_text", prog({{10, "A"}}, "\x10\x08\x14\x00\x42\x43"s),
                      "   10 A\r\n{tail 10 08 14 00 42 43}\r\n"),
        exact_listing("cut_first_record", "\0\x10\x08"s, "{tail 10 08}\r\n"),
        // A plain character file is mapped as in the ordinary mode.
        {"plain_file_mapped",
         {file("p.bas", "AB\r\n\tC")},
         {"--exact", "p.bas"},
         {file("p.TXT", "AB\n\nC")},
         banner + to_text("p.TXT"),
         "",
         0},
    };
}

// ---------------------------------------------------------------------------
// Tokenizing an exact listing.

std::vector<e2e_case> exact_tokenizing_cases() {
    const std::string long_text(300, 'X');
    const std::string block_line(bastext::block_size - 4, 'X');
    std::string seventeen = "{tail";
    for (int k = 0; k < 17; ++k)
        seventeen += " 00";
    seventeen += "}";
    return {
        exact_tokenizing("byte_form", "10 {$41}{$7b}\n", prog({{10, "A{"}}), echo(10, "A{")),
        exact_tokenizing("escape_is_no_keyword_part", "10 {$50}RINT\n", prog({{10, "PRINT"}}), echo(10, "PRINT")),
        // 0x01 typed as it is, beside escapes of it: each stays where it is,
        // and neither lets "T" and "O" around it read as TO.
        exact_tokenizing("byte_01_typed_beside_its_escape", "10 T\x01O{$01}TO{$50}RINT{$01}\n",
                         prog({{10, "T\x01O\x01\xB3PRINT\x01"}}), echo(10, "T\x01O\x01\xB3PRINT\x01")),
        exact_tokenizing("byte_01_typed_alone", "10 T\x01O\n", prog({{10, "T\x01O"}}), echo(10, "T\x01O")),
        exact_tokenizing("escaped_quote_flips_nothing", "10 PRINT {$22}PRINT\n", prog({{10, "\xA8 \x22\xA8"}}),
                         echo(10, "\xA8 \x22\xA8")),
        exact_tokenizing("escaped_colon_ends_no_data", "10 DATA A{$3A}PRINT\n", prog({{10, "\x83 A:PRINT"}}),
                         echo(10, "\x83 A:PRINT")),
        exact_tokenizing("link_form", "10 {link $1234}  A\n20 B\n", with_link(prog({{10, "A"}, {20, "B"}}), 1, 0x1234),
                         echo(10, "A") + echo(20, "B")),
        exact_tokenizing("empty_form", "10 {empty}\n20 {link $0900}{empty}\n",
                         with_link(prog({{10, ""}, {20, ""}}), 6, 0x0900), echo(10, "") + echo(20, "")),
        exact_tokenizing("lead_one", "{lead $01}\n10 A\n", prog_at(0x0801, {{10, "A"}}, "\0\0"s, 1),
                         echo(10, "") + echo(10, "A")),
        exact_tokenizing("lead_none", "{lead none}\n{tail}\n", "", echo(10, "") + echo(10, "")),
        exact_tokenizing("start_form", "{start $1001}\n10 A\n", prog_at(0x1001, {{10, "A"}}),
                         echo(10, "") + echo(10, "A")),
        exact_tokenizing("tail_lines_in_order", "10 A\n{tail 17 00}\n{tail aa}\n", prog({{10, "A"}}, "\x17\x00\xAA"s),
                         echo(10, "A") + echo(20, "") + echo(20, "")),
        exact_tokenizing("tail_alone_is_no_marker", "10 A\n{tail}\n", prog({{10, "A"}}, ""),
                         echo(10, "A") + echo(20, "")),
        exact_tokenizing("line_over_254_is_one_record", "10 " + long_text + "\n", prog({{10, long_text}}),
                         echo(10, long_text)),
        exact_tokenizing("bom_then_header", "\xEF\xBB\xBF{lead none}\n10 A\n", prog({{10, "A"}}).substr(1),
                         echo(10, "") + echo(10, "A")),
        // The header lines apply to the whole file wherever they stand.
        exact_tokenizing("lead_after_program_line", "10 A\n{lead $01}\n", prog_at(0x0801, {{10, "A"}}, "\0\0"s, 1),
                         echo(10, "A") + echo(20, ""),
                         warning(2, "{lead} line after a program line; it applies to the whole file")),
        exact_tokenizing("start_after_program_line", "10 A\n{start $1001}\n{start $2001}\n",
                         prog_at(0x2001, {{10, "A"}}), echo(10, "A") + echo(20, "") + echo(20, ""),
                         warning(2, "{start} line after a program line; it applies to the whole file") +
                             warning(3, "{start} line after a program line; it applies to the whole file")),
        exact_tokenizing("program_line_after_tail", "{tail 00 00}\n10 A\n{tail 01}\n", prog({{10, "A"}}, "\0\0\x01"s),
                         echo(10, "") + echo(10, "A") + echo(20, ""),
                         warning(2, "program line after a tail line; its record goes before the tail")),
        // A "{" that begins no form is a character; the first is named.
        exact_tokenizing("short_byte_form", "10 {$4}\n", prog({{10, "{$4}"}}), echo(10, "{$4}"),
                         not_an_escape(1, "{$4}")),
        exact_tokenizing("first_of_two_named", "10 {$GG}{x}\n", prog({{10, "{$GG}{x}"}}), echo(10, "{$GG}{x}"),
                         not_an_escape(1, "{$GG}")),
        exact_tokenizing("unclosed_form", "10 A{link $123456789A\n", prog({{10, "A{link $123456789A"}}),
                         echo(10, "A{link $123456789A"), not_an_escape(1, "{link $123456789...")),
        exact_tokenizing("link_inside_text", "10 A{link $1234}\n", prog({{10, "A{link $1234}"}}),
                         echo(10, "A{link $1234}"), not_an_escape(1, "{link $1234}")),
        exact_tokenizing("header_after_number", "10 {lead $01}\n", prog({{10, "{lead $01}"}}), echo(10, "{lead $01}"),
                         not_an_escape(1, "{lead $01}")),
        exact_tokenizing("malformed_header_line", "{start $12}\n", prog({{10, "{start $12}"}}), echo(10, "{start $12}"),
                         not_an_escape(1, "{start $12}")),
        exact_tokenizing("tail_of_17_bytes", seventeen + "\n", prog({{10, seventeen}}), echo(10, seventeen),
                         not_an_escape(1, "{tail 00 00 00 0...")),
        exact_tokenizing("empty_with_space_after", "10 {empty} \n", prog({{10, "{empty} "}}), echo(10, "{empty} "),
                         not_an_escape(1, "{empty}")),
        // The link words written decide the warning about readers stopping.
        exact_tokenizing("typed_link_ends_program", "10 {link $0017}A\n", with_link(prog({{10, "A"}}), 1, 0x0017),
                         echo(10, "A"), warning(1, wrap_warning), 1),
        exact_tokenizing("start_runs_past_ffff", "{start $FFF0}\n10 " + std::string(20, 'A') + "\n",
                         prog_at(0xFFF0, {{10, std::string(20, 'A')}}), echo(10, "") + echo(10, std::string(20, 'A')),
                         warning(2, wrap_warning), 1),
        exact_tokenizing("number_of_six_digits", "100000 A\n", prog({{100000 & 0xFFFF, "A"}}), echo(100000, "A"),
                         warning(1, range_warning)),
        exact_tokenizing("negative_number", "-5 A\n", prog({{0xFFFB, "A"}}), echo(-5, "A"), warning(1, range_warning)),
        exact_tokenizing("nul_ends_text", "10 A\0B\n"s, prog({{10, "A"}}), echo(10, "A"), warning(1, nul_warning)),
        exact_tokenizing("notice_line", "10 A\n\n*** Machine language part skipped. ***\n", prog({{10, "A"}}),
                         echo(10, "A") + echo(20, "") + echo(20, ""),
                         warning(3, "the machine-language part is not in this listing; the program file lacks it")),
        exact_tokenizing("carriage_returns", "10 A\r20 B\r\n30 C", prog({{10, "A"}, {20, "B"}, {30, "C"}}),
                         echo(10, "A") + echo(20, "B") + echo(30, "C")),
        // A line read where it lies, whose carriage return ends a block:
        // the line feed after it is in the next.
        exact_tokenizing("carriage_return_ends_block", "10 " + block_line + "\r\n20 B\r\n",
                         prog({{10, block_line}, {20, "B"}}), echo(10, block_line) + echo(20, "B")),
    };
}

INSTANTIATE_TEST_SUITE_P(exact_listing, bastext_e2e, testing::ValuesIn(exact_listing_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(exact_tokenizing, bastext_e2e, testing::ValuesIn(exact_tokenizing_cases()), case_name);

// ---------------------------------------------------------------------------
// Both ways: every program file comes back, byte for byte.

// Converts bytes stored under name in a fresh directory, with the arguments
// before it; returns the output, and the console in *out.
std::string convert_named(const std::vector<std::string> &before, const std::string &name, const std::string &content,
                          const std::string &output, std::string *out = nullptr) {
    harness::temp_dir dir;
    dir.put(file(name, content));
    std::vector<std::string> args = before;
    args.push_back(name);
    harness::result r = harness::run(args, dir.path());
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    if (out != nullptr)
        *out = r.out;
    return harness::read_file(dir.path() + "/" + output);
}

TEST(exact_round_trip, program_files) {
    struct program {
        const char *name;
        std::string bas;
    };
    const std::string two_records = prog({{10, "A"}, {20, "B"}});
    const program programs[] = {
        {"empty", ""},
        {"lead_only", "\0"s},
        {"lead_one_only", "\x01"s},
        {"every_byte_in_one_record", prog({{7,
                                            [] {
                                                std::string all;
                                                for (int c = 1; c < 256; ++c)
                                                    all += static_cast<char>(c);
                                                return all;
                                            }()}})},
        {"keywords_as_letters", prog({{10, "GOTO PRINT Po DAt REM"}, {65535, "\x83\"A:B\"\xA8"}, {0, "\x99\x22\xA8"}})},
        {"spaces_and_tabs", prog({{10, " \t \x0B\x0C A "}})},
        {"typed_links", with_link(with_link(two_records, 1, 0x0017), 7, 0xFFFF)},
        {"relocated_with_typed_link", with_link(prog_at(0x4001, {{1, "X"}, {2, "Y"}, {3, "Z"}}), 13, 0x1234)},
        {"tail_after_zero_link", prog({{10, "\x9E"}}, "\x00\x00\x00\x00\xFF"s)},
        {"cut_in_number", prog({{10, "A"}}, "\x10\x08\x01"s)},
        {"trimming_marker_kept", prog({{0, "\x12"}, {5, "  \xA8"}})},
        {"brace_forms_as_text", prog({{10, "{$41}{link $0801}{empty}"}, {20, "{empty}"}})},
    };
    for (const program &p : programs) {
        const std::string listed = convert_named({"--exact"}, "p.bas", p.bas, "p.TXT");
        const std::string again = convert_named({"--exact"}, "p.txt", listed, "p.BAS");
        EXPECT_EQ(harness::show(again), harness::show(p.bas)) << p.name << "\n" << listed;
    }
}

// The bundled programs list with --exact as without it, and the bundled
// listings (which hold no "{") tokenize with --exact as without it.
TEST(exact_round_trip, examples_as_without_option) {
    struct example {
        const char *name;
        const char *output;
    };
    for (example e : {example{"demo.bas", "p.TXT"}, {"primes.txt", "p.BAS"}, {"lander.txt", "p.BAS"}}) {
        const std::string content = harness::read_file(std::string(EXAMPLES_DIR) + "/" + e.name);
        ASSERT_FALSE(content.empty()) << e.name;
        const std::string input = std::string("p") + (e.output[2] == 'T' ? ".bas" : ".txt");
        std::string out_plain;
        std::string out_exact;
        const std::string plain = convert_named({}, input, content, e.output, &out_plain);
        const std::string exact = convert_named({"--exact"}, input, content, e.output, &out_exact);
        EXPECT_GT(plain.size(), 3u) << e.name;
        EXPECT_EQ(harness::show(exact), harness::show(plain)) << e.name;
        EXPECT_EQ(harness::show(out_exact), harness::show(out_plain)) << e.name;
    }
}

// ---------------------------------------------------------------------------
// The lister held to the plain statement of its procedure
// (exact_reference.h), in this process: records of chosen texts and many
// generated ones are listed on every scan path; each line must be what the
// reference lists, and the listing must tokenize back into the same bytes.

// A program file of texts, numbered 10, 20, ..., links computed from the
// usual start.
std::string program_of(const std::vector<std::string> &texts) {
    std::vector<record> recs;
    std::uint32_t number = 10;
    for (const std::string &text : texts) {
        recs.push_back({number, text});
        number += 10;
    }
    return prog(recs);
}

// What conversion writes of input to its output file, here.
template <typename Conversion>
std::string converted_here(const std::string &input, Conversion conversion) {
    static bastext::conversion io;
    std::FILE *source = std::tmpfile();
    std::FILE *dest = std::tmpfile();
    std::FILE *console = std::tmpfile();
    EXPECT_TRUE(source != nullptr && dest != nullptr && console != nullptr);
    if (source == nullptr || dest == nullptr || console == nullptr)
        return "";
    std::fwrite(input.data(), 1, input.size(), source);
    std::rewind(source);
    bastext::open_console(io.console, console, false);
    bastext::begin_conversion(io, source, "p", dest);
    conversion(io);
    EXPECT_TRUE(bastext::end_conversion(io));
    bastext::drain(io.console);
    std::string out;
    std::rewind(dest);
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, dest)) > 0;)
        out.append(block, got);
    for (std::FILE *f : {source, dest, console})
        std::fclose(f);
    return out;
}

// The scan paths to take here: the one the run names, or every one.
std::vector<bastext::scan_path> paths_here() {
    const std::string named = harness::option("scan");
    std::vector<bastext::scan_path> paths;
    const std::pair<const char *, bastext::scan_path> all[] = {{"scalar", bastext::scan_path::scalar},
                                                               {"sse2", bastext::scan_path::sse2},
                                                               {"avx2", bastext::scan_path::avx2},
                                                               {"avx512", bastext::scan_path::avx512}};
    for (const auto &p : all)
        if ((named.empty() || named == p.first) && cpu::should_have(p.second))
            paths.push_back(p.second);
    return paths;
}

// Lists program on the paths to take here; each listing must be what the
// reference says, and tokenize back into program.
void expect_listed_as_reference(const std::string &program) {
    const bastext::scan_path before = bastext::current_scan_path();
    for (bastext::scan_path path : paths_here()) {
        ASSERT_TRUE(bastext::force_scan_path(path));
        const std::string listed =
            converted_here(program, [](bastext::conversion &io) { bastext::exact_list_file(io); });
        EXPECT_EQ(exact_reference::listing_fault(program, listed), "") << "path " << static_cast<int>(path);
        const std::string back = converted_here(listed, [](bastext::conversion &io) { bastext::exact_tokenize(io); });
        EXPECT_EQ(harness::show(back), harness::show(program)) << "path " << static_cast<int>(path) << "\n" << listed;
    }
    bastext::force_scan_path(before);
}

struct text_case {
    const char *name;
    std::string text;
    std::string listed;
};
void PrintTo(const text_case &c, std::ostream *os) { *os << c.name; }

// Texts whose listing follows from the procedure by hand: each needs a
// different part of it.
std::vector<text_case> text_cases() {
    using namespace std::string_literals;
    return {
        {"ordinary_line", "\x99 HI", "REM HI"},
        {"keyword_letters_before_token", "\x47\x4F\xB3", "{$47}OTO"},
        {"control_code_in_string", "\xA8\x20\x22\x93\x48\x49\x22", "PRINT \"{$93}HI\""},
        {"keyword_stored_as_letters", "PRINT", "{$50}RINT"},
        {"brace_always_escaped", "A{B", "A{$7B}B"},
        {"leading_space", " A", "{$20}A"},
        // Each "TO" broken by the escape of its "T".
        {"keywords_of_letters_broken", "TOTO", "{$54}O{$54}O"},
        // "DO" is broken first, then "OR": the escape of "D" is no longer
        // needed and is dropped.
        {"escape_dropped_later", "DOR", "D{$4F}R"},
        // "T" and "O" read as TO; the escape of "T" alone brings it back.
        {"letters_after_token", "\xA8TO", "PRINT{$54}O"},
        // The token in quotes is escaped by its form; after the closing
        // quote a token is its keyword again.
        {"token_after_string", "\"\xA8\"\xA8", "\"{$A8}\"PRINT"},
        // An abbreviation: "P" with a lower-case "o" reads as POKE.
        {"abbreviation_letters", "Po", "{$50}o"},
        // After REM the rest of the line is kept as it is.
        {"letters_after_rem", "\x99PRINT", "REMPRINT"},
        // After DATA up to the colon, then keywords again.
        {"letters_after_data", "\x83TO:TO", "DATATO:{$54}O"},
        // In a string, letters are not read as keywords.
        {"letters_in_string", "\"TO", "\"TO"},
        {"line_end_bytes", "A\rB\nC", "A{$0D}B{$0A}C"},
    };
}

class exact_text : public testing::TestWithParam<text_case> {};

TEST_P(exact_text, reference_lists_it_as_worked_out_by_hand) {
    EXPECT_EQ(exact_reference::listed_text(GetParam().text), GetParam().listed);
}

TEST_P(exact_text, converter_lists_it_as_the_reference) { expect_listed_as_reference(program_of({GetParam().text})); }

INSTANTIATE_TEST_SUITE_P(texts, exact_text, testing::ValuesIn(text_cases()),
                         [](const testing::TestParamInfo<text_case> &c) { return std::string(c.param.name); });

// Alphabets that generated texts draw from, each rich in what makes texts
// come back otherwise: keyword letters, abbreviations, tokens, quotes,
// colons, REM and DATA, white space, braces, control codes.
struct alphabet {
    const char *name;
    std::string bytes;
};
void PrintTo(const alphabet &a, std::ostream *os) { *os << a.name; }

std::vector<alphabet> alphabets() {
    using namespace std::string_literals;
    return {
        {"keyword_letters", "TOGNFDAEPRIOSLUX $(:"s},
        {"letters_and_tokens", "TONFDARIEGOS\x80\x83\x89\x99\xA8\xB3\xB4\xBA\xC5\xF7\xAF"s},
        {"abbreviations", "PoKEgOtNnDAdaTrRfF\xA8\xB3"s},
        {"quotes_and_literals", "\"\"::\x99\x83TO AB\xA8\x93{}"s},
        {"everything", std::string("\x01\x0A\x0D\x1B\x20\x22\x3A\x7B\x7D\x7E\x7F\x80\x83\x99\xA8\xB3\xF8\xFF", 18) +
                           "TOPRINTGOabc$"s},
        {"benchmark_like", "ABCXYZ 0123456789,;:$()\"\x80\x8A\x99\xA8\xB3\xC0\xD7\xE1\xF7"s},
    };
}

class exact_generated : public testing::TestWithParam<alphabet> {};

TEST_P(exact_generated, listed_as_the_reference) {
    const std::string &bytes = GetParam().bytes;
    std::mt19937 random(27);
    for (int program = 0; program < 40; ++program) {
        std::vector<std::string> texts;
        for (int record = 0; record < 50; ++record) {
            std::string text(std::uniform_int_distribution<std::size_t>(0, program < 30 ? 14 : 90)(random), ' ');
            for (char &c : text)
                c = bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random)];
            texts.push_back(text);
        }
        expect_listed_as_reference(program_of(texts));
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(alphabets, exact_generated, testing::ValuesIn(alphabets()),
                         [](const testing::TestParamInfo<alphabet> &a) { return std::string(a.param.name); });

// ---------------------------------------------------------------------------
// Reading an exact listing: where the header lines stand, found before the
// lines are tokenized; where a line's NUL and the block edges fall; the
// numbers of the not-above warning.

std::vector<e2e_case> exact_reading_cases() {
    const std::string after_program = " line after a program line; it applies to the whole file";
    // A first line whose line end is the block's last bytes, so that the
    // header line after it begins the next block; and one that ends four
    // bytes before, so that the header line runs across the edge.
    const std::string fills_block(bastext::block_size - 5, 'X');
    const std::string short_of_block(bastext::block_size - 9, 'X');
    const std::string one_block(bastext::block_size, 'X');
    std::string empty_lines(100000, '\n');
    std::string empty_echoes;
    for (int k = 0; k < 100000; ++k)
        empty_echoes += echo(10, "");
    // Text lines 1 to 1001 with a record each, warned about from line 2
    // on, but for two runs of empty lines: one longer than the warning's
    // numbers are counted on over, and one that a count carries across 100.
    std::string repeated, repeated_echoes, repeated_warnings;
    std::vector<record> repeated_records;
    for (int k = 1; k <= 1001; ++k) {
        if ((k >= 10 && k <= 30) || (k >= 95 && k <= 104)) {
            repeated += "\n";
            repeated_echoes += echo(15, "");
            continue;
        }
        repeated += "5 A\n";
        repeated_echoes += echo(5, "A");
        repeated_records.push_back({5, "A"});
        if (k > 1)
            repeated_warnings += warning(k, not_above(5, 5));
    }
    return {
        exact_tokenizing("header_after_bom_and_carriage_returns",
                         "\xEF\xBB\xBF"
                         "10 A\r{start $1001}\r20 B\r",
                         prog_at(0x1001, {{10, "A"}, {20, "B"}}), echo(10, "A") + echo(20, "") + echo(20, "B"),
                         warning(2, "{start}" + after_program)),
        exact_tokenizing("header_begins_block", "10 " + fills_block + "\r\n{lead $01}\r\n",
                         prog_at(0x0801, {{10, fills_block}}, "\0\0"s, 1), echo(10, fills_block) + echo(20, ""),
                         warning(2, "{lead}" + after_program)),
        exact_tokenizing("header_across_block_edge", "10 " + short_of_block + "\r\n{lead $01}\r\n",
                         prog_at(0x0801, {{10, short_of_block}}, "\0\0"s, 1), echo(10, short_of_block) + echo(20, ""),
                         warning(2, "{lead}" + after_program)),
        // A line that begins with "{" and is no header line is a program line.
        exact_tokenizing("brace_line_before_header", "{$41}\n{lead $01}\n", prog_at(0x0801, {{10, "A"}}, "\0\0"s, 1),
                         echo(10, "A") + echo(20, ""), warning(2, "{lead}" + after_program)),
        // Header lines after the first tail line count as well.
        exact_tokenizing("header_after_tail", "10 A\n{tail 01}\n{lead $01}\n", prog_at(0x0801, {{10, "A"}}, "\x01"s, 1),
                         echo(10, "A") + echo(20, "") + echo(20, ""), warning(3, "{lead}" + after_program)),
        exact_tokenizing("program_then_header_after_tail", "{tail 01}\n10 A\n{start $1001}\n",
                         prog_at(0x1001, {{10, "A"}}, "\x01"s), echo(10, "") + echo(10, "A") + echo(20, ""),
                         warning(2, "program line after a tail line; its record goes before the tail") +
                             warning(3, "{start}" + after_program)),
        // Lines without text after a tail line keep the tail bytes in place.
        exact_tokenizing("no_text_after_tail", "{tail 01}\n\n10\n{tail 02}\n", prog({}, "\x01\x02"s),
                         echo(10, "") + echo(10, "") + echo(10, "") + echo(10, "")),
        // A NUL in the part of a long line that a later block holds, and
        // one before a line end that a later block holds.
        exact_tokenizing("nul_in_later_block", "10 " + one_block + "\0B\n"s, prog({{10, one_block}}),
                         echo(10, one_block), warning(1, nul_warning)),
        exact_tokenizing("nul_before_later_block", "10 A\0"s + one_block + "\n", prog({{10, "A"}}), echo(10, "A"),
                         warning(1, nul_warning)),
        // A stand-in typed after forms already read: every form is then
        // given as its byte, and still none makes a keyword.
        exact_tokenizing("byte_01_after_forms", "10 {$50}RINT{x}T\x01O{$54}O\n", prog({{10, "PRINT{x}T\x01OTO"}}),
                         echo(10, "PRINT{x}T\x01OTO"), not_an_escape(1, "{x}")),
        // The numbers of the warning: zero, and a text line past five digits.
        exact_tokenizing("not_above_zero", "0 A\n0 B\n", prog({{0, "A"}, {0, "B"}}), echo(0, "A") + echo(0, "B"),
                         warning(2, not_above(0, 0))),
        exact_tokenizing("not_above_on_line_100002", empty_lines + "10 A\n10 B\n", prog({{10, "A"}, {10, "B"}}),
                         empty_echoes + echo(10, "A") + echo(10, "B"), warning(100002, not_above(10, 10))),
        exact_tokenizing("not_above_on_every_line", repeated, prog(repeated_records), repeated_echoes,
                         repeated_warnings),
    };
}

INSTANTIATE_TEST_SUITE_P(exact_reading, bastext_e2e, testing::ValuesIn(exact_reading_cases()), case_name);

}  // namespace

// Cases of the bastext end-to-end suite: what a case holds, how it is
// checked, and the bytes the program prints around a conversion. Every file
// of the suite adds its own tables of cases to the one parameterized test.
#ifndef TESTS_E2E_CASE_H
#define TESTS_E2E_CASE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

using namespace std::string_literals;
using harness::bytes;
using harness::entry;
using harness::file;

inline const std::string banner = "\nTrosk-BASIC Converter Version 2.3\n";
inline const std::string usage = "\nUsage: bastext FILE...\n"
                                 "\n"
                                 "Converts each FILE, from the last one to the first one:\n"
                                 "  NAME.bas  a tokenized BASIC program (or a plain character file) is listed\n"
                                 "            as text into NAME.TXT\n"
                                 "  NAME.txt  a listing is tokenized into the program file NAME.BAS\n"
                                 "The extensions match in any case. An output is replaced only when its\n"
                                 "conversion succeeds.\n"
                                 "\n"
                                 "  --exact     a listing from which the program file comes back byte for byte\n"
                                 "  -h, --help  show this text\n"
                                 "  --version   show the version\n"
                                 "\n"
                                 "More in the manual page (man bastext) and in README.md.\n";
inline std::string to_text(const std::string &out) { return "\nBASIC to TEXT, converted to: " + out + "\n\n"; }
inline std::string to_basic(const std::string &out) { return "\nTEXT to BASIC, converted to: " + out + "\n\n"; }

struct record {
    unsigned number;
    std::string text;
};

// A tokenized program file: lead byte (none where lead is negative),
// records chained from start, then tail (the end marker unless a case needs
// other bytes there).
inline std::string prog_at(unsigned start, const std::vector<record> &recs, const std::string &tail = "\0\0"s,
                           int lead = 0) {
    std::string s = lead < 0 ? "" : std::string(1, static_cast<char>(lead));
    std::uint32_t address = start;
    for (const record &r : recs) {
        address += static_cast<std::uint32_t>(r.text.size()) + 5;
        s += static_cast<char>(address & 0xFF);
        s += static_cast<char>((address >> 8) & 0xFF);
        s += static_cast<char>(r.number & 0xFF);
        s += static_cast<char>((r.number >> 8) & 0xFF);
        s += r.text;
        s += '\0';
    }
    return s + tail;
}
// The same from 0x0801, with the lead byte 0x00.
inline std::string prog(const std::vector<record> &recs, const std::string &tail = "\0\0"s) {
    return prog_at(0x0801, recs, tail);
}

// A tokenized program of count records with the text "REM A LINE OF TEXT",
// numbered from 1, with its listing and its echo. Its link words all point
// nowhere in particular: a reader only tests their high byte, and real ones
// would wrap past 0xFFFF in a long program.
struct long_program {
    std::string bas, txt, echo;
};
inline long_program make_long_program(unsigned count) {
    long_program p{std::string(1, '\0'), "", ""};
    for (unsigned number = 1; number <= count; ++number) {
        p.bas += static_cast<char>(0x34);
        p.bas += static_cast<char>(0x12);
        p.bas += static_cast<char>(number & 0xFF);
        p.bas += static_cast<char>((number >> 8) & 0xFF);
        p.bas += "\x99 A LINE OF TEXT"s + '\0';
        char head[8];
        std::snprintf(head, sizeof head, "%5u ", number & 0xFFFF);
        p.txt += head + "REM A LINE OF TEXT\r\n"s;
        p.echo += head + "REM A LINE OF TEXT [CR]\r\n"s;
    }
    p.bas += "\0\0"s;
    return p;
}

// Where a case shows the expected behaviour, when the platforms differ.
enum class platform { both, posix, windows };

struct e2e_case {
    std::string name;
    std::vector<entry> inputs;
    std::vector<std::string> args;
    std::vector<entry> outputs;  // files the run leaves besides the inputs
    std::string out;             // standard output, with "\n" line ends
    std::string err;             // standard error
    int status;
    platform only = platform::both;
    harness::run_options options = {};
    bool root_only = false;  // shows what root may do, or files of users other than the runner's
};

// Listing p.bas into p.TXT; echo is the console output after the announcement.
inline e2e_case listing(std::string name, std::string bas, std::string txt, std::string echo, std::string err = "") {
    return {std::move(name),
            {file("p.bas", std::move(bas))},
            {"p.bas"},
            {file("p.TXT", std::move(txt))},
            banner + to_text("p.TXT") + echo,
            std::move(err),
            0};
}

// The warning for a program file cut short: where is "the record of line
// 10", "the record after line 10" or "its first record".
inline std::string cut_warning(const std::string &where) {
    return "p.bas: warning: the file ends inside " + where + "\n";
}

// Tokenizing t.txt into t.BAS.
inline e2e_case tokenizing(std::string name, std::string txt, std::string bas, std::string echo, std::string err = "",
                           int status = 0) {
    return {std::move(name),
            {file("t.txt", std::move(txt))},
            {"t.txt"},
            {file("t.BAS", std::move(bas))},
            banner + to_basic("t.BAS") + echo,
            std::move(err),
            status};
}

// Names a case in failure messages instead of dumping its bytes.
inline void PrintTo(const e2e_case &c, std::ostream *os) { *os << c.name; }

inline void check(const e2e_case &c) {
    if (c.only == platform::posix && harness::windows)
        GTEST_SKIP() << "shows POSIX behaviour";
    if (c.only == platform::windows && !harness::windows)
        GTEST_SKIP() << "shows Windows behaviour";
    if (c.root_only && (harness::windows || !harness::running_as_root()))
        GTEST_SKIP() << "needs a native run as root";
    harness::temp_dir dir;
    dir.put_all(c.inputs);

    harness::result r = harness::run(c.args, dir.path(), c.options);

    EXPECT_EQ(harness::show(r.out), harness::show(harness::console(c.out)));
    EXPECT_EQ(harness::show(r.err), harness::show(harness::console(c.err)));
    EXPECT_EQ(r.status, c.status);

    // The directory holds exactly the inputs, unchanged unless overwritten by
    // an output of the same name, and the expected outputs.
    std::map<std::string, entry> want;
    for (const entry &e : c.inputs)
        want[e.name] = e;
    for (const entry &e : c.outputs)
        want[e.name] = e;
    // The directories that hold nested entries.
    for (const entry &e : c.inputs)
        for (std::size_t slash = e.name.find('/'); slash != std::string::npos; slash = e.name.find('/', slash + 1))
            want.emplace(e.name.substr(0, slash), harness::dir(e.name.substr(0, slash)));
    std::map<std::string, entry> got = dir.list();
    for (const auto &[name, e] : want) {
        auto it = got.find(name);
        if (it == got.end()) {
            ADD_FAILURE() << "missing " << name;
            continue;
        }
        EXPECT_EQ(it->second.kind, e.kind) << name;
        EXPECT_EQ(harness::show(it->second.bytes), harness::show(e.bytes)) << name;
        if (e.mode != 0) {
            EXPECT_EQ(it->second.mode, e.mode) << name;
        }
        if (e.owner >= 0) {
            EXPECT_EQ(it->second.owner, e.owner) << name;
        }
        if (e.group >= 0) {
            EXPECT_EQ(it->second.group, e.group) << name;
        }
    }
    for (const auto &[name, e] : got)
        EXPECT_TRUE(want.count(name)) << "unexpected file " << name;
}

// The one parameterized test; each file instantiates it with its own tables.
class bastext_e2e : public testing::TestWithParam<e2e_case> {};

inline std::string case_name(const testing::TestParamInfo<e2e_case> &info) { return info.param.name; }

// The console echo of one piece read.
inline std::string echo(long number, const std::string &text) {
    char head[32];
    std::snprintf(head, sizeof head, "[%5ld] ", number);
    return head + text + " [NULL]\n";
}

inline std::string long_line_warning(long rest) {
    return "line longer than 254 characters; the rest becomes line " + std::to_string(rest);
}
inline std::string long_line_warning(long first, long last) {
    return "line longer than 254 characters; the rest becomes lines " + std::to_string(first) + " to " +
           std::to_string(last);
}
inline std::string not_above(unsigned number, unsigned before) {
    return "line number " + std::to_string(number) + " is not above the one before it (" + std::to_string(before) + ")";
}
inline const std::string range_warning = "line number outside 0 to 65535; stored as its low 16 bits";
inline const std::string nul_warning = "text after a NUL byte dropped";
inline std::string warning(int line, const std::string &text) {
    return "t.txt:" + std::to_string(line) + ": warning: " + text + "\n";
}

}  // namespace e2e

#endif

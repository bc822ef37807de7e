// A plain, slow statement of how exact mode lists a record's text, for
// tests and fuzz targets to hold the converter's lister to, byte for byte.
//
// The text's initial form: outside quotes a token is its keyword; printable
// characters but "{" are themselves; every other byte is {$hh}. The form is
// read as the exact tokenizer reads a line's text (white space before it
// passed over, each {$hh} the byte itself, stored as it is) and tokenized
// by the tokenizer's own line routine. At the first byte that comes back
// different, that byte is written {$hh}, until the text comes back; where
// that stalls (the byte is written {$hh} already, or more than the text
// comes back), every byte is. Then each escape of a printable character
// but "{" is dropped, in ascending order, where the text still comes back
// without it.
#ifndef TESTS_EXACT_REFERENCE_H
#define TESTS_EXACT_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "keyword.h"
#include "tokenizer.h"

namespace exact_reference {

// Whether byte c is written {$hh} in the quote state quoted unless forced.
inline bool escaped_by_form(unsigned char c, bool quoted) {
    const bool keyword = bastext::is_token(c) && !quoted;
    const bool itself = bastext::is_printable(c) && c != '{';
    return !keyword && !itself;
}

// The listing form of text, the bytes marked in forced written {$hh}.
inline std::string form_of(const std::string &text, const std::vector<bool> &forced) {
    static const char hex[] = "0123456789ABCDEF";
    std::string line;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (forced[i] || escaped_by_form(c, quoted))
            line += std::string("{$") + hex[c >> 4] + hex[c & 0xF] + "}";
        else if (bastext::is_token(c))
            line += bastext::keyword[c - bastext::first_token];
        else
            line += static_cast<char>(c);
        quoted = quoted != (c == bastext::quote);
    }
    return line;
}

inline int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// What the exact tokenizer stores for a line's text written as line.
inline std::string read_back(const std::string &line) {
    std::size_t at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\v' || line[at] == '\f'))
        ++at;
    std::vector<unsigned char> bytes;
    std::vector<std::uint64_t> raw(line.size() / 64 + 1, 0);
    while (at < line.size()) {
        const bool form = line[at] == '{' && at + 5 <= line.size() && line[at + 1] == '$' &&
                          hex_digit(line[at + 2]) >= 0 && hex_digit(line[at + 3]) >= 0 && line[at + 4] == '}';
        if (!form) {
            bytes.push_back(static_cast<unsigned char>(line[at++]));
            continue;
        }
        raw[bytes.size() / 64] |= std::uint64_t(1) << (bytes.size() % 64);
        bytes.push_back(static_cast<unsigned char>(hex_digit(line[at + 2]) * 16 + hex_digit(line[at + 3])));
        at += 5;
    }
    const std::size_t n = bytes.size();
    bytes.resize(n + bastext::tokenize_slack + 1, 0x00);
    std::vector<unsigned char> out(n + bastext::tokenize_slack + 1);
    const std::size_t got = bastext::tokenize_text(bytes.data(), n, raw.data(), out.data());
    return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got));
}

// Whether byte i of text is written {$hh} with the bytes in forced.
inline bool written_escaped(const std::string &text, const std::vector<bool> &forced, std::size_t i) {
    bool quoted = false;
    for (std::size_t k = 0; k < i; ++k)
        quoted = quoted != (text[k] == bastext::quote);
    return forced[i] || escaped_by_form(static_cast<unsigned char>(text[i]), quoted);
}

// The exact listing of a record's text (what follows "%5d " and any link
// form); an empty text is "" here ({empty} in the listing).
inline std::string listed_text(const std::string &text) {
    const std::size_t n = text.size();
    std::vector<bool> forced(n, false);
    for (;;) {
        const std::string back = read_back(form_of(text, forced));
        if (back == text)
            break;
        std::size_t first = 0;
        while (first < back.size() && first < n && back[first] == text[first])
            ++first;
        if (first == n || written_escaped(text, forced, first)) {
            forced.assign(n, true);
            break;
        }
        forced[first] = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!forced[i] || !bastext::is_printable(c) || c == '{')
            continue;
        forced[i] = false;
        if (read_back(form_of(text, forced)) != text)
            forced[i] = true;
    }
    return form_of(text, forced);
}

// The whole records of a program file (lead byte first), as number and
// text, up to the first link word that ends the program or the end of the
// file.
struct record_text {
    unsigned number;
    std::string text;
};
inline std::vector<record_text> records_of(const std::string &program) {
    std::vector<record_text> records;
    for (std::size_t at = 1; at + 4 <= program.size();) {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(program[k])); };
        if (bastext::ends_program(byte(at) | byte(at + 1) << 8))
            break;
        const std::size_t end = program.find('\0', at + 4);
        if (end == std::string::npos)
            break;
        records.push_back({byte(at + 2) | byte(at + 3) << 8, program.substr(at + 4, end - at - 4)});
        at = end + 1;
    }
    return records;
}

// Where the exact listing of program lists a record otherwise than
// listed_text() says: "" where every record's line is "%5d ", a link form
// or none, then listed_text() of its text ({empty} for none); otherwise
// the first line that differs and what it should be.
inline std::string listing_fault(const std::string &program, const std::string &listing) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < listing.size();) {
        std::size_t end = listing.find("\r\n", at);
        if (end == std::string::npos)
            return "a line without CR LF";
        lines.push_back(listing.substr(at, end - at));
        at = end + 2;
    }
    std::size_t line = 0;
    while (line < lines.size() && (lines[line].rfind("{lead ", 0) == 0 || lines[line].rfind("{start $", 0) == 0))
        ++line;
    for (const record_text &r : records_of(program)) {
        if (line == lines.size())
            return "no line for record " + std::to_string(r.number);
        char columns[16];
        std::snprintf(columns, sizeof columns, "%5u ", r.number);
        std::string want = columns;
        const std::string &got = lines[line++];
        if (got.size() >= want.size() + 12 && got.compare(want.size(), 7, "{link $") == 0)
            want += got.substr(want.size(), 12);
        want += r.text.empty() ? "{empty}" : listed_text(r.text);
        if (got != want)
            return "listed \"" + got + "\", not \"" + want + "\"";
    }
    return "";
}

}  // namespace exact_reference

#endif

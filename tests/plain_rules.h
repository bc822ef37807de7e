// The keyword matcher and the tokenizer written plainly, one character at a
// time, from their rules and from nothing of the converter but its keyword
// list: the references the tests and fuzz targets hold the converter's
// tables, engine and vector paths to. Slow on purpose; clear before fast.
#ifndef TESTS_PLAIN_RULES_H
#define TESTS_PLAIN_RULES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "keyword.h"

namespace plain {

// A keyword found at the start of a text: its index in the table and the
// text characters it takes; index -1 and length 0 where none matches.
struct match {
    int index;
    std::size_t length;
};

// The first entry in table order that the length bytes at text begin with:
// the whole entry, exactly (case-sensitive), or an exact beginning of it of
// at least one character followed by the entry's next character with bit
// 0x20 flipped (an abbreviation, which takes one character more).
inline match sstrcmp(const unsigned char *text, std::size_t length) {
    for (int i = 0; i < bastext::keyword_count; ++i) {
        const char *entry = bastext::keyword[i];
        auto at = [&](std::size_t k) { return static_cast<unsigned char>(entry[k]); };
        std::size_t k = 0;
        while (at(k) != 0 && k < length && at(k) == text[k])
            ++k;
        if (k == 0)
            continue;
        if (at(k) == 0)
            return {i, k};
        if (k < length && (at(k) ^ text[k]) == 0x20)
            return {i, k + 1};
    }
    return {-1, 0};
}

// What tokenizing a listing makes: the program file, the console echo, the
// warnings on standard error and the result.
struct tokenized {
    std::string file;
    std::string console;
    std::string err;
    int status = 0;
};

inline bool is_line_end(unsigned char c) { return c == '\n' || c == '\r'; }
inline bool ends_text(unsigned char c) { return c == 0x00 || is_line_end(c); }
inline bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_operator(unsigned char c) {
    for (const char *o = "+-*/^>=<"; *o != 0; ++o)
        if (c == static_cast<unsigned char>(*o))
            return true;
    return false;
}

// Tokenizes a line's text up to its first NUL, line feed or carriage
// return that is not raw: keywords outside quotes and literal text become
// tokens, the text after DATA up to and including the next colon and all
// after REM stay as they are, and a quote flips between code and string
// everywhere. raw (empty: no byte is) marks the bytes stored as they are: a
// raw byte is no part of a keyword (the matcher sees only the bytes before
// the next raw one), flips no quote and starts or ends no literal text.
inline std::string tokenize_text(const std::string &text, const std::vector<bool> &raw = {}) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    auto is_raw = [&](std::size_t i) { return i < raw.size() && raw[i]; };
    std::string out;
    bool quoted = false;
    enum { code, up_to_colon, rest_of_line } mode = code;
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = bytes[at];
        if (!is_raw(at) && ends_text(c))
            break;
        if (!is_raw(at) && c == '"')
            quoted = !quoted;
        if (!is_raw(at) && !quoted && mode == code && (is_letter(c) || is_operator(c))) {
            std::size_t unraw = 0;
            while (at + unraw < text.size() && !is_raw(at + unraw))
                ++unraw;
            const match m = sstrcmp(bytes + at, unraw);
            if (m.index >= 0) {
                out += static_cast<char>(0x80 + m.index);
                at += m.length;
                mode = m.index == 3 ? up_to_colon : m.index == 25 ? rest_of_line : code;
                continue;
            }
        }
        out += static_cast<char>(c);
        if (!is_raw(at) && mode == up_to_colon && c == ':')
            mode = code;
        ++at;
    }
    return out;
}

// Tokenizes listing, named name in warnings, as the converter does: a
// UTF-8 byte-order mark at the start skipped; pieces of at most 254
// characters, each ending after its first line feed or carriage return (and
// a line feed right after that carriage return); a leading "%d" number; the
// machine-language notice line kept out; records framed from 0x0801; the
// echo and the warnings of each piece in the order the converter gives them.
inline tokenized tokenize(const std::string &listing, const std::string &name) {
    const std::string notice = "*** Machine language part skipped. ***";
    const std::size_t piece_size = 254;
    tokenized r;
    r.file.assign(1, '\0');
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(listing[i]); };
    auto warn = [&](long line, const std::string &text) {
        r.err += name + ":" + std::to_string(line) + ": warning: " + text + "\n";
    };
    auto shown = [](std::uint32_t n) { return std::to_string(static_cast<std::int32_t>(n)); };

    std::uint32_t counter = 10;
    std::uint32_t address = 0x0801;
    long text_line = 1;
    bool continued = false;  // the last piece did not end its text line
    long nul_line = 0;       // the text line given the NUL warning
    bool wrapped = false;
    bool typed_outside = false;
    std::int32_t last_stored = -1;
    bool long_line = false;  // the rest of the current text line holds more than its line end
    std::uint32_t rest_number = 0, rest_first = 0, rest_last = 0;
    int rest_records = 0;
    auto line_ended = [&] {
        if (long_line) {
            const std::string rest = rest_records == 0   ? "line " + shown(rest_number)
                                     : rest_records == 1 ? "line " + shown(rest_first)
                                                         : "lines " + shown(rest_first) + " to " + shown(rest_last);
            warn(text_line, "line longer than 254 characters; the rest becomes " + rest);
        }
        long_line = false;
    };

    std::size_t pos = 0;
    if (listing.size() >= 3 && listing.compare(0, 3, "\xEF\xBB\xBF") == 0)
        pos = 3;
    while (pos < listing.size()) {
        const std::size_t avail = listing.size() - pos;
        const std::size_t limit = avail < piece_size ? avail : piece_size;
        // The piece: up to its first line end, or the limit.
        std::size_t length = limit;
        bool ends_line = avail < piece_size;
        for (std::size_t i = 0; i < limit; ++i)
            if (is_line_end(byte(pos + i))) {
                length = i + 1;
                if (byte(pos + i) == '\r' && pos + i + 1 < listing.size() && byte(pos + i + 1) == '\n')
                    ++length;
                ends_line = true;
                break;
            }
        // Its text: up to a NUL, line feed or carriage return.
        std::size_t text_end = 0;
        while (text_end < limit && !ends_text(byte(pos + text_end)))
            ++text_end;
        const bool dropped_after_nul = text_end < limit && byte(pos + text_end) == 0x00 && text_end + 1 < limit &&
                                       !is_line_end(byte(pos + text_end + 1));
        const bool rest = continued;
        const bool is_notice = !rest && listing.compare(pos, notice.size(), notice) == 0 &&
                               (avail == notice.size() || is_line_end(byte(pos + notice.size())));
        std::string text;
        if (!is_notice) {
            // A leading integer as "%d" reads it: white space, a sign, digits.
            std::size_t at = pos;
            const std::size_t end = pos + text_end;
            while (at < end && (byte(at) == ' ' || byte(at) == '\t' || byte(at) == '\v' || byte(at) == '\f'))
                ++at;
            const bool negative = at < end && byte(at) == '-';
            if (at < end && (byte(at) == '-' || byte(at) == '+'))
                ++at;
            if (at < end && byte(at) >= '0' && byte(at) <= '9') {
                std::uint32_t value = 0;
                bool large = false;
                for (; at < end && byte(at) >= '0' && byte(at) <= '9'; ++at) {
                    value = value * 10u + (byte(at) - '0');  // modulo 2^32
                    large = large || value > 0xFFFF;
                }
                counter = negative ? 0u - value : value;
                typed_outside = large || (negative && value != 0);
            } else {
                at = pos;  // no number: the text starts at the piece's start
            }
            while (at < end && (byte(at) == ' ' || byte(at) == '\t' || byte(at) == '\v' || byte(at) == '\f'))
                ++at;
            text = tokenize_text(listing.substr(at, end - at));
        }
        pos += length;

        if (rest && !long_line && !is_line_end(byte(pos - length))) {
            long_line = true;
            rest_number = counter;
        }
        char head[24];
        std::snprintf(head, sizeof head, "[%5d] ", static_cast<std::int32_t>(counter));
        r.console += head + text + " [NULL]\n";
        if (is_notice)
            warn(text_line, "the machine-language part is not in this listing; the program file lacks it");
        if (dropped_after_nul && nul_line != text_line)
            warn(text_line, "text after a NUL byte dropped");
        if (dropped_after_nul)
            nul_line = text_line;
        if (!text.empty()) {
            address += static_cast<std::uint32_t>(text.size()) + 5;
            const std::uint32_t stored = counter & 0xFFFF;
            const bool wraps = !wrapped && ((address & 0xFFFF) >> 8) == 0;
            if (wraps)
                warn(text_line, "program runs past address $FFFF; a reader stops before this line");
            wrapped = wrapped || wraps;
            if (typed_outside || counter > 0xFFFF)
                warn(text_line, "line number outside 0 to 65535; stored as its low 16 bits");
            if (static_cast<std::int32_t>(stored) <= last_stored)
                warn(text_line, "line number " + std::to_string(stored) + " is not above the one before it (" +
                                    std::to_string(last_stored) + ")");
            typed_outside = false;
            last_stored = static_cast<std::int32_t>(stored);
            if (rest) {
                rest_first = rest_records == 0 ? counter : rest_first;
                rest_last = counter;
                ++rest_records;
            }
            for (std::uint32_t word : {address, counter}) {
                r.file += static_cast<char>(word & 0xFF);
                r.file += static_cast<char>((word >> 8) & 0xFF);
            }
            r.file += text;
            r.file += '\0';
            counter += 10;
        }
        if (!ends_line) {
            rest_records = rest ? rest_records : 0;
            continued = true;
        } else {
            continued = false;
            line_ended();
            ++text_line;
        }
    }
    if (continued)
        line_ended();
    r.file += std::string(2, '\0');
    r.status = wrapped ? 1 : 0;
    return r;
}

}  // namespace plain

#endif

// Fuzz target: listing a ".bas" file, tokenized or plain. The file and the
// console must hold exactly what a plain byte-at-a-time lister, written from
// the listing rules without any fast path, makes of the same bytes, on every
// scan path.
#include <cstdlib>
#include <string>

#include "fuzz_io.h"
#include "keyword.h"
#include "listing_shape.h"

namespace {

// Maps one byte to its text in the file: NUL, LF and CR each become "\n", printable ASCII stays,
// and anything else gives an empty string, so it is dropped.
std::string listing_form(unsigned char c) {
    if (c == 0x00 || c == 0x0A || c == 0x0D)
        return "\n";
    return c >= 0x20 && c <= 0x7E ? std::string(1, static_cast<char>(c)) : "";
}

// The reference: what list_file() must make of in.
fuzz::converted list_by_rule(const std::string &in) {
    fuzz::converted out;
    auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(in[i])); };
    // A non-empty input whose first byte is neither 0x00 nor 0x01 is plain text: it is mapped byte
    // by byte and the console stays empty.
    if (!in.empty() && byte(0) != 0x00 && byte(0) != 0x01) {
        for (std::size_t i = 0; i < in.size(); ++i)
            out.file += listing_form(static_cast<unsigned char>(byte(i)));
        return out;
    }
    std::size_t at = 1;
    bool at_end = in.empty();  // reading the lead byte found none
    bool trimming = false;
    unsigned link = 0;
    long waits = 0;
    for (;;) {
        if (at + 2 > in.size()) {  // a short link word
            at_end = true;
            break;
        }
        link = byte(at) | (byte(at + 1) << 8);
        at += 2;
        // Only the high byte is tested, so bytes 05 00 (link 5) end the program just as 00 00
        // does; the nonzero value matters for the notice after the loop.
        if ((link >> 8) == 0)
            break;
        if (at + 2 > in.size()) {  // a short line number
            at_end = true;
            break;
        }
        unsigned number = byte(at) | (byte(at + 1) << 8);
        at += 2;
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, "%5u ", number);
        out.file += prefix;
        out.console += prefix;
        int allowance = !trimming ? 0 : number > 99 ? 0 : number >= 10 ? 1 : 2;
        if (at < in.size() && byte(at) == 0x12 && number == 0)
            trimming = true;
        bool quoted = false;
        for (;;) {
            if (at == in.size()) {
                at_end = true;
                break;
            }
            unsigned char c = static_cast<unsigned char>(byte(at++));
            if (c == 0x00)
                break;
            if (c == 0x22)
                quoted = !quoted;
            // Bytes 0x80 to 0xF7 outside quotes index the keyword table from 0 to 119. Inside
            // quotes they reach the last branch, where the file drops them and the console gets
            // the raw byte.
            if (!quoted && c >= 0x80 && c <= 0xF7) {
                out.file += bastext::keyword[c - 0x80];
                out.console += bastext::keyword[c - 0x80];
                waits += c == 0x9E;
            } else if (allowance > 0 && c == 0x20) {
                --allowance;
            } else {
                out.file += listing_form(c);
                out.console += static_cast<char>(c);
            }
        }
        // A line cut off by the end of input still gets its line ending, before at_end stops the
        // loop.
        out.file += "\r\n";
        out.console += " [CR]\r\n";
        if (at_end)
            break;
    }
    // Needs a link from 1 to 255 as terminator and at least one 0x9E outside quotes.
    if (!at_end && link != 0 && waits > 0)
        out.file += "\r\n*** Machine language part skipped. ***\r\n";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    fuzz::converted got = fuzz::convert_on_every_path(input, [](bastext::conversion &io) { bastext::list_file(io); });
    fuzz::converted want = list_by_rule(input);
    if (got.file != want.file || got.console != want.console)
        std::abort();
    // The empty test comes first because data[0] must not be read when size is 0.
    bool program = input.empty() || data[0] == 0x00 || data[0] == 0x01;
    std::string notice = "\r\n*** Machine language part skipped. ***\r\n";
    std::string listed = got.file;
    // The notice isn't a numbered line, so it is cut off before the shape check.
    if (listed.size() >= notice.size() && listed.compare(listed.size() - notice.size(), notice.size(), notice) == 0)
        listed.resize(listed.size() - notice.size());
    if (program && !well_formed_listing(listed))
        std::abort();
    return 0;
}

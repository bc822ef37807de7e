// Fuzz target: tokenizing a listing. Every scan path, the scalar one
// included, writes exactly the file, echo and warnings, with the result,
// that the plain tokenizer of plain_rules.h makes of the same bytes; and
// the file is a well-formed program file: lead byte, records of 1 to 254
// text bytes without 0x00 whose link words count on from 0x0801, and the
// end marker.
#include "fuzz_io.h"
#include "keyword.h"
#include "plain_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    const plain::tokenized plain = plain::tokenize(input, "fuzz");
    const fuzz::converted want{plain.file, plain.console, plain.err, plain.status};
    fuzz::check_every_path(
        input, [](bastext::conversion &io) { return bastext::p_tokenize(io, bastext::start_address); }, want);
    const std::string &out = want.file;
    auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(out.at(i))); };
    if (out.size() < 3 || byte(0) != 0 || byte(out.size() - 1) != 0 || byte(out.size() - 2) != 0)
        std::abort();
    unsigned address = bastext::start_address;
    std::size_t at = 1;
    while (at < out.size() - 2) {
        std::size_t end = out.find('\0', at + 4);
        if (end == std::string::npos || end >= out.size() - 2)
            std::abort();
        std::size_t n = end - (at + 4);
        if (n < 1 || n > 254)
            std::abort();
        address = (address + static_cast<unsigned>(n) + 5) & 0xFFFF;
        if ((byte(at) | (byte(at + 1) << 8)) != address)
            std::abort();
        at = end + 1;
    }
    if (at != out.size() - 2)
        std::abort();
    return 0;
}

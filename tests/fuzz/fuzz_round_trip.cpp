// Fuzz target: round trip. A listing of printable ASCII under 60 KB is
// tokenized, the program listed, and the listing tokenized again; the two
// program files must be identical. Each tokenizing, on every scan path,
// must write what the plain tokenizer of plain_rules.h makes of it. Outside the property: programs that run
// past address 0xFFFF (a reader stops early) and listings whose lines no
// longer fit a 254-character piece once abbreviations are spelled out.
#include "fuzz_io.h"
#include "keyword.h"
#include "plain_rules.h"

namespace {

// Tokenizes a listing on every scan path, each held to the plain
// tokenizer; false when the program ran past address 0xFFFF.
bool tokenize(const std::string &listing, std::string *program) {
    const plain::tokenized plain = plain::tokenize(listing, "fuzz");
    fuzz::check_every_path(listing,
                           [](bastext::conversion &io) { return bastext::p_tokenize(io, bastext::start_address); },
                           {plain.file, plain.console, plain.err, plain.status});
    *program = plain.file;
    return plain.status == 0;
}

bool lines_fit(const std::string &listing) {
    std::size_t at = 0;
    while (at < listing.size()) {
        std::size_t end = listing.find("\r\n", at);
        if (end == std::string::npos)
            std::abort();  // every listed line ends in CR LF
        if (end - at > 254)
            return false;
        at = end + 2;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size >= 60 * 1024)
        return 0;
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] != '\n' && (data[i] < 0x20 || data[i] > 0x7E))
            return 0;
    std::string program;
    if (!tokenize(std::string(reinterpret_cast<const char *>(data), size), &program))
        return 0;
    std::string listing =
        fuzz::convert_on_every_path(program, [](bastext::conversion &io) { bastext::list_file(io); }).file;
    if (!lines_fit(listing))
        return 0;
    std::string again;
    if (!tokenize(listing, &again) || again != program)
        std::abort();
    return 0;
}

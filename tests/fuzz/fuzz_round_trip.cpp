// Fuzz target: round trip. A listing of printable ASCII under 60 KB is
// tokenized, the program listed, and the listing tokenized again; the two
// program files must be identical. Outside the property: programs that run
// past address 0xFFFF (a reader stops early) and listings whose lines no
// longer fit a 254-character piece once abbreviations are spelled out.
#include "fuzz_io.h"
#include "keyword.h"

namespace {

// Tokenizes a listing; false when the program ran past address 0xFFFF.
bool tokenize(const std::string &listing, std::string *program) {
    int wrapped = 0;
    *program = fuzz::convert(listing, [&](bastext::conversion &io) {
                   wrapped = bastext::p_tokenize(io, bastext::start_address);
               }).file;
    return wrapped == 0;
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
    std::string listing = fuzz::convert(program, [](bastext::conversion &io) { bastext::list_file(io); }).file;
    if (!lines_fit(listing))
        return 0;
    std::string again;
    if (!tokenize(listing, &again) || again != program)
        std::abort();
    return 0;
}

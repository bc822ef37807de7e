// Fuzz target: listing a tokenized program file (after its lead byte).
// Every listed line is a five-column number, a space, text and CR LF, and
// the text holds only printable ASCII and line feeds.
#include <cstring>

#include "fuzz_io.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    int notice = 0;
    std::string out = fuzz::convert(input, [&] { notice = bastext::p_expand(); });
    if (notice != 0 && notice != 1)
        std::abort();
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find("\r\n", at);
        if (end == std::string::npos || end - at < 6 || out[at + 5] != ' ')
            std::abort();
        for (std::size_t i = at + 6; i < end; ++i) {
            unsigned char c = static_cast<unsigned char>(out[i]);
            if (c != '\n' && (c < 0x20 || c > 0x7E))
                std::abort();
        }
        at = end + 2;
    }
    return 0;
}

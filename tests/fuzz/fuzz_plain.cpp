// Fuzz target: mapping a plain character file. The output has one byte for
// every printable or line-end byte of the input and nothing else, the same
// on every scan path.
#include "fuzz_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    std::string out = fuzz::convert_on_every_path(input, [](bastext::conversion &io) { bastext::pet_2_asc(io); }).file;
    std::size_t kept = 0;
    for (char ch : input) {
        auto c = static_cast<unsigned char>(ch);
        if (c == 0x00 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E))
            ++kept;
    }
    if (out.size() != kept)
        std::abort();
    for (char c : out)
        if (c != '\n' && (c < 0x20 || c > 0x7E))
            std::abort();
    return 0;
}

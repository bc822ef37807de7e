// Fuzz target: mapping a plain character file. Every scan path, the scalar
// one included, writes what the mapping rule makes of the bytes one at a
// time: a line feed for each line-end byte (NUL, LF, CR), each printable
// ASCII byte as it is, nothing for any other, and nothing on the console.
#include "fuzz_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    fuzz::converted want;
    for (char ch : input) {
        auto c = static_cast<unsigned char>(ch);
        if (c == 0x00 || c == 0x0A || c == 0x0D)
            want.file += '\n';
        else if (c >= 0x20 && c <= 0x7E)
            want.file += ch;
    }
    fuzz::check_every_path(
        input, [](bastext::conversion &io) { bastext::pet_2_asc(io); }, want);
    return 0;
}

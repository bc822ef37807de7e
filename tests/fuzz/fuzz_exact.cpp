// Fuzz target: exact mode. Arbitrary bytes, their first byte made a lead
// byte (0x00 or 0x01), and the empty input, are listed with --exact and the
// listing tokenized with --exact: the same bytes must come back. Each runs
// on every scan path, which must write what the scalar one writes; the
// listing's echo is its lines with " [CR]" before each line end, and each
// record's line is what the plain statement of the listing's procedure
// (exact_reference.h) lists.
#include "exact.h"
#include "exact_reference.h"
#include "fuzz_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string program(reinterpret_cast<const char *>(data), size);
    if (!program.empty())
        program[0] = static_cast<char>(program[0] & 1);
    const fuzz::converted listed =
        fuzz::convert_on_every_path(program, [](bastext::conversion &io) { bastext::exact_list_file(io); });
    std::string echoed;
    for (std::size_t at = 0; at < listed.file.size();) {
        const std::size_t end = listed.file.find("\r\n", at);
        if (end == std::string::npos)
            std::abort();  // every line ends in CR LF
        echoed += listed.file.substr(at, end - at) + " [CR]\r\n";
        at = end + 2;
    }
    if (listed.console != echoed)
        std::abort();
    if (!exact_reference::listing_fault(program, listed.file).empty())
        std::abort();
    const fuzz::converted back =
        fuzz::convert_on_every_path(listed.file, [](bastext::conversion &io) { bastext::exact_tokenize(io); });
    if (back.file != program)
        std::abort();
    return 0;
}

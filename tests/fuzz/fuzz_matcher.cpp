// Fuzz target: the keyword matcher. At every position of arbitrary text the
// fast matcher finds the keyword, and takes the characters, that the plain
// matcher of plain_rules.h finds there: the first entry in table order that
// the text begins with, exactly or as an abbreviation.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "matcher.h"
#include "plain_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // A copy with the readable bytes the matcher asks for after the text,
    // which must not count: they hold what a keyword would go on with.
    std::vector<unsigned char> text(data, data + size);
    for (std::size_t k = 0; k < bastext::match_slack; ++k)
        text.push_back(static_cast<unsigned char>("ABCDEFGH"[k % 8]));
    for (std::size_t at = 0; at <= size; ++at) {
        const bastext::keyword_found fast = bastext::match_keyword(text.data() + at, size - at);
        const plain::match want = plain::sstrcmp(text.data() + at, size - at);
        if (fast.index != want.index || fast.length != want.length)
            std::abort();
    }
    return 0;
}

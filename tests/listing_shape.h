// The shape of every listing the listing writer makes, for tests that check
// listings they cannot predict byte for byte.
#ifndef TESTS_LISTING_SHAPE_H
#define TESTS_LISTING_SHAPE_H

#include <string>

// True when listing is made of lines "%5d ", printable ASCII or line feeds,
// then CR LF.
inline bool well_formed_listing(const std::string &listing) {
    std::size_t at = 0;
    while (at < listing.size()) {
        std::size_t end = listing.find("\r\n", at);
        if (end == std::string::npos || end - at < 6 || listing[at + 5] != ' ')
            return false;
        for (std::size_t i = at + 6; i < end; ++i)
            if (listing[i] != '\n' && (listing[i] < 0x20 || listing[i] > 0x7E))
                return false;
        at = end + 2;
    }
    return true;
}

#endif

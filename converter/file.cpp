// What the platforms share about outputs: the temporary file's name.
#include "file.h"

namespace bastext {

namespace {

// The most bytes of the output's own name kept in the temporary name, so
// that the temporary name stays within the file system's limit.
constexpr std::size_t most_name_bytes = 150;

bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

}  // namespace

std::string temporary_name(const std::string &target, unsigned long process, unsigned attempt) {
    std::size_t base = target.size();
    while (base > 0 && !is_separator(target[base - 1]))
        --base;
    std::size_t end = target.size();
    if (end - base > most_name_bytes) {
        end = base + most_name_bytes;
        // Never in the middle of a UTF-8 sequence.
        while (end > base && (static_cast<unsigned char>(target[end]) & 0xC0) == 0x80)
            --end;
    }
    // Ends in ".tmp": no wildcard for ".bas" or ".txt" picks it up.
    return target.substr(0, end) + ".bastext-unfinished-" + std::to_string(process) + "-" + std::to_string(attempt) +
           ".tmp";
}

}  // namespace bastext

// Memory streams for the fuzz targets: the conversions read `source` and
// write `dest`, here backed by the fuzzer's bytes and a growing buffer.
#ifndef FUZZ_IO_H
#define FUZZ_IO_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "convert.h"
#include "stream.h"

namespace fuzz {

// The console echo is of no interest here.
inline void quiet_console() {
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
}

// Runs one conversion of input and returns what it wrote to `dest`.
template <typename Conversion>
std::string convert(const std::string &input, Conversion conversion) {
    // fmemopen refuses an empty buffer; a temporary file stands in then.
    bastext::source = input.empty() ? std::tmpfile() : fmemopen(const_cast<char *>(input.data()), input.size(), "rb");
    char *out = nullptr;
    std::size_t out_len = 0;
    bastext::dest = open_memstream(&out, &out_len);
    if (bastext::source == nullptr || bastext::dest == nullptr)
        std::abort();
    bastext::begin_streams();
    conversion();
    if (!bastext::end_streams())
        std::abort();
    std::fclose(bastext::source);
    std::fclose(bastext::dest);
    std::string result(out, out_len);
    std::free(out);
    return result;
}

}  // namespace fuzz

#endif

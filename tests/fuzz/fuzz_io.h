// Streams for the fuzz targets: the conversions read `source` and write
// `dest`, here temporary files holding the fuzzer's bytes and the output.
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

// A temporary file holding bytes, positioned at its start. Real files, as
// the program's own are: the conversions switch the C library's buffering
// off, which memory streams do not all survive.
inline std::FILE *file_with(const std::string &bytes) {
    std::FILE *f = std::tmpfile();
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fseek(f, 0, SEEK_SET) != 0)
        std::abort();
    return f;
}

// Runs one conversion of input and returns what it wrote to `dest`.
template <typename Conversion>
std::string convert(const std::string &input, Conversion conversion) {
    bastext::source = file_with(input);
    bastext::dest = file_with("");
    bastext::begin_streams();
    conversion();
    if (!bastext::end_streams())
        std::abort();
    std::string result;
    char block[4096];
    std::fseek(bastext::dest, 0, SEEK_SET);
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, bastext::dest)) > 0;)
        result.append(block, got);
    std::fclose(bastext::source);
    std::fclose(bastext::dest);
    return result;
}

}  // namespace fuzz

#endif

// Streams for the fuzz targets: a conversion reads a temporary file holding
// the fuzzer's bytes and writes two more, the output and the console echo.
#ifndef FUZZ_IO_H
#define FUZZ_IO_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "convert.h"
#include "stream.h"
#include "vector.h"

namespace fuzz {

// A temporary file, reused from one input to the next. Real files, as the
// program's own are: the conversions switch the C library's buffering off,
// which memory streams do not all survive.
struct scratch_file {
    std::FILE *file = std::tmpfile();

    // Empties the file and positions it at its start.
    std::FILE *emptied() {
        if (file == nullptr || std::fflush(file) != 0 || ftruncate(fileno(file), 0) != 0 ||
            std::fseek(file, 0, SEEK_SET) != 0)
            std::abort();
        return file;
    }

    // Holds bytes, positioned at the start.
    std::FILE *holding(const std::string &bytes) {
        emptied();
        if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fseek(file, 0, SEEK_SET) != 0)
            std::abort();
        return file;
    }

    std::string contents() const {
        std::string result;
        char block[4096];
        std::fseek(file, 0, SEEK_SET);
        for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
            result.append(block, got);
        return result;
    }
};

// What one conversion wrote.
struct converted {
    std::string file;
    std::string console;
};

// Runs one conversion of input through a conversion's streams.
template <typename Conversion>
converted convert(const std::string &input, Conversion conversion) {
    static bastext::conversion io;
    static scratch_file source, dest, console;
    bastext::open_console(io.console, console.emptied(), true);
    bastext::begin_conversion(io, source.holding(input), "fuzz", dest.emptied());
    conversion(io);
    if (!bastext::end_conversion(io))
        std::abort();
    return {dest.contents(), console.contents()};
}

// Runs the conversion on every scan path the processor has, the scalar one
// first: each vector path must write the same file and console, byte for
// byte. Returns what they wrote.
template <typename Conversion>
converted convert_on_every_path(const std::string &input, Conversion conversion) {
    bastext::force_scan_path(bastext::scan_path::scalar);
    const converted scalar = convert(input, conversion);
    for (bastext::scan_path path : {bastext::scan_path::sse2, bastext::scan_path::avx2}) {
        if (!bastext::force_scan_path(path))
            continue;
        const converted vector = convert(input, conversion);
        if (vector.file != scalar.file || vector.console != scalar.console)
            std::abort();
    }
    return scalar;
}

}  // namespace fuzz

#endif

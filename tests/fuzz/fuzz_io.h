// Streams for the fuzz targets: a conversion reads a temporary file holding
// the fuzzer's bytes and writes three more, the output, the console echo
// and what it reports on standard error.
#ifndef FUZZ_IO_H
#define FUZZ_IO_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "convert.h"
#include "cpu_features.h"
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

// What one conversion wrote, and its result (0 for one that has none).
struct converted {
    std::string file;
    std::string console;
    std::string err;
    int status = 0;
};

inline bool operator==(const converted &a, const converted &b) {
    return a.file == b.file && a.console == b.console && a.err == b.err && a.status == b.status;
}

// Runs one conversion of input through a conversion's streams, with
// standard error sent to a file of its own for the time.
template <typename Conversion>
converted convert(const std::string &input, Conversion conversion) {
    static bastext::conversion io;
    static scratch_file source, dest, console, err;
    bastext::open_console(io.console, console.emptied(), true);
    bastext::begin_conversion(io, source.holding(input), "fuzz", dest.emptied());
    std::fflush(stderr);
    const int saved_err = dup(2);
    if (dup2(fileno(err.emptied()), 2) < 0)
        std::abort();
    converted result;
    if constexpr (std::is_void_v<decltype(conversion(io))>)
        conversion(io);
    else
        result.status = conversion(io);
    const bool written = bastext::end_conversion(io);
    std::fflush(stderr);
    if (saved_err >= 0) {
        dup2(saved_err, 2);
        close(saved_err);
    } else {
        close(2);  // it was closed before (the fuzzer closes it when asked)
    }
    if (!written)
        std::abort();
    result.file = dest.contents();
    result.console = console.contents();
    result.err = err.contents();
    return result;
}

// The scan paths, the scalar one first.
inline constexpr bastext::scan_path every_path[] = {bastext::scan_path::scalar, bastext::scan_path::sse2,
                                                    bastext::scan_path::avx2, bastext::scan_path::avx512};

// Makes the conversions take path. Whether the processor and the system
// allow it is asked of them, not of the converter: a path they allow that
// the converter refuses, or one it takes that they do not allow, is a
// fault. Returns false where the path is not to be taken here.
inline bool take_path(bastext::scan_path path) {
    const bool allowed = cpu::should_have(path);
    if (bastext::force_scan_path(path) != allowed)
        std::abort();
    return allowed;
}

// Runs the conversion on every scan path this processor allows, the scalar
// one first: each must write the same file, console and warnings, with the
// same result. Returns what they wrote.
template <typename Conversion>
converted convert_on_every_path(const std::string &input, Conversion conversion) {
    take_path(bastext::scan_path::scalar);
    const converted scalar = convert(input, conversion);
    for (bastext::scan_path path : every_path) {
        if (path == bastext::scan_path::scalar || !take_path(path))
            continue;
        if (!(convert(input, conversion) == scalar))
            std::abort();
    }
    return scalar;
}

// Runs the conversion on every scan path this processor allows, the scalar
// one included, and requires of each exactly what a plain reference made.
template <typename Conversion>
void check_every_path(const std::string &input, Conversion conversion, const converted &want) {
    for (bastext::scan_path path : every_path)
        if (take_path(path) && !(convert(input, conversion) == want))
            std::abort();
}

}  // namespace fuzz

#endif

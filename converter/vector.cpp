// Which scan path the conversions take: the widest the processor has.
#include "vector.h"

namespace bastext {

#ifdef BASTEXT_X86
namespace {

constexpr byte_rows_table make_rows() {
    byte_rows_table t{};
    for (int c = 0; c < 256; ++c)
        for (unsigned char &b : t.of[c].of)
            // std::fill is not constexpr before C++20.
            // cppcheck-suppress useStlAlgorithm
            b = static_cast<unsigned char>(c);
    return t;
}
}  // namespace

const byte_rows_table byte_rows = make_rows();
#endif

namespace {

scan_path widest_path() {
#ifdef BASTEXT_X86
    // The run-time library asks cpuid and, for the AVX registers, xgetbv:
    // a feature counts only where the system saves its registers.
    __builtin_cpu_init();
    // Both wide paths take the quote state from a carry-less product, and
    // their loops use the bit instructions that came with AVX2 (BMI1, BMI2).
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("pclmul") || !__builtin_cpu_supports("bmi") ||
        !__builtin_cpu_supports("bmi2"))
        return scan_path::sse2;
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2"))
        return scan_path::avx512;
    return scan_path::avx2;
#else
    return scan_path::scalar;
#endif
}

scan_path &chosen_path() {
    static scan_path path = widest_path();
    return path;
}

}  // namespace

scan_path current_scan_path() { return chosen_path(); }

bool has_scan_path(scan_path path) {
    static const scan_path widest = widest_path();
    return static_cast<int>(path) <= static_cast<int>(widest);
}

bool force_scan_path(scan_path path) {
    if (!has_scan_path(path))
        return false;
    chosen_path() = path;
    return true;
}

}  // namespace bastext

// What the processor and the operating system say about the vector units,
// asked directly (cpuid, and xgetbv for the registers the system saves), so
// that a test can tell which scan paths the converter must offer without
// asking the converter.
#ifndef TESTS_CPU_FEATURES_H
#define TESTS_CPU_FEATURES_H

#include <cstdint>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "vector.h"

namespace cpu {

#if defined(__x86_64__) || defined(__i386__)

struct registers {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// cpuid of leaf and subleaf; false where the processor has no such leaf.
inline bool cpuid(unsigned leaf, unsigned subleaf, registers *r) {
    return __get_cpuid_count(leaf, subleaf, &r->eax, &r->ebx, &r->ecx, &r->edx) != 0;
}

// The extended control register 0: which register states the system saves
// on a task switch (bit 1 the 128-bit registers, bit 2 the 256-bit ones).
inline std::uint64_t saved_states() {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return static_cast<std::uint64_t>(hi) << 32 | lo;
}

inline bool has_sse2() {
    registers r;
    return cpuid(1, 0, &r) && (r.edx & (1u << 26)) != 0;
}

// The AVX2 path is usable where the processor has AVX2 (leaf 7, EBX bit 5),
// BMI1 and BMI2 (EBX bits 3 and 8), AVX (leaf 1, ECX bit 28), the carry-less
// multiply (ECX bit 1) and xgetbv (ECX bit 27, OSXSAVE), and the system
// saves both the 128-bit and the 256-bit halves of the registers.
inline bool has_avx2() {
    registers one, seven;
    if (!cpuid(1, 0, &one) || (one.ecx & (1u << 27)) == 0 || (one.ecx & (1u << 28)) == 0 || (one.ecx & (1u << 1)) == 0)
        return false;
    if ((saved_states() & 0x6) != 0x6)
        return false;
    const unsigned avx2_bmi = 1u << 5 | 1u << 3 | 1u << 8;
    return cpuid(7, 0, &seven) && (seven.ebx & avx2_bmi) == avx2_bmi;
}

// The AVX-512 path is usable where AVX2 is, the processor has AVX512F
// (leaf 7, EBX bit 16), AVX512BW (EBX bit 30) and AVX512_VBMI2 (ECX bit 6),
// and the system saves the opmask registers and both halves of the 512-bit
// registers as well (xgetbv bits 5, 6 and 7).
inline bool has_avx512() {
    registers seven;
    if (!has_avx2() || (saved_states() & 0xE0) != 0xE0)
        return false;
    return cpuid(7, 0, &seven) && (seven.ebx & (1u << 16)) != 0 && (seven.ebx & (1u << 30)) != 0 &&
           (seven.ecx & (1u << 6)) != 0;
}

#else

inline bool has_sse2() { return false; }
inline bool has_avx2() { return false; }
inline bool has_avx512() { return false; }

#endif

// Whether the converter must offer path here: the scalar one everywhere,
// the vector ones where the processor and the system allow them.
inline bool should_have(bastext::scan_path path) {
    switch (path) {
    case bastext::scan_path::sse2:
        return has_sse2();
    case bastext::scan_path::avx2:
        return has_avx2();
    case bastext::scan_path::avx512:
        return has_avx512();
    default:
        return true;
    }
}

// Every scan path with its name, the narrowest first.
struct named_path {
    const char *name;
    bastext::scan_path path;
};
inline constexpr named_path every_path[] = {{"scalar", bastext::scan_path::scalar},
                                            {"sse2", bastext::scan_path::sse2},
                                            {"avx2", bastext::scan_path::avx2},
                                            {"avx512", bastext::scan_path::avx512}};

inline const char *name_of(bastext::scan_path path) {
    for (const named_path &p : every_path)
        if (p.path == path)
            return p.name;
    return "unknown";
}

// The scan path named name ("scalar", "sse2", "avx2", "avx512"); false for
// another name.
inline bool path_named(const std::string &name, bastext::scan_path *path) {
    for (const named_path &p : every_path)
        if (name == p.name) {
            *path = p.path;
            return true;
        }
    return false;
}

}  // namespace cpu

#endif

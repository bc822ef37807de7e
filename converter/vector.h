// The conversions scan their bytes 32 at a time where the processor has a
// vector unit: with SSE2, which every x86-64 processor has, or AVX2, when
// the processor has it (chosen as the program starts). Elsewhere, and when a
// test asks for it, they take the scalar path, one byte at a time, which is
// the plain statement of the rules; the tests and the fuzz targets hold the
// vector paths to it, byte for byte.
//
// Each kernel below looks at the 32 bytes from p on (which may lie beyond
// the bytes that count: buffers keep scan_width bytes of slack) and returns
// a mask with bit i set where byte i is of the kind it names.
#ifndef BASTEXT_VECTOR_H
#define BASTEXT_VECTOR_H

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define BASTEXT_X86 1
#include <immintrin.h>
#endif

namespace bastext {

enum class scan_path { scalar, sse2, avx2 };

// The bytes a vector kernel reads or writes at once: buffers keep this much
// room after their last byte.
inline constexpr std::size_t scan_width = 32;

// The path the conversions take.
scan_path current_scan_path();

// Whether the processor has path.
bool has_scan_path(scan_path path);

// Makes the conversions take path (tests and fuzz targets). Returns false,
// changing nothing, where the processor lacks it.
bool force_scan_path(scan_path path);

// The lowest set bit's position in a nonzero mask.
inline std::uint32_t lowest_bit(std::uint32_t mask) { return static_cast<std::uint32_t>(__builtin_ctz(mask)); }

#ifdef BASTEXT_X86

// 32 copies of each byte, as data the compiler does not see into (it lies
// in vector.cpp): a kernel compares with a row, or masks by it, straight
// from memory, instead of setting the value up in a register each time
// (which it would do per text, where calls come in between).
struct byte_row {
    alignas(32) unsigned char of[32];
};
struct byte_rows_table {
    byte_row of[256];
};
extern const byte_rows_table byte_rows;

// SSE2: 32 bytes as two registers of 16.
struct sse2_kernels {
    struct bytes {
        __m128i lo, hi;
    };
    static bytes load(const unsigned char *p) {
        return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16))};
    }
    template <unsigned char C>
    static bytes splat() {
        __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(byte_rows.of[C].of));
        return {v, v};
    }
    template <unsigned char C>
    static bytes equal(bytes a) {
        bytes s = splat<C>();
        return {_mm_cmpeq_epi8(a.lo, s.lo), _mm_cmpeq_epi8(a.hi, s.hi)};
    }
    static bytes either(bytes a, bytes b) { return {_mm_or_si128(a.lo, b.lo), _mm_or_si128(a.hi, b.hi)}; }
    // Bytes from 0x20 to 0x7E: nothing is left when a byte is taken from
    // 0x20, or 0x7E from the byte, saturating at zero.
    static bytes printable(bytes a) {
        bytes low = splat<0x20>();
        bytes high = splat<0x7E>();
        __m128i zero = _mm_setzero_si128();
        return {_mm_cmpeq_epi8(_mm_or_si128(_mm_subs_epu8(low.lo, a.lo), _mm_subs_epu8(a.lo, high.lo)), zero),
                _mm_cmpeq_epi8(_mm_or_si128(_mm_subs_epu8(low.hi, a.hi), _mm_subs_epu8(a.hi, high.hi)), zero)};
    }
    static std::uint32_t mask(bytes a) {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(a.lo)) |
               static_cast<std::uint32_t>(_mm_movemask_epi8(a.hi)) << 16;
    }
    static void store(unsigned char *to, bytes a) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), a.lo);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 16), a.hi);
    }

    // Copies the 32 bytes at p to a.
    static void copy(const unsigned char *p, unsigned char *a) { store(a, load(p)); }

    // Copies the 32 bytes at p to both a and b.
    static void copy_to_both(const unsigned char *p, unsigned char *a, unsigned char *b) {
        bytes v = load(p);
        store(a, v);
        store(b, v);
    }
    static bytes text_ends(bytes a) { return either(either(equal<0x00>(a), equal<'\n'>(a)), equal<'\r'>(a)); }

    // A listing stops at a byte that is not printable ASCII (a token, the
    // terminator, a byte with a form of its own) and at a double quote.
    static std::uint32_t listing_stops(const unsigned char *p) {
        bytes a = load(p);
        return ~mask(printable(a)) | mask(equal<'"'>(a));
    }
    // The end of a tokenizer's text: NUL, line feed, carriage return.
    static std::uint32_t text_ends(const unsigned char *p) { return mask(text_ends(load(p))); }
    // The end of a string: its closing quote, or the end of the text.
    static std::uint32_t string_ends(const unsigned char *p) {
        bytes a = load(p);
        return mask(either(text_ends(a), equal<'"'>(a)));
    }
    // Where the literal text after DATA may end or change: a colon, a
    // quote, the end of the text.
    static std::uint32_t data_stops(const unsigned char *p) {
        bytes a = load(p);
        return mask(either(either(text_ends(a), equal<'"'>(a)), equal<':'>(a)));
    }
    // Stores the listing form of 32 bytes of a plain file at to: line-end
    // bytes (NUL, CR, LF) as line feeds, the others as they are. Returns the
    // bytes that have no form and are to be dropped.
    static std::uint32_t map_plain(const unsigned char *p, unsigned char *to) {
        bytes a = load(p);
        bytes ends = text_ends(a);
        bytes lf = splat<'\n'>();
        __m128i lo = _mm_or_si128(_mm_andnot_si128(ends.lo, a.lo), _mm_and_si128(ends.lo, lf.lo));
        __m128i hi = _mm_or_si128(_mm_andnot_si128(ends.hi, a.hi), _mm_and_si128(ends.hi, lf.hi));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 16), hi);
        return ~mask(either(printable(a), ends));
    }
};

// AVX2: 32 bytes in one register. The same kernels as SSE2's.
struct avx2_kernels {
#define BASTEXT_AVX2 [[gnu::target("avx2")]]
    BASTEXT_AVX2 static __m256i load(const unsigned char *p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
    template <unsigned char C>
    BASTEXT_AVX2 static __m256i splat() {
        return _mm256_load_si256(reinterpret_cast<const __m256i *>(byte_rows.of[C].of));
    }
    template <unsigned char C>
    BASTEXT_AVX2 static __m256i equal(__m256i a) {
        return _mm256_cmpeq_epi8(a, splat<C>());
    }
    BASTEXT_AVX2 static __m256i printable(__m256i a) {
        __m256i outside = _mm256_or_si256(_mm256_subs_epu8(splat<0x20>(), a), _mm256_subs_epu8(a, splat<0x7E>()));
        return _mm256_cmpeq_epi8(outside, _mm256_setzero_si256());
    }
    BASTEXT_AVX2 static std::uint32_t mask(__m256i a) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(a)); }
    BASTEXT_AVX2 static void store(unsigned char *to, __m256i a) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), a);
    }

    BASTEXT_AVX2 static void copy(const unsigned char *p, unsigned char *a) { store(a, load(p)); }

    BASTEXT_AVX2 static void copy_to_both(const unsigned char *p, unsigned char *a, unsigned char *b) {
        __m256i v = load(p);
        store(a, v);
        store(b, v);
    }
    BASTEXT_AVX2 static __m256i text_ends(__m256i a) {
        return _mm256_or_si256(_mm256_or_si256(equal<0x00>(a), equal<'\n'>(a)), equal<'\r'>(a));
    }

    BASTEXT_AVX2 static std::uint32_t listing_stops(const unsigned char *p) {
        __m256i a = load(p);
        return ~mask(printable(a)) | mask(equal<'"'>(a));
    }
    BASTEXT_AVX2 static std::uint32_t text_ends(const unsigned char *p) { return mask(text_ends(load(p))); }
    BASTEXT_AVX2 static std::uint32_t string_ends(const unsigned char *p) {
        __m256i a = load(p);
        return mask(_mm256_or_si256(text_ends(a), equal<'"'>(a)));
    }
    BASTEXT_AVX2 static std::uint32_t data_stops(const unsigned char *p) {
        __m256i a = load(p);
        return mask(_mm256_or_si256(_mm256_or_si256(text_ends(a), equal<'"'>(a)), equal<':'>(a)));
    }
    BASTEXT_AVX2 static std::uint32_t map_plain(const unsigned char *p, unsigned char *to) {
        __m256i a = load(p);
        __m256i ends = text_ends(a);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), _mm256_blendv_epi8(a, splat<'\n'>(), ends));
        return ~mask(_mm256_or_si256(printable(a), ends));
    }
#undef BASTEXT_AVX2
};

#endif  // BASTEXT_X86

}  // namespace bastext

#endif

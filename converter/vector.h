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

// The bytes keyword_starts() flags: those that may begin a keyword (upper-
// case letters and the operator signs, with the comma and the full stop
// among them), the quote and the ends of a text. The tokenizer checks that
// every byte it must look at is one.
constexpr bool flagged_as_keyword_start(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= '*' && c <= '/') || (c >= '<' && c <= '>') || c == '^' || c == '"' ||
           c == 0x00 || c == '\n' || c == '\r';
}

// The lowest set bit's position in a nonzero mask.
inline std::uint32_t lowest_bit(std::uint32_t mask) { return static_cast<std::uint32_t>(__builtin_ctz(mask)); }

#ifdef BASTEXT_X86

// 32 copies of a byte, as constant data: a kernel compares with it, or masks
// by it, straight from memory, so that nothing is set up per call.
struct byte_row {
    alignas(32) unsigned char of[32];
};
constexpr byte_row row_of(unsigned char c) {
    byte_row r{};
    for (unsigned char &b : r.of)
        b = c;
    return r;
}
template <unsigned char C>
inline constexpr byte_row byte_rows = row_of(C);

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
        __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(byte_rows<C>.of));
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
    // Bytes from low to high: those that, less low (wrapping), are at most
    // high - low.
    template <unsigned char Low, unsigned char High>
    static bytes within(bytes a) {
        bytes l = splat<Low>();
        bytes span = splat<High - Low>();
        __m128i lo = _mm_sub_epi8(a.lo, l.lo);
        __m128i hi = _mm_sub_epi8(a.hi, l.hi);
        return {_mm_cmpeq_epi8(_mm_min_epu8(lo, span.lo), lo), _mm_cmpeq_epi8(_mm_min_epu8(hi, span.hi), hi)};
    }

    // A listing stops at a byte that is not printable ASCII (a token, the
    // terminator, a byte with a form of its own) and at a double quote.
    static std::uint32_t listing_stops(const unsigned char *p) {
        bytes a = load(p);
        return ~mask(printable(a)) | mask(equal<'"'>(a));
    }
    // The end of a tokenizer's text: NUL, line feed, carriage return.
    static std::uint32_t text_ends(const unsigned char *p) { return mask(text_ends(load(p))); }
    // What a tokenizer must look at: flagged_as_keyword_start().
    static std::uint32_t keyword_starts(const unsigned char *p) {
        bytes a = load(p);
        bytes letters_and_signs = either(either(within<'A', 'Z'>(a), within<'*', '/'>(a)), within<'<', '>'>(a));
        return mask(either(either(letters_and_signs, equal<'^'>(a)), either(equal<'"'>(a), text_ends(a))));
    }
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
        return _mm256_load_si256(reinterpret_cast<const __m256i *>(byte_rows<C>.of));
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
    // The same bytes as SSE2's keyword_starts(), found with two table
    // lookups: each byte's low half picks the groups of 16 (by the high
    // half) in which it is flagged, its high half its own group.
    BASTEXT_AVX2 static std::uint32_t keyword_starts(const unsigned char *p) {
        // Groups: 0x00-0x0F (bit 0), 0x20-0x2F (1), 0x30-0x3F (2), 0x40-0x4F
        // (3), 0x50-0x5F (4).
        alignas(32) static constexpr unsigned char by_low_half[32] = {
            0x11, 0x18, 0x1A, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x1B, 0x0A, 0x0E, 0x0F, 0x1E, 0x0A,  //
            0x11, 0x18, 0x1A, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x1B, 0x0A, 0x0E, 0x0F, 0x1E, 0x0A};
        alignas(32) static constexpr unsigned char by_high_half[32] = {
            0x01, 0, 0x02, 0x04, 0x08, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
            0x01, 0, 0x02, 0x04, 0x08, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        const __m256i by_low = _mm256_load_si256(reinterpret_cast<const __m256i *>(by_low_half));
        const __m256i by_high = _mm256_load_si256(reinterpret_cast<const __m256i *>(by_high_half));
        __m256i a = load(p);
        __m256i nibble = splat<0x0F>();
        __m256i low = _mm256_shuffle_epi8(by_low, _mm256_and_si256(a, nibble));
        __m256i high = _mm256_shuffle_epi8(by_high, _mm256_and_si256(_mm256_srli_epi16(a, 4), nibble));
        return ~mask(_mm256_cmpeq_epi8(_mm256_and_si256(low, high), _mm256_setzero_si256()));
    }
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

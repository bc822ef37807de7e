// The scan paths of the conversions, and the one way a conversion's loop is
// run on the path chosen.
//
// Paths: on x86 the conversions scan their bytes a window at a time with a
// vector unit: with SSE2, which every x86-64 processor has and a 32-bit x86
// build uses only when it is compiled for it (the compiler then defines
// __SSE2__), with AVX2, or with AVX-512 (its byte instructions, BW, and
// byte compression, VBMI2), when the processor has them and the system
// saves their registers (asked as the program starts). The AVX2 and AVX-512
// paths also use the carry-less multiply and the bit instructions BMI1 and
// BMI2, which every processor with AVX2 has. Elsewhere, and when a test asks for it, they take the scalar
// path, which uses no vector instructions; the tests and the fuzz targets
// hold the vector paths to it, byte for byte.
//
// Layers: each kernel (struct kernels) is written once, as the classes of
// keyword.h it finds, over a register layer: a struct per instruction set
// with the few operations the kernels need (load, store, a byte in every
// lane, compare-equal, a range compare, or, select, the mask of the lanes)
// and the forms built from them (BASTEXT_LAYER_FORMS). A kernel looks at the
// window of Layer::width bytes from p on (which may lie beyond the bytes
// that count: buffers keep scan_width bytes of slack) and returns a
// Layer::mask with bit i set where byte i is of the kind it names.
//
// Adding a layer: write a struct with the members sse2_layer has (its
// `lanes` may be a mask register type, as avx512_layer's are) ending in
// BASTEXT_LAYER_FORMS(its target attribute); raise widest_window and
// widest_row to its width where it is wider; add a scan_path value, a case
// to widest_path() (vector.cpp) and to run_on_scan_path(), and a run_* entry
// compiled for its instructions. Loops that take their window width and
// mask type from the kernels, as the listing's do, need no change.
//
// 64-byte windows: a loop gets the kernels of the AVX-512 layer only when
// it says it takes them (static constexpr bool takes_wide_windows = true);
// on the AVX-512 path any other loop runs with the AVX2 kernels.
#ifndef BASTEXT_VECTOR_H
#define BASTEXT_VECTOR_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "keyword.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define BASTEXT_X86 1
#include <immintrin.h>
#endif

namespace bastext {

// From the narrowest to the widest: a processor that has a path has every
// path before it.
enum class scan_path { scalar, sse2, avx2, avx512 };

// The window of the 32-byte layers (SSE2, AVX2), which loops that take no
// 64-byte windows may assume.
inline constexpr std::size_t scan_width = 32;
// The most bytes a vector kernel of any layer reads or writes at once (the
// AVX-512 layer's window): buffers keep this much room after their last
// byte.
inline constexpr std::size_t widest_window = 64;
static_assert(widest_window >= scan_width, "the widest window holds every other");

// The path the conversions take.
scan_path current_scan_path();

// Whether the processor has path.
bool has_scan_path(scan_path path);

// Makes the conversions take path (tests and fuzz targets). Returns false,
// changing nothing, where the processor lacks it.
bool force_scan_path(scan_path path);

// The lowest set bit's position in a nonzero mask.
inline std::uint32_t lowest_bit(std::uint32_t mask) { return static_cast<std::uint32_t>(__builtin_ctz(mask)); }
inline std::uint32_t lowest_bit(std::uint64_t mask) { return static_cast<std::uint32_t>(__builtin_ctzll(mask)); }

// What a loop gets on the scalar path instead of kernels: no vector unit.
struct scalar_kernels {};

// The part of a loop that differs by path: Scalar on the scalar path,
// Vector<Kernels> with a vector path's kernels.
template <class Kernels, class Scalar, template <class> class Vector>
using scalar_or_vector = std::conditional_t<std::is_same_v<Kernels, scalar_kernels>, Scalar, Vector<Kernels>>;

#ifdef BASTEXT_X86

// Copies of each byte, as data the compiler does not see into (it lies in
// vector.cpp): a kernel compares with a row, or masks by it, straight from
// memory, instead of setting the value up in a register each time (which it
// would do per text, where calls come in between).
inline constexpr std::size_t widest_row = 64;  // the widest register a layer loads a row into
struct byte_row {
    alignas(widest_row) unsigned char of[widest_row];
};
struct byte_rows_table {
    byte_row of[256];
};
extern const byte_rows_table byte_rows;

// The bytes from Low to High, for a kernel's description.
template <unsigned char Low, unsigned char High>
struct byte_range {
    static_assert(Low <= High, "a range runs upwards");
};
using printable_bytes = byte_range<printable_first, printable_last>;

// What every layer builds from its operations, for the kernels: the same
// text in each layer, so that it is compiled for the layer's instructions
// (TARGET: its target attribute, or nothing). Registers are passed only
// among functions of one layer; the kernels get addresses and masks.
//   mask_of<Classes...>(p)  the bytes of the window at p in any of the
//                           Classes (byte_set or byte_range)
//   replace<Ends, To, Kept>(p, to)  stores the window at p to `to` with
//                           the bytes in Ends made To; returns the bytes
//                           in neither Ends nor Kept
//   copy(p, to), copy_to_both(p, a, b)  the window at p stored to each
#define BASTEXT_LAYER_FORMS(TARGET)                                                                                    \
    template <class Class>                                                                                             \
    TARGET static lanes any_lanes(window a, Class c) {                                                                 \
        return lanes_of(a, c);                                                                                         \
    }                                                                                                                  \
    template <class Class, class Next, class... Rest>                                                                  \
    TARGET static lanes any_lanes(window a, Class c, Next n, Rest... rest) {                                           \
        return either(lanes_of(a, c), any_lanes(a, n, rest...));                                                       \
    }                                                                                                                  \
    template <class... Classes>                                                                                        \
    TARGET static mask mask_of(const unsigned char *p) {                                                               \
        return bits(any_lanes(load(p), Classes{}...));                                                                 \
    }                                                                                                                  \
    template <class Ends, unsigned char To, class Kept>                                                                \
    TARGET static mask replace(const unsigned char *p, unsigned char *to) {                                            \
        window a = load(p);                                                                                            \
        lanes ends = lanes_of(a, Ends{});                                                                              \
        store(to, select(ends, splat<To>(), a));                                                                       \
        return static_cast<mask>(~bits(either(lanes_of(a, Kept{}), ends)));                                            \
    }                                                                                                                  \
    TARGET static void copy(const unsigned char *p, unsigned char *to) { store(to, load(p)); }                         \
    TARGET static void copy_to_both(const unsigned char *p, unsigned char *a, unsigned char *b) {                      \
        window v = load(p);                                                                                            \
        store(a, v);                                                                                                   \
        store(b, v);                                                                                                   \
    }

// SSE2: a 32-byte window as two registers of 16.
struct sse2_layer {
    static constexpr std::size_t width = 32;
    using mask = std::uint32_t;
    struct window {
        __m128i lo, hi;
    };
    using lanes = window;  // a lane is all ones where the answer is yes

    static window load(const unsigned char *p) {
        return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16))};
    }
    static void store(unsigned char *to, window a) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), a.lo);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 16), a.hi);
    }
    template <unsigned char C>
    static window splat() {
        __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(byte_rows.of[C].of));
        return {v, v};
    }
    static lanes either(lanes a, lanes b) { return {_mm_or_si128(a.lo, b.lo), _mm_or_si128(a.hi, b.hi)}; }
    // The lanes whose byte is in the set.
    template <unsigned char First, unsigned char... Rest>
    static lanes lanes_of(window a, byte_set<First, Rest...>) {
        window s = splat<First>();
        lanes l{_mm_cmpeq_epi8(a.lo, s.lo), _mm_cmpeq_epi8(a.hi, s.hi)};
        if constexpr (sizeof...(Rest) == 0)
            return l;
        else
            return either(l, lanes_of(a, byte_set<Rest...>{}));
    }
    // The lanes whose byte is in the range: nothing is left when a byte is
    // taken from Low, or High from the byte, saturating at zero.
    template <unsigned char Low, unsigned char High>
    static lanes lanes_of(window a, byte_range<Low, High>) {
        window low = splat<Low>();
        window high = splat<High>();
        __m128i zero = _mm_setzero_si128();
        return {_mm_cmpeq_epi8(_mm_or_si128(_mm_subs_epu8(low.lo, a.lo), _mm_subs_epu8(a.lo, high.lo)), zero),
                _mm_cmpeq_epi8(_mm_or_si128(_mm_subs_epu8(low.hi, a.hi), _mm_subs_epu8(a.hi, high.hi)), zero)};
    }
    // Where l says yes the byte of yes, elsewhere that of no.
    static window select(lanes l, window yes, window no) {
        return {_mm_or_si128(_mm_andnot_si128(l.lo, no.lo), _mm_and_si128(l.lo, yes.lo)),
                _mm_or_si128(_mm_andnot_si128(l.hi, no.hi), _mm_and_si128(l.hi, yes.hi))};
    }
    // Bit i is lane i's top bit.
    static mask bits(lanes l) {
        return static_cast<mask>(_mm_movemask_epi8(l.lo)) | static_cast<mask>(_mm_movemask_epi8(l.hi)) << 16;
    }
    // Bit i of the result is the xor of bits 0 to i of m: by doubling
    // steps, each bit takes in the xor of the span of bits below it so far.
    static mask prefix_xor(mask m) {
        for (unsigned span = 1; span < width; span *= 2)
            m ^= m << span;
        return m;
    }
    static constexpr bool compresses = false;
    static std::size_t compress(const unsigned char *, mask, unsigned char *) { return 0; }
    BASTEXT_LAYER_FORMS()
};

// AVX2: a 32-byte window in one register. The operations of sse2_layer.
#define BASTEXT_AVX2 [[gnu::target("avx2,bmi,bmi2,pclmul")]]
struct avx2_layer {
    static constexpr std::size_t width = 32;
    using mask = std::uint32_t;
    using window = __m256i;
    using lanes = __m256i;

    BASTEXT_AVX2 static window load(const unsigned char *p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
    BASTEXT_AVX2 static void store(unsigned char *to, window a) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), a);
    }
    template <unsigned char C>
    BASTEXT_AVX2 static window splat() {
        return _mm256_load_si256(reinterpret_cast<const __m256i *>(byte_rows.of[C].of));
    }
    BASTEXT_AVX2 static lanes either(lanes a, lanes b) { return _mm256_or_si256(a, b); }
    template <unsigned char First, unsigned char... Rest>
    BASTEXT_AVX2 static lanes lanes_of(window a, byte_set<First, Rest...>) {
        lanes l = _mm256_cmpeq_epi8(a, splat<First>());
        if constexpr (sizeof...(Rest) == 0)
            return l;
        else
            return either(l, lanes_of(a, byte_set<Rest...>{}));
    }
    template <unsigned char Low, unsigned char High>
    BASTEXT_AVX2 static lanes lanes_of(window a, byte_range<Low, High>) {
        __m256i outside = _mm256_or_si256(_mm256_subs_epu8(splat<Low>(), a), _mm256_subs_epu8(a, splat<High>()));
        return _mm256_cmpeq_epi8(outside, _mm256_setzero_si256());
    }
    BASTEXT_AVX2 static window select(lanes l, window yes, window no) { return _mm256_blendv_epi8(no, yes, l); }
    BASTEXT_AVX2 static mask bits(lanes l) { return static_cast<mask>(_mm256_movemask_epi8(l)); }
    static constexpr bool compresses = false;
    static std::size_t compress(const unsigned char *, mask, unsigned char *) { return 0; }
    // Bit i of the result is the xor of bits 0 to i of m: the carry-less
    // product of m and all ones.
    BASTEXT_AVX2 static mask prefix_xor(mask m) {
        __m128i product = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(m)), _mm_set1_epi8(-1), 0);
        return static_cast<mask>(_mm_cvtsi128_si32(product));
    }
    BASTEXT_LAYER_FORMS(BASTEXT_AVX2)
};
#undef BASTEXT_AVX2

// AVX-512: a 64-byte window in one register, compares into mask registers
// (a lane is a bit). BW gives the byte compares and blends; VBMI2 is asked
// for as the path's mark, for byte compression.
#define BASTEXT_AVX512 [[gnu::target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,pclmul")]]
struct avx512_layer {
    static constexpr std::size_t width = 64;
    using mask = std::uint64_t;
    using window = __m512i;
    using lanes = __mmask64;

    BASTEXT_AVX512 static window load(const unsigned char *p) { return _mm512_loadu_si512(p); }
    BASTEXT_AVX512 static void store(unsigned char *to, window a) { _mm512_storeu_si512(to, a); }
    template <unsigned char C>
    BASTEXT_AVX512 static window splat() {
        return _mm512_load_si512(byte_rows.of[C].of);
    }
    BASTEXT_AVX512 static lanes either(lanes a, lanes b) { return _kor_mask64(a, b); }
    template <unsigned char First, unsigned char... Rest>
    BASTEXT_AVX512 static lanes lanes_of(window a, byte_set<First, Rest...>) {
        lanes l = _mm512_cmpeq_epi8_mask(a, splat<First>());
        if constexpr (sizeof...(Rest) == 0)
            return l;
        else
            return either(l, lanes_of(a, byte_set<Rest...>{}));
    }
    // The lanes at least Low, and of those the ones at most High.
    template <unsigned char Low, unsigned char High>
    BASTEXT_AVX512 static lanes lanes_of(window a, byte_range<Low, High>) {
        return _mm512_mask_cmple_epu8_mask(_mm512_cmpge_epu8_mask(a, splat<Low>()), a, splat<High>());
    }
    BASTEXT_AVX512 static window select(lanes l, window yes, window no) { return _mm512_mask_blend_epi8(l, no, yes); }
    BASTEXT_AVX512 static mask bits(lanes l) { return static_cast<mask>(l); }
    // As avx2_layer's, on 64 bits.
    BASTEXT_AVX512 static mask prefix_xor(mask m) {
        __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(m)), _mm_set1_epi8(-1), 0);
        return static_cast<mask>(_mm_cvtsi128_si64(product));
    }
    // Stores the bytes of the window at p that keep says, in order, to `to`
    // (a whole window is stored). Returns how many.
    static constexpr bool compresses = true;
    BASTEXT_AVX512 static std::size_t compress(const unsigned char *p, mask keep, unsigned char *to) {
        store(to, _mm512_maskz_compress_epi8(keep, load(p)));
        return static_cast<std::size_t>(__builtin_popcountll(keep));
    }
    BASTEXT_LAYER_FORMS(BASTEXT_AVX512)
};
#undef BASTEXT_AVX512
#undef BASTEXT_LAYER_FORMS

// The kernels, written once over a layer: each says which classes of
// keyword.h it finds. A kernel looks at the window of Layer::width bytes
// from p on and returns a mask with bit i set where byte i is of its kind.
template <class Layer>
struct kernels {
    static constexpr std::size_t width = Layer::width;
    using mask = typename Layer::mask;
    static_assert(width <= widest_window && width <= widest_row,
                  "buffers keep a window of slack; a row fills a register");
    static_assert(sizeof(mask) * 8 >= width, "a mask holds a bit per byte of the window");

    // Copies the window at p to a.
    static void copy(const unsigned char *p, unsigned char *a) { Layer::copy(p, a); }
    // Copies the window at p to both a and b.
    static void copy_to_both(const unsigned char *p, unsigned char *a, unsigned char *b) {
        Layer::copy_to_both(p, a, b);
    }
    // What a listing looks for in the window at p: the bytes that are no
    // printable ASCII (a token, the terminator, a byte with forms of its
    // own), which it stops at; the record's terminators; the quotes, whose
    // count so far gives each byte's quote state; and the WAIT tokens.
    struct listing_events {
        mask stops, ends, quotes, waits;
    };
    static listing_events listing_events_of(const unsigned char *p) {
        return {static_cast<mask>(~Layer::template mask_of<printable_bytes>(p)),
                Layer::template mask_of<byte_set<record_terminator>>(p), Layer::template mask_of<byte_set<quote>>(p),
                Layer::template mask_of<byte_set<token_wait>>(p)};
    }
    // What the exact listing stops at in the window at p: the bytes that
    // are not written as themselves in both quote states (all but
    // printable ASCII, and "{"), and the quote, which changes the state.
    static mask exact_stops(const unsigned char *p) {
        return static_cast<mask>(~Layer::template mask_of<printable_bytes>(p) |
                                 Layer::template mask_of<byte_set<'{', quote>>(p));
    }
    // The bytes of the window at p that are 1 (in an array of 0 and 1).
    static mask ones(const unsigned char *p) { return Layer::template mask_of<byte_set<1>>(p); }
    // The room squeeze() uses: a copy of the window, and a window more that
    // its last copy may read (from a byte up to width on).
    static constexpr std::size_t squeeze_room = 2 * width;
    static constexpr bool compresses = Layer::compresses;
    // Moves the bytes of the window at `at` that are not in dropped (a mask
    // of its first `valid` bytes) together at its start, keeping their
    // order; what lies after them, up to a window, is overwritten. Returns
    // how many are kept.
    static std::size_t squeeze(unsigned char *at, mask dropped, std::size_t valid) {
        if constexpr (Layer::compresses) {
            // Byte compression, in one step: the bits below valid that are
            // not dropped.
            const mask below = valid >= width ? ~mask{0} : static_cast<mask>((mask{1} << valid) - 1);
            return Layer::compress(at, static_cast<mask>(below & ~dropped), at);
        } else {
            // Each copy takes a whole window from kept_from on, and kept_from
            // reaches width where the last byte is dropped: squeeze_room.
            unsigned char window[squeeze_room];
            std::memcpy(window, at, width);
            unsigned char *to = at;
            std::size_t kept_from = 0;
            for (; dropped != 0; dropped &= dropped - 1) {  // clears the lowest set bit: the gap just closed
                std::size_t gap = lowest_bit(dropped);
                std::memcpy(to, window + kept_from, width);
                to += gap - kept_from;
                kept_from = gap + 1;
            }
            std::memcpy(to, window + kept_from, width);
            return static_cast<std::size_t>(to - at) + (valid - kept_from);
        }
    }
    // Bit i of the result is the xor of bits 0 to i of m.
    static mask prefix_xor(mask m) { return Layer::prefix_xor(m); }
    // The end of a tokenizer's text: NUL, line feed, carriage return.
    static mask text_ends(const unsigned char *p) { return Layer::template mask_of<text_end_bytes>(p); }
    // The end of a string: its closing quote, or the end of the text.
    static mask string_ends(const unsigned char *p) {
        return Layer::template mask_of<text_end_bytes, byte_set<quote>>(p);
    }
    // Where the literal text after DATA may end or change: its terminator,
    // a quote, the end of the text.
    static mask data_stops(const unsigned char *p) {
        return Layer::template mask_of<text_end_bytes, byte_set<quote>, byte_set<data_terminator>>(p);
    }
    // Stores the listing form of the window of a plain file at p to `to`:
    // the listing's line-end bytes as line feeds, printable ASCII as it is.
    // Returns the bytes that have no form and are to be dropped.
    static mask map_plain(const unsigned char *p, unsigned char *to) {
        return Layer::template replace<listing_line_end_bytes, '\n', printable_bytes>(p, to);
    }
};

using sse2_kernels = kernels<sse2_layer>;
using avx2_kernels = kernels<avx2_layer>;
using avx512_kernels = kernels<avx512_layer>;

#endif  // BASTEXT_X86

// Running a conversion's loop on the path chosen. A loop is a struct with
// one member template:
//
//     struct my_loop {
//         template <class Kernels>
//         static R run(ARGS...);
//     };
//
// run_on_scan_path<my_loop>(args...) calls my_loop::run<K>(args...) with
// K the kernels of current_scan_path(): scalar_kernels on the scalar path
// (the loop then uses no vector code), kernels<Layer> on a vector path.
// Each vector path's run is compiled for its instructions, with the loop
// and the kernels inlined into it. This is the only place a conversion's
// path is chosen.
template <class Loop, class... Args>
auto run_scalar(Args &&...args) {
    return Loop::template run<scalar_kernels>(std::forward<Args>(args)...);
}
#ifdef BASTEXT_X86
template <class Loop, class... Args>
[[gnu::flatten]] auto run_sse2(Args &&...args) {
    return Loop::template run<sse2_kernels>(std::forward<Args>(args)...);
}
template <class Loop, class... Args>
[[gnu::target("avx2,bmi,bmi2,pclmul"), gnu::flatten]] auto run_avx2(Args &&...args) {
    return Loop::template run<avx2_kernels>(std::forward<Args>(args)...);
}
template <class Loop, class... Args>
[[gnu::target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,pclmul"), gnu::flatten]] auto run_avx512(Args &&...args) {
    return Loop::template run<avx512_kernels>(std::forward<Args>(args)...);
}
#endif

// Whether Loop takes 64-byte windows (says takes_wide_windows = true).
template <class Loop, class = void>
struct takes_wide_windows {
    static constexpr bool value = false;
};
template <class Loop>
struct takes_wide_windows<Loop, std::enable_if_t<Loop::takes_wide_windows>> {
    static constexpr bool value = true;
};

template <class Loop, class... Args>
auto run_on_scan_path(Args &&...args) {
    switch (current_scan_path()) {
#ifdef BASTEXT_X86
    case scan_path::avx512:
        if constexpr (takes_wide_windows<Loop>::value)
            return run_avx512<Loop>(std::forward<Args>(args)...);
        else
            return run_avx2<Loop>(std::forward<Args>(args)...);
    case scan_path::avx2:
        return run_avx2<Loop>(std::forward<Args>(args)...);
    case scan_path::sse2:
        return run_sse2<Loop>(std::forward<Args>(args)...);
#endif
    default:
        return run_scalar<Loop>(std::forward<Args>(args)...);
    }
}

#ifdef BASTEXT_X86

// The layer that a path's kernels are written over, for the kernels below.
template <class Kernels>
struct layer_of;
template <class Layer>
struct layer_of<kernels<Layer>> {
    using type = Layer;
};

// The exact tokenizer's scans of a listing's lines, with the kernels of a
// path that takes no 64-byte windows. Each looks at a window of
// Kernels::width bytes from p on, and may read up to a window less one byte
// past end.

// The first byte in [p, end) of any of the Classes, or end.
template <class Kernels, class... Classes>
const unsigned char *first_in(const unsigned char *p, const unsigned char *end) {
    using layer = typename layer_of<Kernels>::type;
    for (; p < end; p += Kernels::width) {
        const typename Kernels::mask found = layer::template mask_of<Classes...>(p);
        if (found != 0) {
            const unsigned char *first = p + lowest_bit(found);
            return first < end ? first : end;
        }
    }
    return end;
}

// Copies the bytes from p on to `to` up to the first byte in [p, end) of
// any of the Classes, or end: returns where that is; `to` is moved as far.
// Whole windows are stored, up to a window less one byte past what is kept.
template <class Kernels, class... Classes>
const unsigned char *copy_up_to(const unsigned char *p, const unsigned char *end, unsigned char *&to) {
    using layer = typename layer_of<Kernels>::type;
    const unsigned char *const from = p;
    for (; p < end; p += Kernels::width) {
        const typename Kernels::mask found = layer::template mask_of<Classes...>(p);
        layer::copy(p, to + (p - from));
        if (found != 0) {
            const unsigned char *first = p + lowest_bit(found);
            p = first < end ? first : end;
            break;
        }
    }
    if (p > end)
        p = end;
    to += p - from;
    return p;
}

// The first "{" in [p, end) that begins a line (follows a line feed or a
// carriage return, or stands at p where starts says p begins a line), or
// end.
template <class Kernels>
const unsigned char *first_line_head(const unsigned char *p, const unsigned char *end, bool starts) {
    using layer = typename layer_of<Kernels>::type;
    using mask = typename Kernels::mask;
    mask after_break = starts ? 1 : 0;  // the break before the window's first byte
    for (; p < end; p += Kernels::width) {
        const mask breaks = layer::template mask_of<line_break_bytes>(p);
        const mask heads = layer::template mask_of<byte_set<'{'>>(p) & static_cast<mask>(breaks << 1 | after_break);
        if (heads != 0) {
            const unsigned char *first = p + lowest_bit(heads);
            return first < end ? first : end;
        }
        after_break = breaks >> (Kernels::width - 1);
    }
    return end;
}

#endif  // BASTEXT_X86

}  // namespace bastext

#endif

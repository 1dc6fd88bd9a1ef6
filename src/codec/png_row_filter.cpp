/*
 * Reverses PNG's row filters for decoding and applies them for encoding. On the way in,
 * `unfilter_rows` walks the image top to bottom and hands runs of two to four Paeth rows to
 * `unpaeth_rows` and single rows to `unfilter`, which predict from rows already restored in the
 * output. That is why rows must go in order, and why compaction has to trail behind the row still
 * serving as predictor. On the way out, `filter_row` handles one row per call and takes its
 * predictors from unfiltered pixels.
 */
#include "codec/png_row_filter.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gleam::codec::png::direct {

namespace {

// Picks whichever of left, above and upper left lies closest to a + b - c. With a = 10, b = 20, c
// = 12 the distances are 8, 2 and 6, so b wins. Ties must fall to a, then b, or decoded pixels
// differ from what the encoder predicted.
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
    int const pa = std::abs(int(b) - int(c));
    int const pb = std::abs(int(a) - int(c));
    int const pc = std::abs(int(a) + int(b) - 2 * int(c));
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// One row back to its bytes, a byte at a time; `out` may be `in`. `prev` is the previous row
// unfiltered, zeros for the first.
template <int Bpp>
bool unfilter_bytes(std::uint8_t filter, std::uint8_t const* in, std::uint8_t* out, std::uint8_t const* prev, std::size_t n)
{
    switch (filter) {
    case 0:
        // Copying a row onto itself with memcpy would be undefined, so in-place rows are left as
        // they are.
        if (out != in)
            std::memcpy(out, in, n);
        return true;
    case 1:
        // The first pixel has no left neighbour, which counts as zero.
        for (std::size_t i = 0; i < Bpp; ++i)
            out[i] = in[i];
        for (std::size_t i = Bpp; i < n; ++i)
            out[i] = std::uint8_t(in[i] + out[i - Bpp]);
        return true;
    case 2:
        for (std::size_t i = 0; i < n; ++i)
            out[i] = std::uint8_t(in[i] + prev[i]);
        return true;
    case 3:
        for (std::size_t i = 0; i < Bpp; ++i)
            out[i] = std::uint8_t(in[i] + (prev[i] >> 1));
        // The sum can reach 510, so it is halved as an unsigned int before being cut to a byte.
        for (std::size_t i = Bpp; i < n; ++i)
            out[i] = std::uint8_t(in[i] + ((unsigned(out[i - Bpp]) + prev[i]) >> 1));
        return true;
    case 4:
        // With left and upper left zero, Paeth always chooses the byte above, so the first pixel
        // needs no call.
        for (std::size_t i = 0; i < Bpp; ++i)
            out[i] = std::uint8_t(in[i] + prev[i]);
        for (std::size_t i = Bpp; i < n; ++i)
            out[i] = std::uint8_t(in[i] + paeth(out[i - Bpp], prev[i], prev[i - Bpp]));
        return true;
    }
    return false;
}

#if defined(__SSE2__)
// The same a pixel at a time: the byte-wise loops are bound by their dependency on the byte
// `Bpp` places back, and most rows of a screenshot are Paeth-filtered.
template <int Bpp>
__m128i load_pixel(std::uint8_t const* p)
{
    // Copies exactly `Bpp` bytes, so an RGB pixel at the end of a row reads nothing beyond it and
    // its fourth byte stays zero. `Bpp` may not exceed 4.
    std::uint32_t v = 0;
    std::memcpy(&v, p, Bpp);
    return _mm_cvtsi32_si128(int(v));
}

template <int Bpp>
void store_pixel(std::uint8_t* p, __m128i v)
{
    std::uint32_t const bits = std::uint32_t(_mm_cvtsi128_si32(v));
    // Writing a fourth byte for RGB would overwrite the next pixel's input when unfiltering in
    // place.
    std::memcpy(p, &bits, Bpp);
}

__m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

__m128i select(__m128i mask, __m128i yes, __m128i no) { return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no)); }

// One Paeth row, a pixel per step from the left. In 16-bit lanes: pa = |b - c|, pb = |a - c|,
// pc = |a + b - 2c|; ties favour a, then b.
template <int Bpp>
struct PaethRow {
    std::uint8_t const* in;
    std::uint8_t* out;
    std::uint8_t const* prev;
    // `a` and `c` carry the left and upper-left pixels from one step to the next, so steps must
    // run from offset 0 upwards by `Bpp`, skipping none.
    __m128i a = _mm_setzero_si128();
    __m128i c = _mm_setzero_si128();

    void step(std::size_t i)
    {
        __m128i const zero = _mm_setzero_si128();
        // Widened to 16 bits because the differences reach -255 and pc reaches 510.
        __m128i const b = _mm_unpacklo_epi8(load_pixel<Bpp>(prev + i), zero);
        __m128i const bc = _mm_sub_epi16(b, c);
        __m128i const ac = _mm_sub_epi16(a, c);
        __m128i const pa = abs16(bc);
        __m128i const pb = abs16(ac);
        __m128i const pc = abs16(_mm_add_epi16(bc, ac));
        __m128i const smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        // Testing pa first, then pb, keeps the tie order of `paeth`.
        __m128i const nearest = select(_mm_cmpeq_epi16(smallest, pa), a, select(_mm_cmpeq_epi16(smallest, pb), b, c));
        __m128i const x = _mm_add_epi8(load_pixel<Bpp>(in + i), _mm_packus_epi16(nearest, zero));
        store_pixel<Bpp>(out + i, x);
        a = _mm_unpacklo_epi8(x, zero);
        c = b;
    }
};

// The pixel loops need `n` to be a multiple of `Bpp`; otherwise the last step would run past the
// row.
template <int Bpp>
bool unfilter(std::uint8_t filter, std::uint8_t const* in, std::uint8_t* out, std::uint8_t const* prev, std::size_t n)
{
    __m128i const zero = _mm_setzero_si128();
    switch (filter) {
    case 1: {
        __m128i a = zero;
        for (std::size_t i = 0; i < n; i += Bpp) {
            a = _mm_add_epi8(a, load_pixel<Bpp>(in + i));
            store_pixel<Bpp>(out + i, a);
        }
        return true;
    }
    case 2: {
        std::size_t i = 0;
        // Up depends on nothing to its left, so whole 16-byte blocks go at once and the remainder
        // bytewise.
        for (; i + 16 <= n; i += 16) {
            __m128i const x = _mm_loadu_si128(reinterpret_cast<__m128i const*>(in + i));
            __m128i const b = _mm_loadu_si128(reinterpret_cast<__m128i const*>(prev + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi8(x, b));
        }
        for (; i < n; ++i)
            out[i] = std::uint8_t(in[i] + prev[i]);
        return true;
    }
    case 3: {
        // `_mm_avg_epu8` rounds up where PNG rounds down: 3 and 4 average to 4, their lowest bits
        // differ, and subtracting 1 gives the required 3.
        __m128i const one = _mm_set1_epi8(1);
        __m128i a = zero;
        for (std::size_t i = 0; i < n; i += Bpp) {
            __m128i const b = load_pixel<Bpp>(prev + i);
            // The rounded-up mean less the bit it rounded up by.
            __m128i const mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
            a = _mm_add_epi8(load_pixel<Bpp>(in + i), mean);
            store_pixel<Bpp>(out + i, a);
        }
        return true;
    }
    case 4: {
        PaethRow<Bpp> row { in, out, prev };
        for (std::size_t i = 0; i < n; i += Bpp)
            row.step(i);
        return true;
    }
    }
    // Filter 0 and unknown types end up here; the latter return false with nothing written.
    return unfilter_bytes<Bpp>(filter, in, out, prev, n);
}

// Several Paeth rows at once, each a pixel behind the one above, whose pixels it predicts from:
// their dependency chains run side by side. Row k reads `in + k * in_stride` and writes
// `out + k * out_stride`; the first predicts from `prev`.
template <int Bpp, int Rows>
void unpaeth_rows(std::uint8_t const* in, std::size_t in_stride, std::uint8_t* out, std::size_t out_stride, std::uint8_t const* prev, std::size_t n)
{
    PaethRow<Bpp> rows[Rows] = { { in, out, prev } };
    // Each row predicts from the output of the row above, which this same pass is still writing.
    for (int k = 1; k < Rows; ++k)
        rows[k] = { in + in_stride * k, out + out_stride * k, out + out_stride * (k - 1) };
    std::size_t const pixels = n / Bpp;
    // At step t, row k handles pixel t - k, so the pixel above it was stored one step earlier.
    // Five pixels in four rows take 8 steps: 0 to 2 start the rows, 3 and 4 move all four, 5 to 7
    // finish them.
    std::size_t const steps = pixels + Rows - 1;
    // `t >= k` is tested first because the unsigned difference would wrap. The upper bound matters
    // in the opening steps too, when the image is narrower than the run.
    auto const edge = [&](std::size_t t) {
        for (int k = 0; k < Rows; ++k)
            if (t >= std::size_t(k) && t - k < pixels)
                rows[k].step((t - k) * Bpp);
    };
    std::size_t t = 0;
    for (; t < Rows - 1 && t < steps; ++t)
        edge(t);
    for (; t < pixels; ++t)
        for (int k = 0; k < Rows; ++k)
            rows[k].step((t - k) * Bpp);
    for (; t < steps; ++t)
        edge(t);
}
#else
template <int Bpp>
bool unfilter(std::uint8_t filter, std::uint8_t const* in, std::uint8_t* out, std::uint8_t const* prev, std::size_t n)
{
    return unfilter_bytes<Bpp>(filter, in, out, prev, n);
}

template <int Bpp, int Rows>
void unpaeth_rows(std::uint8_t const* in, std::size_t in_stride, std::uint8_t* out, std::size_t out_stride, std::uint8_t const* prev, std::size_t n)
{
    for (int k = 0; k < Rows; ++k)
        unfilter_bytes<Bpp>(4, in + in_stride * k, out + out_stride * k, k ? out + out_stride * (k - 1) : prev, n);
}
#endif

}

template <int Bpp>
bool unfilter_rows(std::uint8_t* raw, std::uint32_t width, std::uint32_t height, std::uint8_t* out, std::size_t out_stride, bool compact)
{
    std::size_t const stride = std::size_t(width) * Bpp;
    std::vector<std::uint8_t> const zeros(stride);
    std::uint32_t compacted = 0;
    // Moves rows in rising order, so no move overwrites a row not yet moved. Source and target
    // overlap, hence memmove: with a stride of 12, row 2 goes from offset 27 to 24.
    auto const compact_below = [&](std::uint32_t end) {
        for (; compact && compacted < end; ++compacted)
            std::memmove(raw + stride * compacted, raw + (stride + 1) * compacted + 1, stride);
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* line = raw + (stride + 1) * y;
        std::uint8_t* row = out + out_stride * y;
        std::uint8_t const* prev = y ? row - out_stride : zeros.data();
        std::uint32_t run = 0;
        // Counts consecutive Paeth rows, up to four, checking the height before reading a filter
        // byte. A lone Paeth row goes through `unfilter`.
        while (run < 4 && y + run < height && line[(stride + 1) * run] == 4)
            ++run;
        if (run == 4)
            unpaeth_rows<Bpp, 4>(line + 1, stride + 1, row, out_stride, prev, stride);
        else if (run == 3)
            unpaeth_rows<Bpp, 3>(line + 1, stride + 1, row, out_stride, prev, stride);
        else if (run == 2)
            unpaeth_rows<Bpp, 2>(line + 1, stride + 1, row, out_stride, prev, stride);
        else if (!unfilter<Bpp>(line[0], line + 1, row, prev, stride))
            return false;
        // The loop adds the last row itself: a run of four from y = 0 leaves y at 3.
        y += std::max<std::uint32_t>(run, 1) - 1;
        // Row y stays put, since the next row predicts from it at its original place.
        compact_below(y);
    }
    compact_below(height);
    return true;
}

// Predictions read unfiltered bytes, so `out` must not overwrite parts of `row` that later pixels
// still need.
template <int Bpp>
void filter_row(Filters filters, std::uint8_t const* row, std::uint8_t const* prev, std::uint8_t* out, std::size_t n)
{
    switch (filters) {
    case Filters::Sub:
        out[-1] = 1;
        for (std::size_t i = 0; i < Bpp; ++i)
            out[i] = row[i];
        // Differences wrap modulo 256: 3 - 5 is stored as 254, and adding 5 back gives 3.
        for (std::size_t i = Bpp; i < n; ++i)
            out[i] = std::uint8_t(row[i] - row[i - Bpp]);
        return;
    case Filters::Up:
        out[-1] = 2;
        for (std::size_t i = 0; i < n; ++i)
            out[i] = std::uint8_t(row[i] - prev[i]);
        return;
    case Filters::Paeth:
        out[-1] = 4;
        for (std::size_t i = 0; i < Bpp; ++i)
            out[i] = std::uint8_t(row[i] - prev[i]);
        for (std::size_t i = Bpp; i < n; ++i)
            out[i] = std::uint8_t(row[i] - paeth(row[i - Bpp], prev[i], prev[i - Bpp]));
        return;
    default:
        out[-1] = 0;
        std::memcpy(out, row, n);
        return;
    }
}

// The template bodies live here, so another pixel size needs its own instantiation to link.
template bool unfilter_rows<3>(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint8_t*, std::size_t, bool);
template bool unfilter_rows<4>(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint8_t*, std::size_t, bool);
template void filter_row<4>(Filters, std::uint8_t const*, std::uint8_t const*, std::uint8_t*, std::size_t);

}

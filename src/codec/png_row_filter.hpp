#pragma once
// PNG's row filters both ways for the direct codec's 8-bit rows, `Bpp` bytes a pixel (3 for RGB,
// 4 for RGBA). Unfiltering is most of a decode's time after inflating: where SSE2 is there it
// goes a pixel at a time, and runs of Paeth rows side by side.
#include "codec/png.hpp"

#include <cstddef>
#include <cstdint>

namespace gleam::codec::png::direct {

// Every row unfiltered from `raw`, where each sits behind its filter byte, to `out`, rows
// `out_stride` apart; `out` may be the rows in `raw` themselves. Each row predicts from the
// previous one as already written to `out`. With `compact`, rows unfiltered in place then move
// down over the filter bytes, to `raw + stride * y`, as soon as the row below no longer needs
// them, while they are still in the cache. False for a filter type PNG does not have.
// Made for Bpp 3 and 4.
template <int Bpp>
bool unfilter_rows(std::uint8_t* raw, std::uint32_t width, std::uint32_t height, std::uint8_t* out, std::size_t out_stride, bool compact = false);

// The `n` bytes of `row` filtered with `filters` (None, Sub, Up or Paeth; anything else is None)
// against `prev`, the row above unfiltered, to `out`, with the filter type byte at `out[-1]`.
// Made for Bpp 4.
template <int Bpp>
void filter_row(Filters filters, std::uint8_t const* row, std::uint8_t const* prev, std::uint8_t* out, std::size_t n);

}

#include "codec/png_direct.hpp"
#include "codec/png_row_filter.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace gleam::codec::png::direct {

namespace {

constexpr std::uint8_t signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
constexpr std::size_t signature_size = sizeof signature;
// libpng's default limits on either side; larger images go to libpng, which refuses them.
constexpr std::uint32_t max_side = 1'000'000;
constexpr std::uint32_t max_chunk_length = 0x7FFF'FFFF;

std::uint32_t be32(std::uint8_t const* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void put_be32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

bool is_type(std::uint8_t const* type, char const (&name)[5]) { return std::memcmp(type, name, 4) == 0; }

bool is_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Buffers of a whole image, mapped by themselves and backed by huge pages where the kernel
// allows: faulting in 4 KiB pages one at a time costs more than inflating them. A buffer of the
// declared size is only reserved, and its pages are touched as far as the data really inflates,
// so a stream that ends early costs what it holds.
class Buffer {
public:
    explicit Buffer(std::size_t size)
        : m_size(size ? size : 1)
    {
        // Mapped with room to start on a huge page boundary, the room then given back: huge
        // pages then back a large buffer from its first byte, not only from the first boundary.
        std::size_t const slack = m_size >= huge_page ? huge_page : 0;
        void* p = mmap(nullptr, m_size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        auto const start = reinterpret_cast<std::uintptr_t>(p);
        auto const aligned = slack ? (start + huge_page - 1) & ~(huge_page - 1) : start;
        if (aligned > start)
            munmap(p, aligned - start);
        std::size_t const page = std::size_t(sysconf(_SC_PAGESIZE));
        std::size_t const whole_pages = (m_size + page - 1) / page * page;
        if (std::size_t const tail = slack - (aligned - start))
            munmap(reinterpret_cast<void*>(aligned + whole_pages), tail);
        m_data = reinterpret_cast<std::uint8_t*>(aligned);
        advise_huge_pages(m_data, m_size);
    }
    ~Buffer() { reset(); }
    Buffer(Buffer&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr))
        , m_size(other.m_size)
    {
    }
    Buffer& operator=(Buffer&&) = delete;

    std::uint8_t* get() const { return m_data; }
    explicit operator bool() const { return m_data != nullptr; }
    void reset()
    {
        if (m_data)
            munmap(m_data, m_size);
        m_data = nullptr;
    }

    static constexpr std::size_t huge_page = std::size_t(2) << 20;
    // glibc's malloc gives every larger block its own mapping (its dynamic mmap threshold's
    // ceiling); a smaller one may sit in the heap among others.
    static constexpr std::size_t malloc_maps_above = std::size_t(32) << 20;

    static void advise_huge_pages(void* start, std::size_t size)
    {
        constexpr std::uintptr_t huge = huge_page;
        auto const begin = (reinterpret_cast<std::uintptr_t>(start) + huge - 1) & ~(huge - 1);
        auto const end = (reinterpret_cast<std::uintptr_t>(start) + size) & ~(huge - 1);
        if (end > begin)
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

// The storage of the last image encoded in place outlives it, for the next decode: a screenshot
// read after every change of the clipboard would otherwise allocate and fault in 33 MB anew each
// time, which takes longer than inflating them. The next image is inflated into it and becomes
// its pixels there. One is kept, the largest up to `most_kept` bytes (a 5K screenshot); what it
// holds is meaningless.
class Scratch {
public:
    static constexpr std::size_t most_kept = std::size_t(64) << 20;

    // The kept storage if it holds `size` bytes, resized to them, or an empty vector.
    static std::vector<std::uint8_t> take(std::size_t size)
    {
        std::lock_guard lock(s_mutex);
        if (s_kept.capacity() < size)
            return {};
        // Within the capacity, on pages an earlier image already wrote.
        s_kept.resize(size);
        return std::move(s_kept);
    }

    static void give_back(std::vector<std::uint8_t>&& storage)
    {
        if (storage.capacity() > most_kept)
            return;
        std::lock_guard lock(s_mutex);
        if (s_kept.capacity() < storage.capacity())
            s_kept = std::move(storage);
    }

private:
    static inline std::mutex s_mutex;
    static inline std::vector<std::uint8_t> s_kept;
};

// Scratch storage for the scope of one decode.
struct Lent {
    std::vector<std::uint8_t> storage;
    explicit Lent(std::size_t size)
        : storage(Scratch::take(size))
    {
    }
    ~Lent() { Scratch::give_back(std::move(storage)); }
    Lent(Lent const&) = delete;
    Lent& operator=(Lent const&) = delete;
};

struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(d); }
};

struct Compressor {
    libdeflate_compressor* c;
    explicit Compressor(int level) : c(libdeflate_alloc_compressor(level)) { }
    ~Compressor() { libdeflate_free_compressor(c); }
};

// The IDAT data of an image this reader takes, or an empty span. `owned` holds the data when it
// is spread over several chunks.
struct ImageData {
    std::span<std::uint8_t const> stream;
    std::vector<std::uint8_t> owned;
};

std::optional<ImageData> collect(std::span<std::uint8_t const> bytes)
{
    std::vector<std::span<std::uint8_t const>> parts;
    std::size_t total = 0;
    bool idat_ended = false;
    std::size_t at = signature_size;
    for (;;) {
        if (bytes.size() - at < 12)
            return std::nullopt; // no IEND
        std::uint32_t const length = be32(bytes.data() + at);
        std::uint8_t const* type = bytes.data() + at + 4;
        if (length > max_chunk_length || std::uint64_t(length) + 12 > bytes.size() - at)
            return std::nullopt;
        for (int i = 0; i < 4; ++i)
            if (!is_letter(type[i]))
                return std::nullopt;
        std::uint8_t const* data = type + 4;
        bool const critical = !(type[0] & 0x20);
        if (critical && libdeflate_crc32(0, type, std::size_t(length) + 4) != be32(data + length))
            return std::nullopt;
        if (is_type(type, "IDAT")) {
            if (idat_ended)
                return std::nullopt;
            parts.emplace_back(data, length);
            total += length;
        } else {
            if (!parts.empty())
                idat_ended = true;
            if (is_type(type, "IEND"))
                break;
            // A palette, transparency or an animation changes what libpng makes of the image;
            // an unknown critical chunk is an error there.
            if (critical ? !is_type(type, "IHDR") : (is_type(type, "tRNS") || is_type(type, "acTL") || is_type(type, "fcTL") || is_type(type, "fdAT")))
                return std::nullopt;
        }
        at += std::size_t(length) + 12;
    }
    if (parts.empty())
        return std::nullopt;
    ImageData result;
    if (parts.size() == 1) {
        result.stream = parts.front();
        return result;
    }
    result.owned.reserve(total);
    for (auto part : parts)
        result.owned.insert(result.owned.end(), part.begin(), part.end());
    result.stream = result.owned;
    return result;
}

// The image data of an image this reader takes, checked as far as it can be before inflating.
std::optional<ImageData> image_data(std::span<std::uint8_t const> bytes, Layout const& layout)
{
    if (layout.bit_depth != 8 || (layout.colour_type != 2 && layout.colour_type != 6) || layout.interlaced)
        return std::nullopt;
    if (layout.width == 0 || layout.height == 0 || layout.width > max_side || layout.height > max_side)
        return std::nullopt;
    // Compression and filter method 0; `scan` has read the rest of the header.
    std::uint8_t const* ihdr = bytes.data() + signature_size + 8;
    if (ihdr[10] != 0 || ihdr[11] != 0)
        return std::nullopt;
    return collect(bytes);
}

void spread_rgb(std::uint8_t const* in, std::uint8_t* out, std::uint32_t width)
{
    for (std::uint32_t x = 0; x < width; ++x, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 0xFF;
    }
}

void put_chunk(std::uint8_t*& out, char const (&type)[5], std::uint8_t const* data, std::size_t length)
{
    put_be32(out, std::uint32_t(length));
    std::memcpy(out + 4, type, 4);
    if (length)
        std::memcpy(out + 8, data, length);
    put_be32(out + 8 + length, libdeflate_crc32(0, out + 4, length + 4));
    out += length + 12;
}

// The PNG of `height` rows of RGBA pixels in `raw`, each behind its filter byte.
Result<std::vector<std::uint8_t>> write_png(std::uint8_t const* raw, std::uint32_t width, std::uint32_t height, int level)
{
    std::size_t const raw_size = (std::size_t(width) * 4 + 1) * height;
    Compressor deflater(level);
    if (!deflater.c)
        return fail("could not create the PNG encoder");
    std::size_t const bound = libdeflate_zlib_compress_bound(deflater.c, raw_size);
    Buffer packed(bound);
    if (!packed)
        return fail("out of memory");
    std::size_t const packed_size = libdeflate_zlib_compress(deflater.c, raw, raw_size, packed.get(), bound);
    if (packed_size == 0)
        return fail("the image data could not be compressed");

    // The stream split into IDAT chunks of at most a chunk's largest length.
    std::size_t const chunks = (packed_size + max_chunk_length - 1) / max_chunk_length;
    std::vector<std::uint8_t> out(signature_size + 25 + chunks * 12 + packed_size + 12);
    std::uint8_t* o = out.data();
    std::memcpy(o, signature, signature_size);
    o += signature_size;
    std::uint8_t header[13] = {};
    put_be32(header, width);
    put_be32(header + 4, height);
    header[8] = 8; // bits per channel
    header[9] = 6; // RGBA
    put_chunk(o, "IHDR", header, sizeof header);
    for (std::size_t done = 0; done < packed_size;) {
        std::size_t const length = std::min<std::size_t>(packed_size - done, max_chunk_length);
        put_chunk(o, "IDAT", packed.get() + done, length);
        done += length;
    }
    put_chunk(o, "IEND", nullptr, 0);
    return out;
}

bool fits_png(std::uint32_t width, std::uint32_t height) { return width && height && width <= max_chunk_length && height <= max_chunk_length; }

}

std::optional<RgbaImage> decode(std::span<std::uint8_t const> bytes, Layout const& layout, DecodeCost* cost)
{
    auto data = image_data(bytes, layout);
    if (!data)
        return std::nullopt;
    int const bpp = layout.colour_type == 6 ? 4 : 3;
    std::size_t const in_stride = std::size_t(layout.width) * bpp + 1;
    std::size_t const raw_size = in_stride * layout.height;
    Decompressor inflater;
    if (!inflater.d)
        return std::nullopt;
    RgbaImage image;
    image.width = layout.width;
    image.height = layout.height;
    std::size_t const out_stride = std::size_t(image.width) * 4;
    std::size_t const pixel_size = out_stride * image.height;

    // Into storage an earlier image left, RGBA becomes its pixels where it was inflated.
    Lent lent(raw_size);
    if (!lent.storage.empty()) {
        std::uint8_t* const raw = lent.storage.data();
        // Exactly the scanlines: a stream that ends early or runs on is libpng's to describe.
        if (libdeflate_zlib_decompress(inflater.d, data->stream.data(), data->stream.size(), raw, raw_size, nullptr) != LIBDEFLATE_SUCCESS)
            return std::nullopt;
        if (bpp == 4) {
            if (!unfilter_rows<4>(raw, image.width, image.height, raw + 1, in_stride, true))
                return std::nullopt;
            lent.storage.resize(pixel_size);
            image.pixels = std::move(lent.storage);
        } else {
            if (!unfilter_rows<3>(raw, image.width, image.height, raw + 1, in_stride))
                return std::nullopt;
            image.pixels.reserve(pixel_size + image.height);
            image.pixels.resize(pixel_size);
            for (std::uint32_t y = 0; y < image.height; ++y)
                spread_rgb(raw + in_stride * y + 1, image.pixels.data() + out_stride * y, image.width);
        }
    } else {
        // Fresh memory is only reserved, and touched as far as the data really inflates, so a
        // stream that ends early costs what it holds.
        Buffer raw(raw_size);
        if (!raw)
            return std::nullopt;
        if (libdeflate_zlib_decompress(inflater.d, data->stream.data(), data->stream.size(), raw.get(), raw_size, nullptr) != LIBDEFLATE_SUCCESS)
            return std::nullopt;
        // With room for a filter byte per row, so that the image can be encoded again in place.
        image.pixels.reserve(pixel_size + image.height);
        // Only a block malloc surely maps by itself: advice on the heap outlives the block, and
        // the kernel then backs the heap's free holes with huge pages, resident for good.
        if (image.pixels.capacity() > Buffer::malloc_maps_above)
            Buffer::advise_huge_pages(image.pixels.data(), pixel_size);
        image.pixels.resize(pixel_size);
        if (bpp == 4) {
            // Straight into the pixels: RGBA rows are the scanlines less their filter bytes.
            if (!unfilter_rows<4>(raw.get(), image.width, image.height, image.pixels.data(), out_stride))
                return std::nullopt;
        } else {
            if (!unfilter_rows<3>(raw.get(), image.width, image.height, raw.get() + 1, in_stride))
                return std::nullopt;
            for (std::uint32_t y = 0; y < image.height; ++y)
                spread_rgb(raw.get() + in_stride * y + 1, image.pixels.data() + out_stride * y, image.width);
        }
    }
    if (cost) {
        cost->library_peak = data->owned.size();
        cost->pixel_bytes = image.pixels.size();
    }
    return image;
}

namespace {

std::optional<std::string> refuse(RgbaImage const& image, Filters filters)
{
    if (filters != Filters::None && filters != Filters::Sub && filters != Filters::Up && filters != Filters::Paeth)
        return "this PNG encoder takes one row filter for all rows";
    if (!fits_png(image.width, image.height))
        return "the image has no pixels or is too large for a PNG";
    return std::nullopt;
}

}

Result<std::vector<std::uint8_t>> encode(RgbaImage const& image, int level, Filters filters)
{
    if (auto refused = refuse(image, filters))
        return fail(std::move(*refused));
    std::size_t const stride = std::size_t(image.width) * 4;
    Buffer raw((stride + 1) * image.height);
    if (!raw)
        return fail("out of memory");
    std::vector<std::uint8_t> const zeros(filters == Filters::None ? 0 : stride);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::uint8_t const* row = image.pixels.data() + stride * y;
        std::uint8_t const* prev = y ? row - stride : zeros.data();
        filter_row<4>(filters, row, prev, raw.get() + (stride + 1) * y + 1, stride);
    }
    return write_png(raw.get(), image.width, image.height, level);
}

Result<std::vector<std::uint8_t>> encode(RgbaImage&& image, int level, Filters filters)
{
    if (auto refused = refuse(image, filters))
        return fail(std::move(*refused));
    std::size_t const stride = std::size_t(image.width) * 4;
    // Within the capacity the decoder reserved, this neither moves nor faults in the pixels.
    image.pixels.resize((stride + 1) * image.height);
    std::uint8_t* const data = image.pixels.data();
    // From the bottom up, each row moves one byte further than the row above it: it lands on its
    // own old place and rows already moved, and the row above, which it predicts from, is intact.
    std::vector<std::uint8_t> const zeros(filters == Filters::None ? 0 : stride);
    std::vector<std::uint8_t> row(filters == Filters::None ? 0 : stride);
    for (std::uint32_t y = image.height; y-- > 0;) {
        std::uint8_t* const from = data + stride * y;
        std::uint8_t* const to = data + (stride + 1) * y + 1;
        if (filters == Filters::None) {
            std::memmove(to, from, stride);
            to[-1] = 0;
        } else {
            std::memcpy(row.data(), from, stride);
            filter_row<4>(filters, row.data(), y ? from - stride : zeros.data(), to, stride);
        }
    }
    auto png = write_png(data, image.width, image.height, level);
    Scratch::give_back(std::move(image.pixels));
    image = {};
    return png;
}

}

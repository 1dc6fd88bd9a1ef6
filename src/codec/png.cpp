/*
 * Decodes PNG to 8-bit RGBA and encodes it back, by the direct path where that applies and by
 * libpng otherwise. decode scans the bytes, tries direct::decode if the scan gives a layout, and
 * turns to libpng when that declines; encode chooses by the deflater setting. On the libpng side,
 * read_header, read_pixels and write_png each set their own jump target and return false on an
 * error, whose text on_error has left in the caller's Failure. Reader and Writer free libpng's
 * structs on every return.
 */
#include "codec/png.hpp"

#include "codec/png_direct.hpp"
#include "codec/png_scan.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <utility>
#include <zlib.h>

namespace gleam::codec::png {

namespace {

constexpr std::uint8_t signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };

// libpng reports errors by longjmp; everything that lives across a setjmp below is trivially
// destructible, and C++ objects are created only outside those functions.
struct Failure {
    char message[256] = {};
};

void on_error(png_structp png, png_const_charp message)
{
    auto* failure = static_cast<Failure*>(png_get_error_ptr(png));
    // Copied because libpng may have built the text in a stack buffer that the jump discards.
    // Anything past 255 characters is cut.
    std::snprintf(failure->message, sizeof failure->message, "%s", message ? message : "PNG error");
    // libpng requires that an error handler does not return.
    png_longjmp(png, 1);
}

// What libpng merely warns of neither fails a decode nor reaches the caller.
void on_warning(png_structp, png_const_charp) { }

struct Source {
    std::uint8_t const* data;
    std::size_t size;
    std::size_t offset;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    // offset never passes size, so this subtraction cannot wrap, while offset + length could.
    if (length > source->size - source->offset)
        png_error(png, "unexpected end of PNG data");
    std::memcpy(out, source->data + source->offset, length);
    source->offset += length;
}

struct Header {
    std::uint32_t width;
    std::uint32_t height;
    std::size_t row_bytes;
    int channels;
    int bit_depth;
    int passes;
};

// Asks libpng for transforms that bring the file's colour types to 8-bit RGBA, then records the
// resulting layout. The order is fixed: the colour type is known only after png_read_info, and the
// row size and channel count describe the output only after png_read_update_info.
bool read_header(png_structp png, png_infop info, Header* header)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    int const colour = png_get_color_type(png, info);
    // Turns palette entries into RGB, greys of fewer than 8 bits into 8, and a tRNS chunk into an
    // alpha channel.
    png_set_expand(png);
    if (png_get_bit_depth(png, info) == 16)
        png_set_scale_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // An image with tRNS gets its alpha from the expansion above; others without alpha get 0xFF,
    // opaque, after the colour bytes.
    if (!(colour & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    header->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    header->row_bytes = png_get_rowbytes(png, info);
    header->channels = png_get_channels(png, info);
    header->bit_depth = png_get_bit_depth(png, info);
    return true;
}

// Row by row rather than png_read_image, so that a tall narrow image needs no array of row
// pointers. The pixels are reserved, not written, up front: pages a damaged image never reaches
// are never touched, so it costs the rows it really has.
bool read_pixels(png_structp png, png_infop info, Header const* header, std::vector<std::uint8_t>* pixels)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    // Each interlace pass adds pixels to rows that earlier passes began, so the whole buffer must
    // exist and keep its contents between passes.
    if (header->passes > 1) {
        pixels->resize(header->row_bytes * header->height);
        for (int pass = 0; pass < header->passes; ++pass)
            for (std::uint32_t y = 0; y < header->height; ++y)
                png_read_row(png, pixels->data() + header->row_bytes * y, nullptr);
    } else {
        pixels->reserve(header->row_bytes * header->height);
        for (std::uint32_t y = 0; y < header->height; ++y) {
            pixels->resize(pixels->size() + header->row_bytes);
            png_read_row(png, pixels->data() + pixels->size() - header->row_bytes, nullptr);
        }
    }
    // Reads on to IEND, so a file cut off after its last row still fails.
    png_read_end(png, info);
    return true;
}

// libpng's and zlib's own allocations, counted so that a decode's cost can be checked.
struct Allocations {
    std::size_t current = 0;
    std::size_t peak = 0;
};

// Room for the size ahead of each block, as wide as the strictest alignment so that the pointer
// handed out stays aligned.
constexpr std::size_t block_header = alignof(std::max_align_t);

// Keeps the size in front of the block because the free callback is given only the pointer. With a
// 16-byte header, a request for 100 bytes allocates 116, counts 100 and returns block + 16.
png_voidp counted_malloc(png_structp png, png_alloc_size_t size)
{
    auto* counts = static_cast<Allocations*>(png_get_mem_ptr(png));
    if (size > SIZE_MAX - block_header)
        return nullptr;
    auto* block = static_cast<std::uint8_t*>(std::malloc(size + block_header));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    counts->current += size;
    counts->peak = std::max(counts->peak, counts->current);
    return block + block_header;
}

void counted_free(png_structp png, png_voidp pointer)
{
    if (!pointer)
        return;
    auto* block = static_cast<std::uint8_t*>(pointer) - block_header;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    static_cast<Allocations*>(png_get_mem_ptr(png))->current -= size;
    std::free(block);
}

// Only the transparency chunk changes the pixels we produce (no gamma or background handling);
// every other ancillary chunk, known or not, is skipped unread.
constexpr png_byte ignored_chunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0sTER\0tEXt\0tIME\0zTXt";

struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void write_to_vector(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    bool grown = true;
    try {
        out->insert(out->end(), data, data + length);
    } catch (...) {
        grown = false; // no exception may cross libpng's C frames
    }
    // Raised after the handler has ended, since a longjmp out of a catch block would leave the
    // exception unfinished.
    if (!grown)
        png_error(png, "out of memory");
}

// Needed though empty: given a null flush callback, libpng uses its default, which takes the I/O
// pointer for a FILE.
void flush_nothing(png_structp) { }

int filter_flags(Filters filters)
{
    switch (filters) {
    case Filters::None:
        return PNG_FILTER_NONE;
    case Filters::Sub:
        return PNG_FILTER_SUB;
    case Filters::Up:
        return PNG_FILTER_UP;
    case Filters::Paeth:
        return PNG_FILTER_PAETH;
    case Filters::All:
    // Shares the result of All, but write_png does not ask for this value.
    case Filters::LibraryDefault:
        break;
    }
    return PNG_ALL_FILTERS;
}

int zlib_strategy(Strategy strategy)
{
    switch (strategy) {
    case Strategy::Filtered:
        return Z_FILTERED;
    case Strategy::HuffmanOnly:
        return Z_HUFFMAN_ONLY;
    case Strategy::Rle:
        return Z_RLE;
    case Strategy::Default:
    case Strategy::LibraryDefault:
        break;
    }
    return Z_DEFAULT_STRATEGY;
}

bool write_png(png_structp png, png_infop info, RgbaImage const* image, EncodeSettings settings)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, image->width, image->height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (settings.level >= 0)
        png_set_compression_level(png, settings.level);
    if (settings.filters != Filters::LibraryDefault)
        png_set_filter(png, PNG_FILTER_TYPE_BASE, filter_flags(settings.filters));
    // Default and LibraryDefault differ: Default forces zlib's default strategy, while
    // LibraryDefault leaves libpng to choose one by the filters in use.
    if (settings.strategy != Strategy::LibraryDefault)
        png_set_compression_strategy(png, zlib_strategy(settings.strategy));
    // Lets an IDAT chunk hold up to 128 KiB, so the output reaches write_to_vector in fewer,
    // larger pieces.
    png_set_compression_buffer_size(png, 1 << 17);
    png_write_info(png, info);
    // Widened before multiplying: in 32 bits the product would wrap from a width of 2^30.
    std::size_t const stride = std::size_t(image->width) * 4;
    for (std::uint32_t y = 0; y < image->height; ++y)
        png_write_row(png, image->pixels.data() + stride * y);
    png_write_end(png, nullptr);
    return true;
}

struct Writer {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Writer() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

}

bool has_signature(std::span<std::uint8_t const> bytes)
{
    // The size test comes first, so that std::equal does not read past a short input.
    return bytes.size() >= sizeof signature && std::equal(signature, signature + sizeof signature, bytes.begin());
}

Result<RgbaImage> decode(std::span<std::uint8_t const> bytes, std::size_t limit, DecodeCost* cost)
{
    auto layout = scan(bytes, limit);
    if (!layout)
        return tl::unexpected(layout.error());
    // The scan has three outcomes: an error, a layout, or success without one, which goes straight
    // to libpng.
    if (*layout) {
        // An empty result is no error here: libpng then reads the same bytes from the start, and
        // either decodes them or describes the damage.
        if (auto image = direct::decode(bytes, **layout, cost))
            return std::move(*image);
    }

    // Lives outside the lambda because Reader's destructor still frees through these counts, and
    // the peak is read after that.
    Allocations allocations;
    RgbaImage image;
    auto decoded = [&]() -> Result<void> {
        Failure failure;
        Reader reader;
        reader.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &failure, on_error, on_warning, &allocations,
            counted_malloc, counted_free);
        if (!reader.png)
            return fail("could not create the PNG decoder");
        reader.info = png_create_info_struct(reader.png);
        if (!reader.info)
            return fail("could not create the PNG decoder");
        png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
        // The call before sets the default for unknown chunks; this one names chunks libpng would
        // otherwise parse. Each name takes 5 bytes with its NUL, the last using the literal's own,
        // so 90 / 5 = 18 names.
        png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER, ignored_chunks, int(sizeof ignored_chunks / 5));
        // No chunk that libpng still buffers may claim more than the whole input.
        png_set_chunk_malloc_max(reader.png, bytes.size() + 1);
        Source source { bytes.data(), bytes.size(), 0 };
        png_set_read_fn(reader.png, &source, read_from_memory);

        Header header {};
        if (!read_header(reader.png, reader.info, &header))
            return fail(failure.message);
        // Judged from the header alone, before read_pixels reserves anything.
        if (exceeds_limit(header.width, header.height, limit))
            return fail(std::string(conversion_failed_text));
        // read_pixels packs rows of row_bytes end to end, so this check is what makes the buffer
        // exactly width * height * 4 bytes of RGBA.
        if (header.channels != 4 || header.bit_depth != 8 || header.row_bytes != std::size_t(header.width) * 4)
            return fail("unsupported PNG pixel layout");
        image.width = header.width;
        image.height = header.height;
        if (!read_pixels(reader.png, reader.info, &header, &image.pixels))
            return fail(failure.message);
        return {};
    }();
    // Filled in after a failure too, so a damaged image's cost can be seen.
    if (cost) {
        cost->library_peak = allocations.peak;
        cost->pixel_bytes = image.pixels.size();
    }
    if (!decoded)
        return tl::unexpected(decoded.error());
    return image;
}

Result<std::vector<std::uint8_t>> encode(RgbaImage const& image, EncodeSettings settings)
{
    // write_png takes rows from the buffer without checking its length, so a short one would be
    // read past its end.
    if (image.pixels.size() != std::size_t(image.width) * image.height * 4)
        return fail("the pixel buffer does not match the image size");
    // A negative level becomes 6 here. direct::encode takes None, Sub, Up or Paeth and answers
    // LibraryDefault or All with an error.
    if (settings.deflater == Deflater::Libdeflate)
        return direct::encode(image, settings.level < 0 ? 6 : settings.level, settings.filters);
    Failure failure;
    Writer writer;
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_error, on_warning);
    if (!writer.png)
        return fail("could not create the PNG encoder");
    writer.info = png_create_info_struct(writer.png);
    if (!writer.info)
        return fail("could not create the PNG encoder");
    std::vector<std::uint8_t> out;
    // A first guess of a quarter of the pixel bytes; write_to_vector grows the vector if more is
    // needed.
    out.reserve(image.pixels.size() / 4 + 1024);
    png_set_write_fn(writer.png, &out, write_to_vector, flush_nothing);
    if (!write_png(writer.png, writer.info, &image, settings))
        return fail(failure.message);
    return out;
}

Result<std::vector<std::uint8_t>> encode(RgbaImage&& image, EncodeSettings settings)
{
    // Working in place needs libdeflate and a buffer of the exact size. Everything else goes to
    // the const overload, which also reports a size mismatch.
    if (settings.deflater != Deflater::Libdeflate || image.pixels.size() != std::size_t(image.width) * image.height * 4) {
        auto png = encode(std::as_const(image), settings);
        // Emptied whether or not the encoding worked.
        image = {};
        return png;
    }
    return direct::encode(std::move(image), settings.level < 0 ? 6 : settings.level, settings.filters);
}

}

/*
 * Turns an X11 owner's offers into text, pixels or raw representations. Each read is a chain of
 * callbacks: ask for the targets, pick among them, consult the secret hint, then request the
 * contents, with an error or a secret mark ending the chain early through `done`. The owner is
 * captured by reference throughout, so it must outlive any callback it may still run. Bitmaps are
 * decoded at the end of the file; other image bytes go to the codec.
 */
#include "gtk/x11_clipboard_formats.hpp"

#include "codec/png.hpp"
#include "common/ascii.hpp"
#include "common/utf8.hpp"

#include <algorithm>
#include <bit>

namespace gleam::gtk {

using codec::conversion_failed_text;
using codec::DecodeCost;
using codec::RgbaImage;

namespace {

// Most specific first. Plain "text/plain" names no charset; today's owners mean UTF-8 by it.
struct KnownTextTarget {
    std::string_view name;
    TextEncoding encoding;
};

// The order is the preference: an owner offering both "text/plain" and "STRING" is read through
// "STRING", and so as Latin-1.
constexpr KnownTextTarget text_targets[] = {
    { "UTF8_STRING", TextEncoding::Utf8 },
    { "text/plain;charset=utf-8", TextEncoding::Utf8 },
    { "STRING", TextEncoding::Latin1 },
    { "TEXT", TextEncoding::Utf8 },
    { "text/plain", TextEncoding::Utf8 },
};

constexpr std::string_view image_targets[] = { "image/png", "image/bmp", "image/x-bmp", "image/x-MS-bmp" };

constexpr std::string_view password_manager_hint = "x-kde-passwordManagerHint";

// The offered spelling of the first wanted name that is offered.
std::optional<std::string> first_offered(std::span<std::string const> offered, std::string_view wanted)
{
    for (auto const& name : offered)
        if (ascii_iequal(name, wanted))
            return name;
    return std::nullopt;
}

std::string latin1_to_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    // Latin-1 bytes equal their code points, so the upper half needs exactly two UTF-8 bytes: 0xE9
    // gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    for (char c : bytes) {
        auto const b = static_cast<std::uint8_t>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

}

std::optional<TextTarget> choose_text_target(std::span<std::string const> offered)
{
    // The outer loop runs over the known names, so the table's order decides and not the order in
    // which the owner lists its targets.
    for (auto const& known : text_targets)
        if (auto name = first_offered(offered, known.name))
            return TextTarget { std::move(*name), known.encoding };
    return std::nullopt;
}

std::optional<std::string> choose_image_target(std::span<std::string const> offered)
{
    for (auto const known : image_targets)
        if (auto name = first_offered(offered, known))
            return name;
    return std::nullopt;
}

bool is_text_target(std::string_view name)
{
    return std::ranges::any_of(text_targets, [&](auto const& known) { return ascii_iequal(name, known.name); });
}

bool is_image_target(std::string_view name)
{
    return std::ranges::any_of(image_targets, [&](auto known) { return ascii_iequal(name, known); });
}

std::optional<std::string> find_secret_hint_target(std::span<std::string const> offered)
{
    return first_offered(offered, password_manager_hint);
}

// The comparison is exact and case-sensitive, unlike the matching of target names.
bool hint_marks_secret(std::string_view hint) { return hint == "secret"; }

std::string text_from_target(std::string_view bytes, TextEncoding encoding)
{
    return encoding == TextEncoding::Latin1 ? latin1_to_utf8(bytes) : to_valid_utf8(bytes);
}

std::string text_from_target(std::string&& bytes, TextEncoding encoding)
{
    return encoding == TextEncoding::Latin1 ? latin1_to_utf8(bytes) : to_valid_utf8(std::move(bytes));
}

Result<RgbaImage> decode_image_target(std::span<std::uint8_t const> bytes, std::size_t limit, DecodeCost* cost)
{
    // The bytes decide, not the target's name, so a bitmap delivered under "image/png" is still
    // decoded as a bitmap.
    if (bmp::has_signature(bytes))
        return bmp::decode(bytes, limit, cost);
    return codec::decode_image(bytes, limit, cost);
}

namespace {

// Tells `then` whether the owner marks its content secret; a hint that cannot be read hides
// nothing.
void check_secret(X11Owner& owner, std::vector<std::string> const& targets, std::function<void(bool secret)> then)
{
    auto const hint = find_secret_hint_target(targets);
    if (!hint)
        return then(false);
    // `value &&` comes first because a failed request holds no string to look at. Without a hint
    // target `then` runs at once, inside this call; otherwise it runs when the owner answers.
    owner.request_contents(*hint, [then = std::move(then)](Result<std::string> value) { then(value && hint_marks_secret(*value)); });
}

}

void read_text_from(X11Owner& owner, std::function<void(Result<std::string>)> done)
{
    owner.request_targets([&owner, done = std::move(done)](Result<std::vector<std::string>> targets) {
        if (!targets)
            return done(tl::unexpected(targets.error()));
        auto target = choose_text_target(*targets);
        if (!target)
            return done(fail(ErrorCode::NotAvailable, "the clipboard offers no text"));
        // `done` is copied into each inner callback, while the chosen target is moved along
        // because the local that held it ends with this callback.
        check_secret(owner, *targets, [&owner, done, target = std::move(*target)](bool secret) {
            if (secret)
                return done(fail(ErrorCode::Concealed, "the clipboard's text is marked secret"));
            owner.request_contents(target.name, [done, encoding = target.encoding](Result<std::string> bytes) {
                if (!bytes)
                    return done(tl::unexpected(bytes.error()));
                // The move selects the overload that can reuse the buffer when the bytes are
                // already valid UTF-8.
                done(text_from_target(std::move(*bytes), encoding));
            });
        });
    });
}

void read_image_from(X11Owner& owner, std::function<void(Result<RgbaImage>)> done)
{
    owner.request_targets([&owner, done = std::move(done)](Result<std::vector<std::string>> targets) {
        if (!targets)
            return done(tl::unexpected(targets.error()));
        auto target = choose_image_target(*targets);
        if (!target)
            return done(fail(ErrorCode::NotAvailable, "the clipboard offers no image"));
        check_secret(owner, *targets, [&owner, done, target = std::move(*target)](bool secret) {
            if (secret)
                return done(fail(ErrorCode::Concealed, "the clipboard's image is marked secret"));
            owner.request_contents(target, [done](Result<std::string> bytes) {
                if (!bytes)
                    return done(tl::unexpected(bytes.error()));
                auto image = decode_image_target(codec::as_bytes(*bytes));
                // Only the decoder's message is kept; its code is replaced so that callers see
                // InvalidArgument for any undecodable image.
                if (!image)
                    return done(fail(ErrorCode::InvalidArgument, image.error().message));
                done(std::move(*image));
            });
        });
    });
}

namespace {

// State shared by the successive requests of one read. Each pending callback holds a `shared_ptr`
// to it, so it lives until the last answer. `next` indexes the type to ask for next and `left` is
// the unspent budget in bytes.
struct RepresentationRead {
    std::vector<std::string> types;
    std::size_t next = 0;
    std::uint64_t left = 0;
    ports::Representations read;
    std::function<void(Result<ports::Representations>)> done;
};

void read_next_representation(X11Owner& owner, std::shared_ptr<RepresentationRead> const& state)
{
    // A spent budget ends the read even with types remaining, and what was gathered so far is
    // still a success. A budget of 0 thus yields an empty list without a request.
    if (state->next == state->types.size() || state->left == 0)
        return state->done(std::move(state->read));
    // The index advances before the request because an owner may answer within the call, and the
    // callback then starts the next step at once.
    auto type = state->types[state->next++];
    owner.request_bytes(type, state->left, [&owner, state, type](Result<std::string> bytes) {
        // The size is checked again here so that the unsigned `left` cannot wrap if an owner
        // returns more than asked. With a budget of 100 and answers of 60, 50 and 30 bytes, the
        // first and third are kept and 10 is left.
        if (bytes && bytes->size() <= state->left) {
            state->left -= bytes->size();
            state->read.push_back({ type, std::make_shared<std::string const>(std::move(*bytes)) });
        }
        read_next_representation(owner, state);
    });
}

}

void read_representations_from(X11Owner& owner, ports::RepresentationChooser choose, std::uint64_t budget,
    std::function<void(Result<ports::Representations>)> done)
{
    owner.request_targets([&owner, choose = std::move(choose), budget, done = std::move(done)](Result<std::vector<std::string>> targets) {
        if (!targets)
            return done(tl::unexpected(targets.error()));
        // Calling an empty `std::function` throws, so a missing chooser counts as picking nothing.
        auto types = choose ? choose(*targets) : std::vector<std::string>();
        // Nothing picked is a success with an empty list, reported before the secret hint is
        // consulted.
        if (types.empty())
            return done(ports::Representations());
        // `mutable` lets the callback move `types` out of its capture, so it can hand them on only
        // once.
        check_secret(owner, *targets, [&owner, done, budget, types = std::move(types)](bool secret) mutable {
            if (secret)
                return done(fail(ErrorCode::Concealed, "the clipboard's content is marked secret"));
            read_next_representation(owner, std::make_shared<RepresentationRead>(RepresentationRead { std::move(types), 0, budget, {}, done }));
        });
    });
}

namespace bmp {

namespace {

constexpr std::uint32_t bi_rgb = 0;
constexpr std::uint32_t bi_bitfields = 3;
constexpr std::uint32_t bi_alphabitfields = 6;

// Little-endian reads, byte by byte, so the offset needs no alignment. Neither reader checks
// bounds: the caller must have shown that `at` + 1, or `at` + 3 for `u32`, lies inside the span.
std::uint32_t u16(std::span<std::uint8_t const> b, std::size_t at) { return b[at] | (std::uint32_t(b[at + 1]) << 8); }

std::uint32_t u32(std::span<std::uint8_t const> b, std::size_t at)
{
    // The casts keep the shift by 24 unsigned; a byte promoted to `int` could overflow into the
    // sign bit.
    return b[at] | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) | (std::uint32_t(b[at + 3]) << 24);
}

// One colour channel described by a bit mask.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    explicit Channel(std::uint32_t m)
        : mask(m)
    {
        // A zero mask has no lowest set bit: `countr_zero` would give 32, and shifting a 32-bit
        // value by 32 is undefined.
        if (!mask)
            return;
        shift = std::countr_zero(mask);
        max = mask >> shift;
    }
    // A single run of ones shifted down is one less than a power of two: 0xF0 gives 15, and 16 &
    // 15 is 0. For 0xF5 the result is 0xF4, so it is rejected. A full 32-bit mask wraps to 0 and
    // passes.
    bool contiguous() const { return !mask || ((max + 1) & max) == 0; }
    std::uint8_t read(std::uint32_t pixel, std::uint8_t absent) const
    {
        if (!mask)
            return absent;
        std::uint32_t const v = (pixel & mask) >> shift;
        // Scales to 0..255 with rounding: for a 5-bit channel, 16 becomes (16 * 255 + 15) / 31 =
        // 132. The product is taken in 64 bits because a wide mask can overflow 32.
        return max == 255 ? std::uint8_t(v) : std::uint8_t((std::uint64_t(v) * 255 + max / 2) / max);
    }
};

}

bool has_signature(std::span<std::uint8_t const> bytes)
{
    return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

Result<RgbaImage> decode(std::span<std::uint8_t const> bytes, std::size_t limit, DecodeCost* cost)
{
    // The 14-byte file header plus the smallest accepted info header; this covers each
    // fixed-offset read down to the compression field.
    if (bytes.size() < 14 + 40)
        return fail("BMP header is truncated");
    std::uint32_t const pixel_offset = u32(bytes, 10);
    std::uint32_t const header_size = u32(bytes, 14);
    // Widened before adding, since a header size near the 32-bit maximum would wrap and pass the
    // check.
    if (header_size < 40 || 14 + std::uint64_t(header_size) > bytes.size())
        return fail("unsupported BMP header of size " + std::to_string(header_size));
    auto const width = static_cast<std::int32_t>(u32(bytes, 18));
    auto const raw_height = static_cast<std::int32_t>(u32(bytes, 22));
    std::uint32_t const bits = u16(bytes, 28);
    std::uint32_t const compression = u32(bytes, 30);
    if (width <= 0 || raw_height == 0)
        return fail("BMP has invalid dimensions");
    bool const top_down = raw_height < 0;
    // A negative height means rows stored top first. It is negated in 64 bits because -2147483648
    // has no positive 32-bit counterpart.
    std::uint64_t const height = top_down ? std::uint64_t(-std::int64_t(raw_height)) : std::uint64_t(raw_height);
    if (height > UINT32_MAX)
        return fail("BMP has invalid dimensions");
    if (bits != 24 && bits != 32)
        return fail("unsupported BMP bit depth " + std::to_string(bits));

    std::uint32_t red = 0x00FF0000, green = 0x0000FF00, blue = 0x000000FF, alpha = 0;
    bool guess_alpha = false;
    if (compression == bi_bitfields || compression == bi_alphabitfields) {
        if (bits != 32)
            return fail("unsupported BMP compression");
        // The masks start at 54, right after the first 40 header bytes. A fourth one, for alpha,
        // is there when the compression says so or when the header is long enough to contain it:
        // 40 + 16 = 56.
        bool const alpha_given = compression == bi_alphabitfields || header_size >= 56;
        if (bytes.size() < 54 + 12 + (alpha_given ? 4 : 0))
            return fail("BMP header is truncated");
        red = u32(bytes, 54);
        green = u32(bytes, 58);
        blue = u32(bytes, 62);
        alpha = alpha_given ? u32(bytes, 66) : 0;
    } else if (compression == bi_rgb) {
        // The fourth byte of an uncompressed 32-bit pixel is often left zero; it counts as alpha
        // only when some pixel sets it.
        guess_alpha = bits == 32;
        alpha = guess_alpha ? 0xFF000000 : 0;
    } else {
        return fail("unsupported BMP compression");
    }
    Channel const r(red), g(green), b(blue), a(alpha);
    // `Channel::read` scales one run of bits, so a mask with gaps would give wrong values.
    if (!r.contiguous() || !g.contiguous() || !b.contiguous() || !a.contiguous())
        return fail("unsupported BMP colour masks");

    // Tested before the size arithmetic and the allocation below, so both work on dimensions
    // already held to the limit.
    if (codec::exceeds_limit(std::uint64_t(width), height, limit))
        return fail(std::string(conversion_failed_text));
    // Rows are padded to whole 4-byte units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
    // units, so 12 bytes.
    std::uint64_t const stride = (std::uint64_t(width) * bits + 31) / 32 * 4;
    // Declared rows the bytes present cannot hold are refused before the pixels are allocated.
    if (pixel_offset > bytes.size() || stride * height > bytes.size() - pixel_offset)
        return fail(std::string(conversion_failed_text));

    RgbaImage image;
    image.width = std::uint32_t(width);
    image.height = std::uint32_t(height);
    image.pixels.resize(std::size_t(width) * height * 4);
    std::size_t const step = bits / 8;
    bool any_alpha = false;
    for (std::uint64_t y = 0; y < height; ++y) {
        // Output rows run top first, so a bottom-up bitmap is read from its last stored row
        // backwards: `y` 0 takes row `height` - 1.
        std::size_t const row = pixel_offset + stride * (top_down ? y : height - 1 - y);
        std::uint8_t* out = image.pixels.data() + std::size_t(y) * width * 4;
        for (std::size_t x = 0; x < std::size_t(width); ++x, out += 4) {
            std::size_t const at = row + x * step;
            // A 24-bit pixel is put together from three bytes; `u32` would read a fourth, which
            // for the last pixel can lie past the end of the data.
            std::uint32_t const pixel = bits == 32 ? u32(bytes, at) : (u16(bytes, at) | (std::uint32_t(bytes[at + 2]) << 16));
            out[0] = r.read(pixel, 0);
            out[1] = g.read(pixel, 0);
            out[2] = b.read(pixel, 0);
            // Without an alpha mask a pixel counts as opaque, whereas a missing colour channel
            // reads as 0.
            out[3] = a.read(pixel, 255);
            any_alpha = any_alpha || out[3] != 0;
        }
    }
    // With all fourth bytes zero the image would be fully transparent, so it is made opaque. Alpha
    // from an explicit mask is left as read, even when it is zero throughout.
    if (guess_alpha && !any_alpha)
        for (std::size_t i = 3; i < image.pixels.size(); i += 4)
            image.pixels[i] = 255;
    // Filled in only on success; the failure returns above leave the caller's value untouched.
    if (cost)
        *cost = { 0, image.pixels.size() };
    return image;
}

}

}

#pragma once
// What an X11 clipboard owner offers, turned into what the pasteboard hands out: which target to
// ask for, its bytes as UTF-8 text or RGBA pixels, and whether the owner marks its content
// secret. No display here: the GTK pasteboard supplies the asking, through `X11Owner`.
#include "codec/image.hpp"
#include "ports/pasteboard.hpp"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gleam::gtk {

enum class TextEncoding { Utf8, Latin1 };

struct TextTarget {
    std::string name; // as the owner spells it
    TextEncoding encoding = TextEncoding::Utf8;
};

// The best text target among those offered, or none when the owner offers no text. Names are
// compared without regard to case; the result keeps the owner's spelling.
std::optional<TextTarget> choose_text_target(std::span<std::string const> offered);

// The best image target (PNG before the bitmaps), or none.
std::optional<std::string> choose_image_target(std::span<std::string const> offered);

// Whether a target is one of those the text or the image is read through, whatever its case.
bool is_text_target(std::string_view name);
bool is_image_target(std::string_view name);

// The offered target through which password managers mark what they copy, if offered.
std::optional<std::string> find_secret_hint_target(std::span<std::string const> offered);

// Whether the hint target's bytes mark the content as never to be read.
bool hint_marks_secret(std::string_view hint);

// A text target's bytes as UTF-8: STRING carries ISO 8859-1, the others UTF-8, whose broken
// sequences become U+FFFD.
std::string text_from_target(std::string_view bytes, TextEncoding encoding);
// The same, handing back the bytes' own buffer when they are well-formed UTF-8 already.
std::string text_from_target(std::string&& bytes, TextEncoding encoding);

// An image target's bytes as pixels: PNG or an uncompressed Windows bitmap, told apart by their
// signatures. Unknown bytes give `unknown_format_text`, an image over `limit` or one whose
// declared size its bytes cannot back gives `conversion_failed_text`, a damaged one the
// decoder's description of the damage.
Result<codec::RgbaImage> decode_image_target(std::span<std::uint8_t const> bytes,
    std::size_t limit = codec::max_decoded_bytes, codec::DecodeCost* cost = nullptr);

// The two questions an X clipboard owner answers. Each is answered exactly once, or never when
// the asker is gone.
class X11Owner {
public:
    virtual ~X11Owner() = default;
    // The targets (MIME types and atoms such as "UTF8_STRING") the current owner offers.
    virtual void request_targets(std::function<void(Result<std::vector<std::string>>)> done) = 0;
    // The owner's bytes for one target.
    virtual void request_contents(std::string const& target, std::function<void(Result<std::string>)> done) = 0;
    // The owner's bytes for one target, refused as TooLarge past `max_bytes`. An owner that cannot
    // stop a transfer early takes it all in and judges it then.
    virtual void request_bytes(std::string const& target, std::uint64_t max_bytes, std::function<void(Result<std::string>)> done)
    {
        request_contents(target, [max_bytes, done = std::move(done)](Result<std::string> bytes) {
            if (bytes && bytes->size() > max_bytes)
                return done(fail(ErrorCode::TooLarge, "the representation does not fit in what is left of its budget"));
            done(std::move(bytes));
        });
    }
};

// One read, step by step: the offered targets, the secret hint when one is offered, then the
// chosen target. Failures carry the pasteboard's codes: NotAvailable when nothing fitting is
// offered, Concealed when the content is marked secret, InvalidArgument for an image that cannot be decoded;
// the owner's own failures pass through. An owner such as xclip answers any target with its
// data, so only offered targets are asked for.
void read_text_from(X11Owner& owner, std::function<void(Result<std::string>)> done);
void read_image_from(X11Owner& owner, std::function<void(Result<codec::RgbaImage>)> done);
// The targets `choose` picks, one after another, while they fit in `budget` together; one that
// does not fit or fails is left out. Concealed, with none asked for, when the content is marked
// secret.
void read_representations_from(X11Owner& owner, ports::RepresentationChooser choose, std::uint64_t budget,
    std::function<void(Result<ports::Representations>)> done);

namespace bmp {

bool has_signature(std::span<std::uint8_t const> bytes);

// Uncompressed 24- and 32-bit bitmaps, as some owners offer them (image/bmp).
Result<codec::RgbaImage> decode(std::span<std::uint8_t const> bytes, std::size_t limit = codec::max_decoded_bytes,
    codec::DecodeCost* cost = nullptr);

}

}

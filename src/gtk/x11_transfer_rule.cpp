/*
 * Picks the limits for a selection answer and judges the answer against them, with no state of its
 * own. The caller chooses a rule by what it asked for, gives check_announced the size an
 * incremental transfer declares, then asks check_part about a part's form and bytes_to_take about
 * its size. The count of bytes already held is the caller's to keep.
 */
#include "gtk/x11_transfer_rule.hpp"

#include "common/ascii.hpp"
#include "gtk/x11_clipboard_formats.hpp"

#include <algorithm>

namespace gleam::gtk {

namespace {

// The types an owner may give a text in: the X text types and any MIME text type.
bool is_text_type(std::string_view type)
{
    constexpr std::string_view x_types[] = { "UTF8_STRING", "STRING", "TEXT", "C_STRING", "COMPOUND_TEXT" };
    if (std::ranges::any_of(x_types, [&](auto known) { return ascii_iequal(type, known); }))
        return true;
    constexpr std::string_view mime = "text/";
    // The longer-than test turns away a bare "text/" with no subtype.
    return type.size() > mime.size() && ascii_iequal(type.substr(0, mime.size()), mime);
}

// The shift drops the remainder: 1572864 bytes read as 1 MiB.
std::string mib(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}

TransferRule targets_rule()
{
    // A cap that is a multiple of 4 cuts the list between two atoms. The error stays empty because
    // KeepFirst never returns it.
    return { Payload::Atoms, max_targets * 4, OverCap::KeepFirst, {} };
}

TransferRule contents_rule(std::string_view target)
{
    if (is_text_target(target))
        return { Payload::Text, max_text_transfer_bytes, OverCap::Refuse,
            { "the text is larger than " + mib(max_text_transfer_bytes), ErrorCode::TooLarge } };
    // An image that could never be decoded reads as one that cannot be converted.
    if (is_image_target(target))
        return { Payload::Bytes, max_image_transfer_bytes, OverCap::Refuse,
            { "the image is larger than " + mib(max_image_transfer_bytes), ErrorCode::InvalidArgument } };
    return { Payload::Bytes, max_other_transfer_bytes, OverCap::Refuse,
        { "the answer for " + std::string(target) + " is larger than 64 KiB", ErrorCode::Failed } };
}

TransferRule representation_rule(std::uint64_t budget)
{
    return { Payload::Bytes, budget, OverCap::Refuse, { "the representation does not fit in what is left of its budget", ErrorCode::TooLarge } };
}

Result<void> check_part(TransferRule const& rule, std::string_view type, int format)
{
    switch (rule.payload) {
    case Payload::Atoms:
        if (format != 32 || !(type == "ATOM" || type == "TARGETS"))
            return fail(ErrorCode::NotAvailable, "the clipboard owner's targets are not a list of atoms");
        return {};
    case Payload::Text:
        if (format != 8 || !is_text_type(type))
            return fail(ErrorCode::InvalidArgument,
                "the clipboard owner answered a text target with " + std::string(type) + " in " + std::to_string(format) + "-bit items");
        return {};
    case Payload::Bytes:
        if (format != 8)
            return fail(ErrorCode::InvalidArgument, "the clipboard owner answered in " + std::to_string(format) + "-bit items");
        return {};
    }
    return {};
}

Result<void> check_announced(TransferRule const& rule, std::uint64_t announced)
{
    // An announcement equal to the cap passes. KeepFirst passes at any size, since bytes_to_take
    // cuts the surplus later.
    if (rule.over == OverCap::Refuse && announced > rule.max_bytes)
        return tl::unexpected(rule.too_large);
    return {};
}

Result<std::uint64_t> bytes_to_take(TransferRule const& rule, std::uint64_t held, std::uint64_t offered)
{
    // Comparing first keeps the unsigned subtraction from wrapping once the cap is reached. With a
    // cap of 100, 90 held and 20 offered, room is 10: Refuse fails and KeepFirst takes 10.
    std::uint64_t const room = held < rule.max_bytes ? rule.max_bytes - held : 0;
    if (offered <= room)
        return offered;
    if (rule.over == OverCap::Refuse)
        return tl::unexpected(rule.too_large);
    return room;
}

}

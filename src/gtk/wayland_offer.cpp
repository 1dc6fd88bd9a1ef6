#include "gtk/wayland_offer.hpp"

#include "common/ascii.hpp"

#include <algorithm>
#include <array>

namespace gleam::gtk::wayland {

namespace {

struct KnownTextType {
    std::string_view name;
    TextEncoding encoding;
};

// Plain "text/plain" names no charset; today's owners mean UTF-8 by it.
constexpr KnownTextType read_order[] = {
    { "text/plain;charset=utf-8", TextEncoding::Utf8 },
    { "UTF8_STRING", TextEncoding::Utf8 },
    { "text/plain", TextEncoding::Utf8 },
    { "STRING", TextEncoding::Latin1 },
};

constexpr std::array<std::string_view, 5> written_text_types = { "text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING" };

}

std::optional<TextTarget> choose_text_type(std::span<std::string const> offered)
{
    for (auto const& known : read_order)
        for (auto const& name : offered)
            if (ascii_iequal(name, known.name))
                return TextTarget { name, known.encoding };
    return std::nullopt;
}

std::span<std::string_view const> text_types() { return written_text_types; }

std::string text_for_type(std::string_view type, std::string_view utf8)
{
    if (type != "STRING")
        return std::string(utf8);
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        auto const lead = static_cast<unsigned char>(utf8[i]);
        std::size_t const length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
        } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size()) {
            out.push_back(static_cast<char>(((lead & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
        } else {
            out.push_back('?');
        }
        i += std::min(length, utf8.size() - i);
    }
    return out;
}

void keep_offered_type(std::vector<std::string>& kept, std::string type, std::size_t cap)
{
    if (kept.size() < cap)
        kept.push_back(std::move(type));
}

}

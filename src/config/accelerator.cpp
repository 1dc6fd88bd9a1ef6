/*
 * Converts between an accelerator's text and its parsed form. Parsing strips bracketed modifiers
 * from the front, takes the rest as the key, and puts the modifiers in one fixed order, so
 * different spellings of a combination compare equal.
 */
#include "config/accelerator.hpp"

#include "common/ascii.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace gleam::config {

namespace {

// Lower case, as GTK's parser knows them; each modifier's first name is its own.
constexpr std::array<std::pair<std::string_view, Modifier>, 16> names { {
    { "control", Modifier::Control }, { "ctrl", Modifier::Control }, { "ctl", Modifier::Control },
    { "primary", Modifier::Primary }, { "shift", Modifier::Shift }, { "shft", Modifier::Shift },
    { "alt", Modifier::Alt }, { "mod1", Modifier::Alt }, { "super", Modifier::Super }, { "hyper", Modifier::Hyper },
    { "meta", Modifier::Meta }, { "mod2", Modifier::Mod2 }, { "mod3", Modifier::Mod3 }, { "mod4", Modifier::Mod4 },
    { "mod5", Modifier::Mod5 }, { "release", Modifier::Release },
} };

// Indexed by the enumerator's value in `modifier_name`, so the order here must stay that of
// `Modifier`.
constexpr std::array<std::string_view, 12> written { "Control", "Primary", "Shift", "Alt", "Super", "Hyper", "Meta", "Mod2",
    "Mod3", "Mod4", "Mod5", "Release" };

}

std::optional<Accelerator> parse_accelerator(std::string_view text)
{
    Accelerator out;
    while (!text.empty() && text.front() == '<') {
        auto const end = text.find('>');
        if (end == std::string_view::npos)
            return std::nullopt;
        auto const name = ascii_lower(text.substr(1, end - 1));
        auto const found = std::ranges::find(names, std::string_view(name), &std::pair<std::string_view, Modifier>::first);
        if (found == names.end())
            return std::nullopt;
        out.modifiers.push_back(found->second);
        text.remove_prefix(end + 1);
    }
    // Whatever follows the last modifier must be a bare key name. "<Control>" leaves nothing, and
    // the '+' in "Ctrl+Alt+v" is refused here.
    if (text.empty() || text.find_first_of("<>+ \t") != std::string_view::npos)
        return std::nullopt;
    // `unique` drops only neighbours that are equal, so the sort must come first.
    // "<Alt><ctrl><Control>v" ends as Control, Alt and "v".
    std::ranges::sort(out.modifiers);
    auto const repeated = std::ranges::unique(out.modifiers);
    out.modifiers.erase(repeated.begin(), repeated.end());
    out.key = text;
    return out;
}

std::string_view modifier_name(Modifier modifier) { return written[std::size_t(modifier)]; }

// Aliases do not survive the round trip: "<mod1><ctl>v" comes back as "<Control><Alt>v".
std::string to_text(Accelerator const& accelerator)
{
    std::string out;
    for (auto modifier : accelerator.modifiers)
        out.append("<").append(modifier_name(modifier)).append(">");
    return out.append(accelerator.key);
}

}

#include "gtk/shortcut_text.hpp"

#include "common/ascii.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace gleam::gtk {

namespace {

// GTK's modifier names, lower case, and the portal's; the output lists them in the portal's order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> modifier_names { {
    { "control", "CTRL" }, { "ctrl", "CTRL" }, { "ctl", "CTRL" }, { "primary", "CTRL" },
    { "alt", "ALT" }, { "mod1", "ALT" },
    { "shift", "SHIFT" }, { "shft", "SHIFT" },
    { "super", "LOGO" }, { "mod4", "LOGO" }, { "meta", "LOGO" },
} };
constexpr std::array<std::string_view, 4> order { "CTRL", "ALT", "SHIFT", "LOGO" };

}

std::optional<std::string> portal_trigger(std::string_view accelerator)
{
    std::array<bool, order.size()> held {};
    while (!accelerator.empty() && accelerator.front() == '<') {
        auto const end = accelerator.find('>');
        if (end == std::string_view::npos)
            return std::nullopt;
        auto const name = ascii_lower(accelerator.substr(1, end - 1));
        auto const found = std::find_if(modifier_names.begin(), modifier_names.end(), [&](auto const& m) { return m.first == name; });
        if (found == modifier_names.end())
            return std::nullopt;
        held[std::size_t(std::find(order.begin(), order.end(), found->second) - order.begin())] = true;
        accelerator.remove_prefix(end + 1);
    }
    if (accelerator.empty() || accelerator.find_first_of("<>+ ") != std::string_view::npos)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < order.size(); ++i)
        if (held[i])
            out.append(order[i]).append("+");
    return out.append(accelerator);
}

}

#include "gtk/title_button_layout.hpp"

#include <algorithm>

namespace gleam::gtk {

namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

void add_named(std::string_view part, std::vector<TitleButton>& side, std::vector<TitleButton>& seen)
{
    while (true) {
        auto const comma = part.find(',');
        auto const name = trim(part.substr(0, comma));
        TitleButton button {};
        bool known = true;
        if (name == "minimize")
            button = TitleButton::Minimize;
        else if (name == "close")
            button = TitleButton::Close;
        else
            known = false;
        if (known && std::find(seen.begin(), seen.end(), button) == seen.end()) {
            seen.push_back(button);
            side.push_back(button);
        }
        if (comma == std::string_view::npos)
            return;
        part.remove_prefix(comma + 1);
    }
}

}

TitleButtonLayout parse_title_button_layout(std::string_view layout)
{
    TitleButtonLayout result;
    std::vector<TitleButton> seen;
    auto const colon = layout.find(':');
    add_named(layout.substr(0, colon), result.start, seen);
    if (colon != std::string_view::npos)
        add_named(layout.substr(colon + 1), result.end, seen);
    if (seen.empty())
        result.end = { TitleButton::Minimize, TitleButton::Close };
    return result;
}

}

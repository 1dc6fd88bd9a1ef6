/*
 * Picks, from the types an owner offers, those named in a fixed table. Both public functions go
 * through matches, so a type that was chosen also passes is_kept_representation.
 */
#include "clipboard/representations.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace gleam::clipboard {

namespace {

struct Wanted {
    std::string_view name;
    // The name is a prefix: LibreOffice spells its formats with parameters that vary.
    bool prefix = false;
};

constexpr std::array wanted_types {
    Wanted { "text/html" },
    Wanted { "text/rtf" },
    Wanted { "application/rtf" },
    Wanted { "text/richtext" },
    Wanted { "text/uri-list" },
    Wanted { "x-special/gnome-copied-files" },
    Wanted { "application/x-kde-cutselection" },
    Wanted { "application/x-openoffice-objectdescriptor-xml", true },
    Wanted { "application/x-openoffice-embed-source-xml", true },
};

bool same_name(std::string_view a, std::string_view b)
{
    // The casts matter: std::tolower is undefined for a negative char, which is what bytes from
    // 0x80 up are where char is signed.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

bool matches(Wanted const& wanted, std::string_view type)
{
    if (wanted.prefix)
        return type.size() >= wanted.name.size() && same_name(type.substr(0, wanted.name.size()), wanted.name);
    return same_name(type, wanted.name);
}

}

std::vector<std::string> choose_representations(std::vector<std::string> const& offered)
{
    std::vector<std::string> chosen;
    // The table is the outer loop, so its order sets the result's: text/uri-list, text/html comes
    // out as text/html, text/uri-list. The find drops exact repeats only; spellings that differ in
    // case both stay.
    for (auto const& wanted : wanted_types)
        for (auto const& type : offered)
            if (matches(wanted, type) && std::ranges::find(chosen, type) == chosen.end())
                chosen.push_back(type);
    return chosen;
}

bool is_kept_representation(std::string_view type)
{
    return std::ranges::any_of(wanted_types, [&](auto const& wanted) { return matches(wanted, type); });
}

}

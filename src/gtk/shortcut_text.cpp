/*
 * Writes an accelerator in two notations. GTK's keeps the modifiers in the order given, repeats
 * included; the portal's puts them in a fixed order, writes each name at most once and gives up on
 * a modifier it cannot name.
 */
#include "gtk/shortcut_text.hpp"

#include <array>

namespace gleam::gtk {

namespace {

using config::Modifier;

// GTK's name for each modifier, in the enum's order.
constexpr std::array<char const*, 12> gtk_names { "<Control>", "<Primary>", "<Shift>", "<Alt>", "<Super>", "<Hyper>", "<Meta>",
    "<Mod2>", "<Mod3>", "<Mod4>", "<Mod5>", "<Release>" };

// portal_slot returns indexes into this array, so the two must change together.
constexpr std::array<char const*, 4> portal_names { "CTRL", "ALT", "SHIFT", "LOGO" };

// Where a modifier stands among the portal's names; nothing for one the portal cannot write.
std::optional<std::size_t> portal_slot(Modifier modifier)
{
    switch (modifier) {
    case Modifier::Control:
    case Modifier::Primary:
        return 0;
    case Modifier::Alt:
        return 1;
    case Modifier::Shift:
        return 2;
    case Modifier::Super:
    case Modifier::Mod4:
    case Modifier::Meta:
        return 3;
    default:
        return std::nullopt;
    }
}

}

std::string gtk_accelerator(config::Accelerator const& accelerator)
{
    std::string out;
    for (auto modifier : accelerator.modifiers)
        out += gtk_names[std::size_t(modifier)];
    return out + accelerator.key;
}

std::optional<std::string> portal_trigger(config::Accelerator const& accelerator)
{
    std::array<bool, portal_names.size()> held {};
    // Shift, Control and Primary with key v mark slots 2, 0 and 0, giving "CTRL+SHIFT+v";
    // gtk_accelerator would write "<Shift><Control><Primary>v".
    for (auto modifier : accelerator.modifiers) {
        auto const slot = portal_slot(modifier);
        if (!slot)
            return std::nullopt;
        held[*slot] = true;
    }
    std::string out;
    for (std::size_t i = 0; i < portal_names.size(); ++i)
        if (held[i])
            out.append(portal_names[i]).append("+");
    return out.append(accelerator.key);
}

}

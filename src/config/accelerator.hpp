#pragma once
// A key combination for the whole desktop: modifiers and one key. The configuration writes it as
// GTK does ("<Control><Alt>v": each modifier in angle brackets, then the key's name); the build
// step and the core parse it here, and each backend renders it in its own terms. No dependency
// beyond the standard library: the build step compiles this file too.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gleam::config {

// Control and Primary differ only where the platform's primary modifier is not Control (macOS);
// Alt is also written Mod1.
enum class Modifier { Control, Primary, Shift, Alt, Super, Hyper, Meta, Mod2, Mod3, Mod4, Mod5, Release };

struct Accelerator {
    std::vector<Modifier> modifiers; // in the enum's order, each once
    std::string key;                 // the key's name as written: "v", "F12", "space"

    bool operator==(Accelerator const&) const = default;
};

// Modifier names are taken in any case, as GTK takes them ("<ctrl>", "<Shft>"). Nothing when
// the text is not modifiers and one key name: "Ctrl+Alt+v", "<Control>", "<Contrl>v".
std::optional<Accelerator> parse_accelerator(std::string_view text);

// The configuration's form, with each modifier's first name: "<Control><Alt>v".
std::string to_text(Accelerator const& accelerator);
// The enumerator's name, for code written by the build step.
std::string_view modifier_name(Modifier modifier);

}

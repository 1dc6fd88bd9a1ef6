#pragma once
// The shell's own page operations ("__shell" calls), admitted by group and operation against the
// configured capabilities, then run.
#include "bridge/event_bus.hpp"
#include "config/config.hpp"
#include "shell/shell.hpp"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace gleam::bridge {

// Every operation a group knows, enabled or not; empty for a group that does not exist.
std::span<std::string_view const> known_operations(std::string_view group);

// The rejection text when `group`/`operation` may not run under `capabilities`, nothing when it
// may. Arguments are not looked at here.
std::optional<std::string> refusal(config::Capabilities const& capabilities, std::string_view group, std::string_view operation);

// What the shell's operations act on.
struct ShellServices {
    shell::App& app;
    EventBus& events;
    std::function<shell::Facility*(std::string_view name)> facility;
};

// Admits and runs one "__shell" call from the window labelled `sender`; answers `reply` once.
void run_shell_operation(ShellServices const& services, std::string const& sender, nlohmann::json const& args, shell::Reply reply);

}

#pragma once
// Runs the shell's own page operations ("__shell" calls) once admitted and parsed (admission).
#include "bridge/admission.hpp"
#include "bridge/event_bus.hpp"
#include "bridge/history_journal.hpp"
#include "shell/shell.hpp"

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace gleam::bridge {

// What the shell's operations act on.
struct ShellServices {
    shell::App& app;
    EventBus& events;
    std::function<shell::Facility*(std::string_view name)> facility;
    // Where the pages' change events are kept; none in tests that do not look.
    HistoryJournal* journal = nullptr;
};

// Admits and runs one "__shell" call from the window labelled `sender`; answers `reply` once.
void run_shell_operation(ShellServices const& services, std::string const& sender, nlohmann::json const& args, shell::Reply reply);

}

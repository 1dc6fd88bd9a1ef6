#pragma once
// Runs the built-in requests (the page's "__shell" calls) once admitted and parsed (admission).
#include "bridge/admission.hpp"
#include "bridge/event_bus.hpp"
#include "bridge/history_journal.hpp"
#include "api/interfaces.hpp"

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace gleam::bridge {

// What the built-in requests act on.
struct BuiltinServices {
    api::App& app;
    EventBus& events;
    std::function<api::Facility*(std::string_view name)> facility;
    // Where the pages' change events are kept; none in tests that do not look.
    HistoryJournal* journal = nullptr;
};

// Admits and runs one "__shell" call from the window labelled `sender`; answers `reply` once.
void run_builtin_request(BuiltinServices const& services, std::string const& sender, nlohmann::json const& args, api::Reply reply);

}

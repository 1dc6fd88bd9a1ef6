#pragma once
// What the program hands to the host before it is built.
#include "ports/pasteboard.hpp"
#include "api/interfaces.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gleam::api {

// `push` reaches every page; a facility may keep it for its life.
using FacilityFactory = std::function<std::unique_ptr<Facility>(ports::Pasteboard&, PushSink push)>;

// In the order the program registered it.
struct Registrations {
    SetupHook setup;
    std::vector<std::pair<std::string, FacilityFactory>> facilities;
    std::optional<TrayIcon> tray;
    TrayEventHandler on_tray_event;
    WindowEventHandler on_window_event;
    CommandHandler on_command;
};

}

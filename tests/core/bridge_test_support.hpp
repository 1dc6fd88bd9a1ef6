#pragma once
// Sends messages through a Router into fake windows and reads back what the pages received.
#include "bridge/router.hpp"
#include "fake_shell.hpp"

#include <gtest/gtest.h>

namespace gleam::testing {

// One message a page received, as the page parses it.
inline nlohmann::json received(std::string const& message)
{
    return nlohmann::json::parse(message);
}

struct BridgeFixture {
    Log log;
    config::Config config = test_config();
    FakeApp app { log, test_context(config) };
    FakeWindow& main = app.add_window("main");
    RecordingFacility* clipboard = nullptr;
    bridge::Router router { app, facilities(), nullptr };

    bridge::Router::Facilities facilities()
    {
        bridge::Router::Facilities all;
        auto facility = std::make_unique<RecordingFacility>();
        clipboard = facility.get();
        all.emplace("clipboard", std::move(facility));
        return all;
    }

    // Posts one call from `window` and returns the reply message it got, or null if none came.
    nlohmann::json call(FakeWindow& window, std::string const& cmd, nlohmann::json args, std::int64_t id = 7)
    {
        auto before = window.messages.size();
        nlohmann::json message = { { "id", id }, { "cmd", cmd }, { "args", std::move(args) } };
        router.handle_message(window.label(), message.dump(), true);
        for (auto i = before; i < window.messages.size(); ++i) {
            auto got = received(window.messages[i]);
            if (got.contains("reply"))
                return got;
        }
        return nullptr;
    }

    nlohmann::json shell(FakeWindow& window, std::string const& group, std::string const& operation, nlohmann::json extra = nlohmann::json::object())
    {
        extra["group"] = group;
        extra["operation"] = operation;
        return call(window, "__shell", std::move(extra));
    }
};

// How many listeners among the pages of `windows` hear `event` emitted by the page of `from`
// through `router`: what the pages themselves can tell of who listens.
inline std::size_t listeners_hearing(bridge::Router& router, FakeWindow& from, std::string const& event, std::vector<FakeWindow*> const& windows)
{
    std::vector<std::size_t> before;
    for (auto* window : windows)
        before.push_back(window->messages.size());
    nlohmann::json const message = { { "id", 900 }, { "cmd", "__shell" }, { "args", { { "group", "Event" }, { "operation", "emit" }, { "event", event } } } };
    router.handle_message(from.label(), message.dump(), true);
    std::size_t heard = 0;
    for (std::size_t k = 0; k < windows.size(); ++k)
        for (auto i = before[k]; i < windows[k]->messages.size(); ++i)
            heard += received(windows[k]->messages[i]).contains("event");
    return heard;
}

}

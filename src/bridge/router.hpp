#pragma once
// Routes one raw message from a page to its receiver and sends the answer back to the page that
// asked: "plugin:NAME|command" to facility NAME, "__shell" to the built-in requests,
// anything else to the command handler.
#include "assets/asset_store.hpp"
#include "bridge/body_store.hpp"
#include "bridge/call_parser.hpp"
#include "bridge/event_bus.hpp"
#include "bridge/history_journal.hpp"
#include "bridge/page_reply.hpp"
#include "ports/platform.hpp"
#include "api/interfaces.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gleam::bridge {

class Router {
public:
    using Facilities = std::map<std::string, std::unique_ptr<api::Facility>, std::less<>>;

    // Long answers wait in `bodies`; without one, in a store of their own whose bodies never expire.
    Router(api::App& app, Facilities facilities, api::CommandHandler command_handler, std::shared_ptr<BodyStore> bodies = nullptr);

    api::Facility* facility(std::string_view name) const;
    // The history kept for a window's page.
    HistoryJournal const& journal(std::string const& window_label) { return m_journals[window_label]; }

    // Handles one message posted by the page of `window_label`. `trusted` tells whether that page
    // is of the application's own origin; other pages are refused before anything runs. Never
    // throws; a message without a readable integer id is dropped, one with such an id is answered
    // exactly once, even when the rest of it cannot be parsed.
    // `strings` become the call's arguments of those names, in place of any the text holds.
    void handle_message(std::string const& window_label, std::string_view text, bool trusted, ports::CallStrings strings = {});
    // The same for a call posted as the object {call, strings}. Its shape is checked before
    // anything runs: `call` a string, `strings` an object of strings, none of them holding an
    // unpaired UTF-16 surrogate. A call whose id can be read from `call` is answered exactly once,
    // with a rejection saying what is wrong; one without is dropped.
    void handle_call_object(std::string const& window_label, ports::CallObject posted, bool trusted);

    // A window's page started loading (first load or reload): the old page's listeners are
    // dropped and its unanswered calls are never delivered, so the new page, which numbers its
    // calls and callbacks from the start again, sees nothing of the old one.
    void page_load_started(std::string_view window_label);
    // The process of a window's page ended; the page about to load in its place gets back the
    // history the old one had. Any other page load starts the history afresh.
    void page_process_ended(std::string_view window_label);
    // A window closed for good: its page's listeners, unanswered calls and bodies go, as on a
    // new load, and so does its history, which no page will ask for again.
    void window_closed(std::string_view window_label);

    // The answer to a request of the private origin for the next piece of a waiting body; see
    // BodyStore::take.
    std::optional<assets::Response> take_body(std::string_view address) { return m_bodies->take(address); }
    std::size_t waiting_bodies() const { return m_bodies->size(); }
    BodyStore& bodies() { return *m_bodies; }

    // Sends a facility's unasked answer to the page of `window_label`: a long text as a one-time
    // body, the page's own write as nothing but its generation.
    void push(std::string const& window_label, api::Pushed const& pushed);

private:
    // The page of a window is gone: its listeners, its unanswered calls and its bodies with it.
    void forget_page(std::string_view window_label);
    // While a window's page is started again: records what the clipboard pushes, and hands the
    // page's listeners what was recorded since it got its history back.
    void catch_up(std::string const& window_label, api::Pushed const& pushed);
    void hand_over_captures(std::string const& window_label);
    // Answers a rejected call, runs a call, drops the rest.
    void handle(std::string const& window_label, ParsedMessage parsed);
    void route(std::string const& window_label, std::string const& command, nlohmann::json args, api::Reply const& reply);
    // `keep_as` names what a long answer of the call is kept as (see BodyStore::put).
    api::Reply reply_to(std::string const& window_label, nlohmann::json id, std::string keep_as = {});

    api::App& m_app;
    api::CommandHandler m_command_handler;
    Facilities m_facilities;
    EventBus m_events;
    // Each window's history as its page's change events made it, by window label, and the windows
    // whose page is being started again after its process ended: only they get it back.
    std::map<std::string, HistoryJournal, std::less<>> m_journals;
    std::set<std::string, std::less<>> m_restoring;
    // The last answer of each kind pushed to each window, the older kind first, a text with the
    // representations the clipboard reads beside it.
    struct LastPushed {
        HistoryJournal::Kind kind;
        std::shared_ptr<std::string const> value;
        api::Clipboard::Representations representations;
    };
    std::map<std::string, std::vector<LastPushed>, std::less<>> m_last_pushed;
    // Shared with the pending answers, which may outlive the router.
    std::shared_ptr<PageLoads> m_page_loads = std::make_shared<PageLoads>();
    // Large answers until their page fetches them; shared with the pending answers.
    std::shared_ptr<BodyStore> m_bodies;
};

}

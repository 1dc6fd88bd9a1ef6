/*
 * Takes messages from pages, runs the call in each and sends the answer back, and passes clipboard
 * pushes the other way. The two entry points differ in how they parse; both go on to handle, which
 * builds the reply, and route, which picks the target by command prefix. State is kept per window
 * label: load counts, journals, last pushes and the windows being restored. After a page's process
 * ends, page_process_ended, page_load_started, the "entries" question and hand_over_captures in
 * turn bring its history back.
 */
#include "bridge/router.hpp"

#include "bridge/builtin_runner.hpp"
#include "api/context.hpp"
#include "api/rejection.hpp"

#include <exception>

namespace gleam::bridge {

namespace {

constexpr std::string_view plugin_prefix = "plugin:";
// The window's own history, kept for when its page's process ends.
constexpr std::string_view history_prefix = "plugin:history|";

}

Router::Router(api::App& app, Facilities facilities, api::CommandHandler command_handler, std::shared_ptr<BodyStore> bodies)
    : m_app(app)
    , m_command_handler(std::move(command_handler))
    , m_facilities(std::move(facilities))
    , m_bodies(bodies ? std::move(bodies) : std::make_shared<BodyStore>())
{
}

api::Facility* Router::facility(std::string_view name) const
{
    auto found = m_facilities.find(name);
    return found == m_facilities.end() ? nullptr : found->second.get();
}

void Router::push(std::string const& window_label, api::Pushed const& pushed)
{
    auto* window = m_app.get_window(window_label);
    if (!window)
        return;
    // Comes before the push itself, so a captured entry handed over here is delivered ahead of it.
    catch_up(window_label, pushed);
    window->deliver(pushed_message_text(*m_bodies, window_label, pushed));
}

void Router::catch_up(std::string const& window_label, api::Pushed const& pushed)
{
    // A failed answer has no value to record, and one that does not last is sent with a retry
    // mark, so neither becomes an entry.
    if (!pushed.ok || !pushed.lasting)
        return;
    auto const kind = pushed.command == "plugin:clipboard|read_text" ? HistoryJournal::Kind::Text
        : pushed.command == "plugin:clipboard|read_image"            ? HistoryJournal::Kind::Image
                                                                     : std::optional<HistoryJournal::Kind>();
    if (!kind)
        return;
    auto const* clipboard = facility("clipboard");
    // For an own write the value comes from the clipboard facility, asked with no generation,
    // rather than from `pushed`. With no value, nothing is recorded.
    auto const value = pushed.own ? (clipboard ? clipboard->held_value(pushed.command, std::nullopt) : nullptr) : pushed.text;
    if (!value)
        return;
    // Taken now, while the text is the clipboard's answer; filled in as the facility reads them.
    auto const* held = dynamic_cast<api::Clipboard const*>(clipboard);
    auto const representations = *kind == HistoryJournal::Kind::Text && held ? held->held_representations(value) : nullptr;
    // A page that dies may not have recorded the last answers it was sent.
    auto& last = m_last_pushed[window_label];
    // Leaves one value per kind, ordered by latest push: text A, image P, text B leaves P, B.
    // page_process_ended replays them in this order.
    std::erase_if(last, [&](auto const& earlier) { return earlier.kind == *kind; });
    last.push_back({ *kind, value, representations });
    auto journal = m_journals.find(window_label);
    if (journal != m_journals.end() && journal->second.catching_up()
        && journal->second.capture(*kind, value, [&](auto const&) { return representations; }))
        hand_over_captures(window_label);
}

void Router::hand_over_captures(std::string const& window_label)
{
    auto journal = m_journals.find(window_label);
    if (journal == m_journals.end() || !journal->second.catching_up())
        return;
    // In order, and only to a page that hears both kinds: its entries are numbered as these are.
    if (!m_events.listens(window_label, text_event) || !m_events.listens(window_label, image_event))
        return;
    // They count as given before the first is emitted, so a call back into this method during
    // delivery does not send them twice.
    for (auto const index : journal->second.take_for_page()) {
        auto const& entry = journal->second.entries()[index];
        auto value = journal->second.page_value(index);
        if (!value)
            continue;
        auto const event = entry.kind == HistoryJournal::Kind::Image ? image_event : text_event;
        m_events.emit(m_app, {}, event, window_label, { { "value", std::move(*value) } }, std::nullopt, entry.date);
    }
}

// On a plain load the journal goes as well, so the page starts with no history.
void Router::page_load_started(std::string_view window_label)
{
    forget_page(window_label);
    // A page started in place of one whose process ended keeps the history until it has asked
    // for it: the view may report more than one start on the way.
    if (!m_restoring.contains(window_label))
        if (auto journal = m_journals.find(window_label); journal != m_journals.end())
            m_journals.erase(journal);
}

void Router::page_process_ended(std::string_view window_label)
{
    forget_page(window_label);
    m_restoring.emplace(window_label);
    auto& journal = m_journals[std::string(window_label)];
    // Must precede the captures below, which record nothing outside a catch-up. A value that is
    // already the last of its kind is skipped by capture, so it does not appear twice.
    journal.begin_catch_up();
    // What it was sent last and had not recorded yet, in the order it was sent.
    if (auto last = m_last_pushed.find(window_label); last != m_last_pushed.end())
        for (auto const& pushed : last->second)
            journal.capture(pushed.kind, pushed.value, [&](auto const&) { return pushed.representations; });
}

// The load count stays, raised by forget_page: a later window with the same label goes on from it,
// so late answers meant for the old one do not match.
void Router::window_closed(std::string_view window_label)
{
    forget_page(window_label);
    if (auto restoring = m_restoring.find(window_label); restoring != m_restoring.end())
        m_restoring.erase(restoring);
    if (auto journal = m_journals.find(window_label); journal != m_journals.end())
        m_journals.erase(journal);
    if (auto last = m_last_pushed.find(window_label); last != m_last_pushed.end())
        m_last_pushed.erase(last);
}

// Raising the count cuts off pending replies: those made at load 1 find 2 and are dropped.
// Listeners and waiting bodies belong to the old page and go with it.
void Router::forget_page(std::string_view window_label)
{
    auto found = m_page_loads->find(window_label);
    if (found == m_page_loads->end())
        m_page_loads->emplace(std::string(window_label), 1);
    else
        ++found->second;
    m_events.forget_window(window_label);
    m_bodies->drop_window(window_label);
}

api::Reply Router::reply_to(std::string const& window_label, nlohmann::json id, std::string keep_as)
{
    // Stores the load count as it is when the call arrives, for page_reply to compare at answer
    // time.
    return page_reply(ReplyAddress { m_app, m_page_loads, m_bodies, window_label, page_load(*m_page_loads, window_label), std::move(id), std::move(keep_as) });
}

void Router::handle_message(std::string const& window_label, std::string_view text, bool trusted, ports::CallStrings strings)
{
    try {
        handle(window_label, parse_message(text, trusted, std::move(strings)));
    } catch (...) {
        // Bad input never escapes into the backend's callback.
    }
}

void Router::handle_call_object(std::string const& window_label, ports::CallObject posted, bool trusted)
{
    try {
        handle(window_label, parse_call_object(std::move(posted), trusted));
    } catch (...) {
        // Bad input never escapes into the backend's callback.
    }
}

void Router::handle(std::string const& window_label, ParsedMessage parsed)
{
    if (auto* rejected = std::get_if<RejectedCall>(&parsed)) {
        reply_to(window_label, std::move(rejected->id), std::move(rejected->keep_as)).reject(std::move(rejected->error));
        return;
    }
    auto* call = std::get_if<Call>(&parsed);
    if (!call)
        return;
    auto reply = reply_to(window_label, std::move(call->id), std::move(call->keep_as));
    // Covers what is thrown before route returns; a command that answers later has to report its
    // failure through the reply itself.
    try {
        route(window_label, call->command, std::move(call->args), reply);
    } catch (std::exception const& error) {
        reply.reject(api::refused(api::Refused::CommandFailed, error.what()));
    } catch (...) {
        reply.reject(api::refused(api::Refused::CommandFailed));
    }
}

void Router::route(std::string const& window_label, std::string const& command, nlohmann::json args, api::Reply const& reply)
{
    // Tested before the general prefix, which also matches: "plugin:history|entries" would
    // otherwise be looked up as a facility named history.
    if (command.starts_with(history_prefix)) {
        auto const question = std::string_view(command).substr(history_prefix.size());
        // From here on the next page load counts as an ordinary one and drops the journal.
        if (question == "entries")
            if (auto restoring = m_restoring.find(window_label); restoring != m_restoring.end())
                m_restoring.erase(restoring);
        auto& journal = m_journals[window_label];
        answer_history(journal, question, args, reply, dynamic_cast<api::Clipboard*>(facility("clipboard")));
        // Follows the answer, which listed every entry: with 5 entries `given` becomes 5, and a
        // capture at index 5 is the first to be handed over. Outside a catch-up this does nothing.
        if (question == "entries")
            journal.given_to_page();
        return;
    }
    if (command.starts_with(plugin_prefix)) {
        // "plugin:clipboard|read_text" gives the facility "clipboard" and the command "read_text".
        // A name without a bar is refused just like an unknown facility.
        auto rest = std::string_view(command).substr(plugin_prefix.size());
        auto bar = rest.find('|');
        auto* target = bar == std::string_view::npos ? nullptr : facility(rest.substr(0, bar));
        if (!target) {
            reply.reject(api::refused(api::Refused::UnknownCommand, command));
            return;
        }
        // The name passed is a view into `command`, which lives until handle returns, so a
        // facility that answers later needs its own copy.
        target->invoke(rest.substr(bar + 1), std::move(args), reply);
        return;
    }
    if (command == "__shell") {
        BuiltinServices services { m_app, m_events, [this](std::string_view name) { return facility(name); }, &m_journals[window_label] };
        // Captures made while the page was away reach it before anything it emits, and as soon
        // as it listens.
        hand_over_captures(window_label);
        run_builtin_request(services, window_label, args, reply);
        // Repeated because the request may have registered the listener that was still lacking.
        hand_over_captures(window_label);
        return;
    }
    if (!m_command_handler) {
        reply.reject(api::refused(api::Refused::UnknownCommand, command));
        return;
    }
    m_command_handler(api::CommandRequest { command, args, reply });
}

}

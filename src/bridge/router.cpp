#include "bridge/router.hpp"

#include "bridge/admission.hpp"
#include "bridge/args.hpp"
#include "bridge/call_id.hpp"
#include "shell/context.hpp"
#include "shell/rejection.hpp"

#include <exception>

namespace gleam::bridge {

namespace {

constexpr std::string_view plugin_prefix = "plugin:";
// The window's own history, kept for when its page's process ends.
constexpr std::string_view history_prefix = "plugin:history|";

constexpr std::string_view unpaired_surrogate_text = "a string holds an unpaired UTF-16 surrogate";

bool is_integer(nlohmann::json const& value) { return value.is_number_integer(); }

// Why the parser refused a message, short: the page may have sent megabytes.
std::string unreadable_text(std::string_view text)
{
    try {
        auto const parsed = nlohmann::json::parse(text);
        (void)parsed;
    } catch (nlohmann::json::parse_error const& error) {
        std::string out = "invalid message: not valid JSON at byte " + std::to_string(error.byte);
        // JSON.stringify writes an unpaired surrogate as an escape that no UTF-8 text can hold.
        if (std::string_view(error.what()).find("surrogate") != std::string_view::npos)
            out += ": " + std::string(unpaired_surrogate_text);
        return out;
    } catch (...) {
    }
    return "invalid message: not valid JSON";
}

// A value's kind in the words of a type error (describe_value).
std::string_view kind_name(ports::ValueKind kind)
{
    switch (kind) {
    case ports::ValueKind::Undefined:
        return "undefined";
    case ports::ValueKind::Null:
        return "null";
    case ports::ValueKind::Boolean:
        return "boolean";
    case ports::ValueKind::Number:
        return "number";
    case ports::ValueKind::String:
        return "string";
    case ports::ValueKind::Array:
        return "sequence";
    case ports::ValueKind::Object:
        return "map";
    case ports::ValueKind::Other:
        break;
    }
    return "a value of no JSON type";
}

// What is wrong with the shape of a posted call object; nothing when it holds.
std::optional<std::string> call_object_fault(ports::CallObject const& posted)
{
    using ports::ValueKind;
    auto const wrong = [](std::string_view where, ValueKind kind, std::string_view expected) {
        return "invalid message: `" + std::string(where) + "`: invalid type: " + std::string(kind_name(kind)) + ", expected " + std::string(expected);
    };
    if (posted.call.kind == ValueKind::Undefined)
        return "invalid message: missing field `call`";
    if (posted.call.kind != ValueKind::String)
        return wrong("call", posted.call.kind, "a string");
    if (!posted.call.well_formed)
        return "invalid message: `call`: " + std::string(unpaired_surrogate_text);
    if (posted.strings_kind == ValueKind::Undefined)
        return "invalid message: missing field `strings`";
    if (posted.strings_kind != ValueKind::Object)
        return wrong("strings", posted.strings_kind, "an object");
    if (!posted.names_well_formed)
        return "invalid message: `strings`: a name holds an unpaired UTF-16 surrogate";
    for (auto const& [name, member] : posted.strings) {
        auto const where = "strings." + name;
        if (member.kind != ValueKind::String)
            return wrong(where, member.kind, "a string");
        if (!member.well_formed)
            return "invalid message: `" + where + "`: " + std::string(unpaired_surrogate_text);
    }
    return std::nullopt;
}

// What a call's long answer is kept as: a page wants only the newest unfetched one of each.
std::string answer_kind(nlohmann::json const& message)
{
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string())
        return {};
    auto kind = cmd->get<std::string>();
    if (kind != "__shell")
        return kind;
    auto args = message.find("args");
    if (args == message.end() || !args->is_object())
        return kind;
    for (auto const* key : { "group", "operation" })
        if (auto part = args->find(key); part != args->end() && part->is_string())
            kind += "|" + part->get<std::string>();
    return kind;
}

}

Router::Router(shell::App& app, Facilities facilities, shell::CommandHandler command_handler, std::shared_ptr<BodyStore> bodies)
    : m_app(app)
    , m_command_handler(std::move(command_handler))
    , m_facilities(std::move(facilities))
    , m_bodies(bodies ? std::move(bodies) : std::make_shared<BodyStore>())
{
}

shell::Facility* Router::facility(std::string_view name) const
{
    auto found = m_facilities.find(name);
    return found == m_facilities.end() ? nullptr : found->second.get();
}

std::string Router::reply_message(nlohmann::json const& id, bool ok, nlohmann::json const& value,
    std::optional<std::uint64_t> generation)
{
    nlohmann::json message = { { "reply", id }, { "ok", ok }, { "value", value } };
    if (generation)
        message["generation"] = *generation;
    return to_message_text(message);
}

nlohmann::json Router::push_message(shell::Pushed const& pushed)
{
    nlohmann::json message = { { "push", pushed.command }, { "generation", pushed.generation }, { "ok", pushed.ok } };
    if (pushed.own)
        message["own"] = true;
    else if (pushed.ok)
        message["value"] = pushed.text ? *pushed.text : std::string();
    else
        message["value"] = shell::page_text(pushed.rejection);
    if (!pushed.lasting)
        message["retry"] = true;
    return message;
}

void Router::push(std::string const& window_label, shell::Pushed const& pushed)
{
    auto* window = m_app.get_window(window_label);
    if (!window)
        return;
    catch_up(window_label, pushed);
    if (pushed.ok && !pushed.own && pushed.text && pushed.text->size() > body_threshold) {
        auto path = m_bodies->put(window_label, pushed.command, pushed.text);
        nlohmann::json message = { { "push", pushed.command }, { "generation", pushed.generation } };
        if (path) {
            message.update({ { "ok", true }, { "body", std::move(*path) }, { "size", pushed.text->size() } });
        } else {
            // Nothing waits for the page: it asks for itself.
            message.update({ { "ok", false }, { "value", "the answer could not be kept for the page: " + path.error().message }, { "retry", true } });
        }
        window->deliver(to_message_text(message));
        return;
    }
    window->deliver(to_message_text(push_message(pushed)));
}

void Router::catch_up(std::string const& window_label, shell::Pushed const& pushed)
{
    if (!pushed.ok || !pushed.lasting)
        return;
    auto const kind = pushed.command == "plugin:clipboard|read_text" ? HistoryJournal::Kind::Text
        : pushed.command == "plugin:clipboard|read_image"            ? HistoryJournal::Kind::Image
                                                                     : std::optional<HistoryJournal::Kind>();
    if (!kind)
        return;
    auto const* clipboard = pushed.own ? facility("clipboard") : nullptr;
    auto const value = pushed.own ? (clipboard ? clipboard->held_value(pushed.command, std::nullopt) : nullptr) : pushed.text;
    if (!value)
        return;
    // A page that dies may not have recorded the last answers it was sent.
    auto& last = m_last_pushed[window_label];
    std::erase_if(last, [&](auto const& held) { return held.first == *kind; });
    last.emplace_back(*kind, value);
    auto journal = m_journals.find(window_label);
    if (journal != m_journals.end() && journal->second.catching_up() && journal->second.capture(*kind, value))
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
    for (auto const index : journal->second.take_for_page()) {
        auto const& entry = journal->second.entries()[index];
        auto value = journal->second.page_value(index);
        if (!value)
            continue;
        auto const event = entry.kind == HistoryJournal::Kind::Image ? image_event : text_event;
        m_events.emit(m_app, {}, event, window_label, { { "value", std::move(*value) } }, std::nullopt, entry.date);
    }
}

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
    journal.begin_catch_up();
    // What it was sent last and had not recorded yet, in the order it was sent.
    if (auto last = m_last_pushed.find(window_label); last != m_last_pushed.end())
        for (auto const& [kind, value] : last->second)
            journal.capture(kind, value);
}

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

shell::Reply Router::reply_to(std::string const& window_label, nlohmann::json id, std::string command)
{
    // The window is looked up when the answer is ready: answers may come later, and the window
    // may be gone by then, or show another page.
    auto page_load = [](PageLoads const& loads, std::string_view label) {
        auto found = loads.find(label);
        return found == loads.end() ? std::uint64_t(0) : found->second;
    };
    struct Target {
        shell::App& app;
        std::shared_ptr<PageLoads> loads;
        std::shared_ptr<BodyStore> bodies;
        std::string window_label;
        std::uint64_t load;
        nlohmann::json id;
        std::string command;

        shell::Window* window(decltype(page_load) const& load_of) const
        {
            if (load_of(*loads, window_label) != load)
                return nullptr;
            return app.get_window(window_label);
        }

        // A long text waits as a one-time body; the reply names its address.
        void send_body(shell::Window& window, std::shared_ptr<std::string const> text, std::optional<std::uint64_t> generation) const
        {
            auto const size = text->size();
            auto path = bodies->put(window_label, command, std::move(text));
            if (!path) {
                window.deliver(reply_message(id, false, "the answer could not be kept for the page: " + path.error().message));
                return;
            }
            nlohmann::json message = { { "reply", id }, { "ok", true }, { "body", std::move(*path) }, { "size", size } };
            if (generation)
                message["generation"] = *generation;
            window.deliver(to_message_text(message));
        }
    };
    auto target = std::make_shared<Target const>(
        Target { m_app, m_page_loads, m_bodies, window_label, page_load(*m_page_loads, window_label), std::move(id), std::move(command) });
    return shell::Reply(
        [target, page_load](shell::Reply::Answer answer, std::optional<std::uint64_t> generation) {
            try {
                auto* window = target->window(page_load);
                if (!window)
                    return;
                if (!answer) {
                    // The one place a rejection becomes the text the page reads.
                    window->deliver(reply_message(target->id, false, shell::page_text(answer.error()), generation));
                    return;
                }
                auto& value = *answer;
                if (value.is_string() && value.get_ref<std::string const&>().size() > body_threshold) {
                    target->send_body(*window, std::make_shared<std::string const>(std::move(value.get_ref<std::string&>())), generation);
                    return;
                }
                window->deliver(reply_message(target->id, true, value, generation));
            } catch (...) {
                // The page waits in vain rather than the process ending; nothing else can be done.
            }
        },
        [target, page_load](shell::Reply::SharedText text, std::uint64_t generation) {
            try {
                auto* window = target->window(page_load);
                if (!window)
                    return;
                if (text->size() > body_threshold)
                    target->send_body(*window, std::move(text), generation);
                else
                    window->deliver(reply_message(target->id, true, *text, generation));
            } catch (...) {
            }
        });
}

void Router::handle_message(std::string const& window_label, std::string_view text, bool trusted, ports::CallStrings strings)
{
    try {
        bool too_deep = false;
        auto limit_depth = [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (static_cast<std::size_t>(depth) > max_message_depth) {
                too_deep = true;
                return false;
            }
            return true;
        };
        auto message = nlohmann::json::parse(text, limit_depth, false);
        if (message.is_discarded()) {
            // The call may still name itself; then it is answered like any other.
            auto id = find_call_id(text);
            if (!id)
                return;
            auto reply = reply_to(window_label, std::visit([](auto v) { return nlohmann::json(v); }, *id));
            reply.reject(Error { trusted ? unreadable_text(text) : std::string(untrusted_origin_text) });
            return;
        }
        if (!message.is_object())
            return;
        auto id = message.find("id");
        if (id == message.end() || !is_integer(*id))
            return;

        auto reply = reply_to(window_label, *id, answer_kind(message));
        if (!trusted) {
            reply.reject(Error { std::string(untrusted_origin_text) });
            return;
        }
        if (too_deep) {
            reply.reject(Error { "the message is nested too deeply" });
            return;
        }
        auto cmd = message.find("cmd");
        if (cmd == message.end()) {
            reply.reject(Error { "invalid message: missing field `cmd`" });
            return;
        }
        if (!cmd->is_string()) {
            reply.reject(Error { "invalid message: " + invalid_type(*cmd, "a string") });
            return;
        }
        if (!strings.empty()) {
            auto& given = message["args"];
            if (given.is_null())
                given = nlohmann::json::object();
            if (!given.is_object()) {
                reply.reject(Error { "invalid message: " + invalid_type(given, "an object") });
                return;
            }
            // Moved, not copied: these are the long ones.
            for (auto& [name, value] : strings)
                given[name] = std::move(value);
        }
        auto args = message.find("args");
        auto arguments = args == message.end() ? nlohmann::json::object() : std::move(*args);
        try {
            route(window_label, cmd->get<std::string>(), std::move(arguments), reply);
        } catch (std::exception const& error) {
            reply.reject(Error { std::string("the command failed: ") + error.what() });
        } catch (...) {
            reply.reject(Error { "the command failed" });
        }
    } catch (...) {
        // Bad input never escapes into the backend's callback.
    }
}

void Router::handle_call_object(std::string const& window_label, ports::CallObject posted, bool trusted)
{
    try {
        if (auto fault = call_object_fault(posted)) {
            // The call may still name itself in `call`, a JSON text or an object made into one.
            bool const has_text = posted.call.kind == ports::ValueKind::String || posted.call.kind == ports::ValueKind::Object;
            auto id = has_text ? find_call_id(posted.call.value) : std::nullopt;
            if (!id)
                return;
            auto reply = reply_to(window_label, std::visit([](auto v) { return nlohmann::json(v); }, *id));
            reply.reject(Error { trusted ? std::move(*fault) : std::string(untrusted_origin_text) });
            return;
        }
        ports::CallStrings strings;
        strings.reserve(posted.strings.size());
        for (auto& [name, member] : posted.strings)
            strings.emplace_back(std::move(name), std::move(member.value));
        handle_message(window_label, posted.call.value, trusted, std::move(strings));
    } catch (...) {
        // Bad input never escapes into the backend's callback.
    }
}

void Router::route(std::string const& window_label, std::string const& command, nlohmann::json args, shell::Reply const& reply)
{
    if (command.starts_with(history_prefix)) {
        auto const question = std::string_view(command).substr(history_prefix.size());
        if (question == "entries")
            if (auto restoring = m_restoring.find(window_label); restoring != m_restoring.end())
                m_restoring.erase(restoring);
        auto& journal = m_journals[window_label];
        answer_history(journal, question, args, reply, dynamic_cast<shell::Clipboard*>(facility("clipboard")));
        if (question == "entries")
            journal.given_to_page();
        return;
    }
    if (command.starts_with(plugin_prefix)) {
        auto rest = std::string_view(command).substr(plugin_prefix.size());
        auto bar = rest.find('|');
        auto* target = bar == std::string_view::npos ? nullptr : facility(rest.substr(0, bar));
        if (!target) {
            reply.reject(Error { "command " + command + " not found" });
            return;
        }
        target->invoke(rest.substr(bar + 1), std::move(args), reply);
        return;
    }
    if (command == "__shell") {
        ShellServices services { m_app, m_events, [this](std::string_view name) { return facility(name); }, &m_journals[window_label] };
        // Captures made while the page was away reach it before anything it emits, and as soon
        // as it listens.
        hand_over_captures(window_label);
        run_shell_operation(services, window_label, args, reply);
        hand_over_captures(window_label);
        return;
    }
    if (!m_command_handler) {
        reply.reject(Error { "command " + command + " not found" });
        return;
    }
    m_command_handler(shell::CommandRequest { command, args, reply });
}

}

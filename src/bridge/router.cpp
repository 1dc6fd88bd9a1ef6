#include "bridge/router.hpp"

#include "bridge/admission.hpp"
#include "bridge/args.hpp"
#include "bridge/call_id.hpp"
#include "shell/context.hpp"

#include <charconv>
#include <cstdio>
#include <exception>
#include <random>

namespace gleam::bridge {

namespace {

constexpr std::string_view plugin_prefix = "plugin:";
// The window's own history, kept for when its page's process ends.
constexpr std::string_view history_prefix = "plugin:history|";

bool is_integer(nlohmann::json const& value) { return value.is_number_integer(); }

// A body's name is unguessable, so that no other page can ask for a text meant for this one.
std::string body_name()
{
    static std::random_device device;
    static std::mt19937_64 generator(
        (std::uint64_t(device()) << 32) ^ device());
    char name[33];
    std::snprintf(name, sizeof name, "%016llx%016llx", static_cast<unsigned long long>(generator()),
        static_cast<unsigned long long>(generator()));
    return name;
}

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
            out += ": a string holds an unpaired UTF-16 surrogate";
        return out;
    } catch (...) {
    }
    return "invalid message: not valid JSON";
}

}

Router::Router(shell::App& app, Facilities facilities, shell::CommandHandler command_handler)
    : m_app(app)
    , m_command_handler(std::move(command_handler))
    , m_facilities(std::move(facilities))
{
}

shell::Facility* Router::facility(std::string_view name) const
{
    auto found = m_facilities.find(name);
    return found == m_facilities.end() ? nullptr : found->second.get();
}

std::string Router::reply_script(nlohmann::json const& id, bool ok, nlohmann::json const& value,
    std::optional<std::uint64_t> generation)
{
    nlohmann::json message = { { "reply", id }, { "ok", ok }, { "value", value } };
    if (generation)
        message["generation"] = *generation;
    return "window.__gleamboardReceive?.(" + to_script_json(message) + ")";
}

nlohmann::json Router::push_message(shell::Pushed const& pushed)
{
    nlohmann::json message = { { "push", pushed.command }, { "generation", pushed.generation }, { "ok", pushed.ok } };
    if (pushed.own)
        message["own"] = true;
    else if (pushed.ok)
        message["value"] = pushed.text ? *pushed.text : std::string();
    else
        message["value"] = pushed.rejection;
    if (!pushed.lasting)
        message["retry"] = true;
    return message;
}

void Router::push(std::string const& window_label, shell::Pushed const& pushed)
{
    auto* window = m_app.get_window(window_label);
    if (!window)
        return;
    if (pushed.ok && !pushed.own && pushed.text && pushed.text->size() > body_threshold) {
        auto name = body_name();
        nlohmann::json message = { { "push", pushed.command }, { "generation", pushed.generation }, { "ok", true },
            { "body", std::string(body_path) + name }, { "size", pushed.text->size() } };
        m_bodies->insert_or_assign(name, Body { window_label, pushed.text });
        window->evaluate_script("window.__gleamboardReceive?.(" + to_script_json(message) + ")");
        return;
    }
    window->evaluate_script("window.__gleamboardReceive?.(" + to_script_json(push_message(pushed)) + ")");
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
}

void Router::forget_page(std::string_view window_label)
{
    auto found = m_page_loads->find(window_label);
    if (found == m_page_loads->end())
        m_page_loads->emplace(std::string(window_label), 1);
    else
        ++found->second;
    m_events.forget_window(window_label);
    std::erase_if(*m_bodies, [&](auto const& body) { return body.second.window_label == window_label; });
}

std::optional<assets::Response> Router::take_body(std::string_view address)
{
    auto const prefix = std::string(app::app_origin) + std::string(body_path);
    if (!address.starts_with(prefix))
        return std::nullopt;
    address.remove_prefix(prefix.size());
    auto const query = address.find("?from=");
    if (query == std::string_view::npos)
        return std::nullopt;
    auto found = m_bodies->find(address.substr(0, query));
    if (found == m_bodies->end())
        return std::nullopt;
    auto const digits = address.substr(query + 6);
    std::size_t from = 0;
    auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), from);
    auto const& text = found->second.text;
    // Digits only: a sign, a space or anything after the number names no piece.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || from >= text->size())
        return std::nullopt;
    assets::Response response;
    response.media_type = "application/octet-stream";
    // Kept by no cache: the page holds the text once it has read it.
    response.headers.emplace_back("Cache-Control", "no-store");
    response.shared_body = text;
    response.shared_bytes = std::string_view(*text).substr(from, body_piece);
    if (from + response.shared_bytes.size() == text->size())
        m_bodies->erase(found);
    return response;
}

shell::Reply Router::reply_to(std::string const& window_label, nlohmann::json id)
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
        std::shared_ptr<Bodies> bodies;
        std::string window_label;
        std::uint64_t load;
        nlohmann::json id;

        shell::Window* window(decltype(page_load) const& load_of) const
        {
            if (load_of(*loads, window_label) != load)
                return nullptr;
            return app.get_window(window_label);
        }

        // A long text waits as a one-time body; the reply names its address.
        void send_body(shell::Window& window, std::shared_ptr<std::string const> text, std::optional<std::uint64_t> generation) const
        {
            auto name = body_name();
            nlohmann::json message = { { "reply", id }, { "ok", true }, { "body", std::string(body_path) + name }, { "size", text->size() } };
            if (generation)
                message["generation"] = *generation;
            bodies->insert_or_assign(name, Body { window_label, std::move(text) });
            window.evaluate_script("window.__gleamboardReceive?.(" + to_script_json(message) + ")");
        }
    };
    auto target = std::make_shared<Target const>(
        Target { m_app, m_page_loads, m_bodies, window_label, page_load(*m_page_loads, window_label), std::move(id) });
    return shell::Reply(
        [target, page_load](bool ok, nlohmann::json value, std::optional<std::uint64_t> generation) {
            try {
                auto* window = target->window(page_load);
                if (!window)
                    return;
                if (ok && value.is_string() && value.get_ref<std::string const&>().size() > body_threshold) {
                    target->send_body(*window, std::make_shared<std::string const>(std::move(value.get_ref<std::string&>())), generation);
                    return;
                }
                window->evaluate_script(reply_script(target->id, ok, value, generation));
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
                    window->evaluate_script(reply_script(target->id, true, *text, generation));
            } catch (...) {
            }
        });
}

void Router::handle_message(std::string const& window_label, std::string_view text, bool trusted, shell::CallStrings strings)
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
            reply.reject(trusted ? unreadable_text(text) : std::string(untrusted_origin_text));
            return;
        }
        if (!message.is_object())
            return;
        auto id = message.find("id");
        if (id == message.end() || !is_integer(*id))
            return;

        auto reply = reply_to(window_label, *id);
        if (!trusted) {
            reply.reject(std::string(untrusted_origin_text));
            return;
        }
        if (too_deep) {
            reply.reject("the message is nested too deeply");
            return;
        }
        auto cmd = message.find("cmd");
        if (cmd == message.end()) {
            reply.reject("invalid message: missing field `cmd`");
            return;
        }
        if (!cmd->is_string()) {
            reply.reject("invalid message: " + invalid_type(*cmd, "a string"));
            return;
        }
        if (!strings.empty()) {
            auto& given = message["args"];
            if (given.is_null())
                given = nlohmann::json::object();
            if (!given.is_object()) {
                reply.reject("invalid message: " + invalid_type(given, "an object"));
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
            reply.reject(std::string("the command failed: ") + error.what());
        } catch (...) {
            reply.reject("the command failed");
        }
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
        answer_history(m_journals[window_label], question, args, reply);
        return;
    }
    if (command.starts_with(plugin_prefix)) {
        auto rest = std::string_view(command).substr(plugin_prefix.size());
        auto bar = rest.find('|');
        auto* target = bar == std::string_view::npos ? nullptr : facility(rest.substr(0, bar));
        if (!target) {
            reply.reject("command " + command + " not found");
            return;
        }
        target->invoke(rest.substr(bar + 1), std::move(args), reply);
        return;
    }
    if (command == "__shell") {
        ShellServices services { m_app, m_events, [this](std::string_view name) { return facility(name); }, &m_journals[window_label] };
        run_shell_operation(services, window_label, args, reply);
        return;
    }
    if (!m_command_handler) {
        reply.reject("command " + command + " not found");
        return;
    }
    m_command_handler(shell::CommandRequest { command, args, reply });
}

}

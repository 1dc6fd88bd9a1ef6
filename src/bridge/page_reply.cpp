/*
 * Turns native answers into the JSON messages a page receives. page_reply binds a call's address
 * to two callbacks, one for a JSON answer or rejection and one for shared text, and both check at
 * answer time that the asking page is still there. A string over body_threshold goes through
 * BodyStore, other answers go inline. Pushes make the same choice in pushed_message_text, but
 * carry no call id and are not tied to a page load.
 */
#include "bridge/page_reply.hpp"

#include "bridge/event_bus.hpp"
#include "api/rejection.hpp"

namespace gleam::bridge {

namespace {

std::string not_kept_text(Error const& why)
{
    return api::page_text(api::refused(api::Refused::NotKept, why.message));
}

// Held by shared pointer, so that both callbacks of one Reply, and copies of them, use one
// address.
struct Target {
    ReplyAddress address;

    api::Window* window() const
    {
        // The label alone is not enough, as a reloaded page keeps it: the answer to a call made at
        // load 2 is dropped once the count is 3.
        if (page_load(*address.loads, address.window_label) != address.load)
            return nullptr;
        return address.app.get_window(address.window_label);
    }

    // A long text waits as a one-time body; the reply names its address.
    void send_body(api::Window& window, std::shared_ptr<std::string const> text, std::optional<std::uint64_t> generation) const
    {
        // Read before `text` is moved into the store.
        auto const size = text->size();
        auto path = address.bodies->put(address.window_label, address.keep_as, std::move(text));
        if (!path) {
            // The call still gets an answer, a rejection under its own id, so the page is not left
            // waiting.
            window.deliver(reply_message(address.id, false, not_kept_text(path.error())));
            return;
        }
        nlohmann::json message = { { "reply", address.id }, { "ok", true }, { "body", std::move(*path) }, { "size", size } };
        if (generation)
            message["generation"] = *generation;
        window.deliver(to_message_text(message));
    }
};

}

std::uint64_t page_load(PageLoads const& loads, std::string_view window_label)
{
    auto found = loads.find(window_label);
    // A window with no counted load is at 0, so a call made that early still has a number to
    // compare later.
    return found == loads.end() ? std::uint64_t(0) : found->second;
}

std::string reply_message(nlohmann::json const& id, bool ok, nlohmann::json const& value, std::optional<std::uint64_t> generation)
{
    nlohmann::json message = { { "reply", id }, { "ok", ok }, { "value", value } };
    if (generation)
        message["generation"] = *generation;
    return to_message_text(message);
}

nlohmann::json push_message(api::Pushed const& pushed)
{
    nlohmann::json message = { { "push", pushed.command }, { "generation", pushed.generation }, { "ok", pushed.ok } };
    // `own` is tested first, so such a message carries no value even when `text` is set.
    if (pushed.own)
        message["own"] = true;
    else if (pushed.ok)
        message["value"] = pushed.text ? *pushed.text : std::string();
    else
        message["value"] = api::page_text(pushed.rejection);
    if (!pushed.lasting)
        message["retry"] = true;
    return message;
}

std::string pushed_message_text(BodyStore& bodies, std::string const& window_label, api::Pushed const& pushed)
{
    // The limit itself is inline: 1048576 bytes travel in the message, 1048577 become a body.
    // Failures, own writes and null text stay inline whatever their size.
    if (!pushed.ok || pushed.own || !pushed.text || pushed.text->size() <= body_threshold)
        return to_message_text(push_message(pushed));
    auto path = bodies.put(window_label, pushed.command, pushed.text);
    nlohmann::json message = { { "push", pushed.command }, { "generation", pushed.generation } };
    if (path) {
        message.update({ { "ok", true }, { "body", std::move(*path) }, { "size", pushed.text->size() } });
    } else {
        // Nothing waits for the page: it asks for itself.
        message.update({ { "ok", false }, { "value", not_kept_text(path.error()) }, { "retry", true } });
    }
    return to_message_text(message);
}

api::Reply page_reply(ReplyAddress address)
{
    auto target = std::make_shared<Target const>(Target { std::move(address) });
    return api::Reply(
        [target](api::Reply::Answer answer, std::optional<std::uint64_t> generation) {
            try {
                auto* window = target->window();
                if (!window)
                    return;
                if (!answer) {
                    // The one place a rejection becomes the text the page reads.
                    window->deliver(reply_message(target->address.id, false, api::page_text(answer.error()), generation));
                    return;
                }
                auto& value = *answer;
                // Strings alone are measured; a large array or object stays inline.
                if (value.is_string() && value.get_ref<std::string const&>().size() > body_threshold) {
                    // Moves the string out of the answer, so a long text is not copied on its way
                    // to the store.
                    target->send_body(*window, std::make_shared<std::string const>(std::move(value.get_ref<std::string&>())), generation);
                    return;
                }
                window->deliver(reply_message(target->address.id, true, value, generation));
            } catch (...) {
                // The page waits in vain rather than the process ending; nothing else can be done.
            }
        },
        [target](SharedText text, std::uint64_t generation) {
            try {
                auto* window = target->window();
                if (!window)
                    return;
                if (text->size() > body_threshold)
                    target->send_body(*window, std::move(text), generation);
                else
                    window->deliver(reply_message(target->address.id, true, *text, generation));
            } catch (...) {
            }
        });
}

}

// The body server under any sequence of puts, requests, page loads and passing time, against a
// model: a request is served exactly when it names a waiting body and the offset where its last
// piece ended, in plain decimal, and then with the next piece; a new body replaces the unfetched
// one of its window and command; no body outlives its lifetime, and a timer runs for each
// waiting body and for nothing else.
//
// Input: a list of operations, one byte each and its operands after it.
#include "bridge/body_store.hpp"
#include "fuzz_check.hpp"
#include "api/context.hpp"

#include "../core/fake_timers.hpp"

#include <chrono>
#include <map>
#include <string>

using namespace gleam;

namespace {

struct Model {
    std::string window;
    std::string command;
    std::shared_ptr<std::string const> text;
    std::size_t next = 0;
    std::chrono::milliseconds put_at;
};

std::shared_ptr<std::string const> text_for(std::uint8_t pick)
{
    static std::shared_ptr<std::string const> const texts[] = {
        std::make_shared<std::string const>(),
        std::make_shared<std::string const>("x"),
        std::make_shared<std::string const>(bridge::body_piece, 'a'),
        std::make_shared<std::string const>(bridge::body_piece + 1, 'b'),
        std::make_shared<std::string const>(2 * bridge::body_piece + 7, 'c'),
    };
    return texts[pick % 5];
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    testing::FakeTimers timers;
    int counter = 0;
    bridge::BodyStore store(timers.starter(), [&counter]() -> Result<std::string> { return "n" + std::to_string(++counter); });
    std::map<std::string, Model> model;
    std::chrono::milliseconds now { 0 };
    std::string const prefix = std::string(api::app_origin) + std::string(bridge::body_path);

    std::size_t at = 0;
    auto const next_byte = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    auto const name_at = [&](std::uint8_t pick) { return "n" + std::to_string(1 + pick % (counter + 1)); };
    auto const expect = [&](std::string const& address, std::optional<assets::Response> const& response) {
        // The one address that is served: a waiting body's own, with the offset where it stands.
        Model* served = nullptr;
        std::string name;
        for (auto& [n, body] : model)
            if (address == prefix + n + "?from=" + std::to_string(body.next)) {
                served = &body;
                name = n;
            }
        FUZZ_CHECK(response.has_value() == (served != nullptr));
        if (!served)
            return;
        FUZZ_CHECK(response->status == 200 && response->shared_body == served->text);
        FUZZ_CHECK(response->bytes() == std::string_view(*served->text).substr(served->next, bridge::body_piece));
        served->next += response->bytes().size();
        if (served->next == served->text->size())
            model.erase(name);
    };

    while (at < size) {
        switch (next_byte() % 6) {
        case 0: { // a long answer for a page
            auto const window = next_byte() % 2 ? "main" : "other";
            auto const command = std::to_string(next_byte() % 3);
            auto const text = text_for(next_byte());
            auto path = store.put(window, command, text);
            FUZZ_CHECK(path.has_value());
            std::erase_if(model, [&](auto const& b) { return b.second.window == window && b.second.command == command && b.second.next == 0; });
            model[path->substr(bridge::body_path.size())] = Model { window, command, text, 0, now };
            break;
        }
        case 1: { // the page asks for the next piece, as it should
            auto const name = name_at(next_byte());
            auto found = model.find(name);
            auto const address = prefix + name + "?from=" + std::to_string(found == model.end() ? 0 : found->second.next);
            expect(address, store.take(address));
            break;
        }
        case 2: { // a known name with whatever follows it
            auto const name = name_at(next_byte());
            std::size_t const length = next_byte() % 32;
            std::string tail(reinterpret_cast<char const*>(data) + at, std::min(length, size - at));
            at += tail.size();
            auto const address = prefix + name + tail;
            expect(address, store.take(address));
            break;
        }
        case 3: { // any address at all
            std::size_t const length = next_byte() % 64;
            std::string address(reinterpret_cast<char const*>(data) + at, std::min(length, size - at));
            at += address.size();
            expect(address, store.take(address));
            (void)bridge::is_body_request(address);
            break;
        }
        case 4: { // time passes
            std::chrono::milliseconds const by { std::uint32_t(next_byte()) * 250 };
            timers.advance(by);
            now += by;
            std::erase_if(model, [&](auto const& b) { return b.second.put_at + bridge::body_lifetime <= now; });
            break;
        }
        case 5: { // a page loads again
            auto const window = next_byte() % 2 ? "main" : "other";
            store.drop_window(window);
            std::erase_if(model, [&](auto const& b) { return b.second.window == window; });
            break;
        }
        }
        FUZZ_CHECK(store.size() == model.size());
        FUZZ_CHECK(timers.armed() == model.size());
    }
    return 0;
}

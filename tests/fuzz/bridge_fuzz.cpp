// Any message text through the router into the real clipboard facility: a message with an
// integer id gets exactly one reply, and nothing else gets one.
#include "bridge/call_id.hpp"
#include "bridge/router.hpp"
#include "clipboard/facility.hpp"
#include "fuzz_check.hpp"
#include "main/app.hpp"

#include "../core/fake_shell.hpp"

#include <map>

using namespace gleam;
using nlohmann::json;

namespace {

// Answers at once, with a little of everything.
class InstantPasteboard final : public ports::Pasteboard {
public:
    // Calls done before returning, so a reply that waits on this read needs no event loop. The
    // bytes after "text " are U+FFFD in UTF-8, which puts a multi-byte character into the text.
    void read_text(std::function<void(Result<std::string>)> done) override { done(std::string("text \xEF\xBF\xBD")); }
    void read_image(std::function<void(Result<codec::RgbaImage>)> done) override
    {
        done(fail(ErrorCode::NotAvailable, "no image"));
    }
    Result<void> write_text(SharedText) override
    {
        // Each write moves change_count() on by one from its start of 1.
        ++m_count;
        return {};
    }
    Result<void> write_image(codec::RgbaImage const&) override
    {
        ++m_count;
        return {};
    }
    std::uint64_t change_count() const override { return m_count; }

private:
    std::uint64_t m_count = 1;
};

// The reply ids in the messages a window received.
std::vector<json> replies(testing::FakeWindow const& window)
{
    std::vector<json> ids;
    for (auto const& text : window.messages) {
        auto message = json::parse(text, nullptr, false);
        FUZZ_CHECK(!message.is_discarded());
        // Messages without a "reply" member are passed over, but they too must parse as JSON.
        if (message.contains("reply"))
            ids.push_back(message["reply"]);
    }
    return ids;
}

// Works out the id from the text alone: {"id":7} gives 7, while {"id":"7"} and [7] give none. Text
// that is not valid JSON is left to find_call_id.
std::optional<json> expected_id(std::string_view text)
{
    auto parsed = json::parse(text, nullptr, false);
    if (!parsed.is_discarded()) {
        if (parsed.is_object() && parsed.contains("id") && parsed["id"].is_number_integer())
            return parsed["id"];
        return std::nullopt;
    }
    auto id = bridge::find_call_id(text);
    if (!id)
        return std::nullopt;
    return std::visit([](auto v) { return json(v); }, *id);
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    testing::Log log;
    // Static, so built once and shared by all inputs; the app, board and router are new for each,
    // so no replies carry over.
    static config::Config const config = testing::test_config();
    testing::FakeApp app(log, testing::test_context(config));
    auto& main = app.add_window("main");
    InstantPasteboard board;
    bridge::Router::Facilities facilities;
    facilities.emplace("clipboard", clipboard::make_facility(board, {}));
    bridge::Router router(app, std::move(facilities), app::command_handler);

    // The flag comes from the length, costing no input byte: 7 or 10 bytes give true, 9 gives
    // false. The reply count expected below is the same either way.
    router.handle_message("main", text, size % 2 == 0 || size < 8);
    auto const got = replies(main);
    auto const id = expected_id(text);
    if (id) {
        FUZZ_CHECK(got.size() == 1);
        FUZZ_CHECK(got[0] == *id);
    } else {
        FUZZ_CHECK(got.empty());
    }
    return 0;
}

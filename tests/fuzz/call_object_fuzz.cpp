// Calls posted as the object {call, strings}, of any shape, through the router into the real
// clipboard facility: a call whose id can be read is answered exactly once, any other is not
// answered at all, and nothing is written to the clipboard unless the shape holds.
//
// Input: byte 0 the kind of `call` (low 3 bits; 0x80: it holds an unpaired surrogate), byte 1
// the kind of `strings`, then parts split at 0xFF: the first is `call`'s text, each further one a
// member of `strings`: a byte like byte 0, then "name=value".
#include "bridge/call_id.hpp"
#include "bridge/router.hpp"
#include "clipboard/facility.hpp"
#include "fuzz_check.hpp"
#include "main/app.hpp"

#include "../core/fake_shell.hpp"

using namespace gleam;
using nlohmann::json;
using ports::ValueKind;

namespace {

class CountingPasteboard final : public ports::Pasteboard {
public:
    void read_text(std::function<void(Result<std::string>)> done) override { done(std::string("text")); }
    void read_image(std::function<void(Result<codec::RgbaImage>)> done) override { done(fail(ErrorCode::NotAvailable, "no image")); }
    Result<void> write_text(SharedText) override
    {
        ++writes;
        return {};
    }
    Result<void> write_image(codec::RgbaImage const&) override
    {
        ++writes;
        return {};
    }
    std::uint64_t change_count() const override { return 1 + writes; }
    std::uint64_t writes = 0;
};

ValueKind kind_of(std::uint8_t byte) { return static_cast<ValueKind>(byte & 7); }

ports::CallObject::Member member(std::uint8_t meta, std::string_view text)
{
    ports::CallObject::Member out;
    out.kind = kind_of(meta);
    out.well_formed = !(meta & 0x80);
    if (out.kind == ValueKind::String || out.kind == ValueKind::Object || out.kind == ValueKind::Array)
        out.value = std::string(text);
    return out;
}

std::optional<json> id_of(std::optional<bridge::CallId> id)
{
    if (!id)
        return std::nullopt;
    return std::visit([](auto v) { return json(v); }, *id);
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 2)
        return 0;
    std::string_view rest(reinterpret_cast<char const*>(data) + 2, size - 2);
    std::vector<std::string_view> parts;
    for (;;) {
        auto const cut = rest.find('\xFF');
        parts.push_back(rest.substr(0, cut));
        if (cut == std::string_view::npos)
            break;
        rest.remove_prefix(cut + 1);
    }

    ports::CallObject posted;
    posted.call = member(data[0], parts[0]);
    posted.strings_kind = kind_of(data[1]);
    posted.names_well_formed = !(data[1] & 0x40);
    bool strings_hold = true;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        auto part = parts[i];
        std::uint8_t const meta = part.empty() ? 0 : std::uint8_t(part[0]);
        if (!part.empty())
            part.remove_prefix(1);
        auto const equals = part.find('=');
        auto m = member(meta, equals == std::string_view::npos ? std::string_view() : part.substr(equals + 1));
        strings_hold = strings_hold && m.kind == ValueKind::String && m.well_formed;
        posted.strings.emplace_back(std::string(part.substr(0, equals)), std::move(m));
    }
    bool const shape_holds = posted.call.kind == ValueKind::String && posted.call.well_formed && posted.strings_kind == ValueKind::Object
        && posted.names_well_formed && strings_hold;
    bool const trusted = data[1] & 0x80;

    // Who should be answered: the call's own id when it can run, else the one its text names.
    std::optional<json> expected;
    if (shape_holds) {
        auto parsed = json::parse(posted.call.value, nullptr, false);
        if (parsed.is_discarded())
            expected = id_of(bridge::find_call_id(posted.call.value));
        else if (parsed.is_object() && parsed.contains("id") && parsed["id"].is_number_integer())
            expected = parsed["id"];
    } else if (posted.call.kind == ValueKind::String || posted.call.kind == ValueKind::Object) {
        expected = id_of(bridge::find_call_id(posted.call.value));
    }

    testing::Log log;
    static config::Config const config = testing::test_config();
    testing::FakeApp app(log, testing::test_context(config));
    auto& main = app.add_window("main");
    CountingPasteboard board;
    bridge::Router::Facilities facilities;
    facilities.emplace("clipboard", clipboard::make_facility(board, {}));
    bridge::Router router(app, std::move(facilities), app::command_handler);
    router.handle_call_object("main", std::move(posted), trusted);

    std::vector<json> replies;
    for (auto const& text : main.messages) {
        auto message = json::parse(text, nullptr, false);
        FUZZ_CHECK(!message.is_discarded());
        if (message.contains("reply"))
            replies.push_back(message);
    }
    if (expected) {
        FUZZ_CHECK(replies.size() == 1);
        FUZZ_CHECK(replies[0]["reply"] == *expected);
    } else {
        FUZZ_CHECK(replies.empty());
    }
    if (!shape_holds || !trusted) {
        FUZZ_CHECK(board.writes == 0);
        for (auto const& reply : replies)
            FUZZ_CHECK(reply["ok"] == false);
    }
    return 0;
}

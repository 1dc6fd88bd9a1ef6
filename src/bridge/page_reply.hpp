#pragma once
// The answers as the page reads them: the reply to a call, the push of an unasked answer, and a
// long text as a one-time body instead of inline.
#include "bridge/body_store.hpp"
#include "api/interfaces.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace gleam::bridge {

// A string answer longer than this many bytes reaches the page as a one-time body of the private
// origin (BodyStore), which the page fetches: as a script it would hold the page while it is parsed.
inline constexpr std::size_t body_threshold = std::size_t(1) << 20;

// Counts page loads per window; an answer goes only to the page that asked.
using PageLoads = std::map<std::string, std::uint64_t, std::less<>>;
std::uint64_t page_load(PageLoads const& loads, std::string_view window_label);

// The script that answers call `id` in the page; `generation` tags a clipboard answer that holds
// until the clipboard's next owner.
std::string reply_message(nlohmann::json const& id, bool ok, nlohmann::json const& value,
    std::optional<std::uint64_t> generation = std::nullopt);

// The message for a pushed answer whose text, if any, travels inline.
nlohmann::json push_message(api::Pushed const& pushed);
// The text sent for a pushed answer: a long text waits in `bodies` and the message names it.
std::string pushed_message_text(BodyStore& bodies, std::string const& window_label, api::Pushed const& pushed);

// Where the answer to one call goes: the page of `window_label` as it was at page load `load`.
struct ReplyAddress {
    api::App& app;
    std::shared_ptr<PageLoads const> loads;
    std::shared_ptr<BodyStore> bodies;
    std::string window_label;
    std::uint64_t load = 0;
    nlohmann::json id;
    // What a long answer is kept as (see BodyStore::put).
    std::string keep_as;
};

// The reply that answers the call at `address`. The window is looked up when the answer is ready:
// answers may come later, and the window may be gone by then, or show another page.
api::Reply page_reply(ReplyAddress address);

}

#include "bridge/history_journal.hpp"

#include "codec/base64.hpp"

#include <chrono>

namespace gleam::bridge {

namespace {

std::optional<std::uint64_t> unsigned_of(nlohmann::json const& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

}

std::optional<HistoryJournal::Kind> HistoryJournal::kind_of(std::string_view event)
{
    if (event == text_event)
        return Kind::Text;
    if (event == image_event)
        return Kind::Image;
    return std::nullopt;
}

std::optional<std::int64_t> HistoryJournal::record(Kind kind, nlohmann::json const& payload, nlohmann::json const& clip, Lookup const& lookup)
{
    std::shared_ptr<std::string const> value;
    if (auto const* sent = payload.is_object() ? &payload : nullptr; sent && sent->contains("value") && (*sent)["value"].is_string()) {
        value = std::make_shared<std::string const>((*sent)["value"].get<std::string>());
    } else if (clip.is_object() && clip.contains("cmd") && clip["cmd"].is_string() && lookup) {
        std::optional<std::uint64_t> generation;
        if (auto g = clip.find("generation"); g != clip.end() && unsigned_of(*g))
            generation = unsigned_of(*g);
        else if (clip.value("own", false) != true)
            return std::nullopt;
        value = lookup(clip["cmd"].get<std::string>(), generation);
    }
    if (!value)
        return std::nullopt;
    if (kind == Kind::Image) {
        // Held as the PNG itself: a quarter smaller than its Base64 text.
        auto bytes = codec::base64::decode(*value);
        if (!bytes)
            return std::nullopt;
        value = std::make_shared<std::string const>(bytes->begin(), bytes->end());
    }
    auto const date = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    m_entries.push_back({ kind, std::move(value), date });
    return date;
}

Result<std::string> HistoryJournal::page_value(std::size_t index) const
{
    if (index >= m_entries.size())
        return fail(ErrorCode::NotFound, "no history entry " + std::to_string(index));
    auto const& entry = m_entries[index];
    if (entry.kind == Kind::Text)
        return *entry.value;
    auto const& png = *entry.value;
    return codec::base64::encode(std::span(reinterpret_cast<std::uint8_t const*>(png.data()), png.size()));
}

namespace {

constexpr std::size_t inline_value_bytes = 16 * 1024;

}

void answer_history(HistoryJournal const& journal, std::string_view command, nlohmann::json const& args, shell::Reply const& reply)
{
    if (command == "entries") {
        // Short values come along, so that a long history of short entries is back in one
        // answer; each long one is asked for by itself, and comes as a body.
        auto list = nlohmann::json::array();
        for (std::size_t i = 0; i < journal.entries().size(); ++i) {
            auto const& entry = journal.entries()[i];
            nlohmann::json item = { { "type", static_cast<int>(entry.kind) }, { "date", entry.date } };
            if (entry.value->size() <= inline_value_bytes)
                if (auto value = journal.page_value(i))
                    item["value"] = std::move(*value);
            list.push_back(std::move(item));
        }
        return reply.resolve(std::move(list));
    }
    if (command == "value") {
        auto index = args.is_object() && args.contains("index") ? unsigned_of(args["index"]) : std::nullopt;
        if (!index)
            return reply.reject(Error { "invalid args `index` for command `value`: expected an unsigned integer" });
        auto value = journal.page_value(*index);
        if (!value)
            return reply.reject(value.error());
        return reply.resolve(std::move(*value));
    }
    reply.reject(Error { "command plugin:history|" + std::string(command) + " not found" });
}

}

/*
 * Stores history entries in an append-only list and tracks, while a replacement page is starting,
 * which of them that page already has. Values arrive through record, from a page's emit, or
 * through capture, from the clipboard's pushes; both pass through kept_value, so images are stored
 * and compared as decoded bytes. The catch-up state starts in begin_catch_up, gets its count from
 * given_to_page, is read by take_for_page and ends in repeats_capture once both kinds are done.
 * Entries are named by index, which stays valid because nothing here removes one.
 */
#include "bridge/history_journal.hpp"

#include "clipboard/read_caps.hpp"
#include "codec/base64.hpp"
#include "api/rejection.hpp"

#include <chrono>
#include <unordered_set>

namespace gleam::bridge {

namespace {

std::optional<std::uint64_t> unsigned_of(nlohmann::json const& value)
{
    // A JSON integer may be stored signed or unsigned: parsing the text 5 gives unsigned, a C++
    // int gives signed. Both are accepted; -1 and 5.0 give nothing.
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

namespace {

std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The value an emit carries or names, as its event carries it; nothing when it is neither.
std::shared_ptr<std::string const> emitted_value(nlohmann::json const& payload, nlohmann::json const& clip, HistoryJournal::Lookup const& lookup)
{
    // A string that was sent wins over a name. A payload without one, null included, falls through
    // to `clip`.
    if (auto const* sent = payload.is_object() ? &payload : nullptr; sent && sent->contains("value") && (*sent)["value"].is_string())
        return std::make_shared<std::string const>((*sent)["value"].get<std::string>());
    if (clip.is_object() && clip.contains("cmd") && clip["cmd"].is_string() && lookup) {
        std::optional<std::uint64_t> generation;
        // A usable generation comes first: with 7, the lookup is asked for answer 7. Without one,
        // `own` must be true and the lookup is asked with no generation.
        if (auto g = clip.find("generation"); g != clip.end() && unsigned_of(*g))
            generation = unsigned_of(*g);
        else if (clip.value("own", false) != true)
            return nullptr;
        return lookup(clip["cmd"].get<std::string>(), generation);
    }
    return nullptr;
}

// What the journal keeps of a value: an image as the PNG itself, a quarter smaller than its
// Base64 text.
std::shared_ptr<std::string const> kept_value(HistoryJournal::Kind kind, std::shared_ptr<std::string const> value)
{
    // Text passes through as the same shared string, so no second copy is made. An image that does
    // not decode becomes null below, and callers then record nothing.
    if (!value || kind != HistoryJournal::Kind::Image)
        return value;
    auto bytes = codec::base64::decode(*value);
    if (!bytes)
        return nullptr;
    return std::make_shared<std::string const>(bytes->begin(), bytes->end());
}

}

// Appends the entry and, in a catch-up with nothing outstanding, counts it as given first: with 3
// entries and 3 given, `given` becomes 4, so take_for_page does not hand over index 3. Without a
// value nothing changes.
std::optional<std::int64_t> HistoryJournal::record(Kind kind, nlohmann::json const& payload, nlohmann::json const& clip, Lookup const& lookup,
    RepresentationsLookup const& representations)
{
    auto value = kept_value(kind, emitted_value(payload, clip, lookup));
    if (!value)
        return std::nullopt;
    auto const date = now_ms();
    // The page's own emit: its listeners get it with the emit.
    if (m_catch_up && m_catch_up->given == m_entries.size())
        ++*m_catch_up->given;
    auto others = kind == Kind::Text && representations ? representations(value) : nullptr;
    m_entries.push_back({ kind, std::move(value), date, std::move(others) });
    keep_representations_within_budget();
    return date;
}

// Walks from the newest entry and adds up distinct sets until the sum passes the budget. With a
// budget of 100 and sets of 40, 70 and 50 from oldest to newest, the sums are 50 and 120: the 70
// is let go, and so is the 40, though it would have fitted.
void HistoryJournal::keep_representations_within_budget()
{
    std::uint64_t total = 0;
    // Counted once however many entries share them, as a copy-back's entry shares its original's.
    std::unordered_set<ports::HeldRepresentations const*> counted;
    bool over = false;
    for (auto i = m_entries.size(); i-- > 0;) {
        auto& held = m_entries[i].representations;
        if (!held)
            continue;
        if (!over && counted.insert(held.get()).second) {
            total += held->bytes();
            over = total > clipboard::kept_representations_bytes;
        }
        // Newest first: once over, every older entry's go too.
        if (over)
            held.reset();
    }
}

std::optional<std::size_t> HistoryJournal::last_of(Kind kind) const
{
    for (std::size_t i = m_entries.size(); i-- > 0;)
        if (m_entries[i].kind == kind)
            return i;
    return std::nullopt;
}

// Starts afresh even during a catch-up: captured indexes and both caught-up marks are dropped, and
// `given` stays empty until the new page asks.
void HistoryJournal::begin_catch_up() { m_catch_up.emplace(); }

std::optional<std::size_t> HistoryJournal::capture(Kind kind, std::shared_ptr<std::string const> const& value,
    RepresentationsLookup const& representations)
{
    if (!m_catch_up || m_catch_up->caught_up[kind_slot(kind)])
        return std::nullopt;
    auto kept = kept_value(kind, value);
    if (!kept)
        return std::nullopt;
    // Compared with the last entry of the same kind alone: A, A gives one entry, A, B, A gives
    // three, and an image between two equal texts makes no difference.
    if (auto last = last_of(kind); last && *m_entries[*last].value == *kept)
        return std::nullopt;
    auto others = kind == Kind::Text && representations ? representations(kept) : nullptr;
    m_entries.push_back({ kind, std::move(kept), now_ms(), std::move(others) });
    m_catch_up->captured[kind_slot(kind)].push_back(m_entries.size() - 1);
    keep_representations_within_budget();
    return m_entries.size() - 1;
}

void HistoryJournal::given_to_page()
{
    if (m_catch_up)
        m_catch_up->given = m_entries.size();
}

std::vector<std::size_t> HistoryJournal::take_for_page()
{
    std::vector<std::size_t> out;
    // Before given_to_page, the answer to "entries" is still to come and will carry the captures,
    // so handing them over here would double them.
    if (!m_catch_up || !m_catch_up->given)
        return out;
    for (auto i = *m_catch_up->given; i < m_entries.size(); ++i)
        out.push_back(i);
    m_catch_up->given = m_entries.size();
    return out;
}

// Judges an emit against the captures of its kind. With captures A then B, an emit of A is a
// repeat and leaves the catch-up open, while B is a repeat and closes it. Another value closes it
// and is not a repeat, as does the first value when nothing was captured.
bool HistoryJournal::repeats_capture(Kind kind, nlohmann::json const& payload, nlohmann::json const& clip, Lookup const& lookup)
{
    if (!m_catch_up || m_catch_up->caught_up[kind_slot(kind)])
        return false;
    auto const value = kept_value(kind, emitted_value(payload, clip, lookup));
    // A value named but no longer held here says nothing yet: the page is asked for it, and its
    // emit is judged again on what it then carries.
    if (!value)
        return false;
    auto const& captured = m_catch_up->captured[kind_slot(kind)];
    bool repeat = false;
    // Newest first: a watcher that emits at all emits what it read last.
    for (auto i = captured.rbegin(); i != captured.rend() && !repeat; ++i)
        repeat = *m_entries[*i].value == *value;
    if (!repeat || (!captured.empty() && *m_entries[captured.back()].value == *value))
        m_catch_up->caught_up[kind_slot(kind)] = true;
    // The reset destroys what `captured` refers to, so nothing after it may use that reference;
    // `repeat` is a local copy.
    if (m_catch_up->caught_up[0] && m_catch_up->caught_up[1])
        m_catch_up.reset();
    return repeat;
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

Result<void> HistoryJournal::write_back(std::size_t index, api::Clipboard& clipboard) const
{
    if (index >= m_entries.size())
        return fail(ErrorCode::NotFound, "no history entry " + std::to_string(index));
    auto const& entry = m_entries[index];
    return entry.kind == Kind::Text ? clipboard.write_held_text_with(entry.value, entry.representations) : clipboard.write_held_png(entry.value);
}

namespace {

constexpr std::size_t inline_value_bytes = 16 * 1024;

}

void answer_history(HistoryJournal const& journal, std::string_view command, nlohmann::json const& args, api::Reply const& reply,
    api::Clipboard* clipboard)
{
    if (command == "entries") {
        // Short values come along, so that a long history of short entries is back in one
        // answer; each long one is asked for by itself, and comes as a body.
        auto list = nlohmann::json::array();
        for (std::size_t i = 0; i < journal.entries().size(); ++i) {
            auto const& entry = journal.entries()[i];
            nlohmann::json item = { { "type", static_cast<int>(entry.kind) }, { "date", entry.date } };
            // Measures the stored bytes: an image of 16384 bytes is still inline, though its
            // Base64 text is about 21,800 characters. An item without `value` is left for the page
            // to ask for by index.
            if (entry.value->size() <= inline_value_bytes)
                if (auto value = journal.page_value(i))
                    item["value"] = std::move(*value);
            list.push_back(std::move(item));
        }
        return reply.resolve(std::move(list));
    }
    if (command == "value" || command == "write") {
        // A missing, negative or fractional index stops here; one past the end passes and is
        // refused by page_value or write_back.
        auto index = args.is_object() && args.contains("index") ? unsigned_of(args["index"]) : std::nullopt;
        if (!index)
            return reply.reject(Error { "invalid args `index` for command `" + std::string(command) + "`: expected an unsigned integer" });
        if (command == "write") {
            if (!clipboard)
                return reply.reject(api::refused(api::Refused::UnknownCommand, "plugin:clipboard"));
            // A write never waits behind a read: it runs at once.
            auto written = journal.write_back(*index, *clipboard);
            return written ? reply.resolve(nullptr) : reply.reject(std::move(written.error()));
        }
        auto value = journal.page_value(*index);
        if (!value)
            return reply.reject(value.error());
        return reply.resolve(std::move(*value));
    }
    reply.reject(api::refused(api::Refused::UnknownCommand, "plugin:history|" + std::string(command)));
}

}

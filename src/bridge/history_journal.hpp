#pragma once
// A copy of the history on the native side, so that a page whose web process died comes back
// with every entry. It is written from the pages' own change events, as their listeners receive
// them, and lives in memory only: each value once, texts shared with the clipboard's own answer
// where the event names it, images as PNG bytes rather than their Base64 text. A text keeps the
// other representations its owner offered, as the clipboard read them, within
// `clipboard::kept_representations_bytes` for the whole history: past it, the oldest entries'
// representations are let go, never a text.
#include "common/content_kind.hpp"
#include "common/result.hpp"
#include "api/clipboard.hpp"
#include "api/interfaces.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gleam::bridge {

inline constexpr std::string_view text_event = "text_changed";
inline constexpr std::string_view image_event = "image_changed";

class HistoryJournal {
public:
    // The entry types the page records.
    using Kind = ContentKind;
    struct Entry {
        Kind kind = Kind::Text;
        // The text, or the image's PNG bytes.
        std::shared_ptr<std::string const> value;
        // Milliseconds since the epoch, as the page's listener dates the entry.
        std::int64_t date = 0;
        // A text's other representations; perhaps still being read when the entry is recorded.
        api::Clipboard::Representations representations;
    };
    // A value the native side already holds, named by an emit that did not send it: the
    // clipboard's answer of `command` at `generation`, or, without one, the page's own last write.
    using Lookup = std::function<std::shared_ptr<std::string const>(std::string_view command, std::optional<std::uint64_t> generation)>;
    // The representations the clipboard read beside a text it holds.
    using RepresentationsLookup = std::function<api::Clipboard::Representations(std::shared_ptr<std::string const> const& text)>;

    // Which emits are entries: the two change events.
    static std::optional<Kind> kind_of(std::string_view event);

    // Records the entry an emit makes. `payload` is the emitted one, or null when the page held
    // it back and named it by `clip` ({"cmd", "generation"} or {"cmd", "own": true}). Returns the
    // entry's date, or nothing when the value is neither sent nor held here: the page must send it.
    std::optional<std::int64_t> record(Kind kind, nlohmann::json const& payload, nlohmann::json const& clip, Lookup const& lookup,
        RepresentationsLookup const& representations = {});

    std::vector<Entry> const& entries() const { return m_entries; }
    // The entry's value as the page's event carried it: the text, or the PNG's Base64 text.
    Result<std::string> page_value(std::size_t index) const;
    // Puts the entry back on the clipboard as it is held here: the text shared, with the
    // representations kept beside it, the image as its PNG bytes.
    Result<void> write_back(std::size_t index, api::Clipboard& clipboard) const;

    // The page's process ended. Until the page started in its place watches the clipboard again,
    // the clipboard's answers are recorded here (`capture`), in order after the entries it will
    // get back; its listeners are handed those it was not given with them.
    void begin_catch_up();
    bool catching_up() const { return m_catch_up.has_value(); }
    // Records an answer the clipboard pushed (the text, or the PNG's Base64 text) while the page
    // is away from that kind, unless it is the value last recorded of its kind, as the page's
    // watchers would, a text with its representations as `record` keeps them. Returns the new
    // entry's index.
    std::optional<std::size_t> capture(Kind kind, std::shared_ptr<std::string const> const& value,
        RepresentationsLookup const& representations = {});
    // The page was given every entry so far.
    void given_to_page();
    // The entries recorded since the page was given them, to be handed to its listeners; none
    // before it has asked for them. They count as given from now on.
    std::vector<std::size_t> take_for_page();
    // Whether a change the page emits repeats an entry recorded by `capture` (its listeners have
    // it, or will): then it is not recorded again. Once the page emits the last of a kind, or any
    // other value, its watcher has caught up and the clipboard's answers of that kind are its own.
    // An emit naming a value no longer held here is neither: `record` then asks for its payload.
    bool repeats_capture(Kind kind, nlohmann::json const& payload, nlohmann::json const& clip, Lookup const& lookup);

private:
    struct CatchUp {
        std::optional<std::size_t> given; // entries the page has
        std::vector<std::size_t> captured[2]; // by kind, in order
        bool caught_up[2] = { false, false };
    };
    std::optional<std::size_t> last_of(Kind kind) const;
    // Lets the oldest representations go while all of them together pass their budget.
    void keep_representations_within_budget();

    std::vector<Entry> m_entries;
    std::optional<CatchUp> m_catch_up;
};

// The page's questions about its journal: "entries" answers [{"type", "date", "value"?}, ...] in
// order, short values inline; "value" {"index"} answers one entry's value as its event carried
// it, which a long one reaches the page as a body; "write" {"index"} puts the entry back on
// `clipboard` and answers null.
void answer_history(HistoryJournal const& journal, std::string_view command, nlohmann::json const& args, api::Reply const& reply,
    api::Clipboard* clipboard = nullptr);

}

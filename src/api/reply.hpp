#pragma once
// A one-shot answer to one page call. Copies share one state: the first resolve or reject wins,
// later ones are ignored, and if every copy is dropped unanswered the call is rejected, so each
// call is answered exactly once. A rejection stays a typed error up to the sink; the sink that
// sends the answer to the page makes it text (page_text).
#include "common/result.hpp"
#include "common/shared_text.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace gleam::api {

class Reply {
public:
    // The value resolved, or the error rejected.
    using Answer = Result<nlohmann::json>;
    using Sink = std::function<void(Answer answer)>;
    // Also told, for an answer that depends only on the clipboard's content, the clipboard owner
    // generation it holds for: the page may repeat it until it hears of a later owner.
    using TaggedSink = std::function<void(Answer answer, std::optional<std::uint64_t> generation)>;
    using TextSink = std::function<void(SharedText text, std::uint64_t generation)>;

    explicit Reply(Sink sink)
        : m_state(std::make_shared<State>(
              [sink = std::move(sink)](Answer answer, std::optional<std::uint64_t>) {
                  if (sink)
                      sink(std::move(answer));
              }))
    {
    }
    explicit Reply(TaggedSink sink)
        : m_state(std::make_shared<State>(std::move(sink)))
    {
    }
    // `text_sink` takes shared text results; without one they reach `sink` as a JSON string.
    Reply(TaggedSink sink, TextSink text_sink)
        : m_state(std::make_shared<State>(std::move(sink)))
    {
        m_state->text_sink = std::move(text_sink);
    }

    void resolve(nlohmann::json value) const { m_state->answer(std::move(value), std::nullopt); }
    void reject(Error error) const { m_state->answer(tl::unexpected(std::move(error)), std::nullopt); }
    // An answer that holds until the clipboard's owner generation passes `generation`.
    void answer_for_owner(Answer answer, std::uint64_t generation) const { m_state->answer(std::move(answer), generation); }
    // A text result that holds until the owner generation passes `generation`.
    void resolve_text_for_owner(SharedText text, std::uint64_t generation) const { m_state->answer_text(std::move(text), generation); }

private:
    struct State {
        explicit State(TaggedSink s)
            : sink(std::move(s))
        {
        }
        ~State()
        {
            if (!answered && sink)
                sink(tl::unexpected(Error { "the call was dropped without an answer" }), std::nullopt);
        }
        void answer(Answer given, std::optional<std::uint64_t> generation)
        {
            if (answered)
                return;
            answered = true;
            if (sink)
                sink(std::move(given), generation);
        }
        void answer_text(SharedText text, std::uint64_t generation)
        {
            if (answered)
                return;
            if (!text_sink) {
                answer(nlohmann::json(text ? *text : std::string()), generation);
                return;
            }
            answered = true;
            text_sink(text ? std::move(text) : std::make_shared<std::string const>(), generation);
        }
        TaggedSink sink;
        TextSink text_sink;
        bool answered = false;
    };
    std::shared_ptr<State> m_state;
};

}

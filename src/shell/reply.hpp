#pragma once
// A one-shot answer to one page call. Copies share one state: the first resolve or reject wins,
// later ones are ignored, and if every copy is dropped unanswered the call is rejected, so each
// call is answered exactly once.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace gleam::shell {

class Reply {
public:
    using Sink = std::function<void(bool ok, nlohmann::json value)>;

    explicit Reply(Sink sink)
        : m_state(std::make_shared<State>(std::move(sink)))
    {
    }

    void resolve(nlohmann::json value) const { m_state->answer(true, std::move(value)); }
    void reject(std::string message) const { m_state->answer(false, nlohmann::json(std::move(message))); }
    bool answered() const { return m_state->answered; }

private:
    struct State {
        explicit State(Sink s)
            : sink(std::move(s))
        {
        }
        ~State()
        {
            if (!answered && sink)
                sink(false, nlohmann::json("the call was dropped without an answer"));
        }
        void answer(bool ok, nlohmann::json value)
        {
            if (answered)
                return;
            answered = true;
            if (sink)
                sink(ok, std::move(value));
        }
        Sink sink;
        bool answered = false;
    };
    std::shared_ptr<State> m_state;
};

}

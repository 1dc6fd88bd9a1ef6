#pragma once
// Whether an owner still lives, for callbacks that may outlast it (handlers a platform keeps,
// answers that come later): the owner holds an AliveToken, each callback a watch of it.
#include <memory>

namespace gleam {

class AliveToken {
public:
    class Watch {
    public:
        // Watches no owner: expired, until assigned a watch.
        Watch() = default;
        bool expired() const { return m_life.expired(); }

    private:
        friend class AliveToken;
        explicit Watch(std::weak_ptr<void const> life)
            : m_life(std::move(life))
        {
        }
        std::weak_ptr<void const> m_life;
    };

    AliveToken() = default;
    // A copy would be another owner's token, alive as long as that one.
    AliveToken(AliveToken const&) = delete;
    AliveToken& operator=(AliveToken const&) = delete;

    Watch watch() const { return Watch(m_life); }

    // Expires every watch, and every later one, while the owner still stands: for a teardown
    // whose own steps must already see the owner as gone.
    void end() { m_life.reset(); }
    bool ended() const { return !m_life; }

private:
    std::shared_ptr<void const> m_life = std::make_shared<int const>(0);
};

}

/*
 * Keeps long answers in memory and serves them to a page piece by piece. `put` stores a text under
 * a fresh random name and returns its path; `take` then answers requests for that path, moving the
 * body's own offset forward until the last piece removes it. A body can also go through its timer,
 * through a newer answer for the same window and command, or through `drop_window`. They all work
 * on one map without a lock, so calls must not overlap.
 */
#include "bridge/body_store.hpp"

#include "api/context.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <sys/random.h>

namespace gleam::bridge {

Result<std::string> random_body_name()
{
    std::array<unsigned char, 16> bits {};
    std::size_t got = 0;
    while (got < bits.size()) {
        // Never blocks the main loop: before the kernel's source is ready the answer is refused.
        auto const n = getrandom(bits.data() + got, bits.size() - got, GRND_NONBLOCK);
        // The source may give fewer bytes than asked, so the loop goes on from `got`. An
        // interrupting signal only repeats the step; any other error, such as EAGAIN from the
        // non-blocking flag, ends the draw.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(std::string("no random name: ") + std::strerror(errno));
        }
        got += std::size_t(n);
    }
    constexpr char digits[] = "0123456789abcdef";
    std::string name;
    name.reserve(bits.size() * 2);
    for (auto b : bits) {
        // High half first: the byte 0x3f becomes "3f".
        name += digits[b >> 4];
        name += digits[b & 15];
    }
    return name;
}

bool is_body_request(std::string_view address)
{
    auto const key = assets::request_key(address, api::app_origin);
    // Without the final "/", so that "/.bridge" itself counts while "/.bridgeX" does not.
    auto const folder = body_path.substr(0, body_path.size() - 1);
    return key == folder || key.starts_with(body_path);
}

namespace {

// Plain decimal: digits only, no sign, no leading zero, within 64 bits.
std::optional<std::uint64_t> offset_of(std::string_view digits)
{
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // `from_chars` stops quietly at the first character that is no digit, so "12x" is caught only
    // by comparing the end.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

}

BodyStore::BodyStore(ports::StartTimer start_timer, NameSource names)
    : m_start_timer(std::move(start_timer))
    , m_names(std::move(names))
{
}

Result<std::string> BodyStore::put(std::string const& window_label, std::string const& command, std::shared_ptr<std::string const> text)
{
    if (!m_names)
        return fail("no source of names");
    auto name = m_names();
    if (!name)
        return tl::unexpected(name.error());
    // A name in use is refused, not overwritten, and before any older body is let go, so a failed
    // `put` changes nothing.
    if (name->empty() || m_bodies.contains(*name))
        return fail("no fresh name for the answer");
    // One the page has begun to fetch is still wanted: the call waits for the rest of it.
    std::erase_if(m_bodies, [&](auto const& body) {
        return body.second.window_label == window_label && body.second.command == command && body.second.next == 0;
    });

    // A null text becomes an empty one, because `take` reads through the pointer unchecked.
    Body body { window_label, command, text ? std::move(text) : std::make_shared<std::string const>(), 0, nullptr };
    // The callback holds `this`, so the store must stay at its address while timers run.
    if (m_start_timer)
        body.expiry = m_start_timer(body_lifetime, [this, key = *name] { m_bodies.erase(key); });
    m_bodies.emplace(*name, std::move(body));
    return std::string(body_path) + *name;
}

std::optional<assets::Response> BodyStore::take(std::string_view address)
{
    auto const prefix = std::string(api::app_origin) + std::string(body_path);
    if (!address.starts_with(prefix))
        return std::nullopt;
    address.remove_prefix(prefix.size());
    constexpr std::string_view query = "?from=";
    auto const at = address.find(query);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto found = m_bodies.find(address.substr(0, at));
    if (found == m_bodies.end())
        return std::nullopt;
    auto const from = offset_of(address.substr(at + query.size()));
    auto& body = found->second;
    // A wrong offset leaves the body as it was, so the right request can still follow.
    if (!from || *from != body.next)
        return std::nullopt;

    assets::Response response;
    response.media_type = "application/octet-stream";
    // Kept by no cache: the page holds the text once it has read it.
    response.headers.emplace_back("Cache-Control", "no-store");
    // The response shares ownership: its bytes are a view into the text, and the body may be
    // erased below.
    response.shared_body = body.text;
    response.shared_bytes = std::string_view(*body.text).substr(body.next, body_piece);
    // A text of 2,500,000 bytes goes out from offsets 0, 1048576 and 2097152, the last piece
    // holding 402,848 bytes. An empty text gives one empty piece and is erased at once.
    body.next += response.shared_bytes.size();
    if (body.next == body.text->size())
        m_bodies.erase(found);
    return response;
}

void BodyStore::drop_window(std::string_view window_label)
{
    std::erase_if(m_bodies, [&](auto const& body) { return body.second.window_label == window_label; });
}

}

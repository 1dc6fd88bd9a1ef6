#include "clipboard/facility.hpp"

#include "bridge/args.hpp"
#include "clipboard/representations.hpp"
#include "codec/base64.hpp"
#include "codec/image.hpp"
#include "codec/png.hpp"
#include "common/alive.hpp"
#include "common/content_kind.hpp"
#include "api/rejection.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace gleam::clipboard {

namespace {

using Kind = ContentKind;
constexpr auto kinds = content_kinds;

std::string_view read_command(Kind kind) { return kind == Kind::Text ? read_text_command : read_image_command; }

// What a read answered; `lasting` when the answer depends only on the clipboard's content, so
// that it holds until the clipboard gets a new owner. A result is shared between the kept answer,
// the replies and the pushes, so that a long text is held once.
struct Answer {
    bool ok = false;
    Error error; // not ok
    bool lasting = true;
    SharedText result {};
};

Answer shared_result(SharedText value) { return { true, {}, true, std::move(value) }; }
Answer shared_result(std::string value) { return shared_result(std::make_shared<std::string const>(std::move(value))); }
Answer not_available() { return { false, Error { {}, ErrorCode::NotAvailable } }; }

// What the page is told when the pasteboard could not read, and whether that holds until the
// next owner.
Answer answer_failure(Error const& error)
{
    switch (error.code) {
    case ErrorCode::NotAvailable:
    // What its owner conceals is never recorded: to the page the clipboard holds nothing.
    case ErrorCode::Concealed:
        return not_available();
    case ErrorCode::InvalidArgument:
    case ErrorCode::TooLarge:
        return { false, Error { {}, error.code } };
    case ErrorCode::NotSupported:
        return { false, Error { {}, ErrorCode::NotSupported }, false };
    default:
        return { false, Error { {}, ErrorCode::NotAvailable }, false };
    }
}

Answer answer_text(Result<std::string> text)
{
    if (!text)
        return answer_failure(text.error());
    if (text->size() > max_text_bytes)
        return { false, Error { {}, ErrorCode::TooLarge } };
    return shared_result(std::move(*text));
}

template <typename Image>
Result<std::string> encoded_image(Image&& image)
{
    auto png_bytes = codec::png::encode(std::forward<Image>(image), codec::png::clipboard_settings);
    if (!png_bytes)
        return tl::unexpected(png_bytes.error());
    return codec::base64::encode(*png_bytes);
}

Answer answer_image(Result<codec::RgbaImage> image)
{
    if (!image)
        return answer_failure(image.error());
    // Encoded in place: the pixels' storage is kept for the next image read, not allocated,
    // faulted in and freed again for each.
    auto encoded = encoded_image(std::move(*image));
    if (!encoded)
        return { false, encoded.error(), false };
    return shared_result(std::move(*encoded));
}

struct Kept {
    std::uint64_t generation = 0;
    Answer answer;
};

// What this program's last write put on the clipboard, as a read would answer it.
struct OwnWrite {
    Kind kind = Kind::Text;
    SharedText value;
    // The page sent exactly these bytes, so it needs none back.
    bool page_holds_it = true;
    // Written beside the text.
    std::shared_ptr<ports::HeldRepresentations const> representations {};
};

// The current owner's other representations of its text, read after the text was answered.
struct Extras {
    std::uint64_t generation = 0;
    SharedText text;
    std::shared_ptr<ports::HeldRepresentations> held = std::make_shared<ports::HeldRepresentations>();
    bool due = true;
};

bool same_text(SharedText const& a, SharedText const& b) { return a && b && (a == b || *a == *b); }

class ClipboardFacility final : public api::Facility, public api::Clipboard {
public:
    ClipboardFacility(ports::Pasteboard& pasteboard, api::PushSink push)
        : m_pasteboard(pasteboard)
        , m_push(std::move(push))
    {
        auto alive = m_alive.watch();
        m_pasteboard.add_owner_change_handler([this, alive](ports::OwnerChange const& change) {
            if (!alive.expired())
                owner_changed(change);
        });
    }

    void invoke(std::string_view command, nlohmann::json args, api::Reply reply) override
    {
        if (command == "read_text")
            return read(Kind::Text, std::move(reply));
        if (command == "read_image")
            return read(Kind::Image, std::move(reply));
        if (command == "write_text" || command == "write_image") {
            bool const text = command == "write_text";
            auto argument = bridge::take_string(args, text ? "text" : "base64Image", command);
            if (!argument)
                return reply.reject(argument.error());
            // A write never waits behind a read: an owner that does not answer would hold it.
            auto written = text ? write_text(std::move(*argument)) : write_image(std::move(*argument));
            return written ? reply.resolve(nullptr) : reply.reject(std::move(written.error()));
        }
        reply.reject(api::refused(api::Refused::UnknownCommand, command));
    }

    SharedText held_value(std::string_view command, std::optional<std::uint64_t> generation) const override
    {
        auto const kind = command == read_text_command ? Kind::Text : command == read_image_command ? Kind::Image : std::optional<Kind>();
        if (!kind)
            return nullptr;
        if (!generation)
            return m_own && m_own->kind == *kind ? m_own->value : nullptr;
        auto const& kept = m_kinds[kind_slot(*kind)].kept;
        return kept && kept->generation == *generation && kept->answer.ok ? kept->answer.result : nullptr;
    }

    Representations held_representations(SharedText const& text) const override
    {
        if (m_own && m_own->kind == Kind::Text && m_own->representations && same_text(m_own->value, text))
            return m_own->representations;
        if (m_extras && same_text(m_extras->text, text))
            return m_extras->held;
        return nullptr;
    }

private:
    struct PerKind {
        std::optional<Kept> kept;
        // Reads of the page waiting for the current owner's answer.
        std::vector<api::Reply> waiting;
        // A read of the current owner is due.
        bool wanted = false;
        // The next answer of the current owner goes to every page.
        bool push = false;
    };

    PerKind& of(Kind kind) { return m_kinds[kind_slot(kind)]; }

    // A kept answer holds while the clipboard keeps the owner it was read at.
    Kept const* current(Kind kind)
    {
        auto const& kept = of(kind).kept;
        return kept && kept->generation == m_pasteboard.change_count() ? &*kept : nullptr;
    }

    void read(Kind kind, api::Reply reply)
    {
        if (auto const* kept = current(kind))
            return answer(reply, kept->answer, kept->generation);
        auto& state = of(kind);
        state.waiting.push_back(std::move(reply));
        if (!(m_reading && !m_reading->representations && m_reading->kind == kind && m_reading->started == m_pasteboard.change_count()))
            state.wanted = true;
        pump();
    }

    void owner_changed(ports::OwnerChange const& change)
    {
        if (change.own && m_own) {
            settle_own_write(change.change_count);
            return;
        }
        m_own.reset();
        for (auto kind : kinds) {
            of(kind).wanted = true;
            of(kind).push = true;
        }
        pump();
    }

    // The clipboard holds what we wrote: both kinds are answered without asking the system.
    void settle_own_write(std::uint64_t generation)
    {
        for (auto kind : kinds) {
            auto& state = of(kind);
            state.wanted = false;
            state.push = false;
            bool const written = kind == m_own->kind;
            state.kept = Kept { generation, written ? shared_result(m_own->value) : not_available() };
            answer_waiting(state, state.kept->answer, generation);
            push(kind, generation, state.kept->answer, written && m_own->page_holds_it);
        }
    }

    // A backend may answer inside the request call; the loop then picks up the next read instead
    // of recursing.
    void pump()
    {
        if (m_pumping)
            return;
        m_pumping = true;
        while (!m_reading) {
            auto const due = std::find_if(kinds.begin(), kinds.end(), [this](Kind kind) { return of(kind).wanted; });
            if (due != kinds.end()) {
                of(*due).wanted = false;
                start(*due);
                continue;
            }
            // Last: neither answer waits for them.
            if (!m_extras || !std::exchange(m_extras->due, false))
                break;
            if (m_extras->generation == m_pasteboard.change_count())
                start_representations();
        }
        m_pumping = false;
    }

    void start(Kind kind)
    {
        auto const started = m_pasteboard.change_count();
        auto const serial = ++m_serials;
        m_reading = Reading { kind, started, serial };
        auto alive = m_alive.watch();
        auto settle = [this, alive, kind, started, serial](auto const& make_answer) {
            if (alive.expired() || !m_reading || m_reading->serial != serial)
                return;
            Answer result;
            try {
                result = make_answer();
            } catch (std::exception const& e) {
                result = { false, Error { e.what() }, false };
            }
            complete(kind, started, std::move(result));
        };
        try {
            if (kind == Kind::Text)
                m_pasteboard.read_text([settle](Result<std::string> text) { settle([&] { return answer_text(std::move(text)); }); });
            else
                m_pasteboard.read_image([settle](Result<codec::RgbaImage> image) { settle([&] { return answer_image(std::move(image)); }); });
        } catch (std::exception const& e) {
            if (m_reading && m_reading->serial == serial)
                complete(kind, started, { false, Error { e.what() }, false });
        }
    }

    void start_representations()
    {
        auto const serial = ++m_serials;
        m_reading = Reading { Kind::Text, m_extras->generation, serial, true };
        auto alive = m_alive.watch();
        auto done = [this, alive, serial, held = m_extras->held](Result<ports::Representations> read) {
            if (alive.expired() || !m_reading || m_reading->serial != serial)
                return;
            m_reading.reset();
            // Whatever went wrong, the text stays as it was recorded.
            if (read)
                held->items = std::move(*read);
            pump();
        };
        try {
            m_pasteboard.read_representations(choose_representations, read_caps.representation_bytes, std::move(done));
        } catch (std::exception const&) {
            if (m_reading && m_reading->serial == serial)
                m_reading.reset();
        }
    }

    void complete(Kind kind, std::uint64_t started, Answer result)
    {
        m_reading.reset();
        auto& state = of(kind);
        if (started != m_pasteboard.change_count()) {
            // Read from an owner already replaced: only the newest owner's answer counts. An own
            // write may have answered it meanwhile.
            if (auto const* kept = current(kind))
                answer_waiting(state, kept->answer, kept->generation);
            else if (state.push || !state.waiting.empty())
                state.wanted = true;
        } else {
            if (result.lasting)
                state.kept = Kept { started, result };
            // A secret text is never answered, so nothing else of its owner is read either.
            if (kind == Kind::Text && result.ok && result.lasting)
                m_extras = Extras { started, result.result };
            answer_waiting(state, result, started);
            if (std::exchange(state.push, false))
                push(kind, started, result, false);
        }
        pump();
    }

    // A lasting answer tells the page which owner it holds for, so that the page can repeat it
    // without asking until that owner is replaced.
    static void answer(api::Reply const& reply, Answer const& answer, std::uint64_t generation)
    {
        if (answer.ok)
            reply.resolve_text_for_owner(answer.result, generation);
        else if (answer.lasting)
            reply.answer_for_owner(tl::unexpected(answer.error), generation);
        else
            reply.reject(answer.error);
    }

    static void answer_waiting(PerKind& state, Answer const& result, std::uint64_t generation)
    {
        auto waiting = std::exchange(state.waiting, {});
        for (auto const& reply : waiting)
            answer(reply, result, generation);
    }

    void push(Kind kind, std::uint64_t generation, Answer const& result, bool own)
    {
        if (!m_push)
            return;
        api::Pushed pushed;
        pushed.command = std::string(read_command(kind));
        pushed.generation = generation;
        pushed.ok = result.ok;
        pushed.lasting = result.lasting;
        pushed.own = own;
        if (result.ok && !own)
            pushed.text = result.result;
        if (!result.ok)
            pushed.rejection = result.error;
        m_push(pushed);
    }

    static Error write_failure(Error const& error, std::string_view otherwise)
    {
        if (error.code == ErrorCode::NotSupported)
            return { {}, ErrorCode::NotSupported };
        return { std::string(otherwise) };
    }

    void read_text(std::function<void(Result<SharedText>)> done) override
    {
        auto shared = std::make_shared<std::function<void(Result<SharedText>)>>(std::move(done));
        read(Kind::Text,
            api::Reply([shared](api::Reply::Answer answer,
                             std::optional<std::uint64_t>) { (*shared)(answer ? Result<SharedText>(std::make_shared<std::string const>(answer->get<std::string>())) : tl::unexpected(std::move(answer.error()))); },
                [shared](SharedText text, std::uint64_t) { (*shared)(std::move(text)); }));
    }

    Result<void> write_text(std::string argument) override { return write_held_text(std::make_shared<std::string const>(std::move(argument))); }

    Result<void> write_held_text(SharedText text) override { return write_held_text_with(std::move(text), nullptr); }

    Result<void> write_held_text_with(SharedText text, Representations representations) override
    {
        if (!text)
            return fail(std::string(write_text_failed_text));
        if (text->size() > max_text_bytes)
            return fail(ErrorCode::TooLarge, {});
        // Known before the write: a backend may report its change from inside it.
        m_own = OwnWrite { Kind::Text, text, true, representations };
        auto written = representations && !representations->items.empty() ? m_pasteboard.write_text_with(std::move(text), representations->items)
                                                                           : m_pasteboard.write_text(std::move(text));
        if (!written) {
            m_own.reset();
            return tl::unexpected(write_failure(written.error(), write_text_failed_text));
        }
        return {};
    }

    // Everything is decoded before the clipboard is touched, so bad input leaves it as it was.
    Result<void> write_image(std::string argument)
    {
        auto bytes = codec::base64::decode(argument);
        if (!bytes)
            return tl::unexpected(bytes.error());
        auto image = codec::decode_image(*bytes);
        if (!image)
            return tl::unexpected(image.error());
        bytes->clear();
        bytes->shrink_to_fit();
        // What a read would answer: our own encoding of these pixels. An image the page took from
        // a read comes back byte for byte, and then the page already holds it.
        auto encoded = encoded_image(*image);
        if (!encoded)
            return tl::unexpected(encoded.error());
        bool const same = *encoded == argument;
        m_own = OwnWrite { Kind::Image, std::make_shared<std::string const>(std::move(*encoded)), same };
        argument.clear();
        argument.shrink_to_fit();
        auto written = m_pasteboard.write_image(*image);
        if (!written) {
            m_own.reset();
            return tl::unexpected(write_failure(written.error(), write_image_failed_text));
        }
        return {};
    }

    // The page does not hold these bytes: a read of them is answered from their Base64 text,
    // which is what a read of the clipboard would answer for an image of our own encoding.
    Result<void> write_held_png(SharedText png) override
    {
        if (!png || !codec::png::has_signature(codec::as_bytes(*png)))
            return fail(std::string(codec::unknown_format_text));
        auto encoded = codec::base64::encode(codec::as_bytes(*png));
        m_own = OwnWrite { Kind::Image, std::make_shared<std::string const>(std::move(encoded)), false };
        auto written = m_pasteboard.write_png(std::move(png));
        if (!written) {
            m_own.reset();
            return tl::unexpected(write_failure(written.error(), write_image_failed_text));
        }
        return {};
    }

    struct Reading {
        Kind kind;
        std::uint64_t started;
        std::uint64_t serial;
        // The text's other representations, not an answer of `kind`.
        bool representations = false;
    };

    ports::Pasteboard& m_pasteboard;
    api::PushSink m_push;
    std::array<PerKind, kinds.size()> m_kinds;
    std::optional<Reading> m_reading;
    std::optional<OwnWrite> m_own;
    std::optional<Extras> m_extras;
    bool m_pumping = false;
    std::uint64_t m_serials = 0;
    AliveToken m_alive;
};

}

std::unique_ptr<api::Facility> make_facility(ports::Pasteboard& pasteboard, api::PushSink push)
{
    return std::make_unique<ClipboardFacility>(pasteboard, std::move(push));
}

}

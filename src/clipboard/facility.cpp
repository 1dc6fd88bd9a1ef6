#include "clipboard/facility.hpp"

#include "bridge/args.hpp"
#include "clipboard/base64.hpp"
#include "clipboard/image.hpp"
#include "clipboard/png.hpp"

#include <deque>
#include <optional>

namespace gleam::clipboard {

namespace {

enum class Kind { ReadText, ReadImage, WriteText, WriteImage };

struct Job {
    Kind kind;
    std::string argument;
    shell::Reply reply;
    std::uint64_t serial = 0;
};

// What a read answered; `lasting` when the answer depends only on the clipboard's content, so
// that it holds until the clipboard gets a new owner. A result is shared between the cache and
// the replies, so that a long text is held once.
struct Answer {
    bool ok = false;
    // The rejection text.
    std::string value;
    bool lasting = true;
    shell::Reply::SharedText result {};
};

Answer shared_result(std::string value) { return { true, {}, true, std::make_shared<std::string const>(std::move(value)) }; }

struct Cached {
    std::uint64_t change_count = 0;
    Answer answer;
};

// What the page is told when the pasteboard could not read, and whether that holds until the
// next owner.
Answer answer_failure(Error const& error)
{
    switch (error.code) {
    case ErrorCode::NotAvailable:
        return { false, std::string(not_available_text) };
    case ErrorCode::InvalidArgument:
        return { false, std::string(conversion_failed_text) };
    case ErrorCode::NotSupported:
        return { false, std::string(not_supported_text), false };
    case ErrorCode::TooLarge:
        return { false, std::string(text_too_large_text) };
    default:
        return { false, std::string(not_available_text), false };
    }
}

Answer answer_text(Result<std::string> text)
{
    if (!text)
        return answer_failure(text.error());
    if (text->size() > max_text_bytes)
        return { false, std::string(text_too_large_text) };
    return shared_result(std::move(*text));
}

Answer answer_image(Result<RgbaImage> image)
{
    if (!image)
        return answer_failure(image.error());
    auto png_bytes = png::encode(std::move(*image), png::clipboard_settings);
    if (!png_bytes)
        return { false, png_bytes.error().message, false };
    return shared_result(base64::encode(*png_bytes));
}

class ClipboardFacility final : public shell::Facility {
public:
    ClipboardFacility(shell::Pasteboard& pasteboard, ImageDecoder decode)
        : m_pasteboard(pasteboard)
        , m_decode(std::move(decode))
    {
        std::weak_ptr<int> alive = m_alive;
        m_pasteboard.add_owner_change_handler([this, alive](std::uint64_t) {
            if (!alive.expired())
                give_up_stale_read();
        });
    }

    void invoke(std::string_view command, nlohmann::json args, shell::Reply reply) override
    {
        if (command == "read_text")
            return enqueue({ Kind::ReadText, {}, std::move(reply) });
        if (command == "read_image")
            return enqueue({ Kind::ReadImage, {}, std::move(reply) });
        if (command == "write_text" || command == "write_image") {
            bool const text = command == "write_text";
            auto argument = bridge::take_string(args, text ? "text" : "base64Image", command);
            if (!argument)
                return reply.reject(argument.error().message);
            // A write never waits behind a read: an owner that does not answer would hold it.
            Job job { text ? Kind::WriteText : Kind::WriteImage, std::move(*argument), std::move(reply) };
            return text ? write_text(job) : write_image(job);
        }
        reply.reject("command " + std::string(command) + " not found");
    }

private:
    void enqueue(Job job)
    {
        m_queue.push_back(std::move(job));
        pump();
    }

    // A backend may answer inside the request call; the loop then picks up the next job instead
    // of recursing once per queued job.
    void pump()
    {
        if (m_pumping)
            return;
        m_pumping = true;
        while (!m_busy && !m_queue.empty()) {
            Job job = std::move(m_queue.front());
            m_queue.pop_front();
            try {
                run(job);
            } catch (std::exception const& e) {
                job.reply.reject(e.what());
                if (job.serial == m_in_flight)
                    m_busy = false;
            }
        }
        m_pumping = false;
    }

    bool current(Job const& job) const { return m_busy && job.serial == m_in_flight; }

    // Only the read in flight may end itself, and only once.
    void finish(Job const& job)
    {
        if (!current(job))
            return;
        m_busy = false;
        m_in_flight_reply.reset();
        pump();
    }

    // The read in flight asks an owner that is gone: it is answered now, and its own answer, if
    // one ever comes, is dropped.
    void give_up_read()
    {
        if (!m_busy)
            return;
        auto const reply = std::move(m_in_flight_reply);
        m_in_flight_reply.reset();
        m_busy = false;
        if (reply)
            reply->reject(std::string(not_available_text));
        pump();
    }

    void give_up_stale_read()
    {
        if (m_busy && m_pasteboard.change_count() != m_in_flight_started)
            give_up_read();
    }

    void run(Job& job)
    {
        switch (job.kind) {
        case Kind::ReadText:
        case Kind::ReadImage:
            return read(job);
        case Kind::WriteText:
            return write_text(job);
        case Kind::WriteImage:
            return write_image(job);
        }
    }

    std::optional<Cached>& cache_for(Kind kind) { return kind == Kind::ReadText ? m_text_cache : m_image_cache; }

    // A lasting answer tells the page which owner it holds for, so that the page can repeat it
    // without asking until that owner is replaced.
    static void answer(shell::Reply const& reply, Answer const& answer, std::uint64_t generation)
    {
        if (answer.ok)
            reply.resolve_text_for_owner(answer.result, generation);
        else if (answer.lasting)
            reply.answer_for_owner(false, answer.value, generation);
        else
            reply.reject(answer.value);
    }

    void read(Job& job)
    {
        std::uint64_t const started = m_pasteboard.change_count();
        auto const& cached = cache_for(job.kind);
        if (cached && cached->change_count == started)
            return answer(job.reply, cached->answer, cached->change_count);

        m_busy = true;
        job.serial = m_in_flight = ++m_serials;
        m_in_flight_reply = job.reply;
        m_in_flight_started = started;
        std::weak_ptr<int> alive = m_alive;
        auto settle = [this, alive, job, started](auto const& make_answer) {
            if (alive.expired() || !current(job))
                return;
            guarded(job, [&] { complete(job, started, make_answer()); });
        };
        if (job.kind == Kind::ReadText)
            m_pasteboard.read_text([settle](Result<std::string> text) { settle([&] { return answer_text(std::move(text)); }); });
        else
            m_pasteboard.read_image([settle](Result<RgbaImage> image) { settle([&] { return answer_image(std::move(image)); }); });
    }

    // Callbacks come from the backend's C entry points; nothing may escape them.
    template <class Body>
    void guarded(Job const& job, Body body)
    {
        try {
            body();
        } catch (std::exception const& e) {
            job.reply.reject(e.what());
            finish(job);
        }
    }

    void complete(Job const& job, std::uint64_t started, Answer result)
    {
        // An image's answer is megabytes: the cache holds it, and the reply takes the one copy.
        if (result.lasting) {
            auto const& cached = cache_for(job.kind) = Cached { started, std::move(result) };
            answer(job.reply, cached->answer, started);
        } else {
            answer(job.reply, result, started);
        }
        finish(job);
    }

    // A write changes the owner whether or not it succeeds, and the backend may report that
    // change later than the next read.
    void forget_reads()
    {
        m_text_cache.reset();
        m_image_cache.reset();
    }

    static std::string write_failure(Error const& error, std::string_view otherwise)
    {
        return std::string(error.code == ErrorCode::NotSupported ? not_supported_text : otherwise);
    }

    void write_text(Job& job)
    {
        if (job.argument.size() > max_text_bytes)
            return job.reply.reject(std::string(text_too_large_text));
        forget_reads();
        auto written = m_pasteboard.write_text(std::move(job.argument));
        give_up_read();
        if (!written)
            return job.reply.reject(write_failure(written.error(), write_text_failed_text));
        job.reply.resolve(nullptr);
    }

    // Everything is decoded before the clipboard is touched, so bad input leaves it as it was.
    void write_image(Job& job)
    {
        auto bytes = base64::decode(job.argument);
        job.argument.clear();
        job.argument.shrink_to_fit();
        if (!bytes)
            return job.reply.reject(bytes.error().message);
        auto image = m_decode ? m_decode(*bytes) : decode_image(*bytes);
        if (!image)
            return job.reply.reject(image.error().message);
        bytes->clear();
        bytes->shrink_to_fit();
        forget_reads();
        auto written = m_pasteboard.write_image(*image);
        give_up_read();
        if (!written)
            return job.reply.reject(write_failure(written.error(), write_image_failed_text));
        job.reply.resolve(nullptr);
    }

    shell::Pasteboard& m_pasteboard;
    ImageDecoder m_decode;
    std::deque<Job> m_queue;
    bool m_busy = false;
    bool m_pumping = false;
    std::uint64_t m_serials = 0;
    std::uint64_t m_in_flight = 0;
    std::optional<shell::Reply> m_in_flight_reply;
    std::uint64_t m_in_flight_started = 0;
    std::optional<Cached> m_text_cache;
    std::optional<Cached> m_image_cache;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}

std::unique_ptr<shell::Facility> make_facility(shell::Pasteboard& pasteboard, ImageDecoder decode)
{
    return std::make_unique<ClipboardFacility>(pasteboard, std::move(decode));
}

}

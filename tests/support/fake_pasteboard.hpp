#pragma once
// The pasteboard held in memory that tests, fuzz targets and benchmarks share.
#include "codec/image.hpp"
#include "common/result.hpp"
#include "ports/pasteboard.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gleam::testing {

// Reads answer with `text` and `image` as they are when they answer; with `png` set, each image
// read decodes it, as a backend does. With `deferred`, answers wait for `flush`. Writes are
// recorded; with `writes_change_count` each also moves the count on, as a backend that reports
// no changes of its own does.
class FakePasteboard final : public ports::Pasteboard {
public:
    Result<std::string> text = fail(ErrorCode::NotAvailable, "no text");
    Result<codec::RgbaImage> image = fail(ErrorCode::NotAvailable, "no image");
    std::optional<std::string> png;
    std::optional<Error> write_error;
    bool deferred = false;
    bool writes_change_count = false;

    int reads = 0;
    int most_in_flight = 0;
    std::vector<std::string> written_texts;
    SharedText held_text;
    std::vector<codec::RgbaImage> written_images;
    std::vector<SharedText> written_pngs;
    std::uint64_t count = 1;

    void read_text(std::function<void(Result<std::string>)> done) override
    {
        start([this, done] { done(text); });
    }

    void read_image(std::function<void(Result<codec::RgbaImage>)> done) override
    {
        start([this, done] { done(png ? codec::decode_image(codec::as_bytes(*png)) : image); });
    }

    Result<void> write_text(SharedText written) override
    {
        if (write_error)
            return tl::unexpected(*write_error);
        held_text = written;
        written_texts.push_back(*written);
        wrote();
        return {};
    }

    Result<void> write_image(codec::RgbaImage const& written) override
    {
        if (write_error)
            return tl::unexpected(*write_error);
        written_images.push_back(written);
        wrote();
        return {};
    }

    Result<void> write_png(SharedText written) override
    {
        if (write_error)
            return tl::unexpected(*write_error);
        written_pngs.push_back(std::move(written));
        wrote();
        return {};
    }

    std::uint64_t change_count() const override { return count; }

    // Another program owns the clipboard now, announced as the backend does.
    void own(Result<std::string> new_text, Result<codec::RgbaImage> new_image = fail(ErrorCode::NotAvailable, "no image"))
    {
        text = std::move(new_text);
        image = std::move(new_image);
        ++count;
        notify_owner_change({ count, false });
    }

    // A new owner with the count given, its content left as it is.
    void change_owner(std::uint64_t new_count)
    {
        count = new_count;
        notify_owner_change({ count, false });
    }

    // Our last write took the clipboard; the backend reports it after the write returned.
    void report_own_write()
    {
        ++count;
        notify_owner_change({ count, true });
    }

    bool flush_one()
    {
        if (m_pending.empty())
            return false;
        auto next = std::move(m_pending.front());
        m_pending.pop_front();
        next();
        return true;
    }
    void flush()
    {
        while (flush_one()) { }
    }
    int in_flight() const { return m_in_flight; }

private:
    void start(std::function<void()> answer)
    {
        ++reads;
        most_in_flight = std::max(most_in_flight, ++m_in_flight);
        auto run = [this, answer] {
            --m_in_flight;
            answer();
        };
        if (deferred)
            m_pending.push_back(run);
        else
            run();
    }

    void wrote()
    {
        if (writes_change_count)
            ++count;
    }

    std::deque<std::function<void()>> m_pending;
    int m_in_flight = 0;
};

}

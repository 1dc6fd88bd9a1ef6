/*
 * Pins down the rules for receiving clipboard data from another X11 client: which payload a target
 * yields, how many bytes may arrive, and which error a refusal carries. A rule comes from
 * contents_rule for a named target or from targets_rule for the list of targets, and is then
 * handed to check_announced, check_part and bytes_to_take. Those checks keep no running total
 * here; the caller passes in the bytes already held. Most tests walk a table of cases, and the
 * last one plays a whole transfer through part by part.
 */
#include "gtk/x11_transfer_rule.hpp"

#include "clipboard/facility.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace gleam;
using namespace gleam::gtk;

namespace {

// 64 bits wide, so the sizes built from it in the tables are computed in the same type the rules
// use.
constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

// An empty refused means success is expected. The ASSERT leaves only this helper, so a failing row
// does not stop the caller's loop; where is what tells the rows apart in the output.
void expect_outcome(Result<void> const& got, std::optional<ErrorCode> refused, std::string const& where)
{
    if (!refused) {
        // The streamed operands are evaluated only when the expectation fails, so error() is not
        // called on a result that holds success.
        EXPECT_TRUE(got.has_value()) << where << ": " << got.error().message;
        return;
    }
    ASSERT_FALSE(got.has_value()) << where;
    EXPECT_EQ(got.error().code, *refused) << where << ": " << got.error().message;
}

}

TEST(X11TransferRule, EachTargetGetsItsPayloadAndCap)
{
    struct Case {
        std::string_view target;
        Payload payload;
        std::uint64_t max_bytes;
        ErrorCode too_large;
    };
    // UTF8_STRING appears in both cases because target names are matched without regard to case.
    // The error code depends on the target as well: the same excess is TooLarge for text,
    // InvalidArgument for an image and Failed for the hint.
    Case const cases[] = {
        { "UTF8_STRING", Payload::Text, 64 * MiB, ErrorCode::TooLarge },
        { "utf8_string", Payload::Text, 64 * MiB, ErrorCode::TooLarge },
        { "STRING", Payload::Text, 64 * MiB, ErrorCode::TooLarge },
        { "TEXT", Payload::Text, 64 * MiB, ErrorCode::TooLarge },
        { "text/plain;charset=utf-8", Payload::Text, 64 * MiB, ErrorCode::TooLarge },
        { "text/plain", Payload::Text, 64 * MiB, ErrorCode::TooLarge },
        { "image/png", Payload::Bytes, 128 * MiB, ErrorCode::InvalidArgument },
        { "image/x-MS-bmp", Payload::Bytes, 128 * MiB, ErrorCode::InvalidArgument },
        { "x-kde-passwordManagerHint", Payload::Bytes, 64 * KiB, ErrorCode::Failed },
    };
    for (auto const& c : cases) {
        auto const rule = contents_rule(c.target);
        EXPECT_EQ(rule.payload, c.payload) << c.target;
        EXPECT_EQ(rule.max_bytes, c.max_bytes) << c.target;
        EXPECT_EQ(rule.over, OverCap::Refuse) << c.target;
        EXPECT_EQ(rule.too_large.code, c.too_large) << c.target;
    }
    auto const targets = targets_rule();
    EXPECT_EQ(targets.payload, Payload::Atoms);
    // 1024 atoms of 4 bytes each, 4096 bytes in all. An overlong list is cut there, not refused,
    // so a long list still yields its first targets.
    EXPECT_EQ(targets.max_bytes, 1024u * 4);
    EXPECT_EQ(targets.over, OverCap::KeepFirst);
}

// The text cap lets through every text the facility would answer, and no more; the image cap an
// 8K screen capture as a 32-bit bitmap.
TEST(X11TransferRule, TextCapIsTheFacilitysAndImageCapHoldsAn8KBitmap)
{
    // Ties the two constants together: changing either one alone fails here.
    EXPECT_EQ(max_text_transfer_bytes, clipboard::max_text_bytes);
    // The two bitmap headers, 14 and 40 bytes, plus 4 bytes a pixel: 132,710,454 bytes, which fits
    // below 128 MiB (134,217,728).
    std::uint64_t const bitmap_8k = 14 + 40 + std::uint64_t(7680) * 4320 * 4;
    EXPECT_LE(bitmap_8k, max_image_transfer_bytes);
}

TEST(X11TransferRule, ATextTargetMustBeAnsweredAsTextInBytes)
{
    struct Case {
        std::string_view target;
        std::string_view type;
        int format;
        std::optional<ErrorCode> refused;
    };
    // Type and format must both pass: a text type in 16-bit or 32-bit units is refused, as is an
    // 8-bit INTEGER. The type need not equal the target, but "text/" with no subtype is not
    // enough.
    Case const cases[] = {
        { "UTF8_STRING", "UTF8_STRING", 8, {} },
        { "UTF8_STRING", "STRING", 8, {} },
        { "UTF8_STRING", "COMPOUND_TEXT", 8, {} },
        { "UTF8_STRING", "text/plain;charset=utf-8", 8, {} },
        { "text/plain", "TEXT/PLAIN", 8, {} },
        { "STRING", "C_STRING", 8, {} },
        { "UTF8_STRING", "INTEGER", 8, ErrorCode::InvalidArgument },
        { "UTF8_STRING", "ATOM", 32, ErrorCode::InvalidArgument },
        { "UTF8_STRING", "UTF8_STRING", 16, ErrorCode::InvalidArgument },
        { "UTF8_STRING", "UTF8_STRING", 32, ErrorCode::InvalidArgument },
        { "UTF8_STRING", "image/png", 8, ErrorCode::InvalidArgument },
        { "UTF8_STRING", "text/", 8, ErrorCode::InvalidArgument },
        // An atom that names nothing has no name.
        { "UTF8_STRING", "", 8, ErrorCode::InvalidArgument },
        // Images and the hint only need bytes; the decoder judges what they hold.
        { "image/png", "image/png", 8, {} },
        { "image/png", "INTEGER", 8, {} },
        { "image/png", "image/png", 32, ErrorCode::InvalidArgument },
        { "x-kde-passwordManagerHint", "UTF8_STRING", 16, ErrorCode::InvalidArgument },
    };
    for (auto const& c : cases)
        expect_outcome(check_part(contents_rule(c.target), c.type, c.format), c.refused,
            std::string(c.target) + " as " + std::string(c.type) + "/" + std::to_string(c.format));
}

TEST(X11TransferRule, TargetsMustBeAtoms)
{
    struct Case {
        std::string_view type;
        int format;
        std::optional<ErrorCode> refused;
    };
    // The list is accepted under either type name, but only in 32-bit units, the width of an atom.
    // A refusal here is NotAvailable, unlike the InvalidArgument of a badly typed content part.
    Case const cases[] = {
        { "ATOM", 32, {} },
        { "TARGETS", 32, {} },
        { "ATOM", 8, ErrorCode::NotAvailable },
        { "ATOM", 16, ErrorCode::NotAvailable },
        { "INTEGER", 32, ErrorCode::NotAvailable },
        { "", 32, ErrorCode::NotAvailable },
    };
    for (auto const& c : cases)
        expect_outcome(check_part(targets_rule(), c.type, c.format), c.refused, std::string(c.type) + "/" + std::to_string(c.format));
}

TEST(X11TransferRule, AnAnnouncedSizePastTheCapIsRefusedBeforeAnyPart)
{
    struct Case {
        std::string_view target; // empty: TARGETS
        std::uint64_t announced;
        std::optional<ErrorCode> refused;
    };
    // The cap itself is still allowed: 64 MiB passes and one byte more does not.
    Case const cases[] = {
        { "UTF8_STRING", 0, {} },
        { "UTF8_STRING", 64 * MiB, {} },
        { "UTF8_STRING", 64 * MiB + 1, ErrorCode::TooLarge },
        { "UTF8_STRING", 2'200'000'000, ErrorCode::TooLarge },
        { "UTF8_STRING", 0xFFFFFFFF, ErrorCode::TooLarge },
        { "image/png", 128 * MiB, {} },
        { "image/png", 1024 * MiB, ErrorCode::InvalidArgument },
        { "x-kde-passwordManagerHint", 1 * MiB, ErrorCode::Failed },
        // Past the first targets the rest is not fetched, so no size is too large.
        { "", 100'000 * 4, {} },
    };
    for (auto const& c : cases) {
        auto const rule = c.target.empty() ? targets_rule() : contents_rule(c.target);
        expect_outcome(check_announced(rule, c.announced), c.refused, std::string(c.target) + " announcing " + std::to_string(c.announced));
    }
}

TEST(X11TransferRule, APartIsTakenWholeUpToTheCapOrCutForTargets)
{
    struct Case {
        std::string_view target; // empty: TARGETS
        std::uint64_t held;
        std::uint64_t offered;
        std::optional<std::uint64_t> taken; // none: refused
    };
    // The sum of held and offered decides: 63 MiB + 1 with another 1 MiB is one byte too many.
    // UINT64_MAX held plus 1 would wrap to 0 and seem to fit, so the check must not rely on a
    // plain addition. For targets only the remaining room is taken: 4000 held leaves 96 of the 400
    // offered, and a full 4096 leaves 0, which is still a success.
    Case const cases[] = {
        { "UTF8_STRING", 0, 0, 0 },
        { "UTF8_STRING", 0, 1 * MiB, 1 * MiB },
        { "UTF8_STRING", 63 * MiB, 1 * MiB, 1 * MiB },
        { "UTF8_STRING", 63 * MiB + 1, 1 * MiB, std::nullopt },
        { "UTF8_STRING", 0, 64 * MiB + 1, std::nullopt },
        { "UTF8_STRING", 0, 2'200'000'000, std::nullopt },
        { "UTF8_STRING", 64 * MiB, 0, 0 },
        { "UTF8_STRING", 0, UINT64_MAX, std::nullopt },
        { "UTF8_STRING", UINT64_MAX, 1, std::nullopt },
        { "image/png", 127 * MiB, 1 * MiB, 1 * MiB },
        { "image/png", 127 * MiB, 1 * MiB + 1, std::nullopt },
        { "", 0, 16, 16 },
        { "", 0, 100'000 * 4, 4096 },
        { "", 4000, 400, 96 },
        { "", 4096, 4, 0 },
    };
    for (auto const& c : cases) {
        auto const rule = c.target.empty() ? targets_rule() : contents_rule(c.target);
        auto const got = bytes_to_take(rule, c.held, c.offered);
        std::string const where = std::string(c.target) + " holding " + std::to_string(c.held) + " offered " + std::to_string(c.offered);
        // Tests whether a value is present, not whether it is nonzero: a row expecting 0 bytes is
        // an accepted part.
        if (c.taken) {
            ASSERT_TRUE(got.has_value()) << where;
            EXPECT_EQ(*got, *c.taken) << where;
        } else {
            ASSERT_FALSE(got.has_value()) << where;
            EXPECT_EQ(got.error().code, rule.too_large.code) << where;
        }
    }
}

// An owner that announces one byte and then sends a 2.2 GB text in 1 MiB parts: the transfer is
// refused at the part that would pass 64 MiB, having held no more than 64 MiB.
TEST(X11TransferRule, ALyingOwnersPartsStopAtTheCap)
{
    auto const rule = contents_rule("UTF8_STRING");
    // The announced byte passes, so only the running count in the loop can stop this transfer.
    ASSERT_TRUE(check_announced(rule, 1));
    std::uint64_t held = 0;
    std::uint64_t parts = 0;
    // Without a refusal this would run 2099 times, so the counts after the loop also catch a cap
    // that never takes effect.
    for (std::uint64_t sent = 0; sent < 2'200'000'000; sent += MiB) {
        auto const take = bytes_to_take(rule, held, MiB);
        if (!take) {
            EXPECT_EQ(take.error().code, ErrorCode::TooLarge);
            break;
        }
        held += *take;
        ++parts;
    }
    // 64 parts of 1 MiB fill the cap exactly; the 65th is refused whole and adds nothing to held.
    EXPECT_EQ(parts, 64u);
    EXPECT_EQ(held, 64 * MiB);
}

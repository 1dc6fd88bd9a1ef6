#include "codec/image.hpp"
#include "api/rejection.hpp"

#include <gtest/gtest.h>

using namespace gleam;

namespace {

// What the page reads for an error: the texts below are the page's, byte for byte.
TEST(PageText, AnErrorWithoutMessageReadsAsItsCode)
{
    struct Case {
        ErrorCode code;
        std::string_view text;
    };
    for (auto const& c : {
             Case { ErrorCode::NotAvailable, "The clipboard contents were not available in the requested format or the clipboard is empty." },
             Case { ErrorCode::NotSupported, "The selected clipboard is not supported with the current system configuration." },
             Case { ErrorCode::TooLarge, "The text is larger than 64 MiB, the most that Gleamboard reads or writes at once." },
             Case { ErrorCode::InvalidArgument, codec::conversion_failed_text },
             Case { ErrorCode::Failed, "the command failed" },
             Case { ErrorCode::NotFound, "the command failed" },
             Case { ErrorCode::NotAllowed, "the command failed" },
         }) {
        SCOPED_TRACE(int(c.code));
        EXPECT_EQ(api::page_text({ {}, c.code }), c.text);
        // A message, when there is one, is what the page reads, whatever the code.
        EXPECT_EQ(api::page_text({ "window not found: main", c.code }), "window not found: main");
    }
}

}

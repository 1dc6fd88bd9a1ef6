/*
 * Turns errors into the text a page reads, and builds the errors for calls refused before or
 * instead of running. `refused` writes a non-empty message in every case, so `page_text` passes it
 * on unchanged; the fallback by code serves errors that carry no message.
 */
#include "api/rejection.hpp"

#include "codec/image.hpp"

namespace gleam::api {

namespace {

std::string_view code_text(ErrorCode code)
{
    switch (code) {
    // Both codes give one text, so the page cannot tell concealed content from an empty clipboard
    // by its wording.
    case ErrorCode::NotAvailable:
    case ErrorCode::Concealed:
        return not_available_text;
    case ErrorCode::NotSupported:
        return not_supported_text;
    case ErrorCode::TooLarge:
        return text_too_large_text;
    case ErrorCode::InvalidArgument:
        return codec::conversion_failed_text;
    case ErrorCode::Failed:
    // These codes have no wording of their own and fall through to the general text below the
    // switch.
    case ErrorCode::NotFound:
    case ErrorCode::NotAllowed:
        break;
    }
    return command_failed_text;
}

}

std::string page_text(Error const& error) { return error.message.empty() ? std::string(code_text(error.code)) : error.message; }

Error refused(Refused why, std::string_view detail)
{
    // Puts `detail` between the two parts: with "foo", the unknown command case reads "command foo
    // not found".
    auto const with = [detail](std::string_view before, std::string_view after = {}) {
        return std::string(before).append(detail).append(after);
    };
    switch (why) {
    case Refused::UntrustedOrigin:
        return { std::string(untrusted_origin_text), ErrorCode::NotAllowed };
    case Refused::InvalidMessage:
        return { with("invalid message: "), ErrorCode::InvalidArgument };
    case Refused::TooDeep:
        return { "the message is nested too deeply", ErrorCode::InvalidArgument };
    case Refused::UnknownCommand:
        return { with("command ", " not found"), ErrorCode::NotFound };
    case Refused::CommandFailed:
        // Without a detail the text stands alone, so it does not end in a dangling colon.
        return { detail.empty() ? std::string(command_failed_text) : with(std::string(command_failed_text) + ": "), ErrorCode::Failed };
    case Refused::Unavailable:
        return { with("", " is not available"), ErrorCode::NotSupported };
    case Refused::NoWindow:
        return { with("window not found: "), ErrorCode::NotFound };
    case Refused::OutOfScope:
        return { with("Scoped command argument at position 0 was found, but failed regex validation "), ErrorCode::NotAllowed };
    case Refused::NotKept:
        return { with("the answer could not be kept for the page: "), ErrorCode::Failed };
    }
    return { std::string(command_failed_text), ErrorCode::Failed };
}

}

/*
 * Turns an error into the text the page reads: its own message if it has one, otherwise a fixed
 * text chosen by its code.
 */
#include "shell/rejection.hpp"

#include "codec/image.hpp"

namespace gleam::shell {

namespace {

std::string_view code_text(ErrorCode code)
{
    switch (code) {
    // Concealed content reads like an empty clipboard, so this text gives no hint that anything is
    // there.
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
    case ErrorCode::NotFound:
    case ErrorCode::NotAllowed:
        break;
    }
    return command_failed_text;
}

}

std::string page_text(Error const& error) { return error.message.empty() ? std::string(code_text(error.code)) : error.message; }

}

#pragma once
// The "clipboard" facility: read_text, read_image, write_text and write_image for the page.
#include "clipboard/read_caps.hpp"
#include "ports/pasteboard.hpp"
#include "api/clipboard.hpp"
#include "api/rejection.hpp"
#include "api/interfaces.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace gleam::clipboard {

// The page's names of the two reads, as pushed answers carry them.
inline constexpr std::string_view read_text_command = "plugin:clipboard|read_text";
inline constexpr std::string_view read_image_command = "plugin:clipboard|read_image";

inline constexpr std::string_view write_text_failed_text = "Unknown error while interacting with the clipboard: NSPasteboard#writeObjects: returned false";
inline constexpr std::string_view write_image_failed_text = "Unknown error while interacting with the clipboard: Failed to write the image to the pasteboard (`writeObjects` returned NO).";

// The clipboard is read when it changes, not when the page asks: on each new owner the facility
// reads the text, then the image, and pushes each answer to every page, which keeps it until a
// later owner's answer arrives. A read of the page is answered from the answer kept for the
// current owner, or joins the read on its way. Reads run one at a time; owner changes that come
// while one runs are folded into one more read, of the newest owner. Writes never wait: they run
// at once, and the clipboard they leave is answered from what was written, not read back. The
// pasteboard reports failures by code, and the facility answers by code: the page reads the texts
// those codes stand for (api::page_text), or those above for a failed write.
// The facility is also the typed Clipboard of the built-in requests. `push` takes the answers read for each new
// owner, for every page.
std::unique_ptr<api::Facility> make_facility(ports::Pasteboard& pasteboard, api::PushSink push);

}

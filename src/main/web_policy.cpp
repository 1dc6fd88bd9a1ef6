/*
 * Answers each question from its arguments alone, keeping no state.
 */
#include "main/web_policy.hpp"

#include "api/context.hpp"

namespace gleam::app {

bool allow_navigation(ports::NavigationRequest const& request) { return !request.new_window && api::is_own_origin(request.address); }

std::vector<bool> kept_menu_items(ports::ContextMenuRequest const& request)
{
    std::vector<bool> kept;
    kept.reserve(request.items.size());
    // One flag per item, in menu order: Cut, Copy, SelectAll gives false, true, true on a text
    // field, and all false elsewhere.
    for (auto action : request.items)
        kept.push_back(request.on_text_field && (action == ports::MenuAction::Copy || action == ports::MenuAction::SelectAll));
    return kept;
}

bool trusted_message(std::string_view page_address) { return api::is_own_origin(page_address); }

}

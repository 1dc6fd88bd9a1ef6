#pragma once
// Which of an owner's other offered types are kept beside its text: those a paste may want back.
#include <string>
#include <string_view>
#include <vector>

namespace gleam::clipboard {

// Rich text first, then file lists and their cut marks, then an office suite's own formats, which
// are the largest and so the first left out when the budget runs short. Each offered type is
// picked once, in the owner's spelling; names are compared without regard to case.
std::vector<std::string> choose_representations(std::vector<std::string> const& offered);

// Whether `type` is one of those kept.
bool is_kept_representation(std::string_view type);

}

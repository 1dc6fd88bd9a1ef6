#pragma once
// A semantic version, strictly as semver.org writes it.
#include "common/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace gleam {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;
    std::string build;
    static Result<SemVer> parse(std::string_view text);
};

// "major.minor.patch[-pre][+build]"
std::string to_string(SemVer const& version);

}

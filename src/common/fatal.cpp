/*
 * Composes one diagnostic line, writes it to standard error and ends the process. An empty
 * expectation selects a generic wording, which depends on whether a description was passed.
 */
#include "common/result.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace gleam {

void fatal(std::string_view expectation, std::optional<std::string_view> description)
{
    std::string line = "gleamboard: fatal: ";
    if (!expectation.empty()) {
        line += expectation;
        if (description)
            line.append(": ").append(*description);
    } else if (description) {
        line.append("called `Result::unwrap()` on an `Err` value: ").append(*description);
    } else {
        line += "called `Option::unwrap()` on a `None` value";
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
    // `_Exit` runs no destructors or exit handlers and need not flush streams, so the line is
    // flushed first.
    std::fflush(stderr);
    std::_Exit(fatal_exit_status);
}

}

#pragma once
// A text held once and shared by whoever keeps it (a cache, a clipboard owner, a pending answer):
// a long text is never copied on its way.
#include <memory>
#include <string>

namespace gleam {

using SharedText = std::shared_ptr<std::string const>;

}

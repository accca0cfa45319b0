// The build's version: `git describe` of the source tree it was built from ("unknown"
// outside a git checkout).
#pragma once

#include <string>

namespace veltra::ops {

std::string BuildVersion();

}  // namespace veltra::ops

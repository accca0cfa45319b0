// The body of the listeners' default answer (status 200), as tests compare it byte for byte.
#pragma once

#include <string_view>

namespace veltra {

inline constexpr std::string_view kDefaultBody = "<HTML><BODY><B>200 OK</B></BODY></HTML>";

}  // namespace veltra

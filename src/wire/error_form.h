// Listener 6's error form: {"Error": "<message>"}, the message as a JSON string.
#pragma once

#include <string>
#include <string_view>

namespace veltra {

std::string ErrorForm(std::string_view message);

}  // namespace veltra

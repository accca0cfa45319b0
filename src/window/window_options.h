// The command line of the window's executable: it takes no option but --help and --version,
// which it answers without opening a window.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace veltra {

struct WindowOptionAnswer {
  int exit_code = 0;
  std::string text;  // what the person who started it is told
};

// `args` without the program's name. nullopt: none given, the window opens.
std::optional<WindowOptionAnswer> AnswerWindowOptions(const std::vector<std::string>& args);

}  // namespace veltra

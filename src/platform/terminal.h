// The terminal a command was started from: a secret typed without being shown, and, for a
// windowed program on Windows, the console of the command prompt that started it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltra {

// One line from standard input without its line end, as UTF-8. On a terminal `prompt` goes
// to standard error first and what is typed is not shown; piped input is read as it comes.
// nullopt when the input ended before a line did.
std::optional<std::string> ReadSecretLine(std::string_view prompt);

// Writes `text` where the person who started the program reads it: standard output, or for a
// windowed program on Windows the console of the command prompt that started it, and when
// there is none, a message box titled `title`.
void TellStarter(std::string_view title, std::string_view text);

}  // namespace veltra

// Runs one of Windows' own programs (netsh.exe, ...) from the system folder and waits for it.
// Windows only: the file that defines it is built for Windows alone.
#pragma once

#include <string>
#include <string_view>

namespace veltra {

// Runs `program` (a file name in the system folder, "netsh.exe") with `command_line` (the
// whole line, the program's name first, as the program reads it), its output on this
// process's own; returns its exit code. Throws, with the reason, when it cannot be started.
int RunSystemProgram(std::wstring_view program, const std::string& command_line);

}  // namespace veltra

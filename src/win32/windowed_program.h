// The windowed program on Windows: the service, its Win32 window, the message loop. Shared by
// veltra-web-service.exe and the picture program of scripts/screenshot-windows.
#pragma once

#include <functional>

#include "win32/main_window.h"

namespace veltra {

// Initialises the common controls, opens the service in its window and runs the message
// loop; `after_open`, when given, is called once the window is open. Answers the process's
// exit code; an error that escapes is shown in a box.
int RunWindowedProgram(const std::function<void(Win32MainWindow&)>& after_open = {});

}  // namespace veltra

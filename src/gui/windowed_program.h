// The windowed program on Linux: the service, its Qt window, the event loop. Shared by
// veltra-web-service and the picture program of scripts/screenshot.
#pragma once

#include <QApplication>

#include <functional>

#include "gui/main_window.h"

namespace veltra {

// Opens the service in its window and runs the event loop; `after_open`, when given, is
// called once the window is open. Answers the process's exit code.
int RunWindowedProgram(QApplication& app, const std::function<void(Tmf&)>& after_open = {});

}  // namespace veltra

// The README's picture of the window, taken by the window itself so that it shows what the
// operator sees and needs no screen-capture tool. Only the picture program
// (veltra-web-service-picture, for scripts/screenshot) and the tests use it; the service
// itself never takes pictures.
#pragma once

#include <QString>

#include "gui/main_window.h"

namespace veltra {

// `seconds` after the event loop starts, saves the window's picture to the PNG `file`, stops
// the listeners and ends the loop (exit code 0 when the file was written).
void ScheduleWindowGrab(Tmf& window, const QString& file, int seconds);

}  // namespace veltra

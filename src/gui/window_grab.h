// The README's picture of the window, taken by the program itself so that it shows what the
// operator sees and needs no screen-capture tool: when VELTRA_WINDOW_GRAB names a PNG file,
// the window saves its own picture there VELTRA_WINDOW_GRAB_SECONDS seconds (default 10)
// after start-up, then stops the listeners and ends the program (exit code 0 when the file
// was written). Without VELTRA_WINDOW_GRAB nothing happens; operators never set it.
#pragma once

#include "gui/main_window.h"

namespace veltra {

void ScheduleWindowGrabFromEnvironment(Tmf& window);

}  // namespace veltra

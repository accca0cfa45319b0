// The README's picture of the Windows window, taken by the program itself so that it shows
// what the operator sees: when VELTRA_WINDOW_GRAB names a file, the window saves its picture
// there (a 24-bit BMP of its place on the screen, frame included) VELTRA_WINDOW_GRAB_SECONDS
// seconds (default 10) after start-up, then stops the listeners and ends the program (exit
// code 0 when the file was written). Without VELTRA_WINDOW_GRAB nothing happens; operators
// never set it.
#pragma once

#include "win32/main_window.h"

namespace veltra {

void ScheduleWindowGrabFromEnvironment(Win32MainWindow& window);
// Writes the screen's pixels under `window` to `file`; false when it cannot.
bool SaveWindowPicture(HWND window, const std::wstring& file);

}  // namespace veltra

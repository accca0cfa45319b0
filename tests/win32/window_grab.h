// The README's picture of the Windows window, taken by the window itself so that it shows
// what the operator sees. Only the picture program (veltra-web-service-picture.exe, for
// scripts/screenshot-windows) uses it; the service itself never takes pictures.
#pragma once

#include <string>

#include "win32/main_window.h"

namespace veltra {

// `seconds` after the message loop starts, saves the window's picture to `file` (a 24-bit
// BMP of its place on the screen, frame included), stops the listeners and ends the loop
// (exit code 0 when the file was written).
void ScheduleWindowGrab(Win32MainWindow& window, const std::wstring& file, int seconds);
// Writes the screen's pixels under `window` to `file`; false when it cannot.
bool SaveWindowPicture(HWND window, const std::wstring& file);

}  // namespace veltra

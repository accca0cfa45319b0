/*
 * Runs the service in its Win32 window. It sets up the common controls, raises the open-file
 * limit, builds a WindowedService with the system clock and two hooks, opens it in a
 * Win32MainWindow, calls `after_open`, and runs the message loop until it ends. One hook starts a
 * fresh copy of this executable; the other opens a folder in the file explorer. Any std::exception
 * escaping this path is shown in a box and the exit code is 1.
 */
#include "win32/windowed_program.h"

#include <windows.h>

#include <commctrl.h>

#include <stdexcept>

#include "platform/platform.h"
#include "win32/file_explorer.h"
#include "win32/wide_text.h"
#include "window/windowed_service.h"

namespace veltra {
namespace {

// The same executable, no arguments, a normal window.
void StartNewInstanceOrThrow() {
  const std::string program = ExecutablePath();
  // The path is quoted so a folder with spaces stays one argument; CreateProcessW may write into
  // this buffer, which is why it is a non-const string.
  std::wstring command_line = L"\"" + win32::Wide(program) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(win32::Wide(program).c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      0, nullptr, nullptr, &startup, &process)) {
    throw std::runtime_error("Cannot start " + program + " (error " +
                             std::to_string(GetLastError()) + ")");
  }
  // Both handles are closed at once; the new process is not waited for.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

int Run(const std::function<void(Win32MainWindow&)>& after_open) {
  SystemClock clock;
  ProcessHooks hooks;
  hooks.start_new_instance = StartNewInstanceOrThrow;
  hooks.open_folder = OpenFileExplorer;
  WindowedService service(ExecutableFolder(), clock, std::move(hooks));
  Win32MainWindow window(service.Window());
  // When the service cannot open in the window, the program ends with 1 and never enters the loop.
  if (!service.Open(window)) return 1;
  if (after_open) after_open(window);
  return window.RunEventLoop();
}

}  // namespace

int RunWindowedProgram(const std::function<void(Win32MainWindow&)>& after_open) {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_BAR_CLASSES |
                                                      ICC_TAB_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  RaiseOpenFileLimit();
  try {
    return Run(after_open);
  } catch (const std::exception& e) {
    MessageBoxW(nullptr, win32::Wide(e.what()).c_str(), L"veltra-web-service", MB_OK);
    return 1;
  }
}

}  // namespace veltra

// veltra-web-service.exe: the service with its operator window on Windows. The same start-up
// sequence and listener wiring as the daemon; the window adds the switches, memos, boxes and
// the editor.
#include <windows.h>

#include <commctrl.h>

#include <stdexcept>

#include "host/platform.h"
#include "win32/file_explorer.h"
#include "win32/main_window.h"
#include "win32/wide_text.h"
#include "win32/window_grab.h"
#include "window/windowed_service.h"

namespace veltra {
namespace {

// The same executable, no arguments, a normal window.
void StartNewInstanceOrThrow() {
  const std::string program = ExecutablePath();
  std::wstring command_line = L"\"" + win32::Wide(program) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(win32::Wide(program).c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      0, nullptr, nullptr, &startup, &process)) {
    throw std::runtime_error("Cannot start " + program + " (error " +
                             std::to_string(GetLastError()) + ")");
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

int Run() {
  SystemClock clock;
  ProcessHooks hooks;
  hooks.start_new_instance = StartNewInstanceOrThrow;
  hooks.open_folder = OpenFileExplorer;
  WindowedService service(ExecutableFolder(), clock, std::move(hooks));
  Win32MainWindow window(service.Window());
  if (!service.Open(window)) return 1;
  ScheduleWindowGrabFromEnvironment(window);
  return window.RunEventLoop();
}

}  // namespace
}  // namespace veltra

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_BAR_CLASSES |
                                                      ICC_TAB_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  veltra::RaiseOpenFileLimit();
  try {
    return veltra::Run();
  } catch (const std::exception& e) {
    MessageBoxW(nullptr, veltra::win32::Wide(e.what()).c_str(), L"veltra-web-service", MB_OK);
    return 1;
  }
}

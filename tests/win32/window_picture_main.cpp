// veltra-web-service-picture.exe FILE [SECONDS]: the windowed program of
// veltra-web-service.exe, which also saves the window's picture to the BMP FILE SECONDS seconds
// (default 10) after start-up and then ends. For scripts/screenshot-windows; never installed.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "tests/win32/window_grab.h"
#include "win32/windowed_program.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: veltra-web-service-picture.exe FILE [SECONDS]\n");
    return 2;
  }
  const std::wstring file = argv[1];
  long seconds = 10;
  if (argc == 3) {
    wchar_t* end = nullptr;
    seconds = std::wcstol(argv[2], &end, 10);
    if (!end || *end || seconds < 0) {
      std::fprintf(stderr, "SECONDS is a whole number of seconds\n");
      return 2;
    }
  }
  LocalFree(argv);
  return veltra::RunWindowedProgram([&](veltra::Win32MainWindow& window) {
    veltra::ScheduleWindowGrab(window, file, static_cast<int>(seconds));
  });
}

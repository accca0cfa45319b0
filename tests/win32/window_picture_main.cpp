// veltra-web-service-picture.exe FILE [SECONDS]: the windowed program of
// veltra-web-service.exe, which also saves the window's picture to the BMP FILE SECONDS seconds
// (default 10) after start-up and then ends. For scripts/screenshot-windows; never installed.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "win32/wide_text.h"
#include "win32/windowed_program.h"
#include "tests/win32/window_grab.h"
#include "tests/window/picture_arguments.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv && i < argc; ++i) args.push_back(veltra::win32::Utf8(argv[i]));
  LocalFree(argv);
  const auto picture = veltra::testing::ParsePictureArguments(args);
  if (!picture) return 2;
  return veltra::RunWindowedProgram([&](veltra::Win32MainWindow& window) {
    veltra::ScheduleWindowGrab(window, veltra::win32::Wide(picture->file), picture->seconds);
  });
}

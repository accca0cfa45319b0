// Plays an operator's clicks on a running veltra-web-service.exe, for scripts/screenshot-windows:
// finds the window by its class and sends it the messages of a double-click on the version
// label (the switches appear) and of a click on each switch named on the command line.
//
//   window_remote.exe CB_LS CB_LCD      exit code 0 when the window was found
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "win32/control_ids.h"
#include "window/window_texts.h"

int main(int argc, char** argv) {
  using namespace veltra;
  HWND main = nullptr;
  for (int i = 0; i < 300 && !main; ++i) {  // up to 30 s for the program to open its window
    main = FindWindowW(win32::kWindowClass, nullptr);
    if (!main) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!main) {
    std::fprintf(stderr, "no window\n");
    return 1;
  }
  SendMessageW(GetDlgItem(main, win32::kVersionId), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(2, 2));
  SendMessageW(GetDlgItem(main, win32::kVersionId), WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
  for (int a = 1; a < argc; ++a) {
    for (std::size_t i = 0; i < std::size(window::kSwitches); ++i) {
      if (std::string(window::kSwitches[i].name) == argv[a]) {
        SendMessageW(GetDlgItem(main, win32::kFirstSwitchId + static_cast<int>(i)), BM_CLICK, 0, 0);
      }
    }
  }
  return 0;
}

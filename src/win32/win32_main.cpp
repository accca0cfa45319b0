// veltra-web-service.exe: the service with its operator window on Windows. The same start-up
// sequence and listener wiring as the daemon; the window adds the switches, memos, boxes and
// the editor.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "platform/terminal.h"
#include "win32/windowed_program.h"
#include "window/window_options.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::vector<std::string> args;
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) args.push_back(veltra::WideToUtf8(wide[i]));
    LocalFree(wide);
  }
  if (auto answer = veltra::AnswerWindowOptions(args)) {
    veltra::TellStarter("veltra-web-service", answer->text);
    return answer->exit_code;
  }
  return veltra::RunWindowedProgram();
}

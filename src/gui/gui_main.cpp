// veltra-web-service: the service with its operator window. The same start-up sequence and
// listener wiring as the daemon; the window adds the switches, memos, boxes and the editor.
#include <QApplication>

#include "gui/windowed_program.h"
#include "platform/platform.h"
#include "platform/terminal.h"
#include "window/window_options.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = veltra::Utf8Arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  if (auto answer = veltra::AnswerWindowOptions(args)) {
    veltra::TellStarter("veltra-web-service", answer->text);
    return answer->exit_code;
  }
  QApplication app(argc, argv);
  veltra::RaiseOpenFileLimit();
  return veltra::RunWindowedProgram(app);
}

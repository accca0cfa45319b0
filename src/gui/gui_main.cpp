// veltra-web-service: the service with its operator window. The same start-up sequence and
// listener wiring as the daemon; the window adds the switches, memos, boxes and the editor.
#include <QApplication>

#include "gui/windowed_program.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  veltra::RaiseOpenFileLimit();
  return veltra::RunWindowedProgram(app);
}

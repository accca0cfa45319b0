// veltra-web-service-picture FILE [SECONDS]: the windowed program of veltra-web-service,
// which also saves the window's picture to the PNG FILE SECONDS seconds (default 10) after
// start-up and then ends. For scripts/screenshot; never installed.
#include <QApplication>

#include <cstdio>

#include "gui/windowed_program.h"
#include "platform/platform.h"
#include "tests/gui/window_grab.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() < 2 || args.size() > 3) {
    std::fprintf(stderr, "usage: veltra-web-service-picture FILE [SECONDS]\n");
    return 2;
  }
  bool ok = true;
  const int seconds = args.size() == 3 ? args[2].toInt(&ok) : 10;
  if (!ok || seconds < 0) {
    std::fprintf(stderr, "SECONDS is a whole number of seconds\n");
    return 2;
  }
  veltra::RaiseOpenFileLimit();
  return veltra::RunWindowedProgram(
      app, [&](veltra::Tmf& window) { veltra::ScheduleWindowGrab(window, args[1], seconds); });
}

/*
 * Wires the platform into a WindowedService: the clock, plus hooks that relaunch the program and
 * open a folder. It then builds the Qt window over the service's window model and opens the
 * service in it. Only after that does it call the caller's hook and run the Qt event loop.
 */
#include "gui/windowed_program.h"

#include <QProcess>

#include <stdexcept>

#include "platform/platform.h"
#include "window/windowed_service.h"

namespace veltra {

int RunWindowedProgram(QApplication& app, const std::function<void(Tmf&)>& after_open) {
  SystemClock clock;
  ProcessHooks hooks;
  hooks.start_new_instance = [] {
    const QString program = QCoreApplication::applicationFilePath();
    // With no arguments this relaunches the same executable; a failure reaches whoever calls the
    // hook as an exception.
    if (!QProcess::startDetached(program, {})) {
      throw std::runtime_error("Cannot start " + program.toStdString());
    }
  };
  hooks.open_folder = [](const std::string& folder) { OpenFileManager(folder); };
  WindowedService service(ExecutableFolder(), clock, std::move(hooks));
  Tmf window(service.Window());
  // A failed open ends the program with exit code 1 before after_open or the event loop runs.
  if (!service.Open(window)) return 1;
  if (after_open) after_open(window);
  return app.exec();
}

}  // namespace veltra

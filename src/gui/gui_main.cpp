// veltra-web-service: the service with its operator window. The same start-up sequence and
// listener wiring as the daemon; the window adds the switches, memos, boxes and the editor.
#include <QApplication>
#include <QProcess>

#include <stdexcept>

#include "gui/window_grab.h"
#include "gui/main_window.h"
#include "host/platform.h"
#include "window/windowed_service.h"

namespace veltra {
namespace {

int Run(QApplication& app) {
  SystemClock clock;
  ProcessHooks hooks;
  hooks.start_new_instance = [] {
    const QString program = QCoreApplication::applicationFilePath();
    if (!QProcess::startDetached(program, {})) {
      throw std::runtime_error("Cannot start " + program.toStdString());
    }
  };
  hooks.open_folder = [](const std::string& folder) { OpenFileManager(folder); };
  WindowedService service(ExecutableFolder(), clock, std::move(hooks));
  Tmf window(service.Window());
  if (!service.Open(window)) return 1;
  ScheduleWindowGrabFromEnvironment(window);
  return app.exec();
}

}  // namespace
}  // namespace veltra

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  veltra::RaiseOpenFileLimit();
  return veltra::Run(app);
}

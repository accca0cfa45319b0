// veltra-web-service-picture FILE [SECONDS]: the windowed program of veltra-web-service,
// which also saves the window's picture to the PNG FILE SECONDS seconds (default 10) after
// start-up and then ends. For scripts/screenshot; never installed.
#include <QApplication>

#include <string>
#include <vector>

#include "gui/windowed_program.h"
#include "platform/platform.h"
#include "tests/gui/window_grab.h"
#include "tests/window/picture_arguments.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::vector<std::string> args;
  for (const QString& a : QCoreApplication::arguments().mid(1)) args.push_back(a.toStdString());
  const auto picture = veltra::testing::ParsePictureArguments(args);
  if (!picture) return 2;
  veltra::RaiseOpenFileLimit();
  return veltra::RunWindowedProgram(app, [&](veltra::Tmf& window) {
    veltra::ScheduleWindowGrab(window, QString::fromStdString(picture->file), picture->seconds);
  });
}

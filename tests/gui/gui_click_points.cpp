// Where an operator clicks in the window, for scripts/screenshot: lays the window out as the
// service does (designed place and size, the date and restart labels filled) on the display it
// runs on, and prints the centre of each control in screen coordinates, one "name x y" line
// each: the version label before the switches are shown, the switches after.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <cstdio>

#include "gui/main_window.h"
#include "window/window_texts.h"

namespace {

void Print(veltra::Tmf& window, const char* name) {
  auto* w = window.findChild<QWidget*>(name);
  if (!w) return;
  const QPoint centre = w->mapTo(&window, w->rect().center()) + window.geometry().topLeft();
  std::printf("%s %d %d\n", name, centre.x(), centre.y());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  veltra::OperatorWindow presenter("/nonexistent/");
  veltra::Tmf window(presenter);
  // Digits have one width, so these stand for any date and time.
  presenter.ShowDate("0000/00/00");
  presenter.ShowRestartTime("0000/00/00  00:00:00");
  presenter.ShowStartStop(true);
  presenter.RestoreGeometry();  // no saved place here: the designed one, kept on the screen
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  const char* version = veltra::window::CaptionOf(veltra::window::Control::kVersion).name;
  Print(window, version);
  QTest::mouseDClick(window.findChild<QLabel*>(version), Qt::LeftButton);
  QApplication::processEvents();
  for (const veltra::window::SwitchText& s : veltra::window::kSwitches) Print(window, s.name);
  return 0;
}

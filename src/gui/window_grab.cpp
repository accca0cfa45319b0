/*
 * Arms a one-shot timer owned by the window, so it never fires if the window is destroyed first.
 * The picture, the presenter's shutdown and the exit code all come from that one callback.
 */
#include "gui/window_grab.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

namespace veltra {

void ScheduleWindowGrabFromEnvironment(Tmf& window) {
  const QString file = qEnvironmentVariable("VELTRA_WINDOW_GRAB");
  if (file.isEmpty()) return;
  bool ok = false;
  int seconds = qEnvironmentVariableIntValue("VELTRA_WINDOW_GRAB_SECONDS", &ok);
  // A missing, unparsable or negative value falls back to 10; for example, "abc" leaves ok false
  // and gives 10.
  if (!ok || seconds < 0) seconds = 10;
  QTimer::singleShot(seconds * 1000, &window, [&window, file] {
    const bool saved = window.grab().save(file, "PNG");
    if (!saved) std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
    window.Presenter().Shutdown();
    QCoreApplication::exit(saved ? 0 : 1);
  });
}

}  // namespace veltra

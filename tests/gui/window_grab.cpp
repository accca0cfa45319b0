/*
 * A single-shot timer parented to the window, so it cannot outlive it, grabs the window, stops the
 * presenter, then ends the loop with the save's result.
 */
#include "tests/gui/window_grab.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

namespace veltra {

void ScheduleWindowGrab(Tmf& window, const QString& file, int seconds) {
  QTimer::singleShot(seconds * 1000, &window, [&window, file] {
    const bool saved = window.grab().save(file, "PNG");
    if (!saved) std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
    window.Presenter().Shutdown();
    QCoreApplication::exit(saved ? 0 : 1);
  });
}

}  // namespace veltra

// Helpers of the window tests: readable failures for Qt texts, and the event loop.
//
// Runs the application's event loop as the program does, with `action` as its first event,
// and answers the loop's exit code. A loop that nothing ends stops after 20 s with
// kLoopNeverEnded, so a fault fails the test instead of hanging it.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <QString>

#include <functional>
#include <ostream>

// Found by argument-dependent lookup, so QString and QStringList print as text.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace veltra::testing {

inline constexpr int kLoopNeverEnded = 99;

inline int RunEventLoopWith(std::function<void()> action) {
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(kLoopNeverEnded); });
  guard.start(20000);
  QTimer::singleShot(0, qApp, std::move(action));
  return QApplication::exec();
}

// Turns the event loop until `done` holds (bounded, so a fault fails instead of hanging).
template <typename Pred>
bool ProcessUntil(Pred done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 20000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace veltra::testing

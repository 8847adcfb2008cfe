// One QApplication for a test program, on the offscreen platform unless the
// caller chose another one, and a helper to run its event loop for a while.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <functional>

namespace testsupport {

inline QApplication* qtApp() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char arg0[] = "ui_test";
    static char* argv[] = {arg0, nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}

// Runs the event loop for `ms` milliseconds.
inline void pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until `done` holds or `ms` have passed; returns done().
inline bool pumpUntil(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

}  // namespace testsupport

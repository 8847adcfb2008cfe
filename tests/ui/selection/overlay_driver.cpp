// Runs one region selection the way the shell does, without the rest of the
// program: grabs the virtual desktop, opens the overlay and prints the
// outcome ("done X Y W H" or "cancel") on standard output, then exits.
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "capture/screen.h"
#include "ui/overlay.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  capture::Screen screen;
  auto picture = screen.Desktop();
  if (!picture.ok()) {
    std::printf("error %s\n", picture.error().message().c_str());
    return 2;
  }
  auto* o = ui::newOverlay(
      *picture, screen.VirtualScreen(),
      [](const capture::Region& r) {
        std::printf("done %lld %lld %lld %lld\n", static_cast<long long>(r.X),
                    static_cast<long long>(r.Y), static_cast<long long>(r.W),
                    static_cast<long long>(r.H));
        std::fflush(stdout);
        QTimer::singleShot(0, qApp, &QApplication::quit);
      },
      [] {
        std::printf("cancel\n");
        std::fflush(stdout);
        QTimer::singleShot(0, qApp, &QApplication::quit);
      });
  ui::showOverlay(o);
  return app.exec();
}

// Streams a 100,000-character answer at 1,000 pieces per second through the
// sink into a shown conversation view, and records the longest gap between
// ticks of a 5 ms timer on the UI thread: the longest the window could not
// react. On a loaded machine the wall-clock gap includes time the thread
// waited for a core, so the UI thread's own CPU time between two ticks is
// recorded too: the gap that the work itself causes.
// Then measures the one-time Markdown rendering at the end.
//
//   ui_stream_bench [total_chars] [pieces_per_second]
#include <time.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "ui/chat.h"
#include "ui/events.h"

namespace {

int64_t threadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class viewTarget : public ui::sinkTarget {
 public:
  explicit viewTarget(ui::chatView* v) : v_(v) {}
  void addUser(const std::string& t, bool img) override { v_->addUser(t, img); }
  void beginAssistant(bool a) override { v_->beginAssistant(a); }
  void appendDelta(const std::string& t) override {
    v_->appendDelta(t);
    ++appends;
  }
  void endAssistant(const base::Error& e, const std::string&) override {
    if (beforeEnd) beforeEnd();
    QElapsedTimer t;
    t.start();
    v_->endAssistant(e);
    QApplication::processEvents();  // the layout and paint of the final text
    finishMs = t.elapsed();
    ended = true;
  }
  void applyState(const agent::State&) override {}
  int appends = 0;
  qint64 finishMs = 0;
  bool ended = false;
  std::function<void()> beforeEnd;

 private:
  ui::chatView* v_;
};

// Times every event the UI thread handles (outermost dispatch only), in the
// thread's own CPU time: the longest one is the longest the window could not
// react on an idle machine.
class timedApp : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* o, QEvent* e) override {
    if (depth_++ > 0) {
      const bool r = QApplication::notify(o, e);
      --depth_;
      return r;
    }
    const char* cls = o->metaObject()->className();
    const int type = e->type();
    const int64_t t0 = threadCpuNs();
    const bool r = QApplication::notify(o, e);
    const int64_t dt = threadCpuNs() - t0;
    --depth_;
    if (measuring) {
      if (dt > maxEventNs) {
        maxEventNs = dt;
        maxType = type;
        maxClass = cls;
      }
      totalNs += dt;
    }
    return r;
  }
  bool measuring = false;
  int64_t maxEventNs = 0;
  int64_t totalNs = 0;
  int maxType = 0;
  const char* maxClass = "";

 private:
  int depth_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rate = argc > 2 ? std::atoi(argv[2]) : 1000;
  timedApp app(argc, argv);
  QWidget win;
  auto* lay = new QVBoxLayout(&win);
  ui::chatView view;
  lay->addWidget(view.object());
  win.resize(520, 780);
  win.show();

  viewTarget target(&view);
  auto sink = std::make_shared<ui::appSink>(&win, &target);

  // A realistic answer: Chinese and ASCII, a line break every 60 characters.
  const std::u16string unit = u"这是第一行答案的内容，包含公式 x^2 + y^2 = r^2 以及一些说明文字。";
  std::vector<std::string> pieces;
  int chars = 0;
  const int perPiece = 10;
  while (chars < total) {
    QString p;
    for (int i = 0; i < perPiece && chars < total; ++i, ++chars) {
      p += (chars % 60 == 59) ? QChar('\n') : QChar(unit[chars % unit.size()]);
    }
    pieces.push_back(p.toStdString());
  }

  qint64 maxGap = 0;
  int64_t maxBusy = 0;
  int64_t lastCpu = -1;
  qint64 ticks = 0;
  QElapsedTimer clock;
  qint64 last = -1;
  bool streaming = true;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    const int64_t cpu = threadCpuNs();
    if (last >= 0 && streaming) {
      maxGap = std::max(maxGap, now - last);
      maxBusy = std::max(maxBusy, cpu - lastCpu);
    }
    last = now;
    lastCpu = cpu;
    ++ticks;
  });

  target.beforeEnd = [&] {
    streaming = false;
    app.measuring = false;
  };
  std::thread engine;
  QTimer::singleShot(200, [&] {
    clock.start();
    tick.start(5);
    app.measuring = true;
    engine = std::thread([&, sink] {
      sink->OnAssistantStart(false);
      const auto start = std::chrono::steady_clock::now();
      for (size_t i = 0; i < pieces.size(); ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / rate));
        sink->OnAssistantDelta(pieces[i]);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      sink->OnAssistantEnd(llm::Usage{}, base::Error());
    });
  });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!target.ended) return;
    streaming = false;
    poll.stop();
    QApplication::quit();
  });
  poll.start(20);
  QApplication::exec();
  engine.join();

  std::printf("chars=%d pieces=%zu rate=%d/s appends=%d ticks=%lld\n", total, pieces.size(), rate,
              target.appends, static_cast<long long>(ticks));
  std::printf("max_ui_gap_ms=%.1f wall (target < 50)\n", maxGap / 1e6);
  std::printf("max_ui_busy_ms=%.1f UI-thread CPU between two ticks\n", maxBusy / 1e6);
  std::printf(
      "max_event_cpu_ms=%.1f longest single UI-thread event while streaming (target < 50)\n",
      app.maxEventNs / 1e6);
  std::printf("longest event: type %d to %s\n", app.maxType, app.maxClass);
  std::printf("ui_cpu_total_ms=%.0f while streaming\n", app.totalNs / 1e6);
  std::printf("markdown_finish_ms=%lld\n", static_cast<long long>(target.finishMs));
  return app.maxEventNs / 1000000 < 50 ? 0 : 1;
}

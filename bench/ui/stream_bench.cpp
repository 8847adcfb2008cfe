// Streams a 100,000-character answer at 1,000 pieces per second through the
// sink into a shown conversation view, and records the longest gap between
// ticks of a 5 ms timer on the UI thread: the longest the window could not
// react. On a loaded machine the wall-clock gap includes time the thread
// waited for a core, so the UI thread's own CPU time between two ticks is
// recorded too: the gap that the work itself causes.
// The measurement goes on through the end of the answer, until the bubble
// shows the rendered Markdown and a moment after: the end's own stall is
// reported on its own line and counts in the totals.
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
#include "ui/textblock.h"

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
    const int64_t t0 = threadCpuNs();
    v_->endAssistant(e);
    endCallNs = threadCpuNs() - t0;
    ended = true;
  }
  void applyState(const agent::State&) override {}
  int appends = 0;
  int64_t endCallNs = 0;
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
    if (phase >= 0) {
      stats& st = phases[phase];
      if (dt > st.maxEventNs) {
        st.maxEventNs = dt;
        st.maxType = type;
        st.maxClass = cls;
      }
      st.totalNs += dt;
    }
    return r;
  }
  struct stats {
    int64_t maxEventNs = 0;
    int64_t totalNs = 0;
    int maxType = 0;
    const char* maxClass = "";
    qint64 maxGap = 0;
    int64_t maxBusy = 0;
  };
  // -1 before, 0 while streaming, 1 from the end of the answer on.
  int phase = -1;
  stats phases[2];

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

  int64_t lastCpu = -1;
  qint64 ticks = 0;
  QElapsedTimer clock;
  qint64 last = -1;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    const int64_t cpu = threadCpuNs();
    if (last >= 0 && app.phase >= 0) {
      // A gap belongs to the phase it ends in: the end's stall shows in the
      // first tick after it.
      auto& st = app.phases[app.phase];
      st.maxGap = std::max(st.maxGap, now - last);
      st.maxBusy = std::max(st.maxBusy, cpu - lastCpu);
    }
    last = now;
    lastCpu = cpu;
    ++ticks;
  });

  qint64 endAt = -1;
  target.beforeEnd = [&] {
    app.phase = 1;
    endAt = clock.nsecsElapsed();
  };
  std::thread engine;
  QTimer::singleShot(200, [&] {
    clock.start();
    tick.start(5);
    app.phase = 0;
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

  // Done when the answer shows as rendered Markdown, and then some 300 ms
  // of the window at rest (painting, late layout) still measured.
  qint64 shownAt = -1;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!target.ended) return;
    const qint64 now = clock.nsecsElapsed();
    if (shownAt < 0) {
      // Rendered: the last bubble holds a shown rich text and no live label.
      const auto bs = view.bubbles();
      if (bs.empty() || bs.back()->isLive()) return;
      bool rich = false, live = false;
      for (QWidget* w : bs.back()->findChildren<QWidget*>()) {
        if (dynamic_cast<ui::richText*>(w) && w->isVisible()) rich = true;
        if (dynamic_cast<ui::liveLabel*>(w)) live = true;
      }
      if (!rich || live) return;
      shownAt = now;
      return;
    }
    if (now - shownAt < 300'000'000) return;
    poll.stop();
    app.phase = -1;
    QApplication::quit();
  });
  poll.start(5);
  QApplication::exec();
  engine.join();

  const auto& str = app.phases[0];
  const auto& fin = app.phases[1];
  std::printf("chars=%d pieces=%zu rate=%d/s appends=%d ticks=%lld\n", total, pieces.size(), rate,
              target.appends, static_cast<long long>(ticks));
  std::printf(
      "streaming: max_ui_gap_ms=%.1f max_ui_busy_ms=%.1f max_event_cpu_ms=%.1f "
      "(type %d to %s) ui_cpu_total_ms=%.0f\n",
      str.maxGap / 1e6, str.maxBusy / 1e6, str.maxEventNs / 1e6, str.maxType, str.maxClass,
      str.totalNs / 1e6);
  std::printf(
      "end:       max_ui_gap_ms=%.1f max_ui_busy_ms=%.1f max_event_cpu_ms=%.1f "
      "(type %d to %s) ui_cpu_total_ms=%.0f endAssistant_cpu_ms=%.1f\n",
      fin.maxGap / 1e6, fin.maxBusy / 1e6, fin.maxEventNs / 1e6, fin.maxType, fin.maxClass,
      fin.totalNs / 1e6, target.endCallNs / 1e6);
  std::printf("markdown_shown_after_ms=%.0f (from the end of the answer to the rendered text)\n",
              (shownAt - endAt) / 1e6);
  const qint64 maxGap = std::max(str.maxGap, fin.maxGap);
  const int64_t maxEvent = std::max(str.maxEventNs, fin.maxEventNs);
  std::printf(
      "whole exchange: max_ui_gap_ms=%.1f wall, max_event_cpu_ms=%.1f UI-thread CPU "
      "(target < 50 for both)\n",
      maxGap / 1e6, maxEvent / 1e6);
  return maxEvent / 1000000 < 50 ? 0 : 1;
}

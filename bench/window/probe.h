// Start-up probe shared by the two start-up programs: the time from the exec
// (BENCH_EXEC_US, microseconds of the real-time clock, set by the script just
// before it) until a painted frame of the main window in which ready() holds.
#pragma once

#include <sys/time.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <functional>

class StartupProbe : public QObject {
 public:
  StartupProbe(QWidget* window, std::function<bool()> ready)
      : window_(window), ready_(std::move(ready)) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint && !pending_) {
      auto* w = qobject_cast<QWidget*>(o);
      if (w && w->window() == window_) {
        // The frame is flushed once the paint events of this pass are done.
        pending_ = true;
        QTimer::singleShot(0, this, [this] { check(); });
      }
    }
    return false;
  }

 private:
  void check() {
    pending_ = false;
    if (!window_->isMaximized() || !ready_()) return;
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    const long long now = tv.tv_sec * 1000000LL + tv.tv_usec;
    const char* t0 = std::getenv("BENCH_EXEC_US");
    const long long start = t0 ? std::atoll(t0) : now;
    std::printf("startup_ms=%.1f\n", static_cast<double>(now - start) / 1000.0);
    std::fflush(stdout);
    std::_Exit(0);  // the measured part is over; skip the teardown
  }

  QWidget* window_;
  std::function<bool()> ready_;
  bool pending_ = false;
};

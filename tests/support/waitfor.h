// Widget tests wait for what the event loop delivers.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

namespace calvorin::test {

// Runs events until cond holds or ms pass; answers cond.
inline bool waitfor(const std::function<bool()>& cond, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace calvorin::test

#include "ui/runcontrol.h"

#include <exception>
#include <memory>
#include <utility>

namespace calvorin {

struct RunControl::Waiter {
  bool done = false;
  bool made = false;  // the call was made, not answered for a closing window
};

RunControl::RunControl(Dialogs& dlg, TMYLOG& lg, std::string keyfolder, QObject* parent)
    : QObject(parent),
      dlg_(dlg),
      lg_(lg),
      engine_(*this, lg),
      windowthread_(std::this_thread::get_id()),
      keyfolder_(std::move(keyfolder)) {
  tick_.setInterval(kDeliverEveryMs);
  connect(&tick_, &QTimer::timeout, this, [this] { deliver(); });
}

RunControl::~RunControl() {
  {
    std::lock_guard lock(m_);
    closing_ = true;
    for (Item& item : queue_) {
      if (item.waiter) item.waiter->done = true;
    }
    queue_.clear();
  }
  answered_.notify_all();
  engine_.cancel();
  if (worker_.joinable()) worker_.join();
}

bool RunControl::start(const RunRequest& request, bool compare) {
  return startwith([request, compare](TwinEngine& e) {
    return compare ? e.comparetwin(request) : e.maketwin(request);
  });
}

bool RunControl::startwith(std::function<RunResult(TwinEngine&)> body) {
  if (running_) return false;
  running_ = true;
  differences_.clear();
  {
    std::lock_guard lock(m_);
    // A run's first lines take no room after the last run's.
    lastbytes_ = lastlines_ = 0;
  }
  emit runningchanged(true);
  tick_.start();
  worker_ = std::jthread([this, body = std::move(body)] {
    RunResult result;
    try {
      result = body(engine_);
    } catch (const std::exception& e) {
      // Nothing may end the program from the run's thread: the run ends
      // with the box its command would have shown.
      boxes_.errormsg(std::string("The run stopped: ") + e.what());
    }
    std::lock_guard lock(m_);
    result_ = std::move(result);
    QMetaObject::invokeMethod(
        this, [this] { ended(); }, Qt::QueuedConnection);
  });
  return true;
}

void RunControl::ended() {
  worker_.join();
  tick_.stop();
  deliver();
  applylogchanges();
  {
    std::lock_guard lock(m_);
    lastrun_ = result_.value_or(RunResult{});
    result_.reset();
    closing_ = false;
  }
  // Also when the run could not say so itself.
  emit runningchanged(false);
  running_ = false;
  emit finished(lastrun_);
}

void RunControl::cancelforclose() {
  engine_.cancel();
  std::lock_guard lock(m_);
  closing_ = true;
  // A question that waits is answered now.
  wakewindow();
}

void RunControl::changelog(std::function<void(TMYLOG&)> change) {
  if (!running_) return change(lg_);
  std::lock_guard lock(m_);
  logchanges_.push_back(std::move(change));
}

void RunControl::applylogchanges() {
  std::vector<std::function<void(TMYLOG&)>> changes;
  {
    std::lock_guard lock(m_);
    changes.swap(logchanges_);
  }
  for (const auto& change : changes) change(lg_);
}

bool RunControl::askwaiting() const {
  std::lock_guard lock(m_);
  return waiting_ > 0;
}

// ---------------------------------------------------------------- the queue

void RunControl::push(Item item) {
  std::lock_guard lock(m_);
  if (!queue_.empty() && queue_.back().kind == Item::Kind::status &&
      item.kind == Item::Kind::status) {
    queue_.back().status = std::move(item.status);
    return;
  }
  queue_.push_back(std::move(item));
}

void RunControl::pushline(std::string_view text) {
  std::lock_guard lock(m_);
  if (queue_.empty() || queue_.back().kind != Item::Kind::lines) {
    queue_.push_back({Item::Kind::lines, {}, {}, {}});
    // The lines until the next delivery are likely as many as the last
    // ones: with room for them made at once, their bytes are not copied
    // (and new pages touched) again at each doubling on the way.
    if (!std::exchange(roomgiven_, true)) {
      queue_.back().lines.reserve(lastbytes_ + lastbytes_ / 4, lastlines_ + lastlines_ / 4);
    }
  }
  queue_.back().lines.add(text);
}

bool RunControl::callandwait(std::function<void()> call) {
  Waiter waiter;
  std::unique_lock lock(m_);
  if (closing_) return false;
  queue_.push_back({Item::Kind::call, {}, {}, std::move(call), &waiter});
  ++waiting_;
  wakewindow();
  answered_.wait(lock, [&] { return waiter.done; });
  --waiting_;
  return waiter.made;
}

// m_ is held.
void RunControl::wakewindow() {
  if (awake_) return;
  awake_ = true;
  QMetaObject::invokeMethod(
      this, [this] { deliver(); }, Qt::QueuedConnection);
}

void RunControl::deliver() {
  if (delivering_) {
    // A box of this delivery is open; the delivery wakes again after it.
    std::lock_guard lock(m_);
    awake_ = false;
    return;
  }
  delivering_ = true;
  std::vector<Item> items;
  std::optional<Progress> progress;
  bool closing = false;
  {
    std::lock_guard lock(m_);
    awake_ = false;
    items.swap(queue_);
    progress.swap(progress_);
    closing = closing_;
    std::size_t bytes = 0, count = 0;
    for (const Item& item : items) {
      bytes += item.lines.bytes();
      count += item.lines.size();
    }
    if (count > 0) {
      lastbytes_ = bytes;
      lastlines_ = count;
    }
    roomgiven_ = false;
  }
  // Lines and status texts wait for the next call: one batch for all the
  // lines between two calls, and the status bar's latest text.
  LineBatch lines;
  std::optional<std::string> latest;
  const auto show = [&] {
    if (!lines.empty())
      emit reportlines(std::make_shared<const LineBatch>(std::exchange(lines, {})));
    if (latest) emit status(*std::exchange(latest, std::nullopt));
  };
  for (Item& item : items) {
    switch (item.kind) {
      case Item::Kind::lines:
        if (lines.empty()) {
          lines = std::move(item.lines);
        } else {
          lines.add(item.lines);
        }
        break;
      case Item::Kind::status:
        latest = std::move(item.status);
        break;
      case Item::Kind::call:
        // What led to a box is on show before it.
        show();
        if (!item.waiter) {
          item.call();
          break;
        }
        if (!closing) item.call();
        {
          std::lock_guard lock(m_);
          item.waiter->done = true;
          item.waiter->made = !closing;
        }
        answered_.notify_all();
        break;
    }
  }
  show();
  if (progress) emit progressed(*progress);
  delivering_ = false;
}

// ---------------------------------------------------------------- RunHost

void RunControl::setpath(const std::string& path) {
  if (onwindowthread()) return emit pathset(path);
  push({Item::Kind::call, {}, {}, [this, path] { emit pathset(path); }});
}

void RunControl::additem(History h, const std::string& text) {
  if (onwindowthread()) return emit itemadded(h, text);
  push({Item::Kind::call, {}, {}, [this, h, text] { emit itemadded(h, text); }});
}

void RunControl::setrunbuttons() {
  if (onwindowthread()) return emit runningchanged(true);
  push({Item::Kind::call, {}, {}, [this] { emit runningchanged(true); }});
}

void RunControl::resetrunbuttons() {
  if (onwindowthread()) return emit runningchanged(false);
  push({Item::Kind::call, {}, {}, [this] { emit runningchanged(false); }});
}

void RunControl::showprogress(const Progress& p) {
  if (onwindowthread()) return emit progressed(p);
  applylogchanges();
  std::lock_guard lock(m_);
  progress_ = p;
}

// ---------------------------------------------------------------- the log's seams

void RunControl::Pane::appendline(const std::string& text) {
  if (r_.onwindowthread()) return emit r_.reportline(text);
  r_.pushline(text);
}

void RunControl::Bar::setstatus(const std::string& text) {
  if (r_.onwindowthread()) return emit r_.status(text);
  r_.push({Item::Kind::status, {}, text, {}});
}

bool RunControl::Boxes::onwindow(const std::function<void()>& show) {
  if (r_.onwindowthread()) {
    show();
    return true;
  }
  return r_.callandwait(show);
}

void RunControl::Boxes::errormsg(const std::string& t) {
  onwindow([&] { dlg_.errormsg(t); });
}

void RunControl::Boxes::errorreason(const std::string& t, const std::string& reason) {
  onwindow([&] { dlg_.errorreason(t, reason); });
}

void RunControl::Boxes::warnmsg(const std::string& t) {
  onwindow([&] { dlg_.warnmsg(t); });
}

void RunControl::Boxes::infomsg(const std::string& t) {
  onwindow([&] { dlg_.infomsg(t); });
}

void RunControl::Boxes::plainmsg(const std::string& t) {
  onwindow([&] { dlg_.plainmsg(t); });
}

bool RunControl::Boxes::askyesno(const std::string& t) {
  bool yes = false;
  onwindow([&] { yes = dlg_.askyesno(t); });
  return yes;
}

bool RunControl::Boxes::inputquery(const std::string& caption, const std::string& prompt,
                                   std::string& value) {
  std::string answer = value;
  bool given = false;
  onwindow([&] { given = dlg_.inputquery(caption, prompt, answer); });
  if (given) value = std::move(answer);
  return given;
}

void RunControl::Boxes::beeps(int n) {
  if (r_.onwindowthread()) return dlg_.beeps(n);
  // The beep keeps its place before the box it goes with.
  r_.push({Item::Kind::call, {}, {}, [this, n] { dlg_.beeps(n); }});
}

}  // namespace calvorin

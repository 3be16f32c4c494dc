// The window's side of a twin run: the engine, the thread the run walks on,
// and everything the run tells the window or asks of the user on the way.
// It knows no widget: it says what happened through its signals, and the
// window decides what each control shows.
//
// The run never runs inside the event loop. What it reports off the window's
// thread (report lines, status texts, the tree's path, history entries, the
// run's state) waits in one queue, in the order it was told, and is signalled
// in batches about ten times a second; a box or a question first signals what
// waits, then blocks the run until the window's thread has answered. Told on
// the window's thread, every seam signals at once. Every signal comes on the
// window's thread.
#pragma once

#include <QObject>
#include <QTimer>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "log/mylog.h"
#include "seams/seams.h"
#include "twin/difference.h"
#include "twin/twin.h"
#include "ui/reportlines.h"

namespace calvorin {

class RunControl : public QObject, public RunHost, public Differences {
  Q_OBJECT

 public:
  // dlg shows the boxes on the window's thread; lg is the window's run log,
  // whose report pane, status bar and boxes become this control's own;
  // keyfolder holds the key of the user's twin marks.
  RunControl(Dialogs& dlg, TMYLOG& lg, std::string keyfolder, QObject* parent = nullptr);
  // A run still going is cancelled and waited for; what it asks meanwhile
  // is answered No without a box.
  ~RunControl() override;

  // Starts a run on its own thread; false when one is going already.
  // With compare, request.dest is a twin folder compared with the source.
  bool start(const RunRequest& request, bool compare = false);
  // Starts body, one of the engine's runs, on the run's thread as start()
  // starts a twin run; false when one is going already.
  bool startwith(std::function<RunResult(TwinEngine&)> body);
  // From the start until the window has taken the run's end.
  bool running() const { return running_; }
  // Stops the run at its next folder or entry; safe from any thread.
  void cancel() { engine_.cancel(); }
  // A close during a run: the run is cancelled, and what it asks from now
  // on is answered No (OK for a box) without showing anything, until it has
  // ended.
  void cancelforclose();
  // Changes the log's settings (Wr2log, Logvolume) and writes to it: at
  // once without a run, else on the run's thread at its next progress
  // report (or at its end), so that the log is only ever used by one thread.
  void changelog(std::function<void(TMYLOG&)> change);

  TwinEngine& engine() { return engine_; }
  const RunResult& lastrun() const { return lastrun_; }
  // The differences the last run found (a compare's), in the report's
  // order; taken once it has ended.
  std::vector<Difference> takedifferences() { return std::exchange(differences_, {}); }
  // The seams the log writes to: queued off the window's thread.
  ReportPane& reportpane() { return pane_; }
  StatusBar& bar() { return bar_; }
  Dialogs& boxes() { return boxes_; }
  // A box or question of the run waits for the window's thread.
  bool askwaiting() const;

  // RunHost, as the engine sees the window.
  Dialogs& dialogs() override { return boxes_; }
  StatusBar& statusbar() override { return bar_; }
  void setpath(const std::string& path) override;
  void additem(History h, const std::string& text) override;
  void setrunbuttons() override;
  void resetrunbuttons() override;
  void showprogress(const Progress& p) override;
  std::string keyfolder() override { return keyfolder_; }
  Differences* differences() override { return this; }
  // Differences: kept for the window until the run has ended.
  void differs(const Difference& d, Level) override { differences_.push_back(d); }

  static constexpr int kDeliverEveryMs = 100;

 signals:
  // The run controls' state: running from the start until the run's end has
  // been taken, and as the run itself sets and resets its buttons.
  void runningchanged(bool running);
  // A report line told on the window's thread, and a batch of lines from the
  // run's thread, to be shown at once (a box may follow them).
  void reportline(const std::string& text);
  void reportlines(const SharedLines& lines);
  void status(const std::string& text);
  // The folder tree's Path and a folder history's new entry.
  void pathset(const std::string& path);
  void itemadded(History h, const std::string& text);
  void progressed(const Progress& p);
  // The run has ended and its end has been taken: running() is false.
  void finished(const RunResult& result);

 private:
  // One entry of the queue: a run of report lines, a status text (the
  // latest of several in a row wins) or a call on the window's thread.
  struct Waiter;
  struct Item {
    enum class Kind { lines, status, call } kind;
    LineBatch lines;
    std::string status;
    std::function<void()> call;
    Waiter* waiter = nullptr;  // the run waits for the call
  };
  class Pane : public ReportPane {
   public:
    explicit Pane(RunControl& r) : r_(r) {}
    void appendline(const std::string& text) override;

   private:
    RunControl& r_;
  };
  class Bar : public StatusBar {
   public:
    explicit Bar(RunControl& r) : r_(r) {}
    void setstatus(const std::string& text) override;

   private:
    RunControl& r_;
  };
  class Boxes : public Dialogs {
   public:
    Boxes(RunControl& r, Dialogs& dlg) : r_(r), dlg_(dlg) {}
    void errormsg(const std::string& t) override;
    void errorreason(const std::string& t, const std::string& reason) override;
    void warnmsg(const std::string& t) override;
    void infomsg(const std::string& t) override;
    void plainmsg(const std::string& t) override;
    bool askyesno(const std::string& t) override;
    bool inputquery(const std::string& caption, const std::string& prompt,
                    std::string& value) override;
    void beeps(int n) override;

   private:
    // Runs show on the window's thread; false when it was not shown.
    bool onwindow(const std::function<void()>& show);
    RunControl& r_;
    Dialogs& dlg_;
  };

  bool onwindowthread() const { return std::this_thread::get_id() == windowthread_; }
  void push(Item item);
  // A report line joins the lines waiting last in the queue: a copy of its
  // bytes, converted only when shown.
  void pushline(std::string_view text);
  // Queues a call and waits until the window's thread has made it; false,
  // without the call, while the window is closing.
  bool callandwait(std::function<void()> call);
  // On the window's thread: hands what waits to the widgets, in order.
  void deliver();
  void wakewindow();
  void applylogchanges();
  // On the window's thread, after the worker has returned.
  void ended();

  Dialogs& dlg_;
  TMYLOG& lg_;
  Pane pane_{*this};
  Bar bar_{*this};
  Boxes boxes_{*this, dlg_};
  TwinEngine engine_;
  const std::thread::id windowthread_;
  const std::string keyfolder_;
  QTimer tick_;

  mutable std::mutex m_;
  std::condition_variable answered_;
  std::vector<Item> queue_;                               // guarded by m_
  std::optional<Progress> progress_;                      // the latest, guarded by m_
  std::vector<std::function<void(TMYLOG&)>> logchanges_;  // guarded by m_
  int waiting_ = 0;                                       // guarded by m_
  bool closing_ = false;                                  // guarded by m_
  bool awake_ = false;                                    // a delivery is posted; guarded by m_
  // What the last delivery's lines took, and whether the lines waiting now
  // were given that room; guarded by m_.
  std::size_t lastbytes_ = 0, lastlines_ = 0;
  bool roomgiven_ = false;
  std::optional<RunResult> result_;  // guarded by m_

  bool running_ = false;
  bool delivering_ = false;
  // Written by the run's thread alone while it runs, read once it has
  // ended.
  std::vector<Difference> differences_;
  RunResult lastrun_;
  std::jthread worker_;
};

}  // namespace calvorin

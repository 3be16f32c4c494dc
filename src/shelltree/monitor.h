// Change monitors for the folder tree: one inotify descriptor per tree, read on
// the user-interface thread through a socket notifier, so no thread is spent
// per watched folder. Each monitor is a ticket; reports name tickets, and a
// ticket that has been removed meanwhile simply finds nobody.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "fsutil/fd.h"

class QSocketNotifier;

namespace calvorin::shell {

// Change filter bits: folder names, file names, attributes.
enum ChangeBits : std::uint32_t {
  kChangeFileName = 1,
  kChangeDirName = 2,
  kChangeAttributes = 4,
};

class DirWatcher : public QObject {
  Q_OBJECT
 public:
  // report runs on the thread that owns the watcher, once per ticket for a
  // burst of changes: at most one report per ticket is ever pending.
  explicit DirWatcher(std::function<void(int ticket)> report, QObject* parent = nullptr);
  ~DirWatcher() override;

  // A new ticket for path; failed(ticket) tells whether the system refused it.
  int add(const std::string& path, std::uint32_t filter);
  void remove(int ticket);  // never blocks
  bool failed(int ticket) const;
  // The folder was watched and the watch has ended (the folder was removed,
  // or a file system was mounted over it or taken away).
  bool ended(int ticket) const;
  std::uint32_t filter(int ticket) const;
  void setfilter(int ticket, std::uint32_t filter);
  std::size_t watchcount() const { return bywd_.size(); }
  std::size_t ticketcount() const { return tickets_.size(); }
  // How long a burst of changes may gather before its reports run.
  void setdelay(int ms) { flush_.setInterval(ms); }
  // Reads what the system has queued now (the notifier does it by itself).
  void readevents();

 private:
  struct Ticket {
    int wd = -1;  // -1: failed
    bool ended = false;
    std::string path;
    std::uint32_t filter = 0;
  };
  void endwatch(int wd);
  void rewatch(int wd);
  void flush();

  std::function<void(int)> report_;
  UniqueFd fd_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer flush_;
  int next_ = 1;
  std::unordered_map<int, Ticket> tickets_;
  std::unordered_map<int, std::vector<int>> bywd_;
  std::set<int> pending_;
};

// Tells when the mount table changes (mountinfo signals it with POLLPRI).
class MountWatcher : public QObject {
  Q_OBJECT
 public:
  MountWatcher(const std::string& mountinfo, std::function<void()> changed,
               QObject* parent = nullptr);
  ~MountWatcher() override;

 private:
  std::function<void()> changed_;
  UniqueFd fd_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace calvorin::shell

// The twin run and the twin copier, driven by a host: the window, the command
// line or a test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "log/host.h"
#include "log/mylog.h"
#include "twin/twinfile.h"

namespace calvorin {

struct twinoptions {
  bool storesizes = false;
  bool filltwins = false;
  bool overwriteold = false;
};

// Fill wins when both are on.
TwinForm twinform(const twinoptions& o);

// The four folder histories a run adds to.
enum class History { SrcEnterH, SrcOpenH, DestEnterH, DestOpenH };

struct Progress {
  std::int64_t folders = 0;  // source folders entered
  std::int64_t files = 0;    // twin files written
  std::string_view folder;   // the source folder being twinned
};

// Everything a run asks of the window.
class RunHost : public Dialogs, public StatusBar {
 public:
  virtual std::string sourcetext() = 0;               // the source field
  virtual std::string desttext() = 0;                 // the destination field
  virtual void setpath(const std::string& path) = 0;  // the folder tree's Path
  virtual void additem(History h, const std::string& text) = 0;
  virtual void setrunbuttons() = 0;
  virtual void resetrunbuttons() = 0;
  // Lets pending events run (a Cancel click among them). Called at the start
  // of every folder and whenever about 50 ms have passed since the last call.
  virtual void yield(const Progress& p) = 0;
};

// How the last run ended.
enum class RunEnd { none, ready, cancelled, refused };

class TwinEngine {
 public:
  TwinEngine(RunHost& host, TMYLOG& lg) : host_(host), lg_(lg) {}

  twinoptions options;
  bool cancelled = false;

  // One whole run, from the two fields to "Twin ready!".
  void RunBClick();
  void cancelBClick() { cancelled = true; }
  // Twins the tree below src into the existing folder dst.
  void copyltor(const std::string& src, const std::string& dst);
  std::string twindestname(const std::string& source, const std::string& parent) const;

  RunEnd lastend() const { return lastend_; }
  const std::string& lasttwin() const { return lasttwin_; }
  const Progress& progress() const { return progress_; }

 private:
  class Walk;
  void endrun(RunEnd how);

  RunHost& host_;
  TMYLOG& lg_;
  RunEnd lastend_ = RunEnd::none;
  std::string lasttwin_;
  Progress progress_;
};

}  // namespace calvorin

// The run log: every message of a run goes through it to the log file, the
// report pane and, when important, the status bar, filtered by its level.
#pragma once

#include <cstdint>
#include <string>

#include "fsutil/fd.h"
#include "seams/seams.h"

namespace calvorin {

// Local date-time as days since 30 December 1899, the time of day as fraction.
using TDateTime = double;
TDateTime nowdatetime();
std::string datetimetext(TDateTime t);
// Whole milliseconds from one local date-time to another.
double msecsbetween(TDateTime from, TDateTime to);
// The elapsed-time line of a run, for a span of ms milliseconds, with the
// locale's decimal separator (or sep when given).
std::string elapsedline(double ms, const char* sep = nullptr);

// How much a report line matters: which report volumes write it (Logvolume
// 0 "Basic", 1 "Normal", 2 "Extended"), and whether the status bar shows it.
enum class Level : int {
  never = -1,    // written nowhere (a line kept for the record of the code)
  extended = 0,  // at volume 2 only
  normal = 1,    // at volumes 1 and 2
  always = 2,    // at every volume, and on the status bar (so is any above)
};

class TMYLOG {
 public:
  // Properties. Loc and Nm take effect at the next Openlog.
  std::string Loc;
  std::string Nm;
  StatusBar* Stb = nullptr;
  ReportPane* Memo = nullptr;
  bool Wr2rep = false;
  bool Wr2log = false;
  std::int32_t Logvolume = 0;
  // Message boxes and the shell's open command.
  Dialogs* Dlg = nullptr;
  Opener* Open = nullptr;

  // Sets Progdir and Logpath; Loc falls back to the program folder.
  void Openlog(const std::string& progdir);
  void Writeline(const std::string& text);
  void Writeblank() { Writeline(std::string()); }
  void Report(const std::string& text, Level level);
  // A line of the report for the log file alone: the host shows what it
  // says in its own words.
  void reportlog(const std::string& text, Level level);
  // Would a message of this level be written anywhere? Lets callers skip
  // building texts that would be dropped.
  bool passes(Level level) const;
  bool wants(Level level) const {
    return level >= Level::always || (passes(level) && (Wr2log || (Wr2rep && Memo)));
  }
  // A run's lines, from Startrun to Endrun, stay one block in the log file,
  // also when other runs write to the same log at the same time: the first
  // run holds the log's lock, the others keep their lines aside and append
  // them whole when they end.
  void Startrun();
  void Endrun();
  void Viewlog();
  void Emptylog();

  const std::string& Progdir() const { return progdir_; }
  const std::string& Logpath() const { return logpath_; }
  TDateTime Runstart = 0;
  TDateTime Runend = 0;

 private:
  std::string progdir_;
  std::string logpath_;
  bool failshown_ = false;  // the write error box shows once until a write succeeds
  UniqueFd runlog_;         // the log, locked, while this run writes its block
  UniqueFd spool_;          // this run's lines, while another run holds the log

  void writelog(const std::string& text);
  void logged(std::error_code ec);
  void appendspool();
};

}  // namespace calvorin

// A window stand-in for the twin engine: it records what the run asked for
// and answers from a script.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fakehost.h"
#include "testsupport.h"
#include "twin/difference.h"
#include "twin/twin.h"

namespace calvorin::test {

class RunHostStub : public RunHost, public Differences {
 public:
  std::vector<Difference> records;   // a compare's records, in the order told
  FakeHost ui;                       // boxes, questions, status bar, report pane
  std::vector<std::string> paths;    // every Path given to the folder tree
  std::vector<std::string> history;  // "SrcEnterH source", ...
  int runbuttons = 0, resets = 0, yields = 0;
  std::function<void(const Progress&)> onyield;

  void setpath(const std::string& p) override { paths.push_back(p); }
  void additem(History h, const std::string& text) override {
    static const char* names[] = {"SrcEnterH", "SrcOpenH", "DestEnterH", "DestOpenH"};
    history.push_back(std::string(names[static_cast<int>(h)]) + " " + text);
  }
  void setrunbuttons() override { ++runbuttons; }
  void resetrunbuttons() override { ++resets; }
  void showprogress(const Progress& p) override {
    ++yields;
    if (onyield) onyield(p);
  }
  void passedover(const std::string& t) override { ui.calls.push_back("passed over: " + t); }
  std::string keyfolder() override { return test::keyfolder(); }
  void differs(const Difference& d, Level) override { records.push_back(d); }
  Differences* differences() override { return this; }
  Dialogs& dialogs() override { return ui; }
  StatusBar& statusbar() override { return ui; }
};

// A run log that writes to the stub's report pane (and a file when asked).
struct RunSetup {
  RunHostStub host;
  TMYLOG lg;
  TwinEngine engine{host, lg};
  RunRequest request;
  RunResult result;
  explicit RunSetup(int volume = 2, const std::string& logdir = "") {
    lg.Nm = "calvorin.log";
    lg.Memo = &host.ui;
    lg.Stb = &host.ui;
    lg.Dlg = &host.ui;
    lg.Wr2rep = true;
    lg.Wr2log = !logdir.empty();
    lg.Logvolume = volume;
    lg.Openlog(logdir.empty() ? "/nonexistent" : logdir);
  }
  void run() { result = engine.maketwin(request); }
  bool copy(const std::string& src, const std::string& dst) {
    return engine.copyltor(src, dst, request.options);
  }
  const std::vector<std::string>& lines() const { return host.ui.lines; }
  bool hasline(const std::string& l) const {
    for (const auto& x : lines()) {
      if (x == l) return true;
    }
    return false;
  }
};

}  // namespace calvorin::test

// What the engine and the components ask of whoever hosts them: the window, the
// command line or a test. Small interfaces instead of globals, so every host can
// answer in its own way and no test ever shows a real modal box.
#pragma once

#include <string>
#include <vector>

namespace calvorin {

// The modal message boxes and the beep. A host shows what it can: every
// member does nothing, or answers No, unless overridden.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void errormsg(const std::string&) {}  // caption "Error", OK
  // An error box that also gives the system's reason (e.g. "Permission
  // denied"); a host without a place of its own for it shows it below the
  // text.
  virtual void errorreason(const std::string& text, const std::string& reason) {
    errormsg(text + "\nReason: " + reason);
  }
  virtual void warnmsg(const std::string&) {}   // caption "Warning", OK
  virtual void infomsg(const std::string&) {}   // caption "Information", OK
  virtual void plainmsg(const std::string&) {}  // no icon, OK
  // Caption "Warning", "&Yes" and "&No"; true only for Yes.
  virtual bool askyesno(const std::string&) { return false; }
  // The single-line input box; false when cancelled. value holds the preset
  // text on entry and the answer on return.
  virtual bool inputquery(const std::string& /*caption*/, const std::string& /*prompt*/,
                          std::string& /*value*/) {
    return false;
  }
  // A choice among items (the one at current offered); the index chosen, or
  // -1 when cancelled.
  virtual int chooseitem(const std::string& /*caption*/, const std::string& /*prompt*/,
                         const std::vector<std::string>& /*items*/, int /*current*/) {
    return -1;
  }
  virtual void beeps(int /*n*/) {}
  // The file dialogs: a file to save to (suggested: the name offered) and a
  // file to open, each chosen with caption; empty when cancelled.
  virtual std::string savefilename(const std::string& /*caption*/,
                                   const std::string& /*suggested*/) {
    return {};
  }
  virtual std::string openfilename(const std::string& /*caption*/) { return {}; }
};

// The status bar's one simple text.
class StatusBar {
 public:
  virtual ~StatusBar() = default;
  virtual void setstatus(const std::string&) {}
};

// The report pane: a read-only multi-line text that only grows.
class ReportPane {
 public:
  virtual ~ReportPane() = default;
  virtual void appendline(const std::string& text) = 0;
};

// Opens a file, folder or address with its associated program. The outcome is
// not looked at.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual void openitem(const std::string& path) = 0;
};

}  // namespace calvorin

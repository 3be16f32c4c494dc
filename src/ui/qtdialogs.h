// The real message boxes, input box, beep and shell open behind the seams of
// fsutil/host.h. Tests put their own host in its place.
#pragma once

#include <memory>

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "seams/seams.h"

class QInputDialog;

namespace calvorin {

// The text of a message box with a break chance after every "/" and within
// every long run of characters that has none, so a long path wraps instead of
// running out of the box.
QString breakable(const QString& text);

// Opens a file (an absolute path) or an address with the desktop's program
// for it; false when the desktop has no way to open it.
bool desktopopen(const std::string& item);
// desktopopen, or a test's stand-in.
using DesktopOpen = std::function<bool(const std::string& item)>;

// The multi-line input box over owner, not yet shown: Return starts a new
// line, Ctrl+Return (or OK) takes the text.
std::unique_ptr<QInputDialog> textquerybox(QWidget* owner, const std::string& caption,
                                           const std::string& prompt, const std::string& text);
// The box, asked modally; false when cancelled. text holds the preset on
// entry and the answer on return.
bool textquery(QWidget* owner, const std::string& caption, const std::string& prompt,
               std::string& text);

class QtDialogs : public Dialogs, public Opener {
 public:
  void errormsg(const std::string& text) override;
  void errorreason(const std::string& text, const std::string& reason) override;
  void warnmsg(const std::string& text) override;
  void infomsg(const std::string& text) override;
  void plainmsg(const std::string& text) override;
  bool askyesno(const std::string& text) override;
  bool inputquery(const std::string& caption, const std::string& prompt,
                  std::string& value) override;
  int chooseitem(const std::string& caption, const std::string& prompt,
                 const std::vector<std::string>& items, int current) override;
  void beeps(int n) override;
  std::string savefilename(const std::string& caption, const std::string& suggested) override;
  std::string openfilename(const std::string& caption) override;
  void openitem(const std::string& path) override;

  // The window the boxes are centred on; none centres them on the screen.
  void setowner(QWidget* w) { owner_ = w; }

 private:
  QPointer<QWidget> owner_;
};

}  // namespace calvorin

// The "&Log" menu (View1, Empte1, Croptolast1) and the same commands in
// logPM, the popup of "Lo&g File" (View2, Empty1, Croptolast2), all of them
// acting on the run log's file. It is also the log's viewer: "&View" opens
// the log with the desktop's text viewer or, without one, in a window of the
// program's own.
#pragma once

#include <QObject>
#include <QSize>
#include <string>

#include "log/mylog.h"
#include "seams/seams.h"
#include "ui/qtdialogs.h"

class QAction;
class QDialog;
class QMenu;
class QMenuBar;

namespace calvorin {

class LogMenu : public QObject, public Opener {
 public:
  // Added to bar; logPM is made over window.
  LogMenu(QMenuBar& bar, QWidget* window, TMYLOG& lg, DesktopOpen open, StatusBar& stb,
          Dialogs& dlg);

  QMenu* popup() const { return logPM; }
  // A run locks the menu and its items (their shortcuts act without it);
  // the popup stays.
  void setlocked(bool locked);
  // The viewer of "&View".
  void openitem(const std::string& path) override;

 private:
  void View1Click();
  void Empte1Click();
  void Croptolast1Click();
  // The log in the program's own window, its end in view.
  void showlog(const std::string& path);

  static constexpr QSize kViewerSize{900, 600};
  TMYLOG& lg_;
  DesktopOpen open_;
  Dialogs& dlg_;
  QWidget* window_;
  QDialog* viewer_ = nullptr;  // made on first use
  QMenu* LogMI;
  QAction* View1;
  QAction* Empte1;
  QAction* Croptolast1;
  QMenu* logPM;
};

}  // namespace calvorin

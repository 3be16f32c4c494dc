// The "&Help" menu: "&Contents" (F1) opens the user's guide Calvorin.html in
// the web browser or, without one, in a window of the program's own; "&Text
// Help" says where the basic information is; "Go to &website" opens the
// program's web site, and shows only when the build gives one.
#pragma once

#include <QObject>
#include <QPointer>
#include <string>

#include "seams/seams.h"
#include "ui/qtdialogs.h"

class QAction;
class QDialog;
class QMenu;
class QMenuBar;

namespace calvorin {

class HelpMenu : public QObject {
 public:
  // Added to bar; progdir is the program's folder, the help window is made
  // over window.
  HelpMenu(QMenuBar& bar, QWidget* window, std::string progdir, std::string website,
           DesktopOpen open, StatusBar& stb, Dialogs& dlg);

 private:
  void Contents1Click();
  void textversionClick();
  void Website1Click();
  // The help page in a window of the program's own.
  void showhelp(const std::string& page);

  QWidget* window_;
  const std::string progdir_;
  const std::string website_;
  DesktopOpen open_;
  Dialogs& dlg_;
  QMenu* HelpMI;
  QAction* Contents1;
  QAction* textversion;
  QAction* Website1;
  QPointer<QDialog> help_;
};

}  // namespace calvorin

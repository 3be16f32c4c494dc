#include "ui/logmenu.h"

#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "log/crop.h"
#include "ui/panelparts.h"

namespace calvorin {

LogMenu::LogMenu(QMenuBar& bar, QWidget* window, TMYLOG& lg, DesktopOpen open, StatusBar& stb,
                 Dialogs& dlg)
    : lg_(lg), open_(std::move(open)), dlg_(dlg) {
  const auto item = [this](QMenu* m, const char* text, const char* name, QKeySequence key = {}) {
    QAction* a = named(m->addAction(QString::fromLatin1(text)), name);
    if (!key.isEmpty()) a->setShortcut(key);
    return a;
  };
  LogMI = named(bar.addMenu(QStringLiteral("&Log")), "LogMI");
  View1 = item(LogMI, "&View", "View1", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_V));
  Empte1 = item(LogMI, "&Empty", "Empte1", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_E));
  Croptolast1 =
      item(LogMI, "&Crop to last", "Croptolast1", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));
  logPM = named(new QMenu(window), "logPM");
  QAction* View2 = item(logPM, "&View", "View2");
  logPM->addSeparator();
  QAction* Empty1 = item(logPM, "&Empty", "Empty1");
  logPM->addSeparator();
  QAction* Croptolast2 = item(logPM, "&Crop to last", "Croptolast2");

  connect(LogMI, &QMenu::aboutToShow, this, [&stb] { stb.setstatus("Log..."); });
  for (QAction* a : {View1, View2}) connect(a, &QAction::triggered, this, [this] { View1Click(); });
  for (QAction* a : {Empte1, Empty1}) {
    connect(a, &QAction::triggered, this, [this] { Empte1Click(); });
  }
  for (QAction* a : {Croptolast1, Croptolast2}) {
    connect(a, &QAction::triggered, this, [this] { Croptolast1Click(); });
  }
}

void LogMenu::setlocked(bool locked) {
  LogMI->menuAction()->setEnabled(!locked);
  for (QAction* a : {View1, Empte1, Croptolast1}) a->setEnabled(!locked);
}

void LogMenu::openitem(const std::string& path) {
  if (!open_(path)) {
    dlg_.infomsg("No program to show text files was found. The log is the file " + path);
  }
}

void LogMenu::View1Click() {
  lg_.Viewlog();
}

void LogMenu::Empte1Click() {
  lg_.Emptylog();
}

void LogMenu::Croptolast1Click() {
  Croptolast(lg_);
}

}  // namespace calvorin

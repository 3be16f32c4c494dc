/*
 * Builds the "&Log" menu on the menu bar and a popup with the same three commands, and sends both
 * copies of each command to one handler acting on the run log. Viewing tries the desktop opener
 * first and, when that fails, uses a read-only viewer dialog made once and reused, showing the
 * tail of the log file.
 */
#include "ui/logmenu.h"

#include <QDialog>
#include <QFontDatabase>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "fsutil/textfile.h"
#include "log/crop.h"
#include "ui/panelparts.h"
#include "widgettext/qtext.h"

namespace calvorin {

LogMenu::LogMenu(QMenuBar& bar, QWidget* window, TMYLOG& lg, DesktopOpen open, StatusBar& stb,
                 Dialogs& dlg)
    : lg_(lg), open_(std::move(open)), dlg_(dlg), window_(window) {
  // Only the menu bar's items get shortcuts; the popup's copies have none, so each key stays bound
  // to a single action.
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

// The items are disabled along with the menu because a disabled menu alone leaves their shortcuts
// working; logPM is not touched.
void LogMenu::setlocked(bool locked) {
  LogMI->menuAction()->setEnabled(!locked);
  for (QAction* a : {View1, Empte1, Croptolast1}) a->setEnabled(!locked);
}

void LogMenu::openitem(const std::string& path) {
  if (!open_(path)) showlog(path);
}

void LogMenu::showlog(const std::string& path) {
  // The end of a long log is what is looked for; more would only slow the
  // window.
  constexpr std::size_t kMostShown = 16 << 20;
  std::string text;
  if (const std::error_code ec = readtextfile(path, text)) {
    dlg_.errormsg("Unable to read log-file " + path + ": " + ec.message());
    return;
  }
  // Worked example: kMostShown is 16 MiB, so a 20 MiB log loses everything up to the first newline
  // after its first 4 MiB, and the view starts on a whole line. With no newline there, npos plus
  // one wraps to 0 and nothing is erased.
  if (text.size() > kMostShown) text.erase(0, text.find('\n', text.size() - kMostShown) + 1);
  if (!viewer_) {
    viewer_ = named(new QDialog(window_), "logviewer");
    viewer_->resize(kViewerSize);
    auto* memo = new QPlainTextEdit(viewer_);
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* lay = new QVBoxLayout(viewer_);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(memo);
  }
  viewer_->setWindowTitle(qs(path));
  auto* memo = viewer_->findChild<QPlainTextEdit*>();
  memo->setPlainText(qs(text));
  memo->moveCursor(QTextCursor::End);
  viewer_->show();
  viewer_->raise();
  viewer_->activateWindow();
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

#include "ui/statusline.h"

#include <QLabel>
#include <QProgressBar>

#include "ui/panelparts.h"
#include "widgettext/qtext.h"

namespace calvorin {

namespace {
constexpr int kFolderPixels = 400;  // the progress text's room for the folder
}  // namespace

StatusLine::StatusLine(QWidget* parent) : QStatusBar(parent) {
  stb1 = named(new QLabel(this), "stb1");
  stb1->setTextFormat(Qt::PlainText);
  stb1->setMinimumWidth(1);
  addWidget(stb1, 1);
  progressL = named(new QLabel(this), "progressL");
  progressL->setTextFormat(Qt::PlainText);
  progressPB = named(new QProgressBar(this), "progressPB");
  progressPB->setRange(0, 0);
  progressPB->setFixedWidth(120);
  progressPB->setMaximumHeight(14);
  addPermanentWidget(progressL);
  addPermanentWidget(progressPB);
  progressL->hide();
  progressPB->hide();
}

void StatusLine::setstatus(const std::string& text) {
  text_ = text;
  stb1->setText(shown(text));
}

void StatusLine::setrunning(bool running) {
  if (running) {
    progressL->setText(QString());
    progressPB->setRange(0, 0);
  }
  progressL->setVisible(running);
  progressPB->setVisible(running);
}

void StatusLine::showprogress(const Progress& p) {
  const QString folder =
      progressL->fontMetrics().elidedText(shown(p.folder), Qt::ElideMiddle, kFolderPixels);
  // With the last twin of this source, an estimate of how far the run is;
  // without one, the bar only says that the run goes on.
  const int pc = p.percent();
  if (pc < 0) {
    progressL->setText(
        QStringLiteral("%1 folders, %2 files  %3").arg(p.folders).arg(p.files).arg(folder));
    progressPB->setRange(0, 0);
    return;
  }
  progressL->setText(QStringLiteral("%1 folders, %2 files, about %3%  %4")
                         .arg(p.folders)
                         .arg(p.files)
                         .arg(pc)
                         .arg(folder));
  progressPB->setRange(0, 100);
  progressPB->setValue(pc);
}

void StatusLine::mousePressEvent(QMouseEvent* e) {
  setstatus({});
  QStatusBar::mousePressEvent(e);
}

void StatusLine::mouseDoubleClickEvent(QMouseEvent* e) {
  setstatus({});
  QStatusBar::mouseDoubleClickEvent(e);
}

}  // namespace calvorin

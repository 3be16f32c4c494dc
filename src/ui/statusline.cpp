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
  progressl = named(new QLabel(this), "progressL");
  progressl->setTextFormat(Qt::PlainText);
  progresspb = named(new QProgressBar(this), "progressPB");
  progresspb->setRange(0, 0);
  progresspb->setFixedWidth(120);
  progresspb->setMaximumHeight(14);
  addPermanentWidget(progressl);
  addPermanentWidget(progresspb);
  progressl->hide();
  progresspb->hide();
}

void StatusLine::setstatus(const std::string& text) {
  text_ = text;
  stb1->setText(shown(text));
}

void StatusLine::setrunning(bool running) {
  if (running) progressl->setText(QString());
  progressl->setVisible(running);
  progresspb->setVisible(running);
}

void StatusLine::showprogress(const Progress& p) {
  progressl->setText(QStringLiteral("%1 folders, %2 files  %3")
                         .arg(p.folders)
                         .arg(p.files)
                         .arg(progressl->fontMetrics().elidedText(shown(p.folder), Qt::ElideMiddle,
                                                                  kFolderPixels)));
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

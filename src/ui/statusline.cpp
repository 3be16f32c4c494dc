#include "ui/statusline.h"

#include <QLabel>
#include <QProgressBar>

#include "ui/panelparts.h"
#include "widgettext/qtext.h"

namespace calvorin {

namespace {
constexpr int kFolderPixels = 400;  // the progress text's room for the folder
// The counts the progress text is given room for, beside the folder.
constexpr const char* kWidestCounts = "9999999 folders, 99999999 files, about 99%  ";

// The progress text changes at every report of the run: its size does not
// follow the text, so the status bar keeps its layout and only the label is
// drawn again. It gives way to the status text on a narrow window.
class ProgressText : public QLabel {
 public:
  explicit ProgressText(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setMinimumWidth(1);
  }
  QSize sizeHint() const override {
    return {fontMetrics().horizontalAdvance(QString::fromLatin1(kWidestCounts)) + kFolderPixels,
            QLabel::sizeHint().height()};
  }
  QSize minimumSizeHint() const override { return {1, QLabel::minimumSizeHint().height()}; }
};
}  // namespace

StatusLine::StatusLine(QWidget* parent) : QStatusBar(parent) {
  stb1 = named(new QLabel(this), "stb1");
  stb1->setTextFormat(Qt::PlainText);
  stb1->setMinimumWidth(1);
  addWidget(stb1, 1);
  progressL = named(new ProgressText(this), "progressL");
  progressPB = named(new QProgressBar(this), "progressPB");
  progressPB->setRange(0, 100);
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
  if (running) progressL->setText(QString());
  progressL->setVisible(running);
  // The bar shows an estimate only: a busy bar would be drawn again many
  // times a second all run long, while the counts already say that the run
  // goes on.
  if (!running) progressPB->hide();
}

void StatusLine::showprogress(const Progress& p) {
  const QString folder =
      progressL->fontMetrics().elidedText(shown(p.folder), Qt::ElideMiddle, kFolderPixels);
  // With the last twin of this source, an estimate of how far the run is,
  // in the text and on the bar; without one, the counts alone.
  const int pc = p.percent();
  if (pc < 0) {
    progressL->setText(
        QStringLiteral("%1 folders, %2 files  %3").arg(p.folders).arg(p.files).arg(folder));
    progressPB->hide();
    return;
  }
  progressL->setText(QStringLiteral("%1 folders, %2 files, about %3%  %4")
                         .arg(p.folders)
                         .arg(p.files)
                         .arg(pc)
                         .arg(folder));
  progressPB->setValue(pc);
  progressPB->show();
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

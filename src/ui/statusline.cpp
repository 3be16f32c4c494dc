#include "ui/statusline.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QStyle>

#include "ui/panelparts.h"
#include "widgettext/qtext.h"

namespace calvorin {

namespace {
constexpr int kFolderPixels = 400;  // the progress text's room for the folder
// The counts the progress text is given room for, beside the folder.
constexpr const char* kWidestCounts = "9999999 folders, 99999999 files, about 99%  ";

// Screen readers read the progress text as they read a label's.
class ProgressAccessible : public QAccessibleWidget {
 public:
  explicit ProgressAccessible(ProgressText* w) : QAccessibleWidget(w, QAccessible::StaticText) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return static_cast<const ProgressText*>(widget())->text();
    return QAccessibleWidget::text(t);
  }
};

// Qt's cache of accessible interfaces owns what a factory makes.
QAccessibleInterface* progressaccessible(const QString&, QObject* o) {
  auto* w = qobject_cast<ProgressText*>(o);
  return w ? new ProgressAccessible(w) : nullptr;
}
}  // namespace

ProgressText::ProgressText(QWidget* parent) : QWidget(parent) {
  [[maybe_unused]] static const bool accessible = [] {
    QAccessible::installFactory(progressaccessible);
    return true;
  }();
  setMinimumWidth(1);
}

void ProgressText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  update();
  if (QAccessible::isActive()) {
    QAccessibleEvent e(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&e);
  }
}

QSize ProgressText::sizeHint() const {
  return {fontMetrics().horizontalAdvance(QString::fromLatin1(kWidestCounts)) + kFolderPixels,
          fontMetrics().height()};
}

QSize ProgressText::minimumSizeHint() const {
  return {1, fontMetrics().height()};
}

void ProgressText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, palette(),
                        isEnabled(), fontMetrics().elidedText(text_, Qt::ElideRight, width()),
                        QPalette::WindowText);
}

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

#include "ui/panelparts.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <algorithm>

namespace calvorin {

namespace {
constexpr int kBigLabelPixels = 21;
// Where the panels' buttons start: past the widest of the big labels.
constexpr int kLabelColumn = 250;
constexpr int kCaptionMargin = 10;
constexpr int kSmallestButton = 40;
}  // namespace

void designpanel(QFrame& panel, const char* name) {
  panel.setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
  named(&panel, name);
}

QLabel* biglabel(const char* text, QWidget* parent, const QColor& colour) {
  auto* l = new QLabel(QString::fromLatin1(text), parent);
  QFont f = l->font();
  f.setPixelSize(kBigLabelPixels);
  l->setFont(f);
  if (colour.isValid()) {
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
  }
  return l;
}

DesignedButton::DesignedButton(const QString& text, QSize designed, QWidget* parent)
    : QPushButton(text, parent), designed_(designed) {
  setAutoDefault(false);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize DesignedButton::sizeHint() const {
  return designed_.expandedTo(minimumSizeHint());
}

QSize DesignedButton::minimumSizeHint() const {
  QString caption = text();
  caption.remove(QLatin1Char('&'));
  const int width = fontMetrics().horizontalAdvance(caption) + 2 * kCaptionMargin;
  return {std::max(width, kSmallestButton), designed_.height()};
}

QPushButton* button(const char* text, int width, int height, QWidget* parent) {
  return new DesignedButton(QString::fromLatin1(text), QSize(width, height), parent);
}

QSize LabelColumn::sizeHint() const {
  QSize s = QHBoxLayout::sizeHint();
  s.setWidth(std::max(s.width(), kLabelColumn));
  return s;
}

QHBoxLayout* labelrow(QGridLayout* grid, QLabel* big, QLabel* small) {
  auto* labels = new LabelColumn;
  labels->setSpacing(6);
  labels->addWidget(big, 0, Qt::AlignBottom);
  if (small) labels->addWidget(small, 0, Qt::AlignBottom);
  labels->addStretch(1);
  grid->addLayout(labels, 0, 0);
  auto* rest = new QHBoxLayout;
  rest->setSpacing(7);
  grid->addLayout(rest, 0, 1);
  return rest;
}

}  // namespace calvorin

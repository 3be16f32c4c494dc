/*
 * Supplies the shared parts of the panels: their frame style, large title labels, buttons sized
 * from their designed size, and a title row with a fixed minimum width. A coloured title recolours
 * itself whenever its palette or parent changes. It steps its lightness until it reaches a
 * required contrast ratio with the parent's window colour, measured by sRGB relative luminance. A
 * button is never narrower than its caption plus margins.
 */
#include "ui/panelparts.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <algorithm>
#include <cmath>

namespace calvorin {

namespace {
// The pixel size of the big titles' font.
constexpr int kBigLabelPixels = 21;
// Where the panels' buttons start: past the widest of the big labels.
constexpr int kLabelColumn = 250;
// The space on each side of a button's caption.
constexpr int kCaptionMargin = 10;
constexpr int kSmallestButton = 40;
}  // namespace

void designpanel(QFrame& panel, const char* name) {
  panel.setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
  named(&panel, name);
}

namespace {

// Linearises each sRGB channel and weights the three. White gives 1 and black gives 0.
double luminance(const QColor& c) {
  const auto linear = [](double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// A title in its hue, recoloured for the background it stands on.
class BigLabel : public QLabel {
 public:
  BigLabel(const QString& text, QWidget* parent, const QColor& hue)
      : QLabel(text, parent), hue_(hue) {
    recolour();
  }

 protected:
  // A new parent means a new background, so the colour is worked out again.
  void changeEvent(QEvent* e) override {
    QLabel::changeEvent(e);
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ParentChange) recolour();
  }

 private:
  // Falls back to the label's own palette when it has no parent.
  void recolour() {
    const QWidget* under = parentWidget() ? parentWidget() : this;
    const QColor want = readable(hue_, under->palette().color(QPalette::Window));
    // Setting the palette changes it again: only a new colour is set.
    if (palette().color(QPalette::WindowText) == want) return;
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, want);
    setPalette(pal);
  }

  QColor hue_;
};

}  // namespace

// Ranges from 1 to 21. For example, white on black gives (1 + 0.05) / (0 + 0.05) = 21.
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The hue is returned as it is when it already meets least. Otherwise lightness moves 0.01 per
// step, at most 100 steps. Once it is clamped at 0 or 1 it stays there, and the last colour is
// returned even if it still falls short.
QColor readable(const QColor& hue, const QColor& background, double least) {
  if (contrast(hue, background) >= least) return hue;
  // Toward white on a dark background, toward black on a light one, in
  // small steps of lightness, the hue and saturation kept.
  const bool up = luminance(background) < 0.18;
  float h, s, l, a;
  hue.getHslF(&h, &s, &l, &a);
  QColor c = hue;
  for (int i = 0; i < 100 && contrast(c, background) < least; ++i) {
    l = std::clamp(l + (up ? 0.01f : -0.01f), 0.0f, 1.0f);
    c = QColor::fromHslF(h, s, l, a);
  }
  return c;
}

QLabel* biglabel(const char* text, QWidget* parent, const QColor& colour) {
  // An invalid colour gives a plain QLabel that is never recoloured.
  QLabel* l = colour.isValid() ? new BigLabel(QString::fromLatin1(text), parent, colour)
                               : new QLabel(QString::fromLatin1(text), parent);
  QFont f = l->font();
  f.setPixelSize(kBigLabelPixels);
  l->setFont(f);
  return l;
}

DesignedButton::DesignedButton(const QString& text, QSize designed, QWidget* parent)
    : QPushButton(text, parent), designed_(designed) {
  // With autoDefault off, Enter in the panel does not press this button. The Maximum policy lets
  // the button shrink to its minimum but never grow wider.
  setAutoDefault(false);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

// For example, a designed 60x25 with a caption needing 90 gives 90x25.
QSize DesignedButton::sizeHint() const {
  return designed_.expandedTo(minimumSizeHint());
}

// The '&' is dropped because it is not drawn. A caption 30 wide gives 30 + 2*10 = 50, and the
// result is never below 40.
QSize DesignedButton::minimumSizeHint() const {
  QString caption = text();
  caption.remove(QLatin1Char('&'));
  const int width = fontMetrics().horizontalAdvance(caption) + 2 * kCaptionMargin;
  return {std::max(width, kSmallestButton), designed_.height()};
}

QPushButton* button(const char* text, int width, int height, QWidget* parent) {
  return new DesignedButton(QString::fromLatin1(text), QSize(width, height), parent);
}

// The title column is at least 250 wide, so buttons start at the same x in every panel.
QSize LabelColumn::sizeHint() const {
  QSize s = QHBoxLayout::sizeHint();
  s.setWidth(std::max(s.width(), kLabelColumn));
  return s;
}

// Puts the titles, pushed left by a stretch, into cell (0,0). It returns an empty row in cell
// (0,1) for the caller's buttons. The grid owns both layouts.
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

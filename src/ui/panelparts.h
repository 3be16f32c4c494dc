// What the main window's panels share in their design: the raised frame, the
// big coloured titles, buttons of their designed size, and the column of
// labels that lines the panels' buttons up one under the other. And the
// design names: every control of the window and its dialogs carries its
// design name (RunB, AddsourceE, ...), by which readers and the tests find it.
#pragma once

#include <QColor>
#include <QHBoxLayout>
#include <QPushButton>
#include <QString>

class QFrame;
class QGridLayout;
class QLabel;

namespace calvorin {

// Gives obj its design name.
template <class T>
T* named(T* obj, const char* name) {
  obj->setObjectName(QString::fromLatin1(name));
  return obj;
}

// A panel's raised frame and its design name.
void designpanel(QFrame& panel, const char* name);

// A panel's big title; without a colour it keeps the theme's text colour.
// A colour is the title's hue: made as light or as dark as the background
// needs for the text to be read (contrast 4.5:1 or more), in light and dark
// themes alike, and again whenever the theme changes.
QLabel* biglabel(const char* text, QWidget* parent, const QColor& colour = {});

// The contrast of two colours as the web's accessibility guidelines count
// it: 1 (none) to 21 (black on white).
double contrast(const QColor& a, const QColor& b);
// hue, lightened or darkened as little as needed to reach least contrast on
// background.
QColor readable(const QColor& hue, const QColor& background, double least = 4.5);

// A button of its designed size that, in a narrow window, gives up width down
// to what its caption needs, so that a row of buttons still fits whole.
class DesignedButton : public QPushButton {
 public:
  DesignedButton(const QString& text, QSize designed, QWidget* parent);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  QSize designed_;
};

QPushButton* button(const char* text, int width, int height, QWidget* parent);

// The labels' column: as wide as designed, and narrower in a narrow window
// down to what the labels need.
class LabelColumn : public QHBoxLayout {
 public:
  QSize sizeHint() const override;
};

// A panel's top row: the big label with its small one, then what follows
// starts at the designed place of the panel's buttons. Returns the row's
// part for what follows.
QHBoxLayout* labelrow(QGridLayout* grid, QLabel* big, QLabel* small);

}  // namespace calvorin

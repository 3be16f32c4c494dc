// The status bar stb1: one simple text that many handlers overwrite, the
// program's running feedback, and beside it the run's progress while a run
// goes on. A click on it clears the text.
#pragma once

#include <QStatusBar>
#include <QString>
#include <QWidget>
#include <string>

#include "seams/seams.h"
#include "twin/twin.h"

class QLabel;
class QProgressBar;

namespace calvorin {

// The run's progress, a new text many times a second: only the text is
// drawn again, its room never changes with it (a label would lay out the
// status bar and the window's bottom again each time). It gives way to the
// status text on a narrow window.
class ProgressText : public QWidget {
  Q_OBJECT

 public:
  explicit ProgressText(QWidget* parent);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QString text_;
};

class StatusLine : public QStatusBar, public StatusBar {
 public:
  explicit StatusLine(QWidget* parent = nullptr);

  // Shown on one line: a line break in a name shows as a sign.
  void setstatus(const std::string& text) override;
  // The text as it was set, as bytes.
  const std::string& statustext() const { return text_; }
  // While running, the progress text shows, empty until the run tells how far
  // it is; the bar shows only with an estimate of how far.
  void setrunning(bool running);
  void showprogress(const Progress& p);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  std::string text_;
  QLabel* stb1;
  ProgressText* progressL;
  QProgressBar* progressPB;
};

}  // namespace calvorin

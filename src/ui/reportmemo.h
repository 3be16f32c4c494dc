// The report pane runM: a read-only memo over the report's own line store.
//
// The lines stay bytes (ReportLines) and the pane draws only those on show,
// each converted when it is drawn, so what a line costs the pane does not
// grow with the lines before it: a batch from the run is kept as it came, a
// repaint lays out a few lines. Lines told one by one wait and are added in
// batches, a few times a second.
//
// Every line is one row, never wrapped: a line's place is its number times
// the line height, and long lines scroll sideways. The horizontal range is
// the widest of the lines measured so far: the longest line by bytes, and
// every line that has been on show, so a line on show can always be scrolled
// to its end.
//
// A caret and a selection run over (line, column), the column counted in the
// line's widget text. The view follows the newest line while its last line is
// on show; scrolled up, it stays where the user put it.
//
// Screen readers see a read-only text of many lines: its value is the lines
// on show (the report may hold far too many to hand over whole), its
// description how many lines the report holds and which are on show.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QClipboard>
#include <QTimer>
#include <cstddef>
#include <string>
#include <string_view>

#include "seams/seams.h"
#include "ui/reportlines.h"

class QKeyEvent;
class QTextLayout;

namespace calvorin {

class ReportMemo : public QAbstractScrollArea, public ReportPane {
 public:
  explicit ReportMemo(QWidget* parent = nullptr);

  void appendline(const std::string& text) override;
  // Adds lines, and those waiting before them, now: in one append.
  void appendlines(const SharedLines& lines);
  // Adds the waiting lines now.
  void flush();
  // Empties the memo, the waiting lines too.
  void clearall();
  int waiting() const { return static_cast<int>(pending_.size()); }

  // The lines shown, as bytes.
  std::size_t linecount() const { return lines_.size(); }
  std::string_view line(std::size_t i) const { return lines_.line(i); }
  // The whole report as widget text: every line, in order, joined by "\n".
  QString wholetext() const;
  // The lines on show, joined by "\n".
  QString showntext() const;
  // The selected text, lines joined by "\n"; empty without a selection.
  QString selectedtext() const;
  void selectall();
  // The selection to the clipboard; nothing without one.
  void copy() const;
  // The first line on show.
  std::size_t firstshown() const;
  // How many whole lines the pane shows at once (one at the least).
  int pagelines() const;

  // The designed height, and two lines at the least.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  static constexpr int kBatchms = 100;

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void changeEvent(QEvent* e) override;
  void timerEvent(QTimerEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  // A place between two characters: a line's number and a column in its
  // widget text.
  struct Spot {
    std::size_t line = 0;
    int col = 0;
    auto operator<=>(const Spot&) const = default;
  };
  enum class Move {
    left,
    right,
    wordleft,
    wordright,
    up,
    down,
    pageup,
    pagedown,
    home,
    end,
    first,
    last
  };

  // Whether e is a key that moves the caret (how), and with extend selects.
  static bool movekey(const QKeyEvent* e, Move& how, bool& extend);
  void addtostore(SharedLines batch);
  // One line laid out on one row in the pane's font.
  void layline(QTextLayout& layout, std::size_t i) const;
  int lineheight() const;
  // Where a point of the viewport falls; the nearest line's spot outside.
  Spot spotat(QPoint p) const;
  int xof(Spot s) const;
  Spot moved(Spot from, Move how) const;
  // Moves the caret; with extend the anchor stays and the selection grows.
  void movecaret(Spot to, bool extend);
  void showcaret();
  // A line's width known: the horizontal range covers it.
  void measured(int width);
  void setranges();
  void setranges(bool follow);
  bool hasselection() const { return anchor_ != caret_; }
  // Tells a screen reader, when one listens, that the lines on show changed.
  void announce();
  QString textbetween(Spot from, Spot to) const;
  void copyto(QClipboard::Mode mode) const;

  ReportLines lines_;
  LineBatch pending_;
  QTimer timer_;
  Spot anchor_;
  Spot caret_;
  int goalx_ = -1;  // the caret's x kept over moves up and down; -1: none
  int widest_ = 0;  // the widest line measured, in pixels
  bool dragging_ = false;
  QPoint dragat_;
  QBasicTimer dragscroll_;
};

}  // namespace calvorin

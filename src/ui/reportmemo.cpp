/*
 * A read-only, scrollable view of report lines that draws only the rows on show, laying each one
 * out with QTextLayout as it paints instead of keeping a text document. Lines arrive through
 * appendline, which gathers them in pending_ until the single-shot batch timer fires, or through
 * appendlines as shared batches. Both paths end in addtostore, which appends to lines_, widens
 * widest_ and resets the scroll ranges. The vertical bar counts lines, so its value is the first
 * line on show; the horizontal bar counts pixels up to widest_. The selection is the pair anchor_
 * and caret_ as (line, column) Spots, moved by keys, mouse and a drag-scroll timer, and read out
 * through copy, the X selection and an accessible interface.
 */
#include "ui/reportmemo.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "widgettext/qtext.h"

namespace calvorin {

namespace {

constexpr int kDesignedHeight = 93;
constexpr int kLeastLines = 2;
constexpr int kMargin = 4;         // around the text, as a plain text edit has
constexpr int kDragScrollMs = 50;  // a drag held outside the pane scrolls this often

// The width of the layout's single row, rounded up to whole pixels.
int widthof(const QTextLayout& layout) {
  return static_cast<int>(std::ceil(layout.lineAt(0).naturalTextWidth()));
}

// The pane as a screen reader sees it.
class ReportAccessible : public QAccessibleWidget {
 public:
  explicit ReportAccessible(ReportMemo* memo)
      : QAccessibleWidget(memo, QAccessible::EditableText), memo_(memo) {}

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.multiLine = true;
    return s;
  }

  // Value is only the lines on show, not the whole report.
  QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name:
        return QStringLiteral("Report");
      case QAccessible::Value:
        return memo_->showntext();
      case QAccessible::Description: {
        const std::size_t count = memo_->linecount();
        if (count == 0) return QStringLiteral("No lines");
        const std::size_t first = memo_->firstshown();
        const std::size_t last =
            std::min(count, first + static_cast<std::size_t>(memo_->pagelines()));
        // Example: 3 lines, the first on show and a page of 10 give "3 lines, 1 to 3 on show".
        return QStringLiteral("%1 lines, %2 to %3 on show").arg(count).arg(first + 1).arg(last);
      }
      default:
        return QAccessibleWidget::text(t);
    }
  }

 private:
  ReportMemo* memo_;
};

// Qt's cache of accessible interfaces owns what a factory makes.
QAccessibleInterface* reportaccessible(const QString&, QObject* object) {
  // The factory is asked about every object; returning null for the rest leaves them to Qt's other
  // factories.
  auto* memo = dynamic_cast<ReportMemo*>(object);
  return memo ? new ReportAccessible(memo) : nullptr;
}

}  // namespace

ReportMemo::ReportMemo(QWidget* parent) : QAbstractScrollArea(parent) {
  // Reached and left with Tab, and read with the keys: a caret shows where.
  setFocusPolicy(Qt::StrongFocus);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);  // long lines scroll sideways
  viewport()->setCursor(Qt::IBeamCursor);
  // Single shot and started only by the first pending line, so a steady stream is still shown
  // kBatchms after each batch begins instead of waiting for a pause.
  timer_.setSingleShot(true);
  timer_.setInterval(kBatchms);
  connect(&timer_, &QTimer::timeout, this, &ReportMemo::flush);
  setranges(true);
  // The static's initialiser runs once per process, on the first construction, so the factory is
  // installed once.
  [[maybe_unused]] static const bool accessible = [] {
    QAccessible::installFactory(reportaccessible);
    return true;
  }();
}

// ---------------------------------------------------------------- the lines

void ReportMemo::appendline(const std::string& text) {
  pending_.add(text);
  if (!timer_.isActive()) timer_.start();
}

void ReportMemo::appendlines(const SharedLines& lines) {
  // With nothing pending, the batch is stored as it is, with no copy. Otherwise the pending lines
  // come first to keep the order, so the batch's lines are copied after them and flushed.
  if (pending_.empty()) {
    timer_.stop();
    return addtostore(lines);
  }
  pending_.add(*lines);
  flush();
}

void ReportMemo::flush() {
  timer_.stop();
  if (pending_.empty()) return;
  // std::exchange moves the pending lines into the new, unchanging batch and leaves pending_
  // empty.
  addtostore(std::make_shared<const LineBatch>(std::exchange(pending_, {})));
}

void ReportMemo::addtostore(SharedLines batch) {
  if (!batch || batch->empty()) return;
  // The view follows the newest line while the last line is on show.
  const bool follow = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
  const std::size_t longest = lines_.empty() ? 0 : lines_.line(lines_.longest()).size();
  lines_.append(std::move(batch));
  // Only the longest line by bytes is laid out here. A line with fewer bytes that is wider on
  // screen widens widest_ when it is painted or when the caret reaches it.
  if (lines_.line(lines_.longest()).size() > longest) {
    QTextLayout layout;
    layline(layout, lines_.longest());
    widest_ = std::max(widest_, widthof(layout));
  }
  setranges(follow);
  // Scrolled up, the lines on show stay as they are.
  if (follow) {
    viewport()->update();
    // Also repaints and announces only when the view moved.
    announce();
  }
}

void ReportMemo::clearall() {
  timer_.stop();
  pending_.clear();
  lines_.clear();
  anchor_ = caret_ = Spot{};
  goalx_ = -1;
  widest_ = 0;
  setranges(true);
  viewport()->update();
  announce();
}

QString ReportMemo::wholetext() const {
  if (lines_.empty()) return {};
  const std::size_t last = lines_.size() - 1;
  // The end column counts UTF-16 units of the converted line, as every column does.
  return textbetween({}, {last, static_cast<int>(qs(lines_.line(last)).size())});
}

QString ReportMemo::showntext() const {
  QString out;
  const std::size_t first = firstshown();
  const std::size_t end = std::min(lines_.size(), first + static_cast<std::size_t>(pagelines()));
  for (std::size_t i = first; i < end; ++i) {
    if (i > first) out += QLatin1Char('\n');
    out += qs(lines_.line(i));
  }
  return out;
}

void ReportMemo::announce() {
  // Building showntext converts every line on show, so it is skipped when no accessibility client
  // listens.
  if (!QAccessible::isActive()) return;
  QAccessibleValueChangeEvent e(this, showntext());
  QAccessible::updateAccessibility(&e);
}

QString ReportMemo::selectedtext() const {
  // Ordered, since a selection made upward has the anchor after the caret.
  const auto [from, to] = std::minmax(anchor_, caret_);
  return textbetween(from, to);
}

QString ReportMemo::textbetween(Spot from, Spot to) const {
  QString out;
  // Nothing when from equals to; lines are joined with '\n', and columns index the converted
  // QString.
  for (std::size_t i = from.line; i <= to.line && from < to; ++i) {
    const QString text = qs(lines_.line(i));
    const int begin = i == from.line ? from.col : 0;
    const int end = i == to.line ? to.col : static_cast<int>(text.size());
    if (i > from.line) out += QLatin1Char('\n');
    out += QStringView(text).mid(begin, end - begin);
  }
  return out;
}

void ReportMemo::selectall() {
  if (lines_.empty()) return;
  const std::size_t last = lines_.size() - 1;
  anchor_ = {};
  caret_ = {last, static_cast<int>(qs(lines_.line(last)).size())};
  goalx_ = -1;
  viewport()->update();
}

void ReportMemo::copy() const {
  copyto(QClipboard::Clipboard);
}

void ReportMemo::copyto(QClipboard::Mode mode) const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // With no selection the clipboard keeps what it holds; the X selection is written only where the
  // platform has one.
  if (!hasselection() || (mode == QClipboard::Selection && !clipboard->supportsSelection())) {
    return;
  }
  clipboard->setText(selectedtext(), mode);
}

// ---------------------------------------------------------------- geometry

int ReportMemo::lineheight() const {
  // At least 1, since pagelines and spotat divide by it.
  return std::max(1, fontMetrics().lineSpacing());
}

int ReportMemo::pagelines() const {
  // Whole lines that fit below the top margin, at least 1: a 93-pixel viewport with 15-pixel lines
  // gives (93 - 4) / 15 = 5.
  return std::max(1, (viewport()->height() - kMargin) / lineheight());
}

std::size_t ReportMemo::firstshown() const {
  return static_cast<std::size_t>(verticalScrollBar()->value());
}

// The overload without arguments, for the queued call from paintEvent.
void ReportMemo::setranges() {
  setranges(false);
}

void ReportMemo::setranges(bool follow) {
  // The horizontal bar first: its showing or hiding changes the lines on show.
  QScrollBar* h = horizontalScrollBar();
  const int room = std::max(1, viewport()->width() - 2 * kMargin);
  // In pixels: the range is how far widest_ exceeds the room, so widest_ 900 and room 600 give 0
  // to 300.
  h->setRange(0, std::max(0, widest_ - room));
  h->setPageStep(room);
  h->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
  QScrollBar* v = verticalScrollBar();
  const int page = pagelines();
  const std::size_t count = lines_.size();
  // The last value leaves a full page on show: 50 lines with a page of 20 give 0 to 30, and fewer
  // lines than a page give 0.
  v->setRange(0, count > static_cast<std::size_t>(page) ? static_cast<int>(count) - page : 0);
  v->setPageStep(page);
  v->setSingleStep(1);
  if (follow) v->setValue(v->maximum());
}

void ReportMemo::measured(int width) {
  // widest_ only grows here; a font change is the one place it is measured anew.
  if (width <= widest_) return;
  widest_ = width;
  setranges();
}

QSize ReportMemo::sizeHint() const {
  // Never lower than the designed height, nor than the minimum.
  return {QAbstractScrollArea::sizeHint().width(),
          std::max(kDesignedHeight, minimumSizeHint().height())};
}

QSize ReportMemo::minimumSizeHint() const {
  // Two lines stay readable with the horizontal bar shown.
  return {QAbstractScrollArea::minimumSizeHint().width(),
          kLeastLines * lineheight() + 2 * kMargin + 2 * frameWidth() +
              horizontalScrollBar()->sizeHint().height()};
}

void ReportMemo::resizeEvent(QResizeEvent* e) {
  // Taken before the resize changes the page and so the maximum.
  const bool follow = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
  QAbstractScrollArea::resizeEvent(e);
  setranges(follow);
}

// The scroll deltas are ignored because rows are drawn from the bars' values, so the whole
// viewport is repainted.
void ReportMemo::scrollContentsBy(int, int) {
  viewport()->update();
  announce();
}

// ---------------------------------------------------------------- drawing

void ReportMemo::layline(QTextLayout& layout, std::size_t i) const {
  // Control characters show as their pictures: a line is one row, and what
  // it holds can neither break it nor hide.
  layout.setText(shown(lines_.line(i)));
  // No wrapping and a fixed left-to-right direction keep each line on one row, with x growing with
  // the column.
  layout.setFont(font());
  QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
  option.setWrapMode(QTextOption::NoWrap);
  option.setTextDirection(Qt::LeftToRight);
  layout.setTextOption(option);
  layout.beginLayout();
  // A single line, which every caller reads back as lineAt(0).
  layout.createLine();
  layout.endLayout();
}

void ReportMemo::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setPen(palette().color(QPalette::Text));
  const int h = lineheight();
  // Scrolling sideways moves every row left by the bar's value.
  const qreal x = kMargin - horizontalScrollBar()->value();
  const bool focused = hasFocus();
  const std::size_t first = firstshown();
  if (lines_.empty()) {
    // An empty report still shows the caret at the start while focused.
    if (focused) p.fillRect(QRectF(x, kMargin, 1, h), palette().text());
    return;
  }
  const auto [from, to] = std::minmax(anchor_, caret_);
  // Without the focus the selection takes the palette's inactive colours.
  const QPalette::ColorGroup group = focused ? QPalette::Active : QPalette::Inactive;
  QTextLayout::FormatRange chosen;
  chosen.format.setBackground(palette().brush(group, QPalette::Highlight));
  chosen.format.setForeground(palette().brush(group, QPalette::HighlightedText));
  const int blank = fontMetrics().horizontalAdvance(QLatin1Char(' '));
  int widest = widest_;
  // From the first line on show until a row's top passes the viewport's bottom.
  for (std::size_t i = first; i < lines_.size(); ++i) {
    const qreal y = kMargin + static_cast<qreal>(i - first) * h;
    if (y >= viewport()->height()) break;
    QTextLayout layout;
    layline(layout, i);
    const int width = widthof(layout);
    widest = std::max(widest, width);
    QList<QTextLayout::FormatRange> selections;
    if (hasselection() && from.line <= i && i <= to.line) {
      chosen.start = i == from.line ? from.col : 0;
      chosen.length =
          (i == to.line ? to.col : static_cast<int>(layout.text().size())) - chosen.start;
      // A selection that starts at a line's end gives a length of 0 there, and only the end's
      // blank is drawn.
      if (chosen.length > 0) selections.append(chosen);
      // The line's end is selected too: a blank's width past its text.
      if (i < to.line) p.fillRect(QRectF(x + width, y, blank, h), chosen.format.background());
    }
    layout.draw(&p, QPointF(x, y), selections);
    // The caret is drawn only while the pane has the focus.
    if (focused && i == caret_.line) layout.drawCursor(&p, QPointF(x, y), caret_.col);
  }
  if (widest > widest_) {
    // A line on show is wider than the range: widened once this paint is done.
    widest_ = widest;
    // Queued, because setranges may show the horizontal bar and so resize the viewport, which is
    // kept out of the paint itself.
    QMetaObject::invokeMethod(this, qOverload<>(&ReportMemo::setranges), Qt::QueuedConnection);
  }
}

void ReportMemo::focusInEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusInEvent(e);
  // Repaints so the caret appears and the selection changes colour; focusOutEvent does the
  // reverse.
  viewport()->update();
}

void ReportMemo::focusOutEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusOutEvent(e);
  viewport()->update();
}

void ReportMemo::changeEvent(QEvent* e) {
  QAbstractScrollArea::changeEvent(e);
  if (e->type() != QEvent::FontChange) return;
  // Widths taken in the old font no longer hold.
  widest_ = 0;
  if (!lines_.empty()) {
    QTextLayout layout;
    layline(layout, lines_.longest());
    widest_ = widthof(layout);
  }
  // The view stays at the bottom if it was there before the font changed.
  setranges(verticalScrollBar()->value() >= verticalScrollBar()->maximum());
  updateGeometry();
  viewport()->update();
}

// ---------------------------------------------------------------- the caret

ReportMemo::Spot ReportMemo::spotat(QPoint p) const {
  if (lines_.empty()) return {};
  const int h = lineheight();
  const int dy = p.y() - kMargin;
  // Floor division, so points above the top margin give negative rows: with h = 15, dy = -1 and dy
  // = -15 give row -1, and dy = -16 gives row -2.
  const long long row = dy >= 0 ? dy / h : -1 - (-dy - 1) / h;
  // Clamped to existing lines, so a point below the last line lands on it.
  const long long i = std::clamp<long long>(static_cast<long long>(firstshown()) + row, 0,
                                            static_cast<long long>(lines_.size()) - 1);
  QTextLayout layout;
  layline(layout, static_cast<std::size_t>(i));
  // Into layout coordinates: the margin is taken off and the horizontal scroll added back.
  const qreal x = p.x() - kMargin + horizontalScrollBar()->value();
  return {static_cast<std::size_t>(i), layout.lineAt(0).xToCursor(x)};
}

int ReportMemo::xof(Spot s) const {
  QTextLayout layout;
  layline(layout, s.line);
  return static_cast<int>(layout.lineAt(0).cursorToX(s.col));
}

// lines_ must not be empty, or last would wrap around; keyPressEvent returns before calling this
// on an empty report.
ReportMemo::Spot ReportMemo::moved(Spot from, Move how) const {
  const std::size_t last = lines_.size() - 1;
  QTextLayout layout;
  layline(layout, from.line);
  const int length = static_cast<int>(layout.text().size());
  const auto endof = [this](std::size_t i) {
    return Spot{i, static_cast<int>(qs(lines_.line(i)).size())};
  };
  // Up and down keep the caret's x, as far as the line reaches.
  const auto atgoal = [this](std::size_t i) {
    QTextLayout there;
    layline(there, i);
    return Spot{i, there.lineAt(0).xToCursor(goalx_)};
  };
  const auto page = static_cast<std::size_t>(pagelines());
  switch (how) {
    case Move::left:
      // Cursor positions keep a character's parts together, so one step may skip several columns.
      if (from.col > 0) return {from.line, layout.previousCursorPosition(from.col)};
      // At a line's start, left goes to the end of the line above.
      return from.line > 0 ? endof(from.line - 1) : from;
    case Move::right:
      if (from.col < length) return {from.line, layout.nextCursorPosition(from.col)};
      return from.line < last ? Spot{from.line + 1, 0} : from;
    case Move::wordleft:
      if (from.col > 0) {
        return {from.line, layout.previousCursorPosition(from.col, QTextLayout::SkipWords)};
      }
      return from.line > 0 ? endof(from.line - 1) : from;
    case Move::wordright:
      if (from.col < length) {
        return {from.line, layout.nextCursorPosition(from.col, QTextLayout::SkipWords)};
      }
      return from.line < last ? Spot{from.line + 1, 0} : from;
    case Move::up:
      return from.line > 0 ? atgoal(from.line - 1) : from;
    case Move::down:
      return from.line < last ? atgoal(from.line + 1) : from;
    case Move::pageup:
      return from.line > 0 ? atgoal(from.line > page ? from.line - page : 0) : Spot{};
    case Move::pagedown:
      // On the last line, page down goes to that line's end.
      return from.line < last ? atgoal(std::min(last, from.line + page)) : endof(last);
    case Move::home:
      return {from.line, 0};
    case Move::end:
      return {from.line, length};
    case Move::first:
      return {};
    case Move::last:
      return endof(last);
  }
  return from;
}

void ReportMemo::movecaret(Spot to, bool extend) {
  caret_ = to;
  // Without extend the anchor follows, which empties the selection.
  if (!extend) anchor_ = to;
  showcaret();
  viewport()->update();
}

// The caret's line is measured first, since it may widen the range. The view then scrolls sideways
// in pixels and up or down in lines so the caret is on show.
void ReportMemo::showcaret() {
  if (lines_.empty()) return;
  QTextLayout layout;
  layline(layout, caret_.line);
  measured(widthof(layout));
  QScrollBar* h = horizontalScrollBar();
  const int x = static_cast<int>(layout.lineAt(0).cursorToX(caret_.col));
  const int room = std::max(1, viewport()->width() - 2 * kMargin);
  if (x < h->value()) h->setValue(x);
  // Example: room 600, value 0 and caret x 700 give value 101, putting the caret on the last pixel
  // column.
  if (x > h->value() + room - 1) h->setValue(x - room + 1);
  QScrollBar* v = verticalScrollBar();
  const auto first = firstshown();
  const auto page = static_cast<std::size_t>(pagelines());
  if (caret_.line < first) v->setValue(static_cast<int>(caret_.line));
  if (caret_.line >= first + page) v->setValue(static_cast<int>(caret_.line - page + 1));
}

// ---------------------------------------------------------------- keys and mouse

// The caret's moves, and with Shift the selection's: the platform's keys.
bool ReportMemo::movekey(const QKeyEvent* e, Move& how, bool& extend) {
  struct Key {
    QKeySequence::StandardKey move, select;
    Move how;
  };
  static const Key keys[] = {
      {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, Move::left},
      {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, Move::right},
      {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, Move::wordleft},
      {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, Move::wordright},
      {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, Move::up},
      {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, Move::down},
      {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, Move::pageup},
      {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, Move::pagedown},
      {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, Move::home},
      {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, Move::end},
      {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, Move::first},
      {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, Move::last},
  };
  for (const Key& k : keys) {
    // Set on every entry, so after a false return extend holds false.
    extend = e->matches(k.select);
    // Checked with the select variant first, since a Shift combination must extend rather than
    // only move.
    if (extend || e->matches(k.move)) {
      how = k.how;
      return true;
    }
  }
  return false;
}

bool ReportMemo::event(QEvent* e) {
  if (e->type() == QEvent::ShortcutOverride) {
    // The pane's own keys are not the window's shortcuts while it has the focus.
    auto* k = static_cast<QKeyEvent*>(e);
    Move how{};
    bool extend = false;
    if (k->matches(QKeySequence::Copy) || k->matches(QKeySequence::SelectAll) ||
        movekey(k, how, extend)) {
      // An accepted ShortcutOverride delivers the key to the pane as a key press instead of
      // triggering a window shortcut.
      e->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(e);
}

void ReportMemo::keyPressEvent(QKeyEvent* e) {
  if (e->matches(QKeySequence::SelectAll)) return selectall();
  if (e->matches(QKeySequence::Copy)) return copy();
  Move how{};
  bool extend = false;
  // Keys the pane does not use go to the base class.
  if (!movekey(e, how, extend)) return QAbstractScrollArea::keyPressEvent(e);
  if (lines_.empty()) return;
  const bool vertical =
      how == Move::up || how == Move::down || how == Move::pageup || how == Move::pagedown;
  if (!vertical) goalx_ = -1;
  // goalx_ of -1 means unset. The first vertical move records the caret's x and later ones reuse
  // it, so passing a short line does not lose the column.
  if (vertical && goalx_ < 0) goalx_ = xof(caret_);
  if (how == Move::pageup || how == Move::pagedown) {
    // A page turns the view by a page too, the caret keeping its row.
    QScrollBar* v = verticalScrollBar();
    // The bar clamps the value, so the view stops at either end while the caret still moves a
    // page.
    v->setValue(v->value() + (how == Move::pageup ? -1 : 1) * pagelines());
  }
  movecaret(moved(caret_, how), extend);
}

void ReportMemo::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(e);
  goalx_ = -1;
  dragging_ = true;
  // With Shift the click extends from the current anchor.
  movecaret(spotat(e->position().toPoint()), e->modifiers() & Qt::ShiftModifier);
}

void ReportMemo::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_ || !(e->buttons() & Qt::LeftButton)) return;
  dragat_ = e->position().toPoint();
  // Held outside the pane, the drag goes on scrolling toward the mouse.
  if (viewport()->rect().contains(dragat_)) {
    dragscroll_.stop();
  } else if (!dragscroll_.isActive()) {
    // The drag-scroll timer ticks until the mouse comes back in or is released.
    dragscroll_.start(kDragScrollMs, this);
  }
  movecaret(spotat(dragat_), true);
}

void ReportMemo::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !dragging_) return QAbstractScrollArea::mouseReleaseEvent(e);
  dragging_ = false;
  dragscroll_.stop();
  // What the mouse selected is the X selection, for a middle click elsewhere.
  copyto(QClipboard::Selection);
}

void ReportMemo::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || lines_.empty()) {
    return QAbstractScrollArea::mouseDoubleClickEvent(e);
  }
  // The word under the mouse.
  const Spot at = spotat(e->position().toPoint());
  const QString text = qs(lines_.line(at.line));
  QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
  words.setPosition(at.col);
  // At a word's start, stepping back would reach the previous word, so the clicked column is the
  // start.
  const bool atstart =
      words.isAtBoundary() && (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem);
  const qsizetype begin = atstart ? at.col : words.toPreviousBoundary();
  words.setPosition(at.col);
  // -1 when no boundary follows; the line's end is used then.
  const qsizetype end = words.toNextBoundary();
  goalx_ = -1;
  dragging_ = false;
  anchor_ = {at.line, static_cast<int>(std::max<qsizetype>(begin, 0))};
  movecaret({at.line, static_cast<int>(end < 0 ? text.size() : end)}, true);
  copyto(QClipboard::Selection);
}

void ReportMemo::timerEvent(QTimerEvent* e) {
  if (e->timerId() != dragscroll_.timerId()) return QAbstractScrollArea::timerEvent(e);
  // Outside the pane spotat gives a line past the edge, and showcaret scrolls it into view; the
  // farther the mouse, the bigger each step.
  movecaret(spotat(dragat_), true);
}

void ReportMemo::contextMenuEvent(QContextMenuEvent* e) {
  auto* menu = new QMenu(this);
  // The menu deletes itself once closed, so each right click makes a fresh one.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* copying = menu->addAction(QStringLiteral("&Copy"), this, &ReportMemo::copy);
  copying->setShortcut(QKeySequence::Copy);
  copying->setEnabled(hasselection());
  QAction* all = menu->addAction(QStringLiteral("Select All"), this, &ReportMemo::selectall);
  all->setShortcut(QKeySequence::SelectAll);
  // Select All is offered whenever there are lines, Copy only when there is a selection.
  all->setEnabled(!lines_.empty());
  // popup does not block; the actions run later through their connections.
  menu->popup(e->globalPos());
}

}  // namespace calvorin

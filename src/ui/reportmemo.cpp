#include "ui/reportmemo.h"

#include <QScrollBar>
#include <QTextDocument>
#include <algorithm>

#include "widgettext/qtext.h"

namespace calvorin {

ReportMemo::ReportMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  // Reached and left with Tab, and read with the keys: a cursor shows where.
  setTabChangesFocus(true);
  setFocusPolicy(Qt::StrongFocus);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setUndoRedoEnabled(false);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // long lines wrap
  timer_.setSingleShot(true);
  timer_.setInterval(kBatchms);
  connect(&timer_, &QTimer::timeout, this, &ReportMemo::flush);
}

namespace {
constexpr int kDesignedHeight = 93;
constexpr int kLeastLines = 2;
}  // namespace

QSize ReportMemo::sizeHint() const {
  return {QPlainTextEdit::sizeHint().width(),
          std::max(kDesignedHeight, minimumSizeHint().height())};
}

QSize ReportMemo::minimumSizeHint() const {
  const int frame = 2 * frameWidth();
  return {QPlainTextEdit::minimumSizeHint().width(),
          kLeastLines * fontMetrics().lineSpacing() + frame +
              static_cast<int>(2 * document()->documentMargin())};
}

void ReportMemo::appendline(const std::string& text) {
  pending_.append(qs(text));
  if (!timer_.isActive()) timer_.start();
}

void ReportMemo::appendlines(const QStringList& lines) {
  pending_.append(lines);
  flush();
}

void ReportMemo::flush() {
  timer_.stop();
  if (pending_.isEmpty()) return;
  const QString batch = pending_.join(QLatin1Char('\n'));
  pending_.clear();
  appendPlainText(batch);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void ReportMemo::clearall() {
  timer_.stop();
  pending_.clear();
  clear();
}

}  // namespace calvorin

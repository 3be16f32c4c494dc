// The report pane runM: the run log's lines gathered and added to the memo in
// batches, a few times a second, so a run that reports 100,000 lines does not
// repaint once per line.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>

#include "seams/seams.h"

namespace calvorin {

class ReportMemo : public QPlainTextEdit, public ReportPane {
 public:
  explicit ReportMemo(QWidget* parent = nullptr);

  void appendline(const std::string& text) override;
  // Adds lines, and those waiting before them, now: in one append.
  void appendlines(const QStringList& lines);
  // Adds the waiting lines now.
  void flush();
  // Empties the memo, the waiting lines too.
  void clearall();
  int waiting() const { return static_cast<int>(pending_.size()); }

  // The designed height, and two lines at the least.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  static constexpr int kBatchms = 100;

 private:
  QStringList pending_;
  QTimer timer_;
};

}  // namespace calvorin

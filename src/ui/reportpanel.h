// The report panel Panel4: the report level (repbasRB, repnorRB, repextRB),
// "&Run", "Compare t&win" and "&Cancel", the "Lo&g File" switch with its popup, "Cl&ear",
// "E&xit" and the report pane runM. What its buttons start is signalled; the
// window decides.
#pragma once

#include <QFrame>
#include <string>
#include <vector>

#include "seams/seams.h"
#include "ui/reportlines.h"

class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;

namespace calvorin {

class ReportMemo;

class ReportPanel : public QFrame {
  Q_OBJECT

 public:
  // "Cl&ear" also clears the status bar.
  ReportPanel(StatusBar& stb, QWidget* parent);

  // A line of the report, shown with the next batch.
  void appendline(const std::string& text);
  // Lines shown at once, after those still waiting.
  void appendlines(const SharedLines& lines);
  // "&Run" and "Compare t&win" on or off: both need the two folders.
  void setrunnable(bool on);
  // A run locks "&Cancel" open and "Cl&ear" and "E&xit" shut; at its end the
  // report shows every line it was told.
  void setrunning(bool running);
  // The popup of "Lo&g File".
  void setlogmenu(QMenu* logPM);
  // What a Run will do, beside the buttons.
  void setsummary(const std::string& text);
  // The controls Tab reaches, in order.
  std::vector<QWidget*> taborder() const;

 signals:
  void runclicked();
  void compareclicked();
  void cancelclicked();
  void exitclicked();
  // "Lo&g File" ticked or not (LogCBClick).
  void logswitched(bool on);
  // A report level picked: 0 basic, 1 normal, 2 extended (repbasRBClick,
  // repnorRBClick, repextRBClick).
  void levelchosen(int volume);

 private:
  void arrange();
  void wire();
  void ClearBClick();

  StatusBar& stb_;
  QLabel* repL;
  QRadioButton* repbasRB;
  QRadioButton* repnorRB;
  QRadioButton* repextRB;
  QPushButton* RunB;
  QPushButton* CompareB;
  QPushButton* cancelB;
  QFrame* divider;
  QCheckBox* LogCB;
  QLabel* optionsL;
  QPushButton* ClearB;
  QPushButton* ExitB;
  ReportMemo* runM;
};

}  // namespace calvorin

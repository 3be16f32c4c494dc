// A folder field's panel, one class for both: the Source panel Panel2 (the
// folder whose twin is made: sourceL, Label6, AddsourceB, AddsourceE) and the
// Destination panel Panel3 (the parent folder of the twin: destL, Label1,
// adddestB, adddestE, and the labels' popup parentPM with "What's this?").
//
// Its handlers serve both sides: addclick is AddsourceBClick and
// adddestBClick, fielddblclick is AddsourceEDblClick and adddestEDblClick;
// a change of the text (AddsourceEChange, adddestEChange) is signalled, for
// the window to preview the twin.
#pragma once

#include <QFrame>
#include <string>
#include <vector>

#include "seams/seams.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace calvorin {

enum class FolderSide { source, destination };

class FolderField : public QFrame {
  Q_OBJECT

 public:
  // dlg shows the destination's "What's this?".
  FolderField(FolderSide side, Dialogs& dlg, QWidget* parent);

  std::string text() const;
  void settext(const std::string& text);
  // "Add selected": off until the tree shows a folder chosen.
  void setaddable(bool on);
  // The controls Tab reaches, in order.
  std::vector<QWidget*> taborder() const;

 signals:
  // "Add selected" clicked: the field is to take the browsing folder.
  void addclicked();
  // The text changed, by the user or by the program.
  void changed();
  // The folder the field names is to be shown in the tree.
  void showfolder(const std::string& folder);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fielddblclick();
  void fieldmenu(const QPoint& at);
  void Whatsthis1Click();

  Dialogs& dlg_;
  QLabel* bigL;
  QLabel* noteL;
  QPushButton* addB;
  QLineEdit* fieldE;
  QMenu* parentPM = nullptr;  // only the destination says what it is for
};

}  // namespace calvorin

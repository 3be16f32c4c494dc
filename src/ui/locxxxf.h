// The location dialog: pick a folder in its own tree or type one. Made once,
// hidden between uses; it keeps its size, state and tree position.
#pragma once

#include <QDialog>
#include <string>

#include "fsutil/host.h"
#include "shelltree/shelltree.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace calvorin {

class KeyPreview;
class VolumeBox;

class TLocxxxF : public QDialog {
 public:
  TLocxxxF(Dialogs& dlg, const shell::NameSpaceConfig& ns, QWidget* parent = nullptr);

  // What a caller sets before exec(): the window state, the caption
  // (setWindowTitle) and the edit's text; after Accepted it reads resultL.
  std::string resultL;

  VolumeBox* DriveComboBox1;
  shell::TShellTree* ST1;
  QLabel* Label2;
  QLineEdit* locxxxE;
  QPushButton* SavelocB;
  QPushButton* CancelB;

  void ST1Change();
  void DriveComboBox1Change();
  void SavelocBClick();
  void CancelBClick() { reject(); }

 private:
  Dialogs& dlg_;
  KeyPreview* preview_;
};

}  // namespace calvorin

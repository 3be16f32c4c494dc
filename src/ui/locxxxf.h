// The location dialog: pick a folder in its own tree or type one. Made once,
// hidden between uses; it keeps its size, state and tree position.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "seams/seams.h"
#include "shelltree/shelltree.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace calvorin {

class VolumeBox;

// How a command of the main window asks the location dialog for a folder:
// its caption, its window state and the edit's preset (none: emptied). The
// folder on "&Ok", possibly empty; nothing on Cancel.
using Locate = std::function<std::optional<std::string>(const char* caption, Qt::WindowState state,
                                                        const std::optional<std::string>& preset)>;

class TLocxxxF : public QDialog {
 public:
  TLocxxxF(Dialogs& dlg, const shell::NameSpaceConfig& ns, QWidget* parent = nullptr);

  // Shown modally as a caller shows it: the window state, the caption and
  // the edit's text set in this order (preset, or emptied when none), the
  // focus in the edit. Accepted or Rejected; after Accepted, resultL holds
  // the folder.
  int choose(const QString& caption, Qt::WindowState state,
             const std::optional<std::string>& preset);

  // The result of the last "&Ok".
  std::string resultL;

 private:
  void ST1Change();
  void DriveComboBox1Change();
  void SavelocBClick();
  void CancelBClick() { reject(); }

  Dialogs& dlg_;
  VolumeBox* DriveComboBox1;
  shell::TShellTree* ST1;
  QLabel* Label2;
  QLineEdit* locxxxE;
  QPushButton* SavelocB;
  QPushButton* CancelB;
};

}  // namespace calvorin

// The browser panel Panel1: the folder tree ST1 with its popup, the volume
// box, the filter and the file list of the browsing folder, and the item
// information that the status bar shows when infoCB is ticked.
//
// The browsing folder follows every folder the tree selects; the file list
// lists it and "Add selected" takes it. A folder chosen by the user (a click
// in the tree, or the keys) makes it addable; a file clicked does not.
#pragma once

#include <QFrame>
#include <string>
#include <vector>

#include "seams/seams.h"
#include "shelltree/namespace.h"
#include "ui/iteminfo.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListView;

namespace calvorin {

namespace shell {
class TShellTree;
}
class FileListModel;
class FolderPopup;
class StatusLine;
class VolumeBox;

class BrowserPanel : public QFrame {
  Q_OBJECT

 public:
  // The status bar shows the information; the boxes and the opener serve
  // the errors and the files opened.
  BrowserPanel(const shell::NameSpaceConfig& names, FolderSizer sizer, StatusLine& stb,
               Dialogs& dlg, Opener& opener, QWidget* parent);

  // The tree selects folder (or, empty, stays at its root), and browsing
  // starts at what it shows selected.
  void begin(const std::string& folder);
  // The tree's Path, as the run and the menus set it.
  void setpath(const std::string& path);
  const std::string& browsingfolder() const { return browsing_; }
  // Item information asked for and not yet shown.
  bool infopending() const { return info_->pending(); }
  // The window opens with the focus in the tree, where browsing starts.
  void focustree();
  // Once the window has its size, the selection is scrolled into view.
  void scrolltoselection();
  // The controls Tab reaches, in order.
  std::vector<QWidget*> taborder() const;

 signals:
  // Whether "Add selected" may take the browsing folder: a folder chosen in
  // the tree, yes; a file clicked, no.
  void addable(bool on);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void arrange();
  void wire();

  void ST1Change();
  void ST1Click();
  void FileListBox1Click();
  void FileListBox1DblClick();
  void infoCBClick();
  void DriveComboBox1Enter();
  void DriveComboBox1Exit();
  void DriveComboBox1Change();
  void filterCBChange();
  // The selected entry of the file list, or -1.
  int selectedfile() const;

  StatusLine& stb_;
  Dialogs& dlg_;
  Opener& opener_;
  FolderSizer sizer_;
  ItemInfo* info_;
  std::string browsing_;
  std::string unlisted_;  // the folder whose listing failed last
  bool treekey_ = false;  // a key in the tree is being handled

  QLabel* SelectL;
  shell::TShellTree* ST1;
  VolumeBox* DriveComboBox1;
  QCheckBox* infoCB;
  QLabel* filefilterL;
  QComboBox* filterCB;
  QListView* FileListBox1;
  FileListModel* filelist;
  FolderPopup* PM1;
};

}  // namespace calvorin

// The folder tree control: the desktop name space shown as a tree whose Path
// reads and selects folders, filled lazily, kept current by change monitors,
// with the program's popup menu or its own item commands on a right click.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QTreeWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shelltree/icons.h"
#include "shelltree/itemmenu.h"
#include "shelltree/namespace.h"

namespace calvorin {
class Dialogs;
class Opener;
}  // namespace calvorin

namespace calvorin::shell {

class DirWatcher;
class TShellTree;
class TreeFiller;
class TreeMenus;
class TreeMonitors;
class TreePath;

// Options: what the tree lists.
enum TVisOption : unsigned { TF_FOLDERS = 1, TF_NONFOLDERS = 2, TF_HIDDEN = 4 };
using TVisOptions = unsigned;
enum TFileSortType { so_Name, so_Size, so_Type, so_Date };
enum TFileSortOrder { so_Ascending, so_Descending };
enum TPopupMenuMode { pmm_System, pmm_PopupMenu };
// Roots the tree can stand on; members without a Linux folder show the desktop.
enum TPidls {
  PIDL_DESKTOP,
  PIDL_PROGRAMS,
  PIDL_CONTROLS,
  PIDL_PRINTERS,
  PIDL_PERSONAL,
  PIDL_FAVORITES,
  PIDL_STARTUP,
  PIDL_RECENT,
  PIDL_SENDTO,
  PIDL_BITBUCKET,
  PIDL_STARTMENU,
  PIDL_DESKTOPDIRECTORY,
  PIDL_DRIVES,
  PIDL_NETWORK,
  PIDL_NETHOOD,
  PIDL_FONTS,
  PIDL_TEMPLATES,
  PIDL_USERDEFINED,
};

struct TNodeInfo {
  IdList ItemId;  // one item inside the parent; the root's absolute list for the root
  std::optional<Folder> OwnFolder;  // bound lazily
  std::uint32_t Attributes = 0;
  bool Populated = false;  // children were filled by an expand
  bool Seen = false;       // mark while children are refreshed
  std::int64_t Size = 0;   // for sorting files by column
  std::time_t MTime = 0;
  std::uint64_t Dev = 0;  // the folder's identity, 0 when not known
  std::uint64_t Ino = 0;
};

class TShellNode : public QTreeWidgetItem {
 public:
  static constexpr int kType = QTreeWidgetItem::UserType + 61;
  TShellNode(TShellTree* tree, TShellNode* parent);
  ~TShellNode() override;

  TShellTree* tree() const { return tree_; }
  // The parent node, also while a new node is not yet inserted.
  TShellNode* parentnode() const;
  TShellNode* child(int i) const { return static_cast<TShellNode*>(QTreeWidgetItem::child(i)); }

  TNodeInfo info;
  bool FolderBound = false;
  bool MonitorDecided = false;
  bool CheckState = false;
  int Monitor = 0;  // the monitor's ticket, 0 for none

  const ItemId& Item() const;  // the last item of ItemId ("" for the desktop root)
  IdList AbsoluteId() const;
  const Folder* ParentFolder() const;
  const Folder* GetFolder();
  std::string ItemPath() const;
  QString GetDisplayName() const;
  void UpdateText();
  virtual void UpdateIcons();
  virtual bool Rename(const QString& name);
  bool hasattr(std::uint32_t bits) const { return shell::hasattr(info.Attributes, bits); }

  bool operator<(const QTreeWidgetItem& other) const override;

 private:
  friend class TShellTree;
  friend class TreeFiller;  // orders nodes by their keys
  friend class TreePath;    // keys the root node
  void setkey();
  TShellTree* tree_;
  TShellNode* owner_;  // parent before insertion
  std::u32string key_;
  int rank_ = 3;  // Home, Computer and "/" lead their folders
  int iconState_ = -1;
};

class TShellTree : public QTreeWidget {
  Q_OBJECT
 public:
  explicit TShellTree(QWidget* parent = nullptr, NameSpaceConfig cfg = {});
  ~TShellTree() override;

  // The widget builds its root when first shown, or when asked here.
  void HandleNeeded();
  bool HandleAllocated() const { return handle_; }

  // Path: the selected folder; writing it selects, expands and shows it.
  std::string Path() const;
  void SetPath(const std::string& path) { SelectPath(path); }
  const std::string& PendingPath() const { return pendingPath_; }

  const std::string& RootDir() const { return rootDir_; }
  void SetRootDir(const std::string& dir);
  bool RootUsePIDL() const { return rootUsePidl_; }
  void SetRootUsePIDL(bool v);
  TPidls RootPIDL() const { return rootPidl_; }
  void SetRootPIDL(TPidls v);
  void SetUserRoot(const IdList* id);

  TVisOptions Options() const { return options_; }
  void SetOptions(TVisOptions v);
  unsigned EnumFlags() const { return options_ << 5; }
  std::uint32_t ChangeFilter() const { return changeFilter_; }
  static std::uint32_t FilterFor(TVisOptions o);

  bool UseShellCache() const { return useShellCache_; }
  void SetUseShellCache(bool v) { useShellCache_ = v; }
  bool ShowVirtualFolders() const { return showVirtual_; }
  void SetShowVirtualFolders(bool v);
  bool ShowSharedOverlay() const { return showShared_; }
  void SetShowSharedOverlay(bool v);
  bool ShowLinkOverlay() const { return showLink_; }
  void SetShowLinkOverlay(bool v);
  bool UpdAutoThread() const { return updAutoThread_; }
  void SetUpdAutoThread(bool v) { updAutoThread_ = v; }
  bool UpdAuto() const { return updAuto_; }
  void SetUpdAuto(bool v) { updAuto_ = v; }
  bool UpdAutoRec() const { return updAutoRec_; }
  void SetUpdAutoRec(bool v) { updAutoRec_ = v; }
  bool ShowIcons() const { return showIcons_; }
  void SetShowIcons(bool v);
  std::string FileMask() const;
  void SetFileMask(const std::string& v);
  const std::vector<std::string>& Masks() const { return masks_; }
  bool FileMaskUse() const { return fileMaskUse_; }
  void SetFileMaskUse(bool v);
  TFileSortType FileSortType() const { return sortType_; }
  void SetFileSortType(TFileSortType v);
  TFileSortOrder FileSortOrder() const { return sortOrder_; }
  void SetFileSortOrder(TFileSortOrder v);
  TPopupMenuMode PopupMenuMode() const { return popupMode_; }
  void SetPopupMenuMode(TPopupMenuMode v) { popupMode_ = v; }
  QMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(QMenu* m) { popupMenu_ = m; }  // cleared when the menu is destroyed
  bool ShowMessages() const { return showMessages_; }
  void SetShowMessages(bool v) { showMessages_ = v; }
  bool CheckBoxes() const { return checkBoxes_; }
  void SetCheckBoxes(bool v);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v) { readOnly_ = v; }
  bool RightClickSelect() const { return rightClickSelect_; }
  void SetRightClickSelect(bool v) { rightClickSelect_ = v; }

  // Seams: the opener and dialogs behind the item commands, and the runner
  // that shows menus. None is owned.
  void SetOpener(Opener* o);
  void SetDialogs(Dialogs* d);
  void SetMenuRunner(MenuRunner* r);

  // Events whose handlers may veto: Allow starts true.
  std::function<void(const std::string& name, std::uint32_t attrs, bool& allow)> OnDirAdd;
  std::function<void(const std::string& name, std::uint32_t attrs, bool& allow)> OnFileAdd;
  std::function<void(TShellNode* node, bool& allow)> OnPopupMenu;
  std::function<void(TShellNode* node, bool& allow)> OnExpanding;
  std::function<void(TShellNode* node, QString& text)> OnEdited;
  // Runs before the item-command menu shows; may change it.
  std::function<void(TShellNode* node, QMenu* menu)> OnSystemContextMenu;

  TShellNode* RootNode() const { return rootNode_; }
  TShellNode* Selected() const;
  NameSpace& Names() { return ns_; }
  DirWatcher& Watcher();

  // Path handling.
  static std::string NearestFolder(const std::string& path);
  std::optional<IdList> ParsePath(const IdList& folder, const std::string& path,
                                  bool normalize) const;
  TShellNode* FindIdNode(const IdList& id, bool expand, bool fromroot);
  void SelectPath(const std::string& path);
  void BuildRoot();
  void ResetRoot(bool keepselection);

  // Filling and sorting.
  void RefreshTree();
  void RefreshNode(TShellNode* node, bool recursive);
  enum FillMode { kFull, kProbe };
  void FillNode(TShellNode* node, FillMode mode);
  void SortChildren(TShellNode* node, bool alllevels);
  int CompareNodes(const TShellNode* a, const TShellNode* b) const;

  // Monitors.
  void StartMonitor(TShellNode* node);
  void StopMonitor(TShellNode* node);
  void StopMonitorsBelow(TShellNode* node);
  void PushFilter(std::uint32_t filter);
  void ReportChange(int ticket);
  // Reads the mount table again and follows volumes that came or went.
  void VolumesChanged();
  void UpdateDrives(const std::vector<std::string>& arrived, const std::vector<std::string>& left,
                    TShellNode* computer);
  void RereadNode(TShellNode* node);

  // Context menus.
  virtual bool AllowPopup(TShellNode* node);
  // Opens the menu for node at a point in viewport coordinates.
  void PopupAt(TShellNode* node, const QPoint& viewportpos);
  ItemMenuResult ShowSystemMenu(TShellNode* node, const QPoint& globalpos);
  // Where the keyboard opens the menu: a quarter into the node's caption.
  QPoint KeyboardMenuPoint(TShellNode* node) const;
  QRect CaptionRect(TShellNode* node) const;

  // Ends a label edit with the new text (the editor calls this).
  void EndEdit(TShellNode* node, QString text);

 signals:
  void Change(calvorin::shell::TShellNode* node);
  void Click();
  void CheckBoxChanged(calvorin::shell::TShellNode* node, bool state);
  // The Rename command was picked from the item commands; nothing was run.
  void RenameChosen(calvorin::shell::TShellNode* node);

 protected:
  void showEvent(QShowEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

 private:
  // The tree is a facade over its parts, one per concern, each in its own
  // file with its own state; the tree keeps the properties, the name space
  // and the root node. A part holds a reference to the tree and uses of it
  // only: the public interface, ns_, the property fields, rootNode_,
  // pendingPath_, handle_, the other parts, ApplyCheckBox, ForEachNode and
  // Batch; the menus also use the view's protected geometry and
  // contextMenuEvent.
  friend class TShellNode;
  friend class TreeFiller;
  friend class TreeMenus;
  friend class TreeMonitors;
  friend class TreePath;
  class Batch;
  void DropMonitor(TShellNode* node);
  const Folder* RootParentFolder();
  void ForEachNode(const std::function<void(TShellNode*)>& fn);
  void ApplyCheckBox(TShellNode* node);
  void nodechanged(QTreeWidgetItem* item, int column);

  NameSpace ns_;
  IconCache icons_;
  std::unique_ptr<TreeMonitors> monitors_;
  std::unique_ptr<TreeFiller> filler_;
  std::unique_ptr<TreeMenus> menus_;
  std::unique_ptr<TreePath> paths_;

  bool handle_ = false;
  std::string pendingPath_;
  bool useShellCache_ = false;
  bool showVirtual_ = true;
  bool showShared_ = true;
  bool showLink_ = true;
  bool rootUsePidl_ = true;
  TPidls rootPidl_ = PIDL_DESKTOP;
  std::string rootDir_ = "/";
  TVisOptions options_ = TF_FOLDERS;
  bool updAutoThread_ = true;
  bool updAuto_ = true;
  bool updAutoRec_ = false;
  bool showIcons_ = true;
  std::vector<std::string> masks_{"*.*"};
  bool fileMaskUse_ = false;
  TFileSortType sortType_ = so_Name;
  TFileSortOrder sortOrder_ = so_Ascending;
  TPopupMenuMode popupMode_ = pmm_System;
  QPointer<QMenu> popupMenu_;
  bool showMessages_ = true;
  bool checkBoxes_ = false;
  bool readOnly_ = false;
  bool rightClickSelect_ = false;
  std::uint32_t changeFilter_ = 6;
  TShellNode* rootNode_ = nullptr;
  int batch_ = 0;
  int wheelRest_ = 0;
};

}  // namespace calvorin::shell

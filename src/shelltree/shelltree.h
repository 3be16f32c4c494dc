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
  std::optional<Folder> ownfolder;  // bound lazily
  std::uint32_t Attributes = 0;
  bool Populated = false;  // children were filled by an expand
  bool Seen = false;       // mark while children are refreshed
  std::int64_t size = 0;   // for sorting files by column
  std::time_t mtime = 0;
  std::uint64_t dev = 0;  // the folder's identity, 0 when not known
  std::uint64_t ino = 0;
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

  const ItemId& item() const;  // the last item of ItemId ("" for the desktop root)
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
  int iconstate_ = -1;
};

class TShellTree : public QTreeWidget {
  Q_OBJECT
 public:
  // ---- Construction: the widget builds its root when first shown, or when
  // asked here.
  explicit TShellTree(QWidget* parent = nullptr, NameSpaceConfig cfg = {});
  ~TShellTree() override;
  void handleneeded();
  bool handleallocated() const { return handle_; }
  TShellNode* RootNode() const { return rootnode_; }
  TShellNode* selected() const;
  NameSpace& names() { return ns_; }

  // ---- Path and root.
  // Path: the selected folder; writing it selects, expands and shows it.
  std::string Path() const;
  void setpath(const std::string& path) { SelectPath(path); }
  const std::string& PendingPath() const { return pendingpath_; }
  const std::string& RootDir() const { return rootdir_; }
  void setrootdir(const std::string& dir);
  bool RootUsePIDL() const { return rootusepidl_; }
  void setrootusepidl(bool v);
  TPidls RootPIDL() const { return rootpidl_; }
  void setrootpidl(TPidls v);
  void SetUserRoot(const IdList* id);
  static std::string NearestFolder(const std::string& path);
  std::optional<IdList> ParsePath(const IdList& folder, const std::string& path,
                                  bool normalize) const;
  TShellNode* FindIdNode(const IdList& id, bool expand, bool fromroot);
  void SelectPath(const std::string& path);
  void BuildRoot();
  void ResetRoot(bool keepselection);

  // ---- Filling and sorting.
  void RefreshTree();
  void RefreshNode(TShellNode* node, bool recursive);
  enum FillMode { kFull, kProbe };
  void FillNode(TShellNode* node, FillMode mode);
  void SortChildren(TShellNode* node, bool alllevels);
  int CompareNodes(const TShellNode* a, const TShellNode* b) const;

  // ---- Monitors and volumes.
  bool UpdAutoThread() const { return updautothread_; }
  void setupdautothread(bool v) { updautothread_ = v; }
  bool UpdAuto() const { return updauto_; }
  void setupdauto(bool v) { updauto_ = v; }
  bool UpdAutoRec() const { return updautorec_; }
  void setupdautorec(bool v) { updautorec_ = v; }
  bool UseShellCache() const { return useshellcache_; }
  void setuseshellcache(bool v) { useshellcache_ = v; }
  DirWatcher& watcher();
  void StartMonitor(TShellNode* node);
  void StopMonitor(TShellNode* node);
  void StopMonitorsBelow(TShellNode* node);
  void PushFilter(std::uint32_t filter);
  void ReportChange(int ticket);
  // Reads the mount table again and follows volumes that came or went.
  void volumeschanged();
  void UpdateDrives(const std::vector<std::string>& arrived, const std::vector<std::string>& left,
                    TShellNode* computer);
  void RereadNode(TShellNode* node);

  // ---- Menus.
  TPopupMenuMode PopupMenuMode() const { return popupmode_; }
  void setpopupmenumode(TPopupMenuMode v) { popupmode_ = v; }
  QMenu* PopupMenu() const { return popupmenu_; }
  void setpopupmenu(QMenu* m) { popupmenu_ = m; }  // cleared when the menu is destroyed
  bool RightClickSelect() const { return rightclickselect_; }
  void setrightclickselect(bool v) { rightclickselect_ = v; }
  // Seams: the opener and dialogs behind the item commands, and the runner
  // that shows menus. None is owned.
  void setopener(Opener* o);
  void setdialogs(Dialogs* d);
  void setmenurunner(MenuRunner* r);
  virtual bool AllowPopup(TShellNode* node);
  // Opens the menu for node at a point in viewport coordinates.
  void popupat(TShellNode* node, const QPoint& viewportpos);
  ItemMenuResult ShowSystemMenu(TShellNode* node, const QPoint& globalpos);
  // Where the keyboard opens the menu: a quarter into the node's caption.
  QPoint keyboardmenupoint(TShellNode* node) const;
  QRect captionrect(TShellNode* node) const;

  // ---- Display properties: what the tree lists, and how it shows and sorts it.
  TVisOptions Options() const { return options_; }
  void setoptions(TVisOptions v);
  unsigned EnumFlags() const { return options_ << 5; }
  std::uint32_t ChangeFilter() const { return changefilter_; }
  static std::uint32_t filterfor(TVisOptions o);
  bool ShowVirtualFolders() const { return showvirtual_; }
  void setshowvirtualfolders(bool v);
  bool ShowSharedOverlay() const { return showshared_; }
  void setshowsharedoverlay(bool v);
  bool ShowLinkOverlay() const { return showlink_; }
  void setshowlinkoverlay(bool v);
  bool ShowIcons() const { return showicons_; }
  void setshowicons(bool v);
  std::string FileMask() const;
  void setfilemask(const std::string& v);
  const std::vector<std::string>& Masks() const { return masks_; }
  bool FileMaskUse() const { return filemaskuse_; }
  void setfilemaskuse(bool v);
  TFileSortType FileSortType() const { return sorttype_; }
  void setfilesorttype(TFileSortType v);
  TFileSortOrder FileSortOrder() const { return sortorder_; }
  void setfilesortorder(TFileSortOrder v);
  bool ShowMessages() const { return showmessages_; }
  void setshowmessages(bool v) { showmessages_ = v; }

  // ---- Label editing and check boxes.
  bool ReadOnly() const { return readonly_; }
  void setreadonly(bool v) { readonly_ = v; }
  // Ends a label edit with the new text (the editor calls this).
  void endedit(TShellNode* node, QString text);
  bool CheckBoxes() const { return checkboxes_; }
  void setcheckboxes(bool v);

  // ---- Events whose handlers may veto: Allow starts true.
  std::function<void(const std::string& name, std::uint32_t attrs, bool& allow)> OnDirAdd;
  std::function<void(const std::string& name, std::uint32_t attrs, bool& allow)> OnFileAdd;
  std::function<void(TShellNode* node, bool& allow)> OnPopupMenu;
  std::function<void(TShellNode* node, bool& allow)> OnExpanding;
  std::function<void(TShellNode* node, QString& text)> OnEdited;
  // Runs before the item-command menu shows; may change it.
  std::function<void(TShellNode* node, QMenu* menu)> OnSystemContextMenu;

 signals:
  void Change(calvorin::shell::TShellNode* node);
  void Click();
  void CheckBoxChanged(calvorin::shell::TShellNode* node, bool state);
  // The Rename command was picked from the item commands; nothing was run.
  void RenameChosen(calvorin::shell::TShellNode* node);

 protected:
  // ---- Qt events.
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
  // only: the public interface, ns_, the property fields, rootnode_,
  // pendingpath_, handle_, the other parts, applycheckbox, foreachnode and
  // Batch; the menus also use the view's protected geometry and
  // contextMenuEvent.
  friend class TShellNode;
  friend class TreeFiller;
  friend class TreeMenus;
  friend class TreeMonitors;
  friend class TreePath;
  class Batch;
  void dropmonitor(TShellNode* node);
  const Folder* rootparentfolder();
  void foreachnode(const std::function<void(TShellNode*)>& fn);
  void applycheckbox(TShellNode* node);
  void nodechanged(QTreeWidgetItem* item, int column);

  NameSpace ns_;
  IconCache icons_;
  std::unique_ptr<TreeMonitors> monitors_;
  std::unique_ptr<TreeFiller> filler_;
  std::unique_ptr<TreeMenus> menus_;
  std::unique_ptr<TreePath> paths_;

  bool handle_ = false;
  std::string pendingpath_;
  bool useshellcache_ = false;
  bool showvirtual_ = true;
  bool showshared_ = true;
  bool showlink_ = true;
  bool rootusepidl_ = true;
  TPidls rootpidl_ = PIDL_DESKTOP;
  std::string rootdir_ = "/";
  TVisOptions options_ = TF_FOLDERS;
  bool updautothread_ = true;
  bool updauto_ = true;
  bool updautorec_ = false;
  bool showicons_ = true;
  std::vector<std::string> masks_{"*.*"};
  bool filemaskuse_ = false;
  TFileSortType sorttype_ = so_Name;
  TFileSortOrder sortorder_ = so_Ascending;
  TPopupMenuMode popupmode_ = pmm_System;
  QPointer<QMenu> popupmenu_;
  bool showmessages_ = true;
  bool checkboxes_ = false;
  bool readonly_ = false;
  bool rightclickselect_ = false;
  std::uint32_t changefilter_ = 6;
  TShellNode* rootnode_ = nullptr;
  int batch_ = 0;
  int wheelrest_ = 0;
};

}  // namespace calvorin::shell

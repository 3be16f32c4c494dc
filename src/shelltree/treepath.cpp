// Path and root: the selected path, path parsing, finding a node by its id
// list, and building the root the tree stands on.
#include <sys/stat.h>

#include <QStandardPaths>
#include <algorithm>

#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "fsutil/text.h"
#include "shelltree/batch.h"
#include "shelltree/shelltree.h"
#include "shelltree/treepath.h"

namespace calvorin::shell {

namespace {

// True only for ".." as a whole part: "..", "a/.." and "a/../b" count, while "a..b" and "..x" do
// not.
bool hasdotdot(std::string_view path) {
  for (std::size_t i = path.find(".."); i != std::string_view::npos; i = path.find("..", i + 1)) {
    if ((i == 0 || path[i - 1] == '/') && (i + 2 == path.size() || path[i + 2] == '/')) return true;
  }
  return false;
}

// The path with its ".." taken back as the system does: "x/.." is the parent
// of the folder x leads to, which differs from the text before x when x is a
// link. None when the system cannot go through a part before a "..".
std::optional<std::string> resolvedotdot(std::string_view path) {
  // Example: for /a/l/../b with l a link to /x/y, out reaches /a/l, lstat sees the link, realpath
  // gives /x/y, its parent is /x, and b then makes /x/b. A ".." at / stays at /.
  std::string out = "/";
  for (const std::string_view part : splitfields(path, '/')) {
    if (part == ".") continue;
    if (part != "..") {
      out = joinpath(out, part);
      continue;
    }
    if (out == "/") continue;
    struct stat st;
    if (::lstat(out.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) {
      ErrorOr<std::string> real = realpathof(out);
      if (!real) return std::nullopt;
      out = std::move(*real);
    }
    out = parentpart(out);
  }
  return out;
}

}  // namespace

TreePath::TreePath(TShellTree& tree) : t_(tree) {}

// Empty before the widget has a handle or when nothing is selected.
std::string TreePath::path() const {
  if (!t_.handle_) return std::string();
  const TShellNode* n = t_.selected();
  return n ? n->ItemPath() : std::string();
}

// Drops trailing parts until it reaches an existing directory or the root; relative or empty input
// gives an empty result. Example: for /home/u/gone/file, if neither /home/u/gone/file nor
// /home/u/gone/ exists, the result is /home/u/ with its trailing slash.
std::string TreePath::nearestfolder(const std::string& path) {
  std::string result = path;
  if (result.empty() || result[0] != '/') return std::string();
  const std::string start = "/";
  if (!direxists(result)) {
    while (result.find('/') != std::string::npos) {
      if (result.size() > 1 && result.back() == '/') result.pop_back();
      result.erase(result.rfind('/') + 1);
      if (start.size() >= result.size() || direxists(result)) break;
    }
  }
  return direxists(result) ? result : std::string();
}

// With normalize, the path first falls back to its nearest existing folder; ".." parts are
// resolved on disk before the namespace parses it.
std::optional<IdList> TreePath::parsepath(const IdList& folder, const std::string& path,
                                          bool normalize) const {
  std::string p = normalize ? nearestfolder(path) : path;
  if (p.empty()) return std::nullopt;
  if (hasdotdot(p)) {
    auto resolved = resolvedotdot(p);
    if (!resolved) return std::nullopt;
    p = std::move(*resolved);
  }
  return t_.ns_.parse(folder, p);
}

// From the root, id is absolute and must begin with the root's id; otherwise it is read relative
// to the selected node. The walk matches one item per level and returns the deepest node it
// reached, so the result may be an ancestor of the target. It returns null when a node passed
// through below the start is closed and expand is off. Example: root {C} and id {C, d, e} with no
// e under d returns d.
TShellNode* TreePath::findidnode(const IdList& id, bool expand, bool fromroot) {
  TShellNode* start = fromroot ? t_.rootnode_ : t_.selected();
  if (!start) return nullptr;
  const IdList sabs = start->AbsoluteId();
  const std::size_t n = id.size();
  std::size_t m = sabs.size();
  TShellNode* found = n == m && id == sabs ? start : nullptr;
  if (fromroot && m >= n) return found;
  if (!fromroot) m = 0;
  // A list that does not lead through the start node names nothing below it.
  if (!std::equal(sabs.begin(), sabs.begin() + static_cast<std::ptrdiff_t>(m), id.begin())) {
    return nullptr;
  }
  if (expand && !start->isExpanded()) start->setExpanded(true);
  TShellNode* node = start;
  for (std::size_t k = m; k < n;) {
    TShellNode* match = nullptr;
    for (int i = 0; i < node->childCount(); ++i) {
      if (node->child(i)->item() == id[k]) {
        match = node->child(i);
        break;
      }
    }
    if (!match) break;
    node = match;
    if (++k < n) {
      if (expand && !node->isExpanded()) node->setExpanded(true);
      if (!node->isExpanded()) return nullptr;
    }
  }
  return node;
}

TShellNode* TreePath::exactnode(const IdList& abs) {
  TShellNode* node = findidnode(abs, false, true);
  return node && node->AbsoluteId() == abs ? node : nullptr;
}

void TreePath::selectpath(const std::string& target) {
  if (target == path()) return;
  if (!t_.handle_) {
    t_.pendingpath_ = target;
    return;
  }
  const auto id = parsepath(IdList{}, target, true);
  if (!id) return;
  TShellNode* node = nullptr;
  {
    TShellTree::Batch b(&t_);
    node = findidnode(*id, true, true);
    if (node) node->setExpanded(true);
  }
  if (!node) return;
  // Scrolled first: the selection's change handler is the last to see node.
  showwithchildren(node);
  t_.setCurrentItem(node);
}

// Example: a 200-pixel viewport with 20-pixel rows holds 10 rows; for a node with 30 children last
// is 8, so the node and nine of its children show.
void TreePath::showwithchildren(TShellNode* node) {
  t_.scrollToItem(node);
  if (!node->isExpanded() || node->childCount() == 0) return;
  const int rowheight = t_.visualItemRect(node).height();
  if (rowheight <= 0) return;  // not laid out: nothing to scroll
  const int rows = t_.viewport()->height() / rowheight;
  const int last = std::min(node->childCount(), rows - 1) - 1;
  if (last < 0) return;
  // The last child that fits first, then the node: when they cannot both
  // show, the node wins and stands on the top row.
  t_.scrollToItem(node->child(last));
  t_.scrollToItem(node);
}

// Desktop is the empty list and Computer is one id; the others come from the user's standard
// locations, and only when that folder exists. Programs and start menu share the applications
// location.
std::optional<IdList> TreePath::specialfolder(TPidls which) const {
  using SP = QStandardPaths;
  QString dir;
  switch (which) {
    case PIDL_DESKTOP:
      return IdList{};
    case PIDL_DRIVES:
      return IdList{kComputerId};
    case PIDL_USERDEFINED:
      return userrootid_ ? userrootid_ : IdList{};
    case PIDL_PROGRAMS:
    case PIDL_STARTMENU:
      dir = SP::writableLocation(SP::ApplicationsLocation);
      break;
    case PIDL_PERSONAL:
      dir = SP::writableLocation(SP::DocumentsLocation);
      break;
    case PIDL_STARTUP:
      dir = SP::writableLocation(SP::GenericConfigLocation) + QStringLiteral("/autostart");
      break;
    case PIDL_BITBUCKET:
      dir = SP::writableLocation(SP::GenericDataLocation) + QStringLiteral("/Trash/files");
      break;
    case PIDL_DESKTOPDIRECTORY:
      dir = SP::writableLocation(SP::DesktopLocation);
      break;
    case PIDL_FONTS:
      dir = SP::writableLocation(SP::FontsLocation);
      break;
    case PIDL_TEMPLATES:
      dir = SP::writableLocation(SP::TemplatesLocation);
      break;
    default:
      return std::nullopt;  // no such folder on Linux
  }
  const std::string p = dir.toStdString();
  if (p.empty() || !direxists(p)) return std::nullopt;
  return t_.ns_.parseabsolute(p);
}

void TreePath::buildroot() {
  std::optional<IdList> id;
  // A missing special folder falls back to the desktop; an unusable directory falls back to /, and
  // failing that to the desktop.
  if (t_.rootusepidl_) {
    id = specialfolder(t_.rootpidl_);
    if (!id) id = IdList{};
  } else {
    id = parsepath(IdList{}, t_.rootdir_, true);
    if (!id) id = parsepath(IdList{}, "/", true);
  }
  addroot(id.value_or(IdList{}));
}

void TreePath::addroot(IdList id) {
  // rootready_ is set before the expand so that the expand hook allows it, while rootnode_ stays
  // null until the node is finished. The desktop root gets fixed attributes, with file-system only
  // when a desktop directory exists; any other root takes its attributes from its parent folder.
  t_.rootnode_ = nullptr;
  IdList parent = id;
  if (!parent.empty()) parent.pop_back();
  rootparent_ = t_.ns_.bind(parent);
  auto* node = new TShellNode(&t_, nullptr);
  node->info.ItemId = std::move(id);
  node->setkey();
  if (node->info.ItemId.empty()) {
    node->info.Attributes = kAttrFolder | kAttrFileSysAncestor | kAttrHasSubfolder |
                            kAttrHasPropSheet |
                            (t_.ns_.desktopdir().empty() ? 0u : std::uint32_t{kAttrFileSystem});
  } else if (rootparent_) {
    if (auto a = t_.ns_.attributesof(*rootparent_, node->item())) {
      node->info.Attributes = a->attrs;
      node->info.size = a->size;
      node->info.mtime = a->mtime;
      node->info.dev = a->dev;
      node->info.ino = a->ino;
    }
  }
  t_.applycheckbox(node);
  t_.addTopLevelItem(node);
  node->UpdateText();
  node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  node->UpdateIcons();
  rootready_ = true;
  node->setExpanded(true);
  t_.setCurrentItem(node);
  t_.rootnode_ = node;
  // rootdir_ takes the path the root actually landed on, which may be a parent of the one asked
  // for.
  if (!t_.rootusepidl_) t_.rootdir_ = node->ItemPath();
}

// The old nodes are cleared with signals blocked; then either the old selection is selected again,
// or a root directory longer than / is applied again through setrootdir.
void TreePath::resetroot(bool keepselection) {
  TShellTree::Batch b(&t_);
  const std::string oldpath = path();
  const std::string olddir = t_.rootdir_;
  {
    // Taking the old nodes away is no selection the program must hear of.
    QSignalBlocker quiet(&t_);
    t_.clear();
    t_.rootnode_ = nullptr;
  }
  buildroot();
  if (keepselection) {
    selectpath(oldpath);
  } else if (olddir.size() > 1) {
    t_.setrootdir(olddir);
  }
}

// A null id means the empty list and an unchanged id does nothing; the tree is rebuilt only while
// it stands on the user-defined root and has a handle.
void TreePath::setuserroot(const IdList* id) {
  const IdList v = id ? *id : IdList{};
  if (userrootid_ && *userrootid_ == v) return;
  userrootid_ = v;
  if (t_.rootpidl_ == PIDL_USERDEFINED && t_.rootusepidl_ && t_.handle_) resetroot(false);
}

}  // namespace calvorin::shell

// Path and root: the tree's part that turns paths into nodes and back, and
// builds the root the tree stands on.
#pragma once

#include <optional>
#include <string>

#include "shelltree/shelltree.h"

namespace calvorin::shell {

// Selecting a path means parsing it as the system resolves it, finding (and
// expanding to) its node, and scrolling it into view; building the root
// means choosing its folder from the root properties. Both need the state
// kept here: the user-defined root, the root's parent folder, and whether a
// root was ever built.
class TreePath {
 public:
  explicit TreePath(TShellTree& tree);
  TreePath(const TreePath&) = delete;
  TreePath& operator=(const TreePath&) = delete;

  std::string path() const;
  static std::string nearestfolder(const std::string& path);
  std::optional<IdList> parsepath(const IdList& folder, const std::string& path,
                                  bool normalize) const;
  TShellNode* findidnode(const IdList& id, bool expand, bool fromroot);
  // The node of an absolute id list, shown in the tree (findidnode without
  // expanding), exactly that node; none when it is gone. Commands that follow
  // a nested event loop (a menu, a handler's box) find their node again
  // through it.
  TShellNode* exactnode(const IdList& abs);
  void selectpath(const std::string& path);
  void buildroot();
  void resetroot(bool keepselection);
  void setuserroot(const IdList* id);
  const Folder* rootparentfolder() const { return rootparent_ ? &*rootparent_ : nullptr; }
  // False until the first root is added: expanding before then fills nothing.
  bool rootready() const { return rootready_; }

 private:
  std::optional<IdList> specialfolder(TPidls which) const;
  void addroot(IdList id);
  // Scrolls so that the node and as many of its children as fit are shown.
  void showwithchildren(TShellNode* node);

  TShellTree& t_;
  bool rootready_ = false;
  std::optional<IdList> userrootid_;
  std::optional<Folder> rootparent_;
};

}  // namespace calvorin::shell

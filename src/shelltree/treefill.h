// Filling and sorting: the tree's part that reads a folder's entries into
// nodes, refreshes them in place, and keeps them in order.
#pragma once

#include <string_view>
#include <unordered_map>
#include <vector>

#include "shelltree/shelltree.h"

namespace calvorin::shell {

// Population and order are the tree's most intricate rules (which items show,
// how nodes are kept across a refresh, how files sort by column); they live
// here, apart from the widget's handlers. The filler holds no state: what it
// shows and how it sorts are the tree's properties.
class TreeFiller {
 public:
  explicit TreeFiller(TShellTree& tree);
  TreeFiller(const TreeFiller&) = delete;
  TreeFiller& operator=(const TreeFiller&) = delete;

  // The expand hook: asks OnExpanding, then fills the node as the update
  // properties say.
  void expanded(TShellNode* node);
  void refreshtree();
  void refreshnode(TShellNode* node, bool recursive);
  void fillnode(TShellNode* node, TShellTree::FillMode mode);
  void sortchildren(TShellNode* node, bool alllevels);
  int comparenodes(const TShellNode* a, const TShellNode* b) const;

 private:
  // Makes or keeps the node of one enumerated item; false when it is not
  // shown.
  bool addenumitem(TShellNode* parent, EnumItem& item,
                   std::unordered_map<std::string_view, TShellNode*>& existing,
                   std::vector<TShellNode*>& added);

  TShellTree& t_;
};

}  // namespace calvorin::shell

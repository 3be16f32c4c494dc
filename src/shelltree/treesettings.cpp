// The tree's settings: what it lists, how it shows and sorts, check boxes.
#include "shelltree/masks.h"
#include "shelltree/monitor.h"
#include "shelltree/shelltree.h"

namespace calvorin::shell {

// The change filter follows the options: attribute changes always, directory-name changes only
// when folders are listed, file-name changes only when non-folders are. For example, TF_FOLDERS |
// TF_NONFOLDERS gives all three bits.
std::uint32_t TShellTree::FilterFor(TVisOptions o) {
  std::uint32_t f = (o & TF_FOLDERS) ? (kChangeDirName | kChangeAttributes) : kChangeAttributes;
  if (o & TF_NONFOLDERS) f |= kChangeFileName;
  return f;
}

void TShellTree::SetOptions(TVisOptions v) {
  const std::uint32_t f = FilterFor(v);
  // The filter is pushed only when it differs from the stored one. This is checked before the
  // options themselves, so an equal filter sends nothing.
  if (f != changeFilter_) {
    changeFilter_ = f;
    PushFilter(f);
  }
  if (v == options_) return;
  options_ = v;
  // Without a handle there is nothing to refresh yet; the new options are kept for later.
  if (handle_) RefreshTree();
}

void TShellTree::SetShowVirtualFolders(bool v) {
  if (v == showVirtual_) return;
  showVirtual_ = v;
  RefreshTree();
}

void TShellTree::SetShowSharedOverlay(bool v) {
  if (v == showShared_) return;
  showShared_ = v;
  RefreshTree();
}

void TShellTree::SetShowLinkOverlay(bool v) {
  if (v == showLink_) return;
  showLink_ = v;
  RefreshTree();
}

void TShellTree::SetShowIcons(bool v) {
  if (v == showIcons_) return;
  showIcons_ = v;
  // Icons are updated on each node in place, with no refresh of the tree.
  ForEachNode([](TShellNode* n) { n->UpdateIcons(); });
}

std::string TShellTree::FileMask() const {
  return JoinMasks(masks_);
}

void TShellTree::SetFileMask(const std::string& v) {
  // There is no equality check here: each call replaces the masks. The tree refreshes only when
  // non-folders are listed.
  masks_ = SplitMasks(v);
  if (options_ & TF_NONFOLDERS) RefreshTree();
}

void TShellTree::SetFileMaskUse(bool v) {
  if (v == fileMaskUse_) return;
  fileMaskUse_ = v;
  if (options_ & TF_NONFOLDERS) RefreshTree();
}

void TShellTree::SetFileSortType(TFileSortType v) {
  if (v == sortType_) return;
  sortType_ = v;
  // Changing the sort re-sorts the children from rootNode_ down instead of refreshing the tree.
  SortChildren(rootNode_, true);
}

void TShellTree::SetFileSortOrder(TFileSortOrder v) {
  if (v == sortOrder_) return;
  sortOrder_ = v;
  SortChildren(rootNode_, true);
}

void TShellTree::SetCheckBoxes(bool v) {
  if (v == checkBoxes_) return;
  checkBoxes_ = v;
  // The tree's signals are blocked while the states are set, so the check states set in code do
  // not reach nodechanged and raise CheckBoxChanged.
  QSignalBlocker quiet(this);
  ForEachNode([this](TShellNode* n) { ApplyCheckBox(n); });
}

void TShellTree::ApplyCheckBox(TShellNode* n) {
  // Turning boxes on shows each node's stored CheckState. Turning them off also clears the
  // check-state role, so no box is drawn.
  if (checkBoxes_) {
    n->setFlags(n->flags() | Qt::ItemIsUserCheckable);
    n->setCheckState(0, n->CheckState ? Qt::Checked : Qt::Unchecked);
  } else if (n->flags() & Qt::ItemIsUserCheckable) {
    n->setFlags(n->flags() & ~Qt::ItemIsUserCheckable);
    n->setData(0, Qt::CheckStateRole, QVariant());
  }
}

void TShellTree::nodechanged(QTreeWidgetItem* item, int) {
  if (!checkBoxes_ || item->type() != TShellNode::kType) return;
  auto* n = static_cast<TShellNode*>(item);
  const bool state = n->checkState(0) == Qt::Checked;
  // An unchanged state emits nothing, so a repeated change signal is reported only once.
  if (state == n->CheckState) return;
  n->CheckState = state;
  emit CheckBoxChanged(n, state);
}

void TShellTree::ForEachNode(const std::function<void(TShellNode*)>& fn) {
  // Depth-first walk that visits each parent before its children, starting from every top-level
  // item in turn.
  std::function<void(TShellNode*)> walk = [&](TShellNode* n) {
    fn(n);
    for (int i = 0; i < n->childCount(); ++i) walk(n->child(i));
  };
  for (int i = 0; i < topLevelItemCount(); ++i) walk(static_cast<TShellNode*>(topLevelItem(i)));
}

}  // namespace calvorin::shell

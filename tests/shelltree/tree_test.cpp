// Path selection, the root, filling, refilling, sorting, filters and renaming
// on real temporary folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWheelEvent>

#include "fixture.h"
#include "fsutil/fd.h"
#include "fsutil/items.h"

namespace calvorin::shell::test {
namespace {

TEST_F(TreeTest, PathSelectionCases) {
  makedirs(T + "/a/b");
  makedirs(T + "/.hidden/x");
  make();
  struct Case {
    std::string write;
    std::string reads;  // what Path reads afterwards
  };
  const Case cases[] = {
      {T + "/a/", T + "/a"},  // a trailing slash selects the same node
      {T + "/a", T + "/a"},
      {T + "/a/b", T + "/a/b"},
      {T + "/a/gone/deeper", T + "/a"},  // the deepest folder that exists
      {T + "/.hidden/x", T},             // below a folder not shown: the nearest shown one
      {"", T},                           // nothing to parse: the selection stays
      {"relative/a", T},
      {"/", "/"},
  };
  // Each case starts from T selected.
  for (const auto& c : cases) {
    // Starting each case from T is what lets the fallback cases show that the selection stays at
    // T.
    tree->setpath(T);
    ASSERT_EQ(tree->Path(), T);
    // A hidden folder is not shown, so a path inside it selects the nearest shown ancestor, here
    // T. The empty and relative paths leave the selection where it was.
    tree->setpath(c.write);
    EXPECT_EQ(tree->Path(), c.reads) << "Path := " << c.write;
  }
}

TEST_F(TreeTest, SlashExpandsComputerAndSelectsTheRootVolume) {
  make();
  TShellNode* root = tree->RootNode();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->text(0), "Desktop");
  // With nodesktopdir set, the root holds only Home and Computer.
  EXPECT_EQ(captions(root), (std::vector<std::string>{"Home", "Computer"}));
  tree->setpath("/");
  TShellNode* vol = tree->selected();
  ASSERT_TRUE(vol);
  // "/" selects the root volume's node under Computer, and opens both that node and Computer.
  EXPECT_EQ(vol->item(), "/");
  EXPECT_TRUE(vol->isExpanded());
  EXPECT_TRUE(root->child(1)->isExpanded());
  EXPECT_EQ(vol->parentnode(), root->child(1));
  // Computer has no path of its own.
  tree->setCurrentItem(root->child(1));
  // Computer has no path of its own, so Path reads empty while it is current.
  EXPECT_EQ(tree->Path(), "");
}

TEST_F(TreeTest, WritingTheCurrentPathAgainDoesNothing) {
  makedirs(T + "/a");
  make();
  QSignalSpy changes(tree.get(), &TShellTree::Change);
  tree->setpath(T + "/a");
  EXPECT_EQ(changes.count(), 1);
  tree->setpath(T + "/a");
  tree->setpath(T + "/a/");  // the same node again: no change either
  // Change fires once: the same path again, or the same node under a trailing slash, emits
  // nothing.
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(tree->Path(), T + "/a");
}

TEST_F(TreeTest, PathBeforeTheTreeExistsIsAppliedWhenItDoes) {
  makedirs(T + "/a");
  NameSpaceConfig c{T + "/home", "", mountinfo, true, {}};
  TShellTree t(nullptr, c);
  t.setpath(T + "/a");
  // Before handleneeded the tree has no nodes, so Path reads empty while PendingPath holds the
  // request; handleneeded then applies it.
  EXPECT_EQ(t.Path(), "");
  EXPECT_EQ(t.PendingPath(), T + "/a");
  t.handleneeded();
  EXPECT_EQ(t.Path(), T + "/a");
}

TEST_F(TreeTest, PathOnAVolumeGoesThroughItsNode) {
  makedirs(T + "/vol/sub");
  writefile(mountinfo, kRootLine + "50 28 8:1 / " + T + "/vol rw - ext4 /dev/sdz9 rw\n");
  make();
  TShellNode* n = select(T + "/vol/sub");
  ASSERT_TRUE(n);
  EXPECT_EQ(tree->Path(), T + "/vol/sub");
  // The volume is its own node under Computer, with its mount point as its id.
  EXPECT_EQ(n->parentnode()->item(), T + "/vol");
  EXPECT_EQ(n->parentnode()->parentnode()->item(), kComputerId);
}

TEST_F(TreeTest, RootDirTakesTheNearestFolderAndKeepsPathsInside) {
  makedirs(T + "/a/x");
  makedirs(T + "/b/x");
  make();
  // With the pidl switched off, setrootdir decides the root; a missing tail falls back to the
  // nearest folder that exists, T/a, and the root's caption is its last name.
  tree->setrootusepidl(false);
  tree->setrootdir(T + "/a/missing");
  EXPECT_EQ(tree->RootDir(), T + "/a");
  EXPECT_EQ(tree->RootNode()->ItemPath(), T + "/a");
  EXPECT_EQ(tree->RootNode()->text(0), "a");
  tree->setpath(T + "/a/x");
  EXPECT_EQ(tree->Path(), T + "/a/x");
  // A path outside the root, as deep as a node inside it, selects nothing.
  tree->setCurrentItem(tree->RootNode());
  tree->setpath(T + "/b/x");
  // T/b/x lies outside the root, so the selection stays on the root node.
  EXPECT_EQ(tree->Path(), T + "/a");
}

TEST_F(TreeTest, RootPidlWithoutALinuxFolderShowsTheDesktop) {
  make();
  // PIDL_PRINTERS and PIDL_USERDEFINED both show the Desktop; PIDL_DRIVES makes Computer the root,
  // with "/" as its first child.
  tree->setrootpidl(PIDL_PRINTERS);
  EXPECT_EQ(tree->RootNode()->text(0), "Desktop");
  tree->setrootpidl(PIDL_DRIVES);
  EXPECT_EQ(tree->RootNode()->text(0), "Computer");
  EXPECT_EQ(tree->RootNode()->child(0)->item(), "/");
  tree->setrootpidl(PIDL_USERDEFINED);
  EXPECT_EQ(tree->RootNode()->text(0), "Desktop");
}

TEST_F(TreeTest, ChildrenSortInFileManagerOrderWithExpandButtons) {
  for (const char* n : {"a10", "B", "a9", "a", "empty"}) makedirs(T + "/" + n);
  makedirs(T + "/a9/inner");
  writefile(T + "/afile", "x");
  make();
  TShellNode* t = select(T);
  ASSERT_TRUE(t);
  t->setExpanded(true);
  // Files are not shown by default, so afile is missing; home comes from SetUp.
  EXPECT_EQ(captions(t), (std::vector<std::string>{"a", "a9", "a10", "B", "empty", "home"}));
  EXPECT_EQ(childnamed(t, "a9")->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
  // An empty folder gets no expand button, and it has no children.
  EXPECT_NE(childnamed(t, "empty")->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
  EXPECT_EQ(childnamed(t, "empty")->childCount(), 0);
}

TEST_F(TreeTest, ExpandButtonAgreesWithWhatTheFillShows) {
  makedirs(T + "/target/in");
  makedirs(T + "/onlylink");
  ASSERT_EQ(::symlink((T + "/target").c_str(), (T + "/onlylink/to").c_str()), 0);
  makedirs(T + "/onlyhidden/.cache");
  makedirs(T + "/hiddenandlink/.cache");
  ASSERT_EQ(::symlink("../target", (T + "/hiddenandlink/to").c_str()), 0);
  makedirs(T + "/linktofile");
  writefile(T + "/file", "x");
  ASSERT_EQ(::symlink((T + "/file").c_str(), (T + "/linktofile/f").c_str()), 0);
  ASSERT_EQ(::symlink((T + "/gone").c_str(), (T + "/linktofile/dangling").c_str()), 0);
  makedirs(T + "/home/.config");  // Home holds only a hidden folder
  make();
  const struct {
    const char* name;
    bool button;        // without hidden folders
    bool hiddenbutton;  // with them
  } cases[] = {
      {"onlylink", true, true},     {"onlyhidden", false, true}, {"hiddenandlink", true, true},
      {"linktofile", false, false}, {"target", true, true},      {"home", false, true},
  };
  // Each case is checked once with folders only and once with hidden folders too.
  for (const TVisOptions options : {TVisOptions{TF_FOLDERS}, TVisOptions{TF_FOLDERS | TF_HIDDEN}}) {
    tree->setoptions(options);
    TShellNode* t = select(T);
    t->setExpanded(true);
    std::vector<TShellNode*> nodes;
    for (const auto& c : cases) nodes.push_back(childnamed(t, c.name));
    // The desktop's Home node is checked against the last row of the table, "home", because the
    // index is clamped to it.
    nodes.push_back(tree->RootNode()->child(0));  // Home on the desktop
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const auto& c = cases[std::min(i, std::size(cases) - 1)];
      SCOPED_TRACE(std::string(c.name) + (options & TF_HIDDEN ? " with hidden" : ""));
      TShellNode* n = nodes[i];
      ASSERT_TRUE(n);
      const bool want = options & TF_HIDDEN ? c.hiddenbutton : c.button;
      // A link to a folder counts as a subfolder; a link to a file or a dangling link does not; a
      // hidden folder counts only with TF_HIDDEN.
      EXPECT_EQ(n->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator, want);
      n->setExpanded(true);
      // Each node is expanded so that the button can be compared with what the fill really finds,
      // then collapsed again.
      EXPECT_EQ(n->childCount() > 0, want);  // the filling agrees
      n->setExpanded(false);
    }
  }
}

TEST_F(TreeTest, BehindASlowFileSystemAFolderShowsAButtonUntilOpeningItFindsNone) {
  makedirs(T + "/remote/empty");
  makedirs(T + "/remote/full/inner");
  makedirs(T + "/remote/full/inner/deeper");
  const calvorin::UniqueFd remotefd(
      ::open((T + "/remote").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(remotefd);
  const calvorin::FileId remote = calvorin::fileid(remotefd.get());
  NameSpaceConfig c;
  c.home = T + "/home";
  c.mountinfo = mountinfo;
  c.nodesktopdir = true;
  // The listing of remote waits on every request; the rest is local.
  c.slow = [remote](int fd) { return calvorin::fileid(fd) == remote; };
  tree = std::make_unique<TShellTree>(nullptr, c);
  tree->handleneeded();
  TShellNode* r = select(T + "/remote");
  ASSERT_TRUE(r);
  r->setExpanded(true);
  TShellNode* empty = childnamed(r, "empty");
  TShellNode* full = childnamed(r, "full");
  ASSERT_TRUE(empty && full);
  // Neither was opened to look: both offer to be opened.
  EXPECT_EQ(empty->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
  EXPECT_EQ(full->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
  empty->setExpanded(true);
  EXPECT_EQ(empty->childCount(), 0);
  // Opening empty finds no children, and its button goes.
  EXPECT_NE(empty->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
  full->setExpanded(true);
  ASSERT_EQ(captions(full), std::vector<std::string>{"inner"});
  // Below it the file system is local again, and probed as before.
  EXPECT_EQ(full->child(0)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
  makedirs(T + "/remote/full/leaf");
  tree->RefreshNode(full, false);
  TShellNode* leaf = childnamed(full, "leaf");
  ASSERT_TRUE(leaf);
  // leaf holds nothing and was probed when the refresh listed full locally, so it gets no button.
  EXPECT_NE(leaf->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
}

TEST_F(TreeTest, DotDotAfterALinkIsResolvedAsTheSystemDoes) {
  makedirs(T + "/real/inner/deep");
  makedirs(T + "/other");
  makedirs(T + "/plain");
  ASSERT_EQ(::symlink((T + "/real/inner").c_str(), (T + "/home/link").c_str()), 0);
  make();
  const struct {
    std::string write, reads;
  } cases[] = {
      {T + "/home/link/..", T + "/real"},
      {T + "/home/link/../", T + "/real"},
      {T + "/home/link/deep/../..", T + "/real"},
      {T + "/home/link/../../other", T + "/other"},
      {T + "/home/link/../missing/deeper", T + "/real"},  // the nearest folder on disk
      {T + "/plain/../other", T + "/other"},
      {T + "/home/link/./deep", T + "/home/link/deep"},  // no "..": the link stays on the way
      {T + "/home/missing/../other", T + "/home"},       // the system cannot go through "missing"
  };
  for (const auto& c : cases) {
    tree->setpath(T);
    tree->setpath(c.write);
    EXPECT_EQ(tree->Path(), c.reads) << "Path := " << c.write;
  }
}

TEST_F(TreeTest, SelectedNodeShowsWithItsFirstChildren) {
  for (int i = 0; i < 100; ++i) makedirs(T + "/many/d" + std::to_string(i));
  for (int i = 0; i < 30; ++i) makedirs(T + "/many/d80/c" + std::to_string(i));
  make();
  tree->resize(200, 240);
  tree->show();
  tree->setpath(T + "/many/d80");
  // Running events lets the scroll the selection asks for take place before geometry is read.
  QCoreApplication::processEvents();
  TShellNode* n = tree->selected();
  ASSERT_TRUE(n);
  ASSERT_EQ(n->childCount(), 30);
  const QRect view = tree->viewport()->rect();
  // The number of whole rows that fit in the viewport. With 240 pixels and 20-pixel rows this is
  // 12, which means the node plus 11 children must be visible.
  const int rows = view.height() / tree->visualItemRect(n).height();
  ASSERT_GT(rows, 3);
  EXPECT_TRUE(view.contains(tree->visualItemRect(n)));
  // The node and as many of its children as the view can hold below it.
  for (int i = 0; i < rows - 1; ++i) {
    EXPECT_TRUE(view.contains(tree->visualItemRect(n->child(i)))) << "child " << i;
  }
  // A node without room problems is not moved: selecting a visible one keeps the view.
  const int scrolled = tree->verticalScrollBar()->value();
  tree->setpath(T + "/many/d80/c1");
  QCoreApplication::processEvents();
  // c1 is already visible, so selecting it does not move the scroll bar.
  EXPECT_EQ(tree->verticalScrollBar()->value(), scrolled);
}

TEST_F(TreeTest, RefillKeepsNodesAddsNewOnesAndDropsGoneOnes) {
  makedirs(T + "/keep/inner");
  makedirs(T + "/gone");
  makedirs(T + "/m");
  make();
  // Auto updates are off, so only RefreshTree changes the nodes.
  tree->setupdautothread(false);  // only the explicit refreshes below
  TShellNode* t = select(T);
  t->setExpanded(true);
  TShellNode* keep = childnamed(t, "keep");
  keep->setExpanded(true);
  ASSERT_EQ(keep->childCount(), 1);
  ASSERT_EQ(::rmdir((T + "/gone").c_str()), 0);
  makedirs(T + "/c");
  makedirs(T + "/zz");
  tree->RefreshTree();
  EXPECT_EQ(captions(t), (std::vector<std::string>{"c", "home", "keep", "m", "zz"}));
  // The refill reuses the node object for a folder that stayed, keeping it expanded with its
  // child.
  EXPECT_EQ(childnamed(t, "keep"), keep);  // the same node, still open, with its child
  EXPECT_TRUE(keep->isExpanded());
  EXPECT_EQ(keep->childCount(), 1);
}

TEST_F(TreeTest, HiddenFoldersOnlyWithTheHiddenOption) {
  makedirs(T + "/.dot");
  makedirs(T + "/plain");
  make();
  TShellNode* t = select(T);
  t->setExpanded(true);
  EXPECT_EQ(childnamed(t, ".dot"), nullptr);
  // A change of options refills already expanded nodes at once, adding or dropping .dot.
  tree->setoptions(TF_FOLDERS | TF_HIDDEN);
  EXPECT_NE(childnamed(t, ".dot"), nullptr);
  tree->setoptions(TF_FOLDERS);
  EXPECT_EQ(childnamed(t, ".dot"), nullptr);
}

TEST_F(TreeTest, DirAddVetoKeepsAFolderOutAndRemovesItsNode) {
  makedirs(T + "/x");
  makedirs(T + "/y");
  make();
  TShellNode* t = select(T);
  t->setExpanded(true);
  ASSERT_NE(childnamed(t, "x"), nullptr);
  std::vector<std::string> asked;
  tree->OnDirAdd = [&](const std::string& name, std::uint32_t attrs, bool& allow) {
    asked.push_back(name);
    // The handler gets the full path and the folder and file-system attributes.
    EXPECT_TRUE(hasattr(attrs, kAttrFolder | kAttrFileSystem));
    if (name == T + "/x") allow = false;
  };
  // Only the refresh asks the handler again, and the veto then removes the node that already
  // existed.
  tree->RefreshNode(t, false);
  EXPECT_EQ(childnamed(t, "x"), nullptr);
  EXPECT_NE(childnamed(t, "y"), nullptr);
  EXPECT_NE(std::find(asked.begin(), asked.end(), T + "/y"), asked.end());
}

TEST_F(TreeTest, FilesFollowMaskAndSortOrder) {
  makedirs(T + "/f/sub");
  writefile(T + "/f/big.txt", std::string(300, 'x'));
  writefile(T + "/f/small.txt", "x");
  writefile(T + "/f/mid.doc", std::string(20, 'x'));
  writefile(T + "/f/skip.bin", "xx");
  make();
  tree->setoptions(TF_FOLDERS | TF_NONFOLDERS);
  tree->setfilemaskuse(true);
  tree->setfilemask(" *.txt ; ;*.DOC ");
  // The mask text is stored normalized: trimmed, with empty entries dropped.
  EXPECT_EQ(tree->FileMask(), "*.txt;*.DOC");
  TShellNode* f = select(T + "/f");
  f->setExpanded(true);
  // "*.DOC" passes mid.doc, since masks ignore case. skip.bin is left out, and folders follow the
  // files.
  EXPECT_EQ(captions(f), (std::vector<std::string>{"big.txt", "mid.doc", "small.txt", "sub"}));
  tree->setfilesorttype(so_Size);
  // With sizes of 1, 20 and 300 bytes the size order is small, mid, big, and descending reverses
  // it. The folder stays last either way.
  EXPECT_EQ(captions(f), (std::vector<std::string>{"small.txt", "mid.doc", "big.txt", "sub"}));
  tree->setfilesortorder(so_Descending);
  EXPECT_EQ(captions(f), (std::vector<std::string>{"big.txt", "mid.doc", "small.txt", "sub"}));
  tree->setfilemask("");
  // An empty mask becomes "*.*", which passes skip.bin because that name has a dot.
  EXPECT_EQ(tree->FileMask(), "*.*");
  EXPECT_NE(childnamed(f, "skip.bin"), nullptr);
}

TEST_F(TreeTest, NameThatIsNotUtf8ShowsAndMapsBack) {
  const std::string bad = "caf\xE9";
  makedirs(T + "/" + bad + "/in");
  make();
  TShellNode* t = select(T);
  t->setExpanded(true);
  TShellNode* n = childnamed(t, bad);
  ASSERT_TRUE(n);
  // The byte that is not UTF-8 is shown as a lone surrogate carrying that byte, while the id and
  // Path keep the raw bytes.
  EXPECT_EQ(n->text(0), QString::fromUtf16(u"caf\xDCE9"));
  tree->setCurrentItem(n);
  EXPECT_EQ(tree->Path(), T + "/" + bad);
  tree->setpath(T + "/" + bad + "/in");
  EXPECT_EQ(tree->Path(), T + "/" + bad + "/in");
}

TEST_F(TreeTest, RenameMovesTheFolderAndItsSubtreeFollows) {
  makedirs(T + "/old/inner/deep");
  makedirs(T + "/taken");
  make();
  TShellNode* old = select(T + "/old/inner");
  ASSERT_TRUE(old);
  TShellNode* folder = old->parentnode();
  // Each refused rename returns false and leaves the folder on disk as it was.
  EXPECT_FALSE(folder->Rename("old"));    // the same caption: nothing is asked
  EXPECT_FALSE(folder->Rename("taken"));  // never replaces what is there
  EXPECT_FALSE(folder->Rename("a/b"));
  EXPECT_TRUE(calvorin::test::exists(T + "/old"));
  QSignalSpy changes(tree.get(), &TShellTree::Change);
  EXPECT_TRUE(folder->Rename("new"));
  // A successful rename emits Change once; the paths and ids of the nodes below follow the new
  // name.
  EXPECT_EQ(changes.count(), 1);
  EXPECT_TRUE(calvorin::test::exists(T + "/new/inner/deep"));
  EXPECT_EQ(folder->text(0), "new");
  EXPECT_EQ(old->ItemPath(), T + "/new/inner");
  EXPECT_EQ(old->AbsoluteId().back(), "inner");
  EXPECT_EQ(old->AbsoluteId()[old->AbsoluteId().size() - 2], "new");
  // Sorted again among its siblings: "new" now comes after "home".
  EXPECT_EQ(captions(folder->parentnode()), (std::vector<std::string>{"home", "new", "taken"}));
}

TEST_F(TreeTest, EditingRespectsReadOnlyAndRenameRights) {
  makedirs(T + "/e");
  make();
  TShellNode* e = select(T + "/e");
  tree->setreadonly(true);
  const auto editors = [&] { return tree->viewport()->findChildren<QLineEdit*>().size(); };
  // While the tree is read-only, editItem opens no line editor.
  tree->editItem(e);
  EXPECT_EQ(editors(), 0);
  tree->setreadonly(false);
  tree->endedit(e, "e2");
  EXPECT_TRUE(calvorin::test::exists(T + "/e2"));
  // endedit renames on disk, and the selection follows to the new path.
  EXPECT_EQ(tree->Path(), T + "/e2");
  // Computer cannot be renamed, so it cannot be edited.
  tree->editItem(tree->RootNode()->child(1));
  EXPECT_EQ(editors(), 0);
  tree->editItem(e);  // a folder in a writable folder can
  EXPECT_EQ(editors(), 1);
}

TEST_F(TreeTest, CheckBoxesReportChanges) {
  makedirs(T + "/c");
  make();
  tree->setcheckboxes(true);
  TShellNode* c = select(T + "/c");
  std::vector<bool> seen;
  QObject::connect(tree.get(), &TShellTree::CheckBoxChanged,
                   [&](TShellNode* n, bool s) { seen.push_back(n == c && s); });
  c->setCheckState(0, Qt::Checked);
  // CheckBoxChanged fires once, with the node and the checked state, and the node's CheckState
  // field follows.
  EXPECT_EQ(seen, (std::vector<bool>{true}));
  EXPECT_TRUE(c->CheckState);
}

}  // namespace
}  // namespace calvorin::shell::test

namespace calvorin::shell::test {
namespace {

TEST_F(TreeTest, DesktopFolderGivesTheRootItsPathAndItsFolders) {
  makedirs(T + "/Desk/proj");
  // With a desktop folder given and nodesktopdir false, the root takes the desktop folder's path
  // and lists its subfolders after Home and Computer.
  NameSpaceConfig c{T + "/home", T + "/Desk", mountinfo, false, {}};
  TShellTree t(nullptr, c);
  t.handleneeded();
  EXPECT_EQ(captions(t.RootNode()), (std::vector<std::string>{"Home", "Computer", "proj"}));
  EXPECT_EQ(t.Path(), T + "/Desk");
  t.setCurrentItem(t.RootNode()->child(0));
  EXPECT_EQ(t.Path(), T + "/home");
}

TEST_F(TreeTest, OneWheelNotchScrollsOnePage) {
  for (int i = 0; i < 200; ++i) makedirs(T + "/many/d" + std::to_string(i));
  make();
  tree->resize(200, 200);
  tree->show();
  select(T + "/many")->setExpanded(true);
  tree->scrollToTop();
  QCoreApplication::processEvents();
  QScrollBar* bar = tree->verticalScrollBar();
  // More than two pages are needed so that two page steps down stay within range.
  ASSERT_GT(bar->maximum(), 2 * bar->pageStep());
  const auto wheel = [&](int dy) {
    const QPointF at(20, 20);
    QWheelEvent e(at, tree->viewport()->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(tree->viewport(), &e);
  };
  // One notch of 120 down moves exactly one page step.
  wheel(-120);
  EXPECT_EQ(bar->value(), bar->pageStep());
  // A half notch is kept until the next half completes it.
  wheel(-60);  // half a notch waits for the other half
  EXPECT_EQ(bar->value(), bar->pageStep());
  wheel(-60);
  EXPECT_EQ(bar->value(), 2 * bar->pageStep());
  // A positive delta scrolls back up by one page.
  wheel(120);
  EXPECT_EQ(bar->value(), bar->pageStep());
}

}  // namespace
}  // namespace calvorin::shell::test

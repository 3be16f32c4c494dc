// The tree follows folder changes and volumes by itself.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fixture.h"
#include "shelltree/monitor.h"

namespace calvorin::shell::test {
namespace {

TEST_F(TreeTest, FolderCreatedAndDeletedShowsUpSortedAndGoes) {
  makedirs(T + "/w/b");
  makedirs(T + "/w/d");
  make();
  TShellNode* w = select(T + "/w");
  w->setExpanded(true);
  ASSERT_EQ(captions(w), (std::vector<std::string>{"b", "d"}));
  makedirs(T + "/w/c");
  // waitfor polls while events run, so the new folder is only seen once the watcher has reported
  // it and the node has refilled, sorted among its siblings.
  EXPECT_TRUE(waitfor([&] { return w->childCount() == 3; }));
  EXPECT_EQ(captions(w), (std::vector<std::string>{"b", "c", "d"}));
  ASSERT_EQ(::rmdir((T + "/w/c").c_str()), 0);
  EXPECT_TRUE(waitfor([&] { return w->childCount() == 2; }));
  EXPECT_EQ(captions(w), (std::vector<std::string>{"b", "d"}));
}

TEST_F(TreeTest, EmptyFolderGetsItsExpandButtonWhenASubfolderComes) {
  makedirs(T + "/p/leaf");
  make();
  TShellNode* p = select(T + "/p");
  p->setExpanded(true);
  // leaf has never been expanded; it gets the new subfolder and its expand button only through the
  // monitor on leaf itself.
  TShellNode* leaf = childnamed(p, "leaf");
  ASSERT_TRUE(leaf);
  ASSERT_NE(leaf->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
  makedirs(T + "/p/leaf/new");
  EXPECT_TRUE(waitfor([&] { return leaf->childCount() == 1; }));
  EXPECT_EQ(leaf->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
}

TEST_F(TreeTest, FolderReplacedUnderTheSameNameIsWatchedAgain) {
  // What "rm -rf build && mkdir build" and "mv build old && mkdir build" do
  // under a shown tree: the node stays, but its folder is another one.
  const struct {
    const char* how;
    std::function<void(const std::string& b, const std::string& elsewhere)> replace;
  } cases[] = {
      {"removed", [](const std::string& b, const std::string&) { std::filesystem::remove_all(b); }},
      {"moved away",
       [](const std::string& b, const std::string& elsewhere) {
         // An ASSERT inside the lambda returns only from the lambda; the test then goes on to the
         // waits below.
         ASSERT_EQ(::rename(b.c_str(), elsewhere.c_str()), 0);
       }},
  };
  // Each case works in its own folder named after it, and make() builds a fresh tree, so the two
  // cases cannot see each other.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string w = T + "/w-" + c.how;
    makedirs(w + "/b/x");
    make();
    TShellNode* wn = select(w);
    wn->setExpanded(true);
    TShellNode* b = childnamed(wn, "b");
    ASSERT_TRUE(b);
    b->setExpanded(true);
    ASSERT_TRUE(childnamed(b, "x"));
    c.replace(w + "/b", w + "-old");
    makedirs(w + "/b/y");
    // The node shows the new folder's content...
    EXPECT_TRUE(waitfor([&] {
      TShellNode* n = childnamed(wn, "b");
      return n && childnamed(n, "y") && !childnamed(n, "x");
    }));
    // ...and hears of its changes.
    makedirs(w + "/b/z");
    EXPECT_TRUE(waitfor([&] {
      TShellNode* n = childnamed(wn, "b");
      return n && childnamed(n, "z");
    }));
  }
}

TEST_F(TreeTest, CollapsingStopsTheMonitorsBelow) {
  makedirs(T + "/top/one/x");
  makedirs(T + "/top/two");
  make();
  TShellNode* top = select(T + "/top");
  top->setExpanded(true);
  TShellNode* one = childnamed(top, "one");
  one->setExpanded(true);
  // Both children of top are monitored while top is open, whether or not they are expanded or hold
  // anything.
  ASSERT_TRUE(one->Monitor);
  ASSERT_TRUE(childnamed(top, "two")->Monitor);  // an empty folder is watched too
  const std::size_t before = tree->watcher().ticketcount();
  top->setExpanded(false);
  // Collapsing clears the children's monitors and their decided flag, so that expanding again
  // decides anew. The watcher also holds fewer tickets afterwards.
  EXPECT_EQ(one->Monitor, 0);
  EXPECT_FALSE(one->MonitorDecided);
  EXPECT_EQ(childnamed(top, "two")->Monitor, 0);
  EXPECT_TRUE(top->Monitor);  // the collapsed node still hears about its own children
  EXPECT_LT(tree->watcher().ticketcount(), before);
  makedirs(T + "/top/three");
  // top kept its own monitor, so a folder made in it still shows up.
  EXPECT_TRUE(waitfor([&] { return childnamed(top, "three") != nullptr; }));
}

TEST_F(TreeTest, NothingRefillsWhileUpdAutoThreadIsOff) {
  makedirs(T + "/q/a");
  make();
  TShellNode* q = select(T + "/q");
  q->setExpanded(true);
  tree->setupdautothread(false);
  makedirs(T + "/q/b");
  // settle waits the full 300 ms, whatever happens; b must still be missing afterwards.
  settle(300);
  EXPECT_EQ(q->childCount(), 1);
  tree->setupdautothread(true);
  makedirs(T + "/q/c");
  // The refill after c lists the whole folder, so b appears along with it and the count reaches 3.
  EXPECT_TRUE(waitfor([&] { return q->childCount() == 3; }));
}

TEST_F(TreeTest, ReportForANodeThatWentIsDropped) {
  makedirs(T + "/r/s");
  make();
  TShellNode* r = select(T + "/r");
  r->setExpanded(true);
  makedirs(T + "/r/t");
  // Reading the events here makes a report for r pending before r is deleted.
  tree->watcher().readevents();  // the report is pending now
  // The selection is moved off r before it is deleted.
  tree->setpath(T);
  delete r;  // the node goes before its report runs
  // The report for the deleted node runs in this window; the test expects it to be dropped.
  settle(200);
  TShellNode* t = tree->selected();
  ASSERT_TRUE(t);
  EXPECT_EQ(childnamed(t, "r"), nullptr);
  // An explicit refresh brings r back from disk, which shows that the deletion only concerned the
  // node.
  tree->RefreshNode(t, false);
  EXPECT_NE(childnamed(t, "r"), nullptr);
}

TEST_F(TreeTest, ShowingFilesRearmsMonitorsWithTheFileFilter) {
  makedirs(T + "/f/sub");
  make();
  TShellNode* f = select(T + "/f");
  f->setExpanded(true);
  // After the options change, the tree's ChangeFilter gives the new value, and the existing
  // monitor on f is re-armed with that same filter.
  ASSERT_EQ(tree->watcher().filter(f->Monitor), 6u);
  tree->setoptions(TF_FOLDERS | TF_NONFOLDERS);
  EXPECT_EQ(tree->ChangeFilter(), 7u);
  EXPECT_EQ(tree->watcher().filter(f->Monitor), 7u);
  writefile(T + "/f/new.txt", "x");
  EXPECT_TRUE(waitfor([&] { return childnamed(f, "new.txt") != nullptr; }));
}

TEST_F(TreeTest, VolumesArriveAndLeaveUnderComputer) {
  makedirs(T + "/stick/files");
  make();
  tree->setpath("/");
  // Computer is the root's second child; at first it holds only the root volume.
  TShellNode* computer = tree->RootNode()->child(1);
  ASSERT_EQ(computer->item(), kComputerId);
  ASSERT_EQ(computer->childCount(), 1);
  // The added line mounts a vfat device at T/stick; volumeschanged rereads the table and appends
  // the volume under Computer, with an expand button.
  writefile(mountinfo, kRootLine + "60 28 8:33 / " + T + "/stick rw - vfat /dev/sdq1 rw\n");
  tree->volumeschanged();
  ASSERT_EQ(computer->childCount(), 2);
  TShellNode* stick = computer->child(1);
  EXPECT_EQ(stick->item(), T + "/stick");
  EXPECT_EQ(stick->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
  tree->setpath(T + "/stick/files");
  // A path below the volume goes through its node, not through the folders under "/".
  EXPECT_EQ(tree->selected()->parentnode(), stick);
  writefile(mountinfo, kRootLine);
  tree->volumeschanged();
  EXPECT_EQ(computer->childCount(), 1);
  // When the line goes, the volume's node is removed and the selection falls back to "/".
  EXPECT_EQ(tree->Path(), "/");  // the selection moved off the volume that left
}

TEST(DirWatcher, OneReportPerBurstAndNoneAfterRemoval) {
  calvorin::test::TempDir tmp;
  std::vector<int> reports;
  DirWatcher w([&](int t) { reports.push_back(t); });
  const int a = w.add(tmp.path(), kChangeDirName);
  // Both monitors on the same folder share one underlying watch, as watchcount shows.
  const int b = w.add(tmp.path(), kChangeDirName);  // a second monitor on the same folder
  ASSERT_FALSE(w.failed(a));
  EXPECT_EQ(w.watchcount(), 1u);
  for (int i = 0; i < 20; ++i) makedirs(tmp / ("d" + std::to_string(i)));
  // Twenty folders made in a burst yield exactly one report per monitor; sorting makes the
  // comparison independent of report order.
  ASSERT_TRUE(waitfor([&] { return reports.size() >= 2; }));
  settle(100);
  std::sort(reports.begin(), reports.end());
  EXPECT_EQ(reports, (std::vector<int>{a, b}));
  reports.clear();
  writefile(tmp / "file", "x");  // a file name: not in a folder-name filter
  makedirs(tmp / "e");
  w.readevents();
  // The pending report is read first, then a is removed, so only b reports; the file name is
  // outside the folder-name filter.
  w.remove(a);  // removed while its report is pending
  ASSERT_TRUE(waitfor([&] { return !reports.empty(); }));
  settle(100);
  EXPECT_EQ(reports, (std::vector<int>{b}));
  // Adding a monitor to a folder that does not exist returns a ticket that counts as failed.
  EXPECT_TRUE(w.failed(w.add(tmp / "missing", kChangeDirName)));
}

}  // namespace
}  // namespace calvorin::shell::test

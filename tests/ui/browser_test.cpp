// The browser panel, the item information, the two fields' own commands and
// the tree's folder commands, on the real window over temporary folders.
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <atomic>
#include <vector>

#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "twin/names.h"
#include "ui/filelist.h"
#include "ui/iteminfo.h"
#include "ui/volumebox.h"
#include "windowfixture.h"

namespace calvorin::test {
namespace {

using Strings = std::vector<std::string>;

const std::string kHint =
    "If you get error: \"I/O error N\" then the volume or folder cannot be read: N is the "
    "system's error number (5: the disk failed, 13: no permission, 123: no medium)";

class BrowserTest : public WindowTest {
 protected:
  std::string files = tmp / "files";
  void SetUp() override {
    WindowTest::SetUp();
    makedirs(files + "/sub");
    for (const char* n :
         {"b.doc", "a.txt", "C.TXT", "README", ".hidden", "d.txt.bak", "10.txt", "9.txt"}) {
      writefile(files + "/" + n, std::string(10, 'x'));
    }
  }
  Strings listed() const { return page().filelist->names(); }
  void clicktree(const std::string& path) {
    const WindowPage p = page();
    p.ST1->setpath(path);
    QTreeWidgetItem* item = p.ST1->currentItem();
    ASSERT_TRUE(item);
    p.ST1->scrollToItem(item);
    QTest::mouseClick(p.ST1->viewport(), Qt::LeftButton, {}, p.ST1->visualItemRect(item).center());
  }
  void clickfile(const std::string& name) {
    const WindowPage p = page();
    const Strings names = listed();
    const auto at = std::find(names.begin(), names.end(), name);
    ASSERT_NE(at, names.end()) << name;
    const QModelIndex index = p.filelist->index(static_cast<int>(at - names.begin()));
    p.FileListBox1->scrollTo(index);
    QTest::mouseClick(p.FileListBox1->viewport(), Qt::LeftButton, {},
                      p.FileListBox1->visualRect(index).center());
  }
  void clicklistbelowthefiles() {
    QWidget* vp = page().FileListBox1->viewport();
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(vp->width() / 2, vp->height() - 3));
  }
  // The tree's Computer item: no file-system path.
  void selectcomputer() {
    shell::TShellTree* tree = page().ST1;
    shell::TShellNode* root = tree->RootNode();
    for (int i = 0; i < root->childCount(); ++i) {
      if (root->child(i)->item() == shell::kComputerId) tree->setCurrentItem(root->child(i));
    }
    ASSERT_EQ(tree->Path(), "");
  }
  bool statusis(const std::string& text, int ms = 5000) {
    return waitfor([&] { return status() == text; }, ms);
  }
};

TEST_F(BrowserTest, FilterTextsPickTheFiles) {
  TmainF& w = start();
  const WindowPage p(w);
  p.ST1->setpath(files);
  EXPECT_EQ(w.browsingfolder(), files);
  EXPECT_EQ(p.filterCB->currentText(), "*.*");
  const struct {
    const char* filter;
    Strings names;
  } cases[] = {
      {"*.*", {".hidden", "9.txt", "10.txt", "a.txt", "b.doc", "C.TXT", "d.txt.bak", "README"}},
      {"*.txt", {"9.txt", "10.txt", "a.txt", "C.TXT"}},
      {"*.txt;*.doc", {"9.txt", "10.txt", "a.txt", "b.doc", "C.TXT"}},
      {"*.txt|*.doc", {"9.txt", "10.txt", "a.txt", "C.TXT"}},
      {"?.doc", {"b.doc"}},
      {"readme.*", {"README"}},
      {"", {}},
      {"*.xls", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    p.filterCB->setEditText(QString::fromLatin1(c.filter));
    EXPECT_EQ(listed(), c.names);
  }
  // A choice from the list filters as typing does.
  p.filterCB->setCurrentIndex(p.filterCB->findText("*.doc"));
  EXPECT_EQ(listed(), Strings{"b.doc"});
  // The browsing folder never becomes the process's working folder.
  char* cwd = ::getcwd(nullptr, 0);
  EXPECT_NE(std::string(cwd), files);
  std::free(cwd);
}

TEST_F(BrowserTest, BrowsingFolderFollowsTheTreeAndOpensFiles) {
  TmainF& w = start();
  const WindowPage p(w);
  p.ST1->setpath(files);
  ASSERT_EQ(listed().size(), 8u);
  // A tree item without a path keeps the folder and its files.
  selectcomputer();
  EXPECT_EQ(w.browsingfolder(), files);
  EXPECT_EQ(listed().size(), 8u);
  p.ST1->setpath(files + "/sub");
  EXPECT_EQ(w.browsingfolder(), files + "/sub");
  EXPECT_TRUE(listed().empty());
  p.ST1->setpath(files);
  const QModelIndex a = p.filelist->index(3);
  ASSERT_EQ(p.filelist->name(3), "a.txt");
  QTest::mouseClick(p.FileListBox1->viewport(), Qt::LeftButton, {},
                    p.FileListBox1->visualRect(a).center());
  QTest::mouseDClick(p.FileListBox1->viewport(), Qt::LeftButton, {},
                     p.FileListBox1->visualRect(a).center());
  EXPECT_EQ(host.only("open: "), Strings{files + "/a.txt"});
}

TEST_F(BrowserTest, VolumeBoxFollowsTheTreeAndMovesIt) {
  makedirs(tmp / "vol/inner");
  writefile(tmp / "mountinfo",
            kRootLine + "50 28 8:1 / " + tmp / "vol" + " rw - ext4 /dev/sdz9 rw\n");
  TmainF& w = start();
  const WindowPage p(w);
  ASSERT_EQ(p.DriveComboBox1->count(), 2);
  EXPECT_FALSE(p.DriveComboBox1->itemIcon(1).isNull());
  p.ST1->setpath(tmp / "vol/inner");
  EXPECT_EQ(p.DriveComboBox1->mountpoint(), tmp / "vol");
  EXPECT_EQ(p.ST1->Path(), tmp / "vol/inner");  // the box does not move the tree back
  p.ST1->setpath(files);
  EXPECT_EQ(p.DriveComboBox1->mountpoint(), "/");
  // Picking a volume moves the tree to its mount point.
  p.DriveComboBox1->setCurrentIndex(1);
  emit p.DriveComboBox1->activated(1);
  EXPECT_EQ(p.ST1->Path(), tmp / "vol");
  EXPECT_EQ(w.browsingfolder(), tmp / "vol");

  // Its focus hint, cleared when the focus leaves.
  w.activateWindow();
  p.DriveComboBox1->setFocus();
  ASSERT_TRUE(waitfor([&] { return p.DriveComboBox1->hasFocus(); }));
  EXPECT_EQ(status(), kHint);
  p.FileListBox1->setFocus();
  EXPECT_TRUE(waitfor([&] { return status().empty(); }));
  // Its own list opening is no leaving.
  QTest::mouseClick(p.DriveComboBox1, Qt::LeftButton);
  ASSERT_TRUE(waitfor([&] { return p.DriveComboBox1->view()->isVisible(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(status(), kHint);
  p.DriveComboBox1->hidePopup();
  QCoreApplication::processEvents();
  EXPECT_EQ(status(), kHint);
}

TEST_F(BrowserTest, InfoTextsForFolderVolumeRootFileAndNothing) {
  makedirs(tmp / "big/deep");
  writefile(tmp / "big/one", std::string(1000, 'x'));
  writefile(tmp / "big/deep/two", std::string(1234567, 'x'));
  makedirs(tmp / "empty");
  makedirs(tmp / "vol");
  writefile(tmp / "mountinfo",
            kRootLine + "50 28 8:1 / " + tmp / "vol" + " rw - ext4 /dev/sdz9 rw\n");
  TmainF& w = start();
  const WindowPage p(w);
  p.ST1->setpath(tmp / "big");
  EXPECT_EQ(status(), "");  // nothing computed until the box is ticked
  QTest::mouseClick(p.infoCB, Qt::LeftButton);
  ASSERT_TRUE(p.infoCB->isChecked());
  EXPECT_EQ(status(), "Calculating, please wait...");
  EXPECT_TRUE(statusis("1.235.567 bytes; Created: " + itemdate(tmp / "big")));

  p.ST1->setpath(tmp / "empty");
  EXPECT_TRUE(statusis("0 bytes; Created: " + itemdate(tmp / "empty")));

  p.ST1->setpath(tmp / "vol");
  EXPECT_EQ(status(), "Calculating, please wait...");
  ASSERT_TRUE(waitfor([&] { return !w.infopending(); }));
  const QRegularExpression free("^[1-9][0-9]{0,2}(\\.[0-9]{3})* bytes free on drive " +
                                QRegularExpression::escape(qs(tmp / "vol")) + "$");
  EXPECT_TRUE(free.match(qs(status())).hasMatch()) << status();
  EXPECT_EQ(volumetext(tmp / "gone"), "Drive " + tmp / "gone" + " is invalid!");

  selectcomputer();
  EXPECT_EQ(status(), "");

  // A file: its size and last change; the Add buttons go off.
  clicktree(files);
  EXPECT_TRUE(p.AddsourceB->isEnabled());
  clickfile("a.txt");
  EXPECT_EQ(status(), "10 bytes; Last changed: " + itemdate(files + "/a.txt"));
  EXPECT_FALSE(p.AddsourceB->isEnabled() || p.adddestB->isEnabled());
  // Unticked: cleared; ticked again with a file selected: the file's text.
  QTest::mouseClick(p.infoCB, Qt::LeftButton);
  EXPECT_EQ(status(), "");
  QTest::mouseClick(p.infoCB, Qt::LeftButton);
  EXPECT_EQ(status(), "10 bytes; Last changed: " + itemdate(files + "/a.txt"));
  // Below the last file with none selected.
  p.FileListBox1->clearSelection();
  p.filterCB->setEditText("*.doc");
  clicklistbelowthefiles();
  EXPECT_EQ(status(), "0 bytes; Last changed: ");
}

TEST_F(BrowserTest, SlowFolderSizeKeepsTheWindowAnsweringAndNewerSelectionWins) {
  makedirs(tmp / "slow");
  makedirs(tmp / "quick");
  writefile(tmp / "quick/f", std::string(7, 'x'));
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  const std::string slow = tmp / "slow";
  // The held walk ignores being stopped: its late answer must still be dropped.
  auto held = std::make_shared<FolderSizer>(realfoldersizer());
  const auto sizer = [&, held](const std::string& path, std::stop_token stop) {
    if (path == slow) {
      started = true;
      while (!release) ::usleep(1000);
      return ErrorOr<std::int64_t>(999999);
    }
    return (*held)(path, stop);
  };
  MainConfig c = config();
  c.foldersize = sizer;
  w = std::make_unique<TmainF>(c, host, host);
  w->show();
  TmainF& win = *w;
  const WindowPage p(win);
  QTest::mouseClick(p.infoCB, Qt::LeftButton);
  p.ST1->setpath(slow);
  EXPECT_EQ(status(), "Calculating, please wait...");
  ASSERT_TRUE(waitfor([&] { return started.load(); }));
  // The window answers while the walk is held: events run, the filter works.
  bool fired = false;
  QTimer::singleShot(10, [&] { fired = true; });
  EXPECT_TRUE(waitfor([&] { return fired; }, 1000));
  p.ST1->setpath(files);
  p.filterCB->setEditText("*.doc");
  EXPECT_EQ(listed(), Strings{"b.doc"});
  p.ST1->setpath(tmp / "quick");
  EXPECT_TRUE(statusis("7 bytes; Created: " + itemdate(tmp / "quick")));
  release = true;
  ::usleep(50000);
  QCoreApplication::processEvents();
  QTest::qWait(100);
  EXPECT_EQ(status(), "7 bytes; Created: " + itemdate(tmp / "quick"));

  // Unticking drops a walk still running.
  release = false;
  started = false;
  p.ST1->setpath(slow);
  ASSERT_TRUE(waitfor([&] { return started.load(); }));
  QTest::mouseClick(p.infoCB, Qt::LeftButton);
  EXPECT_EQ(status(), "");
  release = true;
  QTest::qWait(150);
  EXPECT_EQ(status(), "");
  EXPECT_FALSE(win.infopending());
}

// A size walk that is no longer wanted is told to stop at once: a new
// selection stops it, and so does the real walk's own check.
TEST_F(BrowserTest, ANewSelectionStopsTheSizeWalkAtOnce) {
  makedirs(tmp / "slow");
  makedirs(tmp / "quick");
  std::atomic<bool> started{false}, stopped{false};
  const std::string slow = tmp / "slow";
  const FolderSizer real = realfoldersizer();
  MainConfig c = config();
  c.foldersize = [&, real](const std::string& path, std::stop_token stop) {
    if (path != slow) return real(path, stop);
    started = true;
    while (!stop.stop_requested()) ::usleep(1000);
    stopped = true;
    // The real walk answers a stop requested before it starts at once.
    return real(path, stop);
  };
  w = std::make_unique<TmainF>(c, host, host);
  w->show();
  const WindowPage p(*w);
  QTest::mouseClick(p.infoCB, Qt::LeftButton);
  p.ST1->setpath(slow);
  ASSERT_TRUE(waitfor([&] { return started.load(); }));
  EXPECT_FALSE(stopped);
  p.ST1->setpath(tmp / "quick");
  EXPECT_TRUE(waitfor([&] { return stopped.load(); }, 1000));
  EXPECT_TRUE(statusis("0 bytes; Created: " + itemdate(tmp / "quick")));
}

TEST_F(BrowserTest, WindowClosedDuringAWalkTakesNoLateResult) {
  makedirs(tmp / "slow");
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  MainConfig c = config();
  c.foldersize = [release, finished](const std::string&, std::stop_token) {
    while (!*release) ::usleep(1000);
    *finished = true;
    return ErrorOr<std::int64_t>(1);
  };
  w = std::make_unique<TmainF>(c, host, host);
  w->show();
  QTest::mouseClick(page().infoCB, Qt::LeftButton);
  page().ST1->setpath(tmp / "slow");
  ASSERT_TRUE(w->infopending());
  w.reset();
  *release = true;
  ASSERT_TRUE(waitfor([&] { return finished->load(); }));
  QTest::qWait(50);  // a result posted to the gone window would land here
}

TEST_F(BrowserTest, AddSelectedButtonsAndDoubleClickOnTheFields) {
  TmainF& w = start();
  const WindowPage p(w);
  EXPECT_FALSE(p.AddsourceB->isEnabled());
  // Selecting through the tree's Path does not enable them; a click does.
  p.ST1->setpath(files + "/sub");
  EXPECT_FALSE(p.AddsourceB->isEnabled());
  clicktree(files + "/sub");
  ASSERT_TRUE(p.AddsourceB->isEnabled() && p.adddestB->isEnabled());
  QTest::mouseClick(p.AddsourceB, Qt::LeftButton);
  EXPECT_EQ(bytes(p.AddsourceE->text()), files + "/sub");
  clicktree("/");
  QTest::mouseClick(p.adddestB, Qt::LeftButton);
  EXPECT_EQ(p.adddestE->text(), "/");
  EXPECT_TRUE(p.RunB->isEnabled());
  clickfile(listed().front());
  EXPECT_FALSE(p.AddsourceB->isEnabled() || p.adddestB->isEnabled());
  // Moving through the list with the keys counts as a click.
  clicktree(files);
  ASSERT_TRUE(p.AddsourceB->isEnabled());
  w.activateWindow();
  p.FileListBox1->setFocus();
  ASSERT_TRUE(waitfor([&] { return p.FileListBox1->hasFocus(); }));
  QTest::keyClick(p.FileListBox1, Qt::Key_Down);
  EXPECT_FALSE(p.AddsourceB->isEnabled() || p.adddestB->isEnabled());
  clicktree(files + "/sub");

  // Double click on a field moves the tree there; on an empty one it stays.
  QTest::mouseDClick(p.AddsourceE, Qt::LeftButton);
  EXPECT_EQ(p.ST1->Path(), files + "/sub");
  p.adddestE->clear();
  QTest::mouseDClick(p.adddestE, Qt::LeftButton);
  EXPECT_EQ(p.ST1->Path(), files + "/sub");
  ::setenv("HOME", (tmp / "home").c_str(), 1);
  p.adddestE->setText("~");
  QTest::mouseDClick(p.adddestE, Qt::LeftButton);
  EXPECT_EQ(p.ST1->Path(), tmp / "home");
}

TEST_F(BrowserTest, AddSelectedTakesWhatTheTreeShowsSelected) {
  TmainF& w = start();
  const WindowPage p(w);
  // At start the tree shows the Desktop, which has no folder here: nothing is
  // listed and nothing can be added (not the working folder).
  EXPECT_EQ(p.ST1->Path(), "");
  EXPECT_EQ(w.browsingfolder(), "");
  EXPECT_TRUE(listed().empty());
  clicktree(files);
  EXPECT_TRUE(p.AddsourceB->isEnabled());
  // A click on an item without a folder switches the buttons off.
  selectcomputer();
  QTreeWidgetItem* item = p.ST1->currentItem();
  QTest::mouseClick(p.ST1->viewport(), Qt::LeftButton, {}, p.ST1->visualItemRect(item).center());
  EXPECT_EQ(w.browsingfolder(), files);
  EXPECT_FALSE(p.AddsourceB->isEnabled() || p.adddestB->isEnabled());
}

TEST_F(BrowserTest, BrowsingStartsAtTheDefaultSource) {
  writefile(ini(), "[Source]\r\nDefault=" + files + "\r\n");
  TmainF& w = start();
  const WindowPage p(w);
  EXPECT_EQ(p.ST1->Path(), files);
  EXPECT_EQ(w.browsingfolder(), files);
  EXPECT_FALSE(listed().empty());
}

TEST_F(BrowserTest, BrowseCancelAndEmptyResultChangeNothing) {
  TmainF& w = start();
  const WindowPage p(w);
  p.AddsourceE->setText("kept");
  p.ST1->setpath(files);
  soon([&] { locpage().CancelB->click(); });
  p.srcenterbrowseMI->trigger();
  soon([&] {
    locpage().locxxxE->clear();
    locpage().SavelocB->click();
  });
  p.srcopenbrowseMI->trigger();
  soon([&] {
    locpage().locxxxE->clear();
    locpage().SavelocB->click();
  });
  p.destenterBrowseMI->trigger();
  EXPECT_EQ(p.AddsourceE->text(), "kept");
  EXPECT_EQ(p.adddestE->text(), "");
  EXPECT_EQ(p.ST1->Path(), files);
  EXPECT_TRUE(w.histories().SrcEnterH.Histlist().empty());
  EXPECT_TRUE(w.histories().DestEnterH.Histlist().empty());
  EXPECT_TRUE(host.only("error: ").empty());
  // Open browse of an existing folder moves the tree and leaves the field.
  soon([&] {
    locpage().locxxxE->setText(qs(files + "/sub/"));
    locpage().SavelocB->click();
  });
  p.destopenBrowseMI->trigger();
  EXPECT_EQ(p.ST1->Path(), files + "/sub");
  EXPECT_EQ(p.adddestE->text(), "");
  EXPECT_EQ(w.histories().DestEnterH.Histlist(), Strings{files + "/sub"});
  EXPECT_EQ(w.histories().DestOpenH.Histlist(), Strings{files + "/sub"});
}

TEST_F(BrowserTest, HistoryEntryOfARemovedFolder) {
  makedirs(tmp / "was");
  TmainF& w = start();
  const WindowPage p(w);
  w.histories().SrcEnterH.Additem(tmp / "was");
  w.histories().SrcEnterH.Additem(files);
  w.histories().SrcOpenH.Additem(tmp / "was");
  w.histories().SrcOpenH.Additem(files);
  ASSERT_EQ(removeemptydir(tmp / "was"), std::error_code());
  p.ST1->setpath(files);
  // Enter fills the field all the same, and goes to the top of both.
  w.histories().SrcEnterH.Clickitem(1);
  EXPECT_EQ(bytes(p.AddsourceE->text()), tmp / "was");
  EXPECT_EQ(w.histories().SrcOpenH.Histlist(), (Strings{tmp / "was", files}));
  // Open says so and leaves the tree and the field.
  p.AddsourceE->setText("x");
  w.histories().SrcOpenH.Clickitem(0);
  EXPECT_EQ(host.only("error: "), Strings{"Folder does not exist: " + tmp / "was"});
  EXPECT_EQ(p.ST1->Path(), files);
  EXPECT_EQ(p.AddsourceE->text(), "x");
}

TEST_F(BrowserTest, CreateFolderInsideTheSelectedOne) {
  TmainF& w = start();
  const WindowPage p(w);
  p.ST1->setpath(files);
  host.inputs = {"a/b", "../out", "/abs", "sub", "a/../c"};
  p.Createfolder1->trigger();
  EXPECT_TRUE(direxists(files + "/a/b"));
  EXPECT_EQ(host.calls.back(), "input: Create folder");
  EXPECT_EQ(host.queries.back(), "Create folder|Give name of new folder|");
  for (const char* refused : {"../out", "/abs"}) {
    SCOPED_TRACE(refused);
    host.calls.clear();
    p.Createfolder1->trigger();
    EXPECT_EQ(host.only("error: "), Strings{"Could not create folder"});
  }
  EXPECT_FALSE(exists(tmp / "out"));
  EXPECT_FALSE(exists("/abs"));
  host.calls.clear();
  p.Createfolder1->trigger();  // a folder already there: silent
  p.Createfolder1->trigger();  // ".." anywhere is refused
  EXPECT_EQ(host.only("error: "), Strings{"Could not create folder"});
  EXPECT_FALSE(exists(files + "/c"));
  host.calls.clear();
  p.Createfolder1->trigger();  // Cancel names the selected folder itself
  EXPECT_TRUE(host.only("error: ").empty());
  // A file in the way: the box gives the system's reason.
  host.inputs = {"a.txt/inner"};
  p.Createfolder1->trigger();
  EXPECT_EQ(host.only("error: "), Strings{"Could not create folder\nReason: Not a directory"});
  host.calls.clear();
  // A tree item without a path holds no folders.
  selectcomputer();
  host.inputs = {"x"};
  p.Createfolder1->trigger();
  EXPECT_EQ(host.only("error: "), Strings{"Could not create folder"});
}

TEST_F(BrowserTest, RemoveEmptyFolderHiddenFileAndVolumeRoot) {
  makedirs(tmp / "vol");
  makedirs(files + "/keep");
  writefile(files + "/keep/.dot", "");
  writefile(tmp / "mountinfo",
            kRootLine + "50 28 8:1 / " + tmp / "vol" + " rw - ext4 /dev/sdz9 rw\n");
  TmainF& w = start();
  const WindowPage p(w);
  p.ST1->setpath(files + "/sub");
  p.Removefolder1->trigger();
  EXPECT_FALSE(exists(files + "/sub"));
  EXPECT_EQ(p.ST1->Path(), files);
  EXPECT_EQ(w.browsingfolder(), files);
  EXPECT_TRUE(p.ST1->UpdAutoThread());
  for (int i = 0; i < p.ST1->currentItem()->childCount(); ++i) {
    EXPECT_NE(p.ST1->currentItem()->child(i)->text(0), "sub");  // gone from the tree at once
  }
  EXPECT_TRUE(host.only("error: ").empty());

  for (const std::string& stays : {files + "/keep", tmp / "vol"}) {
    SCOPED_TRACE(stays);
    host.calls.clear();
    p.ST1->setpath(stays);
    p.Removefolder1->trigger();
    EXPECT_EQ(host.only("error: "), Strings{"Not removed. Probably not empty"});
    EXPECT_TRUE(direxists(stays));
    EXPECT_EQ(p.ST1->Path(), stays);
    EXPECT_TRUE(p.ST1->UpdAutoThread());
  }
}

TEST_F(BrowserTest, PreviewIsTheTwinTheRunMakes) {
  std::string longsrc = tmp / "s";
  for (int i = 0; i < 12; ++i) longsrc += "/" + std::string(40, char('a' + i));
  makedirs(longsrc);
  makedirs(files + "/dst");
  TmainF& w = start();
  const WindowPage p(w);
  // Overwrite off with twins there: the first free number; on: the plain name.
  const auto run = [&](const std::string& src, bool overwrite) {
    if (w.settings().options.overwriteold != overwrite) p.OverwriteoldMI->trigger();
    p.adddestE->clear();
    p.AddsourceE->setText(qs(src + "/"));
    p.adddestE->setText(qs(files + "/dst"));
    const std::string preview = status();
    EXPECT_EQ(preview.rfind("Final destination: ", 0), 0u) << preview;
    p.RunB->click();
    EXPECT_TRUE(waitfor([&] { return !w.running(); }, 30000));
    EXPECT_EQ(w.lastrun().end, RunEnd::ready);
    EXPECT_EQ(preview, "Final destination: " + w.lastrun().twin);
    return w.lastrun().twin;
  };
  const std::string first = run(files + "/sub", false);
  const std::string second = run(files + "/sub", false);
  EXPECT_NE(first, second);
  const std::string plain = run(files + "/sub", true);
  EXPECT_EQ(run(files + "/sub", true), plain);
  const std::string cut = run(longsrc, false);
  EXPECT_LT(lastpart(cut).size(), 256u);
}

TEST_F(BrowserTest, FieldChangeDuringARunLeavesRunDisabled) {
  makedirs(tmp / "src/a/b/c");
  makedirs(tmp / "dst");
  TmainF& w = start();
  const WindowPage p(w);
  p.AddsourceE->setText(qs(tmp / "src"));
  p.adddestE->setText(qs(tmp / "made"));
  // The field changes while the run asks to make the destination.
  bool during = true;
  host.whileasked = [&](const std::string&) {
    p.adddestE->setText(qs(tmp / "dst/"));
    during = p.RunB->isEnabled();
  };
  host.answers = {true};
  p.RunB->click();
  ASSERT_TRUE(waitfor([&] { return !w.running(); }, 30000));
  EXPECT_FALSE(during);
  EXPECT_EQ(w.lastrun().end, RunEnd::ready);
  EXPECT_TRUE(p.RunB->isEnabled());
}

}  // namespace
}  // namespace calvorin::test

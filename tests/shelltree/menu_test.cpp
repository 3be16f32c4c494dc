// Context menus: when they open, where, which one, and what their commands do.
#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QStatusTipEvent>
#include <filesystem>

#include "fakehost.h"
#include "fixture.h"
#include "seams/seams.h"

namespace calvorin::shell::test {
namespace {

// Answers menus without showing them: records each and picks a verb.
class FakeRunner : public MenuRunner {
 public:
  std::string pick;  // verb to choose; empty dismisses
  // Runs while the menu is open, as the events of its loop would.
  std::function<void()> during;
  // Each exec appends to menus and points together, so points[i] is where menus[i] was asked to
  // open.
  std::vector<QMenu*> menus;
  std::vector<QPoint> points;
  // Holds the status tips of the most recent menu only, because exec clears it before each pass.
  std::vector<QString> tips;
  // Calls during before recording anything, so a test can change the tree or the disk while the
  // menu counts as open. It then returns the action whose data string equals pick, or null, which
  // the tree gets as a dismissed menu.
  QAction* exec(QMenu* menu, const QPoint& at) override {
    if (during) during();
    menus.push_back(menu);
    points.push_back(at);
    tips.clear();
    QAction* chosen = nullptr;
    for (QAction* a : menu->actions()) {
      if (!a->statusTip().isEmpty()) tips.push_back(a->statusTip());
      // Matching goes by the action's data, not its caption. If several actions carry the same
      // verb, the last one wins.
      if (!pick.empty() && a->data().toString().toStdString() == pick) chosen = a;
    }
    return chosen;
  }
};

// Gives each test a shown tree that uses the fake runner, opener and dialogs, with T/m selected
// and holding the single subfolder inner.
class MenuTest : public TreeTest {
 protected:
  FakeRunner runner;
  calvorin::test::FakeHost host;  // the opener and the boxes
  TShellNode* node = nullptr;

  void SetUp() override {
    TreeTest::SetUp();
    // The folders must exist before make() so that the first fill already sees them.
    makedirs(T + "/m/inner");
    make();
    tree->setmenurunner(&runner);
    tree->setopener(&host);
    tree->setdialogs(&host);
    // A real size and show give the rows their geometry, which visualItemRect, captionrect and the
    // viewport mapping need.
    tree->resize(400, 600);
    tree->show();
    node = select(T + "/m");
  }
  void rightclick(const QPoint& vp) {
    // Sent straight to the viewport, which is where a real right click arrives, with the global
    // point mapped from the viewport position.
    QContextMenuEvent e(QContextMenuEvent::Mouse, vp, tree->viewport()->mapToGlobal(vp));
    QCoreApplication::sendEvent(tree->viewport(), &e);
  }
  void menukey() {
    // A keyboard event carries no useful position, so the tree must choose where to open the menu;
    // the next test checks that choice.
    QContextMenuEvent e(QContextMenuEvent::Keyboard, QPoint(), tree->mapToGlobal(QPoint()));
    QCoreApplication::sendEvent(tree.get(), &e);
  }
};

TEST_F(MenuTest, RightClickOnEmptySpaceOpensNothingInEitherMode) {
  // Collapsing the root leaves a single row, so a point 3 pixels above the viewport bottom hits no
  // item. It is tried in the default mode and again with a program menu set.
  tree->RootNode()->setExpanded(false);  // one row, and space below it
  const QPoint below(5, tree->viewport()->height() - 3);
  ASSERT_EQ(tree->itemAt(below), nullptr);
  rightclick(below);
  tree->setpopupmenumode(pmm_PopupMenu);
  QMenu pm;
  tree->setpopupmenu(&pm);
  rightclick(below);
  EXPECT_TRUE(runner.menus.empty());
}

TEST_F(MenuTest, RightClickOnANodeLeavesTheSelection) {
  TShellNode* inner = childnamed(node, "inner");
  const QRect r = tree->visualItemRect(inner);
  // The click lands on inner while m is selected; a menu opens for it but the selection stays on
  // m.
  rightclick(r.center());
  ASSERT_EQ(runner.menus.size(), 1u);
  EXPECT_EQ(tree->selected(), node);
}

TEST_F(MenuTest, KeyboardOpensAQuarterIntoTheCaption) {
  menukey();
  QKeyEvent shiftf10(QEvent::KeyPress, Qt::Key_F10, Qt::ShiftModifier);
  QCoreApplication::sendEvent(tree.get(), &shiftf10);
  // The context-menu key and Shift+F10 each open one menu.
  ASSERT_EQ(runner.menus.size(), 2u);
  const QRect caption = tree->captionrect(node);
  const QRect row = tree->visualItemRect(node);
  EXPECT_TRUE(row.contains(caption));
  EXPECT_GT(caption.left(), row.left());  // behind the icon
  // The menu opens a quarter of the caption's width and height into the caption, in global
  // coordinates. For example, a caption at x 30, y 100 that is 40 by 16 gives the viewport point
  // (40, 104).
  const QPoint want = tree->viewport()->mapToGlobal(
      QPoint(caption.left() + caption.width() / 4, caption.top() + caption.height() / 4));
  EXPECT_EQ(runner.points[0], want);
  EXPECT_EQ(runner.points[1], want);
  // Without a selection the key opens nothing.
  tree->setCurrentItem(nullptr);
  menukey();
  // With no current item the key adds no menu, so the count stays at 2.
  EXPECT_EQ(runner.menus.size(), 2u);
}

TEST_F(MenuTest, PopupMenuEventCanRefuse) {
  std::vector<TShellNode*> asked;
  tree->OnPopupMenu = [&](TShellNode* n, bool& allow) {
    asked.push_back(n);
    // Refusing through allow is enough: the handler is asked once, with the selected node, and no
    // menu runs.
    allow = false;
  };
  menukey();
  EXPECT_EQ(asked, std::vector<TShellNode*>{node});
  EXPECT_TRUE(runner.menus.empty());
}

TEST_F(MenuTest, ProgramMenuModeShowsTheProgramsMenuOrNothing) {
  tree->setpopupmenumode(pmm_PopupMenu);
  menukey();
  // In program-menu mode with no program menu set, nothing opens, and the tree's own menu is not
  // used instead.
  EXPECT_TRUE(runner.menus.empty());
  {
    QMenu pm;
    tree->setpopupmenu(&pm);
    menukey();
    ASSERT_EQ(runner.menus.size(), 1u);
    // The runner gets the very menu object the program gave.
    EXPECT_EQ(runner.menus[0], &pm);
  }
  // The tree drops its pointer when pm is destroyed at the end of the block, so PopupMenu()
  // returns null.
  EXPECT_EQ(tree->PopupMenu(), nullptr);  // forgotten once destroyed
}

TEST_F(MenuTest, ItemCommandsOpenAndRenameIsOnlyReported) {
  QSignalSpy renames(tree.get(), &TShellTree::RenameChosen);
  tree->setpath(T + "/m");
  runner.pick = "open";
  menukey();
  EXPECT_EQ(host.only("open: "), std::vector<std::string>{T + "/m"});
  // One menu carries five verbs with tips, each of the form "verb: text".
  ASSERT_EQ(runner.tips.size(), 5u);
  EXPECT_EQ(runner.tips[0], "open: Opens the item with its associated program");
  runner.pick = "rename";
  menukey();
  // Choosing rename only emits RenameChosen; the folder is still there under its old name.
  EXPECT_EQ(renames.count(), 1);
  EXPECT_TRUE(calvorin::test::exists(T + "/m"));
  runner.pick = "";  // dismissed: nothing runs
  menukey();
  EXPECT_EQ(host.only("open: ").size(), 1u);
  runner.pick = "properties";
  menukey();
  // properties goes to the dialogs host, and its text includes a Location line with the item's
  // path.
  ASSERT_EQ(host.only("info: ").size(), 1u);
  EXPECT_NE(host.only("info: ")[0].find("Location: " + T + "/m"), std::string::npos);
}

TEST_F(MenuTest, CommandAfterTheMenuFindsItsItemAgainOrIsDropped) {
  std::vector<TShellNode*> renames;
  QObject::connect(tree.get(), &TShellTree::RenameChosen,
                   [&](TShellNode* n) { renames.push_back(n); });
  TShellNode* parent = node->parentnode();
  // Recreates the folder, refills its parent and selects it again, so every round starts from a
  // live node. An ASSERT inside the lambda leaves only the lambda.
  const auto selectm = [&] {
    makedirs(T + "/m/inner");
    tree->RefreshNode(parent, false);
    tree->setpath(T + "/m");
    ASSERT_EQ(tree->Path(), T + "/m");
  };
  // The folder goes while the menu is open, and a refill takes its node away.
  runner.during = [&] {
    std::filesystem::remove_all(T + "/m");
    tree->RefreshNode(parent, false);
  };
  for (const char* verb : {"rename", "open", "properties"}) {
    SCOPED_TRACE(verb);
    runner.pick = verb;
    selectm();
    menukey();
  }
  EXPECT_TRUE(renames.empty());
  EXPECT_TRUE(host.only("open: ").empty());
  EXPECT_TRUE(host.only("info: ").empty());
  // A node made anew for the same folder is the item found again.
  selectm();
  // This time the folder stays on disk: the node is deleted and the refill makes a new one for the
  // same id. rename then reports that new node, and a later open still reaches the path.
  runner.during = [&] {
    delete tree->selected();
    tree->RefreshNode(parent, false);
  };
  runner.pick = "rename";
  menukey();
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0], childnamed(parent, "m"));
  tree->setpath(T + "/m");
  runner.pick = "open";
  menukey();
  EXPECT_EQ(host.only("open: "), std::vector<std::string>{T + "/m"});
}

TEST_F(MenuTest, EditEndedAfterTheNodeWentRenamesTheNodeFoundAgain) {
  TShellNode* parent = node->parentnode();
  // A handler that runs an event loop (a box) while a refill makes the node anew.
  tree->OnEdited = [&](TShellNode* n, QString&) {
    delete n;
    tree->RefreshNode(parent, false);
  };
  tree->endedit(node, "renamed");
  EXPECT_TRUE(calvorin::test::exists(T + "/renamed"));
  ASSERT_TRUE(childnamed(parent, "renamed"));
  // A node that is gone for good takes its edit with it.
  node = childnamed(parent, "renamed");
  // Vetoing every folder makes the refill inside the next handler drop all children. The edited
  // node is then gone, so neither the rename nor the folder "again" happens.
  tree->OnDirAdd = [](const std::string&, std::uint32_t, bool& allow) { allow = false; };
  tree->OnEdited = [&](TShellNode*, QString&) { tree->RefreshNode(parent, false); };
  tree->endedit(node, "again");
  EXPECT_TRUE(calvorin::test::exists(T + "/renamed"));
  EXPECT_FALSE(calvorin::test::exists(T + "/again"));
}

TEST_F(MenuTest, MenuOnTheDesktopRootOffersNoPathCommands) {
  runner.pick = "open";
  // The desktop root has no path, so choosing open calls nothing, though the menu itself does
  // open.
  tree->setCurrentItem(tree->RootNode());
  menukey();
  ASSERT_EQ(runner.menus.size(), 1u);
  EXPECT_TRUE(host.only("open: ").empty());
}

TEST(ItemContextMenu, ModesWithoutAMenu) {
  TempDir tmp;
  calvorin::test::FakeHost ui;  // the opener and the boxes
  FakeRunner runner;
  // The fake host serves as both opener and dialogs; no owner widget is given.
  ItemCommandHost host{&ui, &ui, &runner, nullptr, {}, {}};
  const std::vector<std::string> one{tmp.path()};
  // The same item list is run through each command in turn. Properties needs kAttrHasPropSheet,
  // rename is never run from here, and an unknown verb or command number fails.
  EXPECT_FALSE(ItemContextMenu(host, one, {}, 0, kProperties).ok);  // no property sheet
  EXPECT_TRUE(ItemContextMenu(host, one, {}, kAttrHasPropSheet, kProperties).ok);
  EXPECT_EQ(ui.only("info: ").size(), 1u);
  EXPECT_TRUE(ItemContextMenu(host, one, {}, 0, kDefaultCommand).ok);
  EXPECT_EQ(ui.only("open: "), one);
  EXPECT_TRUE(ItemContextMenu(host, one, {}, 0, kNamedVerb, "openfolder").ok);
  EXPECT_FALSE(ItemContextMenu(host, one, {}, 0, kNamedVerb, "rename").ok);  // never run
  EXPECT_FALSE(ItemContextMenu(host, one, {}, 0, kNamedVerb, "nosuchverb").ok);
  EXPECT_FALSE(ItemContextMenu(host, one, {}, 0, 7).ok);
  // A file opens in its folder.
  writefile(tmp / "f.txt", "x");
  ui.calls.clear();
  // For a file, openfolder opens the folder that holds it; none of these commands shows a menu.
  ItemContextMenu(host, {tmp / "f.txt"}, {}, 0, kNamedVerb, "openfolder");
  EXPECT_EQ(ui.only("open: "), std::vector<std::string>{tmp.path()});
  EXPECT_TRUE(runner.menus.empty());
}

TEST(ItemContextMenu, ClosingTheMenuClearsTheStatusTip) {
  // A widget that keeps the last status tip it was sent.
  class Owner : public QWidget {
   public:
    // Starts non-empty so the test can tell that an empty tip really was sent.
    QString tip = "stale";
    bool event(QEvent* e) override {
      if (e->type() == QEvent::StatusTip) tip = static_cast<QStatusTipEvent*>(e)->tip();
      return QWidget::event(e);
    }
  } owner;
  class HideRunner : public MenuRunner {
   public:
    QAction* exec(QMenu* m, const QPoint&) override {
      // Showing and then hiding the menu is what lets its status tip be cleared on close.
      m->show();
      m->hide();
      return nullptr;
    }
  } runner;
  ItemCommandHost host{nullptr, nullptr, &runner, &owner, {}, {}};
  EXPECT_TRUE(ItemContextMenu(host, {"/"}, {}, 0, kShowMenu).ok);
  // After the menu closes, the owner's last tip is empty rather than "stale".
  EXPECT_EQ(owner.tip, "");
}

}  // namespace
}  // namespace calvorin::shell::test

// The Qt menu binding, offscreen: the QMenu's items in order after each
// command, and a click whose own entry is rebuilt away while it runs.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "fakehost.h"
#include "history/historymenu.h"
#include "testsupport.h"

namespace calvorin {
namespace {

using test::FakeHost;
using test::TempDir;
using test::writefile;
using Strings = std::vector<std::string>;

// Flattens a menu into its captions in order, with "-" for each separator, so a whole layout
// compares as one vector; captions pass through toLocal8Bit, so non-ASCII text compares as local
// 8-bit bytes.
Strings texts(const QMenu* m) {
  Strings out;
  for (const QAction* a : m->actions()) {
    out.push_back(a->isSeparator() ? std::string("-") : a->text().toLocal8Bit().toStdString());
  }
  return out;
}

// The expected submenu: eight fixed actions (a header and three commands, each followed by a
// separator), then the given "remove" entries; CountAboveMaxhist counts these eight.
Strings withfixed(const Strings& removes) {
  Strings s = {
      "HISTORY MENU:",      "-", "Set &max. history items", "-", "Set ma&x. length per item", "-",
      "Remove ALL history", "-"};
  s.insert(s.end(), removes.begin(), removes.end());
  return s;
}

// The expected Enter menu: the window's Browse action and separator added in SetUp, the ">>>"
// action carrying the submenu, then the entries in history order.
Strings entermenu(const Strings& entries) {
  Strings s = {"&Browse...", "-", ">>>"};
  s.insert(s.end(), entries.begin(), entries.end());
  return s;
}

// Compares captions exactly, ampersands included, and returns the first match or nullptr.
QAction* find(const QMenu* m, const std::string& text) {
  for (QAction* a : m->actions()) {
    if (a->text().toLocal8Bit().toStdString() == text) return a;
  }
  return nullptr;
}

// Binds a history stored in a temporary folder, with a recording host for its boxes, to an Enter
// menu that already holds the window's own Browse entry, before anything is loaded.
class Menu : public ::testing::Test {
 protected:
  void SetUp() override {
    h.folder = dir.path();
    h.dlg = &rec;
    enter.setTitle("&Enter");
    enter.addAction("&Browse...");  // the window's layout
    enter.addSeparator();
    // Made after the window's two actions, so the binding's ">>>" lands at index 2.
    binding = std::make_unique<HistoryMenu>(h, &enter);
  }
  void TearDown() override {
    // The binding goes before the menu it fills; actions it scheduled for deferred deletion are
    // then destroyed while the menu still exists.
    binding.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void load(const std::string& list) {
    // Each call replaces files.his and reloads it, which rebuilds both menus.
    writefile(dir / "files.his", list);
    h.Loadhistory();
  }
  QMenu* sub() const { return binding->submenu(); }

  // Members are destroyed in reverse order: the binding before the menu and the history it refers
  // to, the temporary folder last.
  TempDir dir;
  FakeHost rec;
  TMYcustomhistory h;
  QMenu enter;
  std::unique_ptr<HistoryMenu> binding;
};

TEST_F(Menu, NothingBeforeLoad) {
  // The constructor already registered the binding with the history, but no submenu exists until
  // the first load.
  EXPECT_EQ(h.Menuitem, binding.get());
  EXPECT_EQ(binding->submenu(), nullptr);
  EXPECT_EQ(texts(&enter), (Strings{"&Browse...", "-"}));
}

TEST_F(Menu, TwoEntries) {
  load("A\r\nB\r\n");
  EXPECT_EQ(texts(&enter), entermenu({"A", "B"}));
  ASSERT_NE(sub(), nullptr);
  // The ">>>" action at index 2 is the one that opens the submenu.
  EXPECT_EQ(enter.actions()[2]->menu(), sub());
  EXPECT_EQ(texts(sub()), withfixed({"remove A", "remove B"}));
  for (const QAction* a : enter.actions()) EXPECT_TRUE(a->isEnabled());
  for (const QAction* a : sub()->actions()) EXPECT_TRUE(a->isEnabled());
  // A separator has no caption that a style could draw beside its line.
  for (const QAction* a : sub()->actions()) {
    if (a->isSeparator()) {
      EXPECT_EQ(a->text(), QString());
    }
  }
}

// An ampersand in a path stays a literal part of the caption, and non-ASCII bytes survive.
TEST_F(Menu, CaptionsKeepBytesAndAmpersands) {
  load("/home/ann/R&D\r\n/home/ann/Caf\xc3\xa9\r\n");
  EXPECT_EQ(texts(&enter), entermenu({"/home/ann/R&D", "/home/ann/Caf\xc3\xa9"}));
  // Comparing with QString::fromUtf8 shows the entry is decoded as UTF-8 into the caption.
  EXPECT_EQ(enter.actions()[4]->text(), QString::fromUtf8("/home/ann/Caf\xc3\xa9"));
}

// An empty list still builds the submenu with its fixed part; each Additem puts the new item
// first.
TEST_F(Menu, AfterEachCommand) {
  load("");
  EXPECT_EQ(texts(&enter), entermenu({}));
  EXPECT_EQ(texts(sub()), withfixed({}));

  h.Additem("/a");
  h.Additem("/b");
  h.Additem("/c");
  EXPECT_EQ(texts(&enter), entermenu({"/c", "/b", "/a"}));
  EXPECT_EQ(texts(sub()), withfixed({"remove /c", "remove /b", "remove /a"}));

  // Removing the middle entry rebuilds both menus without it, keeping the others' order.
  find(sub(), "remove /b")->trigger();
  EXPECT_EQ(texts(&enter), entermenu({"/c", "/a"}));
  EXPECT_EQ(texts(sub()), withfixed({"remove /c", "remove /a"}));

  // The scripted answer feeds the input box: a max length of 4 leaves "/c" and "/a" unchanged,
  // while "/long" (5 characters) is shown as "..." plus its last character; the remove captions
  // keep the full text.
  rec.inputs = {"4"};
  find(sub(), "Set ma&x. length per item")->trigger();
  EXPECT_EQ(h.maxitemlen, 4);
  EXPECT_EQ(texts(&enter), entermenu({"/c", "/a"}));
  h.Additem("/long");
  EXPECT_EQ(texts(&enter), entermenu({"...g", "/c", "/a"}));
  EXPECT_EQ(texts(sub()), withfixed({"remove /long", "remove /c", "remove /a"}));

  // A limit of one item keeps only the newest entry.
  rec.inputs = {"1"};
  find(sub(), "Set &max. history items")->trigger();
  EXPECT_EQ(texts(&enter), entermenu({"...g"}));
  EXPECT_EQ(texts(sub()), withfixed({"remove /long"}));

  // The scripted yes confirms the removal.
  rec.answers = {true};
  find(sub(), "Remove ALL history")->trigger();
  EXPECT_EQ(texts(&enter), entermenu({}));
  EXPECT_EQ(texts(sub()), withfixed({}));

  // On an empty history the command only reports, and the header does nothing, so that report
  // stays the last call.
  find(sub(), "Remove ALL history")->trigger();
  find(sub(), "HISTORY MENU:")->trigger();  // no action
  EXPECT_EQ(rec.calls.back(), "plain: History is already empty!");
  EXPECT_EQ(texts(&enter), entermenu({}));
}

// Twelve lines are loaded but ten are shown; the host gets one plain message, and the submenu
// holds 8 fixed actions plus 10 removes.
TEST_F(Menu, CountAboveMaxhist) {
  std::string list;
  Strings shown;
  for (int i = 0; i < 12; ++i) {
    list += "/f" + std::to_string(i) + "\r\n";
    if (i < 10) shown.push_back("/f" + std::to_string(i));
  }
  load(list);
  EXPECT_EQ(rec.calls, Strings{"plain: count > maxhist??"});
  EXPECT_EQ(texts(&enter), entermenu(shown));
  EXPECT_EQ(sub()->actions().size(), 8 + 10);
}

// Disabling touches only the entry actions: ">>>" and every submenu action stay enabled, and an
// entry added while disabled arrives disabled.
TEST_F(Menu, EnabledOnlyTouchesEntries) {
  load("/a\r\n/b\r\n");
  h.setenabled(false);
  const QList<QAction*> items = enter.actions();
  EXPECT_TRUE(items[2]->isEnabled());  // ">>>"
  EXPECT_FALSE(items[3]->isEnabled());
  EXPECT_FALSE(items[4]->isEnabled());
  for (const QAction* a : sub()->actions()) EXPECT_TRUE(a->isEnabled());
  h.Additem("/c");
  EXPECT_FALSE(enter.actions()[3]->isEnabled());
  EXPECT_TRUE(enter.actions()[2]->isEnabled());
  h.setenabled(true);
  for (const QAction* a : enter.actions()) EXPECT_TRUE(a->isEnabled());
}

// With no handler assigned, a click still moves the entry to the top and the host is told once.
TEST_F(Menu, ClickUnassigned) {
  load("/a\r\n/b\r\n");
  find(&enter, "/b")->trigger();
  EXPECT_EQ(texts(&enter), entermenu({"/b", "/a"}));
  EXPECT_EQ(rec.calls, Strings{"plain: onitemclicked not assigned yet"});
}

// maxlen.his sets the length to 5 before the load, so "/second/folder" shows as "...er" and
// "/first" as "...st", while the handler gets the full text.
TEST_F(Menu, ClickedEntrySurvivesItsOwnRebuild) {
  writefile(dir / "maxlen.his", "5\r\n");
  load("/first\r\n/second/folder\r\n");
  // A QPointer turns null when its action is destroyed, which shows when deletion happens.
  QPointer<QAction> clicked = find(&enter, "...er");
  ASSERT_TRUE(clicked);
  std::string got;
  bool aliveinhandler = false;
  bool goneinhandler = false;
  Strings seen;
  // Inside the handler the menu is already rebuilt without the clicked action, yet that action is
  // still alive; a second rebuild from the handler must not destroy it either.
  h.Onitemclicked = [&](TMYcustomhistory& sender, const std::string& text) {
    got = text;
    seen = texts(&enter);
    aliveinhandler = !clicked.isNull();
    goneinhandler = !enter.actions().contains(clicked.data());
    sender.Additem(text);  // the window's handlers add again: another rebuild
    aliveinhandler = aliveinhandler && !clicked.isNull();
  };
  clicked->trigger();
  EXPECT_EQ(got, "/second/folder");
  EXPECT_EQ(seen, entermenu({"...er", "...st"}));
  EXPECT_TRUE(aliveinhandler);
  EXPECT_TRUE(goneinhandler);
  EXPECT_EQ(texts(&enter), entermenu({"...er", "...st"}));
  EXPECT_TRUE(rec.calls.empty());
  // Deleted only once control is back in the event loop.
  EXPECT_FALSE(clicked.isNull());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(clicked.isNull());
}

// A real popup on the offscreen platform, clicked at the centre of the "/b" entry's geometry.
TEST_F(Menu, ClickThroughTheShownMenu) {
  load("/a\r\n/b\r\n");
  int calls = 0;
  h.Onitemclicked = [&](TMYcustomhistory& sender, const std::string& text) {
    ++calls;
    sender.Additem(text);
  };
  enter.popup(QPoint(10, 10));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&enter));
  QPointer<QAction> b = find(&enter, "/b");
  QTest::mouseClick(&enter, Qt::LeftButton, {}, enter.actionGeometry(b).center());
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(enter.isVisible());
  EXPECT_EQ(texts(&enter), entermenu({"/b", "/a"}));
  // Events queued while the click was handled are delivered first, then deferred deletes, which
  // destroys the old "/b" action.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(b.isNull());
  enter.hide();
}

// A second load rebuilds in place: one submenu, no repeated entries.
TEST_F(Menu, SecondLoadKeepsOneSubmenu) {
  load("/a\r\n");
  h.Loadhistory();
  EXPECT_EQ(texts(&enter), entermenu({"/a"}));
  EXPECT_EQ(texts(sub()), withfixed({"remove /a"}));
}

// When the binding is destroyed first, it clears the history's Menuitem and deletes its submenu.
TEST_F(Menu, BindingGoesFirst) {
  load("/a\r\n");
  QPointer<QMenu> submenu = sub();
  binding.reset();
  EXPECT_EQ(h.Menuitem, nullptr);
  EXPECT_TRUE(submenu.isNull());
  h.Additem("/b");  // the component works on without a menu
  EXPECT_EQ(h.Histlist(), (Strings{"/b", "/a"}));
}

// Two histories with different file names share one folder, each bound to its own bare menu; only
// b's file exists, so a starts empty.
TEST(Menubinding, FourHistoriesAndOneMenuEach) {
  TempDir dir;
  FakeHost rec;
  writefile(dir / "destenterdirs.his", "/t\r\n");
  TMYcustomhistory a, b;
  a.folder = b.folder = dir.path();
  a.dlg = b.dlg = &rec;
  a.histname = "srcopendirs.his";
  b.histname = "destenterdirs.his";
  QMenu ma, mb;
  {
    HistoryMenu ba(a, &ma), bb(b, &mb);
    a.Loadhistory();
    b.Loadhistory();
    a.Additem("/s");
    EXPECT_EQ(texts(&ma), (Strings{">>>", "/s"}));
    EXPECT_EQ(texts(&mb), (Strings{">>>", "/t"}));
  }
  // The bindings ended with the block; their deferred deletes run while both menus still exist.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace calvorin

// gtest takes its flags first; the offscreen platform is set unless the environment names one, and
// it must be set before QApplication is built, which must exist before any menu.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

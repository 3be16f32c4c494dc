// The report pane runM in the window: every line kept and copied out whole,
// read and selected with the keys and the mouse, following the newest line.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <string>
#include <vector>

#include "ui/reportlines.h"
#include "windowfixture.h"

namespace calvorin::test {
namespace {

using ReportTest = WindowTest;
using Strings = std::vector<std::string>;

std::string joined(const Strings& lines) {
  std::string all;
  for (const std::string& line : lines) {
    if (&line != &lines.front()) all += '\n';
    all += line;
  }
  return all;
}

std::string clipboard() {
  return bytes(QGuiApplication::clipboard()->text());
}

// Where two long texts part, for a failure message that fits on a screen.
std::string firstdifference(const std::string& got, const std::string& want) {
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return "at byte " + std::to_string(i) + " of " + std::to_string(got.size()) + " and " +
         std::to_string(want.size()) + ": got \"" + got.substr(i, 60) + "\", want \"" +
         want.substr(i, 60) + "\"";
}

void press(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
  QTest::keyClick(w, key, mods);
}

// 200,000 lines of the log, in the batches its timer makes; among them lines
// that are no UTF-8, with control characters, and empty ones.
TEST_F(ReportTest, EveryLineOfTheLogIsCopiedOutWholeAndClearEmptiesThePane) {
  TmainF& w = start();
  const WindowPage p(w);
  w.log().Wr2log = false;
  Strings written;
  written.reserve(200000);
  for (int i = 0; i < 200000; ++i) {
    std::string line = "/src/f" + std::to_string(i % 97) + "/n" + std::to_string(i) + ".dat";
    if (i % 1000 == 7) line = "bad\xFF\xFE name \xC3" + std::to_string(i);
    if (i % 1000 == 8) line = "tab\there, feed\nthere\r";
    if (i % 1000 == 9) line.clear();
    w.log().Writeline(line);
    written.push_back(std::move(line));
    if (i % 25000 == 24999) {
      ASSERT_TRUE(waitfor([&] { return p.runM->waiting() == 0; }));
    }
  }
  p.runM->flush();
  ASSERT_EQ(p.runM->linecount(), written.size());  // a feed in a line does not split it
  EXPECT_EQ(p.runM->line(1007), written[1007]);
  EXPECT_EQ(p.runM->line(199999), written[199999]);

  // The newest line is on show.
  const QScrollBar* v = p.runM->verticalScrollBar();
  EXPECT_EQ(v->value(), v->maximum());
  EXPECT_EQ(p.runM->firstshown() + static_cast<std::size_t>(p.runM->pagelines()), written.size());

  const std::string want = joined(written);
  p.runM->setFocus();
  press(p.runM, Qt::Key_A, Qt::ControlModifier);
  press(p.runM, Qt::Key_C, Qt::ControlModifier);
  const std::string got = clipboard();
  EXPECT_TRUE(got == want) << firstdifference(got, want);
  // The one conversion of bytes to widget text, and back.
  EXPECT_TRUE(QGuiApplication::clipboard()->text() == qs(want));
  EXPECT_TRUE(p.report() == want);

  p.ClearB->click();
  EXPECT_EQ(p.runM->linecount(), 0u);
  EXPECT_EQ(p.report(), "");
  EXPECT_EQ(v->maximum(), 0);
  // Nothing is left to select or copy.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  p.runM->setFocus();
  press(p.runM, Qt::Key_A, Qt::ControlModifier);
  press(p.runM, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard(), "before");
}

TEST_F(ReportTest, FollowsTheNewestLineUnlessScrolledUp) {
  TmainF& w = start();
  const WindowPage p(w);
  int told = 0;
  const auto tell = [&](int n) {
    LineBatch batch;
    for (int i = 0; i < n; ++i) batch.add("line " + std::to_string(told++));
    p.runM->appendlines(std::make_shared<const LineBatch>(std::move(batch)));
  };
  const auto lastshown = [&] {
    return p.runM->firstshown() + static_cast<std::size_t>(p.runM->pagelines()) - 1;
  };
  QScrollBar* v = p.runM->verticalScrollBar();
  tell(2);
  EXPECT_EQ(p.runM->firstshown(), 0u);
  tell(100);
  ASSERT_GT(v->maximum(), 0);
  EXPECT_EQ(lastshown(), 101u);
  // Scrolled up, the lines on show stay while the run tells more.
  v->setValue(10);
  tell(50);
  EXPECT_EQ(p.runM->firstshown(), 10u);
  // Back at the end, the view follows again, also lines told one by one.
  v->setValue(v->maximum());
  tell(50);
  EXPECT_EQ(lastshown(), 201u);
  p.runM->appendline("one more");
  p.runM->flush();
  EXPECT_EQ(lastshown(), 202u);
  EXPECT_EQ(p.runM->line(lastshown()), "one more");
}

// A screen reader reads the lines on show and hears how many there are.
TEST_F(ReportTest, ScreenReadersGetTheLinesOnShowAndTheirCount) {
  TmainF& w = start();
  const WindowPage p(w);
  QAccessibleInterface* pane = QAccessible::queryAccessibleInterface(p.runM);
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->role(), QAccessible::EditableText);
  EXPECT_TRUE(pane->state().readOnly);
  EXPECT_EQ(pane->text(QAccessible::Value), QString());
  EXPECT_EQ(pane->text(QAccessible::Description), QStringLiteral("No lines"));
  LineBatch batch;
  Strings told;
  for (int i = 0; i < 100; ++i) {
    told.push_back(i == 99 ? "bad\xFF last" : "line " + std::to_string(i));
    batch.add(told.back());
  }
  p.runM->appendlines(std::make_shared<const LineBatch>(std::move(batch)));
  const auto page = static_cast<std::size_t>(p.runM->pagelines());
  ASSERT_LT(page, 50u);
  // Following the newest line: the last page.
  EXPECT_EQ(bytes(pane->text(QAccessible::Value)),
            joined(Strings(told.end() - static_cast<std::ptrdiff_t>(page), told.end())));
  EXPECT_EQ(bytes(pane->text(QAccessible::Description)),
            "100 lines, " + std::to_string(101 - page) + " to 100 on show");
  p.runM->verticalScrollBar()->setValue(0);
  EXPECT_EQ(bytes(pane->text(QAccessible::Value)),
            joined(Strings(told.begin(), told.begin() + static_cast<std::ptrdiff_t>(page))));
  EXPECT_EQ(bytes(pane->text(QAccessible::Description)),
            "100 lines, 1 to " + std::to_string(page) + " on show");
}

TEST_F(ReportTest, KeysMoveThroughTheLinesAndSelect) {
  TmainF& w = start();
  const WindowPage p(w);
  LineBatch batch;
  const Strings lines = {"first line", "second",
                         "bad\xFF"
                         "byte",
                         "\xF0\x9F\x98\x80 smile"};
  for (const std::string& line : lines) batch.add(line);
  for (int i = 4; i < 100; ++i) batch.add("line " + std::to_string(i));
  p.runM->appendlines(std::make_shared<const LineBatch>(std::move(batch)));
  const auto page = static_cast<std::size_t>(p.runM->pagelines());
  ASSERT_LT(page, 50u);
  using K = std::pair<Qt::Key, Qt::KeyboardModifiers>;
  const Qt::KeyboardModifiers none, shift = Qt::ShiftModifier;
  struct Case {
    std::vector<K> keys;  // after Ctrl+Home
    std::string copied;
  };
  const Case cases[] = {
      {{{Qt::Key_End, shift}}, "first line"},
      {{{Qt::Key_Down, none}, {Qt::Key_Down, shift}, {Qt::Key_End, shift}},
       "second\nbad\xFF"
       "byte"},
      {{{Qt::Key_End, none}, {Qt::Key_Down, shift}}, "\nsecond"},
      // Up and down keep the caret's x over a shorter line.
      {{{Qt::Key_End, none}, {Qt::Key_Down, none}, {Qt::Key_Up, none}, {Qt::Key_Left, shift}}, "e"},
      {{{Qt::Key_Down, none},
        {Qt::Key_Down, none},
        {Qt::Key_Right, none},
        {Qt::Key_Right, none},
        {Qt::Key_Right, none},
        {Qt::Key_Right, shift}},
       "\xFF"},
      {{{Qt::Key_Down, none}, {Qt::Key_Down, none}, {Qt::Key_Down, none}, {Qt::Key_Right, shift}},
       "\xF0\x9F\x98\x80"},  // one character, not half of it
      {{{Qt::Key_Down, none}, {Qt::Key_Left, shift}, {Qt::Key_Left, shift}}, "e\n"},
      {{{Qt::Key_PageDown, none}, {Qt::Key_End, shift}}, "line " + std::to_string(page)},
      {{{Qt::Key_End, Qt::ControlModifier}, {Qt::Key_Home, shift}}, "line 99"},
      {{{Qt::Key_End, Qt::ControlModifier},
        {Qt::Key_Up, none},
        {Qt::Key_PageUp, none},
        {Qt::Key_Home, shift}},
       "line " + std::to_string(98 - page)},
  };
  p.runM->setFocus();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copied);
    QGuiApplication::clipboard()->clear();
    press(p.runM, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(p.runM->firstshown(), 0u);
    for (const auto& [key, mods] : c.keys) press(p.runM, key, mods);
    press(p.runM, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard(), c.copied);
  }
  // The view goes where the caret goes.
  press(p.runM, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(p.runM->firstshown() + page, 100u);
  // Tab leaves the pane.
  press(p.runM, Qt::Key_Tab);
  EXPECT_NE(QApplication::focusWidget(), p.runM);
}

TEST_F(ReportTest, MouseSelectsLinesAndWords) {
  TmainF& w = start();
  const WindowPage p(w);
  LineBatch batch;
  for (const char* line : {"alpha beta", "gamma", "delta"}) batch.add(line);
  p.runM->appendlines(std::make_shared<const LineBatch>(std::move(batch)));
  QWidget* view = p.runM->viewport();
  const int h = p.runM->fontMetrics().lineSpacing();
  const auto at = [&](int x, int line) { return QPoint(x, h / 2 + 4 + line * h); };
  QTest::mousePress(view, Qt::LeftButton, {}, at(1, 0));
  QTest::mouseMove(view, at(view->width() - 2, 1));
  QTest::mouseRelease(view, Qt::LeftButton, {}, at(view->width() - 2, 1));
  EXPECT_EQ(bytes(p.runM->selectedtext()), "alpha beta\ngamma");
  // Shift and a click carry the selection on.
  QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, at(view->width() - 2, 2));
  EXPECT_EQ(bytes(p.runM->selectedtext()), "alpha beta\ngamma\ndelta");
  const int inbeta = p.runM->fontMetrics().horizontalAdvance(QStringLiteral("alpha be")) + 4;
  QTest::mouseDClick(view, Qt::LeftButton, {}, at(inbeta, 0));
  EXPECT_EQ(bytes(p.runM->selectedtext()), "beta");
}

}  // namespace
}  // namespace calvorin::test

// TMYcustomhistory without Qt: files, limits, commands and the menu layout.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fakehost.h"
#include "fsutil/textfile.h"
#include "history/folderhistories.h"
#include "history/mycustomhistory.h"
#include "testsupport.h"

namespace calvorin {
namespace {

using test::FakeHost;
using test::readfile;
using test::TempDir;
using test::writefile;
using Strings = std::vector<std::string>;

const Strings kFixed = {
    "HISTORY MENU:",      "-", "Set &max. history items", "-", "Set ma&x. length per item", "-",
    "Remove ALL history", "-"};

Strings submenuof(const TMYcustomhistory& h) {
  return captions(h.submenuitems());
}
Strings entriesof(const TMYcustomhistory& h) {
  return captions(h.entryitems());
}
Strings withfixed(const Strings& removes) {
  Strings s = kFixed;
  s.insert(s.end(), removes.begin(), removes.end());
  return s;
}

// Counts the binding's calls.
struct Countingmenu : HistoryBinding {
  int rebuilt = 0;
  int enabled = 0;
  void menurebuilt(const TMYcustomhistory&) override { ++rebuilt; }
  void entriesenabled(const TMYcustomhistory&) override { ++enabled; }
};

// A history on a folder of its own, with a recording host and a counting menu.
struct Wiredhistory {
  Wiredhistory() {
    h.folder = dir.path();
    h.dlg = &rec;
    h.Menuitem = &menu;
  }
  std::string file(const std::string& name) const { return dir / name; }
  TempDir dir;
  FakeHost rec;
  Countingmenu menu;
  TMYcustomhistory h;
};

class History : public ::testing::Test, protected Wiredhistory {
 protected:
  // Runs body in a child without privileges, on its own copy of this
  // fixture, while the paths have the bits given (test::rununprivilegedwith);
  // out gets the boxes the child's history showed. 0 when body returned true.
  int asother(const std::vector<test::Mode>& modes, const std::function<bool()>& body,
              std::string& out) {
    return test::rununprivilegedwith(
        modes,
        [&](std::string& o) {
          const bool ok = body();
          o = rec.joined();
          return ok ? 0 : 1;
        },
        &out);
  }
};

// ---- shortenleft ----

struct Shortcase {
  std::string text;
  std::uint16_t n;
  std::string want;
};

TEST(Shortenleft, Cases) {
  const Shortcase cases[] = {
      {"abcdefghijkl", 8, "...hijkl"},  // 12 characters, n 8: the last 5
      {"abcdefghijkl", 12, "abcdefghijkl"},
      {"abcdefghijkl", 13, "abcdefghijkl"},
      {"abcdefghijkl", 11, "...efghijkl"},
      {"abcdefghijkl", 4, "...l"},
      {"abcdefghijkl", 3, "..."},
      {"abcdefghijkl", 1, "..."},
      {"abcdefghijkl", 0, "..."},
      {"", 0, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "..."},
      {"/home/ann/Photos", 65535, "/home/ann/Photos"},
      // UTF-8 characters count as one and are never cut.
      {"/m\xc3\xbcnchen/\xc3\xa4\xc3\xb6", 5, "...\xc3\xa4\xc3\xb6"},
      {"\xc3\xa4\xc3\xb6\xc3\xbc", 3, "\xc3\xa4\xc3\xb6\xc3\xbc"},
      {"x\xe2\x82\xac\xe2\x82\xac", 5, "x\xe2\x82\xac\xe2\x82\xac"},
      {"abcd\xf0\x9f\x98\x80", 4, "...\xf0\x9f\x98\x80"},
      // A byte that is not valid UTF-8 counts as one.
      {"ab\xff\xfe", 4, "ab\xff\xfe"},
      {"abc\xff\xfe", 4, "...\xfe"},
  };
  for (const Shortcase& c : cases) {
    EXPECT_EQ(shortenleft(c.text, c.n), c.want) << c.text << " n=" << c.n;
  }
}

// ---- Loadhistory ----

TEST_F(History, DefaultsBeforeLoad) {
  TMYcustomhistory fresh;
  EXPECT_EQ(fresh.maxhist, 10);
  EXPECT_EQ(fresh.maxitemlen, 2000);
  EXPECT_EQ(fresh.histname, "files.his");
  EXPECT_EQ(fresh.maxhistname, "max.his");
  EXPECT_EQ(fresh.maxitemlenname, "maxlen.his");
  EXPECT_TRUE(fresh.Enabled());
  EXPECT_FALSE(fresh.loaded());
  EXPECT_TRUE(fresh.menuitems().empty());
  EXPECT_TRUE(fresh.Histlist().empty());
}

TEST_F(History, LoadWithoutFiles) {
  h.maxhist = 3;  // overridden: without a limit file the default applies
  h.maxitemlen = 7;
  h.Loadhistory();
  EXPECT_EQ(h.maxhist, 10);
  EXPECT_EQ(h.maxitemlen, 2000);
  EXPECT_TRUE(h.Histlist().empty());
  EXPECT_EQ(submenuof(h), kFixed);
  EXPECT_EQ(captions(h.menuitems()), Strings{">>>"});
  EXPECT_EQ(h.histpath(), file("files.his"));
  EXPECT_EQ(h.maxhistpath(), file("max.his"));
  EXPECT_EQ(h.maxitemlenpath(), file("maxlen.his"));
  // The rebuild wrote the (empty) list file; the limit files are not written.
  EXPECT_TRUE(test::exists(file("files.his")));
  EXPECT_EQ(readfile(file("files.his")), "");
  EXPECT_FALSE(test::exists(file("max.his")));
  EXPECT_FALSE(test::exists(file("maxlen.his")));
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(menu.rebuilt, 1);
}

TEST_F(History, LoadReadsAnyLineEndAndKeepsEmptyLines) {
  writefile(file("files.his"), "/a\r\n\n/b\r/c\n/d");
  h.Loadhistory();
  EXPECT_EQ(h.Histlist(), (Strings{"/a", "", "/b", "/c", "/d"}));
  EXPECT_EQ(entriesof(h), (Strings{"/a", "", "/b", "/c", "/d"}));
  // The same lines: the file is left as it was written.
  EXPECT_EQ(readfile(file("files.his")), "/a\r\n\n/b\r/c\n/d");
  // A change writes the whole list with LF.
  h.Additem("/e");
  EXPECT_EQ(readfile(file("files.his")), "/e\n/a\n\n/b\n/c\n/d\n");
}

TEST_F(History, LoadKeepsBytes) {
  const std::string odd = "/data/\xff\xfe name/R&D";
  writefile(file("files.his"), odd + "\r\n");
  h.Loadhistory();
  EXPECT_EQ(h.Histlist(), Strings{odd});
  EXPECT_EQ(entriesof(h), Strings{odd});
  EXPECT_EQ(readfile(file("files.his")), odd + "\r\n");
}

struct Limitcase {
  std::string content;
  bool warn;
  std::int32_t value;  // of maxhist / maxitemlen
};

TEST_F(History, MaxhistFile) {
  const Limitcase cases[] = {
      {"5\r\n", false, 5},     {"0\r\n", false, 0},           {"100\r\n", false, 100},
      {"42", false, 42},       {"7\r\n99\r\n", false, 7},     {"", true, 10},
      {"\r\n5\r\n", true, 10}, {"abc\r\n", true, 10},         {"-1\r\n", true, 10},
      {"101\r\n", true, 10},   {"99999999999\r\n", true, 10},
  };
  for (const Limitcase& c : cases) {
    TempDir d;
    FakeHost r;
    TMYcustomhistory x;
    x.folder = d.path();
    x.dlg = &r;
    writefile(d / "max.his", c.content);
    x.Loadhistory();
    EXPECT_EQ(x.maxhist, c.value) << c.content;
    EXPECT_EQ(r.calls, c.warn ? Strings{"warning: Invalid number in max.his"} : Strings{})
        << c.content;
    EXPECT_EQ(readfile(d / "max.his"), c.content);  // never changed by loading
  }
}

TEST_F(History, MaxitemlenFile) {
  const Limitcase cases[] = {
      {"5\r\n", false, 5},       {"0\r\n", false, 0},    {"10000\r\n", false, 10000},
      {"10001\r\n", true, 2000}, {"-7\r\n", true, 2000}, {"x", true, 2000},
      {"", true, 2000},
  };
  for (const Limitcase& c : cases) {
    TempDir d;
    FakeHost r;
    TMYcustomhistory x;
    x.folder = d.path();
    x.dlg = &r;
    x.maxitemlenname = "mylen.his";
    writefile(d / "mylen.his", c.content);
    x.Loadhistory();
    EXPECT_EQ(x.maxitemlen, c.value) << c.content;
    EXPECT_EQ(r.calls, c.warn ? Strings{"warning: Invalid number in mylen.his"} : Strings{})
        << c.content;
  }
}

TEST_F(History, BothLimitWarningsInOrder) {
  writefile(file("max.his"), "x\r\n");
  writefile(file("maxlen.his"), "y\r\n");
  h.Loadhistory();
  EXPECT_EQ(rec.calls, (Strings{"warning: Invalid number in max.his",
                                "warning: Invalid number in maxlen.his"}));
}

// ---- the layout ----

TEST_F(History, LayoutForTwoEntries) {
  writefile(file("files.his"), "A\r\nB\r\n");
  h.Loadhistory();
  EXPECT_EQ(submenuof(h), withfixed({"remove A", "remove B"}));
  EXPECT_EQ(captions(h.menuitems()), (Strings{">>>", "A", "B"}));
  using K = HistItem::Kind;
  const std::vector<HistItem>& sub = h.submenuitems();
  EXPECT_EQ(sub[0].kind, K::label);
  EXPECT_EQ(sub[1].kind, K::separator);
  EXPECT_EQ(sub[2].kind, K::setmaxhist);
  EXPECT_EQ(sub[4].kind, K::setmaxitemlen);
  EXPECT_EQ(sub[6].kind, K::removeall);
  EXPECT_EQ(sub[7].kind, K::separator);
  EXPECT_EQ(sub[8].kind, K::remove);
  EXPECT_EQ(sub[8].index, 0);
  EXPECT_EQ(sub[9].index, 1);
  EXPECT_EQ(h.entryitems()[0].kind, K::entry);
  EXPECT_EQ(h.entryitems()[1].index, 1);
}

TEST_F(History, MoreLinesThanMaxhist) {
  std::string content;
  Strings all;
  for (int i = 0; i < 12; ++i) {
    all.push_back("/f" + std::to_string(i));
    content += all.back() + "\r\n";
  }
  writefile(file("files.his"), content);
  h.Loadhistory();
  EXPECT_EQ(h.maxhist, 10);
  EXPECT_EQ(h.Histlist(), all);  // no limit applied on reading
  EXPECT_EQ(h.entryitems().size(), 10u);
  EXPECT_EQ(h.submenuitems().size(), 8u + 10u);
  EXPECT_EQ(rec.calls, Strings{"plain: count > maxhist??"});
  EXPECT_EQ(readfile(file("files.his")), content);  // the file keeps all twelve
  // Every rebuild says so again; a new text drops only the entry at index 10.
  rec.calls.clear();
  h.Additem("/new");
  EXPECT_EQ(rec.calls, Strings{"plain: count > maxhist??"});
  ASSERT_EQ(h.Histlist().size(), 12u);
  EXPECT_EQ(h.Histlist()[0], "/new");
  EXPECT_EQ(h.Histlist()[10], "/f10");  // "/f9" had moved to index 10 and went
  Strings want = {"/new"};
  for (int i = 0; i < 12; ++i) {
    if (i != 9) want.push_back("/f" + std::to_string(i));
  }
  EXPECT_EQ(h.Histlist(), want);
  EXPECT_EQ(readfile(file("files.his")), joinlines(want));
}

// Entries are cut to maxitemlen characters and their "remove " items to seven
// fewer, counted in 16 bits: below seven that wraps to a length no text
// reaches, and the "remove " items stay whole. The list keeps every text
// whole. One history is loaded again for each row.
TEST_F(History, MaxitemlenShortensTheCaptions) {
  struct Row {
    const char* name;
    const char* maxlen;  // maxlen.his
    const char* list;    // files.his
    Strings entries, removes;
  };
  const Row rows[] = {
      {"5 shortens the entries, not the remove items",
       "5\r\n",
       "/abcdef\r\n/ab\r\n",
       {"...ef", "/ab"},
       {"remove /abcdef", "remove /ab"}},
      {"12 shortens the remove items by seven",
       "12\r\n",
       "/home/ann/Photos\r\n",
       {"...nn/Photos"},
       {"remove ...os"}},
      {"7 leaves the remove items nothing",
       "7\r\n",
       "/abcdefghij\r\n",
       {"...ghij"},
       {"remove ..."}},  // shortenleft(text, 0)
      {"0 leaves the entries nothing",
       "0\r\n",
       "/abcdefghij\r\n",
       {"..."},
       {"remove /abcdefghij"}},  // 0 - 7 wraps in 16 bits
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    writefile(file("maxlen.his"), r.maxlen);
    writefile(file("files.his"), r.list);
    h.Loadhistory();
    EXPECT_EQ(h.Histlist(), splitlines(r.list));
    EXPECT_EQ(entriesof(h), r.entries);
    EXPECT_EQ(submenuof(h), withfixed(r.removes));
  }
}

// ---- Additem ----

// Each row starts on a folder of its own with the limit file and the list
// file it gives, loads, then adds texts one by one. After every text the list,
// the menu and the list file agree, the menu was made once more, and no box
// was shown.
TEST_F(History, AdditemPutsTheTextOnTop) {
  struct Step {
    std::string text;
    Strings list;  // after adding text
  };
  struct Row {
    const char* name;
    const char* maxhist;  // max.his; nullptr: none
    const char* list;     // files.his; nullptr: none
    std::vector<Step> steps;
  };
  const Row rows[] = {
      {"new texts go on top", nullptr, nullptr, {{"/a", {"/a"}}, {"/b", {"/b", "/a"}}}},
      {"the same entry moves up", nullptr, "/a\r\n/b\r\n/c\r\n", {{"/c", {"/c", "/a", "/b"}}}},
      // POSIX: folders differ by letter case, so "/Photos" is another entry.
      {"bytes are compared exactly", nullptr, "/photos\r\n", {{"/Photos", {"/Photos", "/photos"}}}},
      {"of repeats the last one goes",
       nullptr,
       "/a\r\n/x\r\n/b\r\n/x\r\n/c\r\n",
       {{"/x", {"/x", "/a", "/x", "/b", "/c"}}}},
      {"a full list drops the oldest",
       "3\r\n",
       nullptr,
       {{"/1", {"/1"}},
        {"/2", {"/2", "/1"}},
        {"/3", {"/3", "/2", "/1"}},
        {"/4", {"/4", "/3", "/2"}},
        {"/2", {"/2", "/4", "/3"}}}},
      {"maxhist 0 keeps the list empty", "0\r\n", nullptr, {{"/a", {}}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Wiredhistory w;
    if (r.maxhist) writefile(w.file("max.his"), r.maxhist);
    if (r.list) writefile(w.file("files.his"), r.list);
    w.h.Loadhistory();
    EXPECT_EQ(w.menu.rebuilt, 1);
    for (const Step& s : r.steps) {
      SCOPED_TRACE("added " + s.text);
      const int rebuilt = w.menu.rebuilt;
      EXPECT_TRUE(w.h.Additem(s.text));
      EXPECT_EQ(w.h.Histlist(), s.list);
      EXPECT_EQ(entriesof(w.h), s.list);
      Strings removes;
      for (const std::string& e : s.list) removes.push_back("remove " + e);
      EXPECT_EQ(submenuof(w.h), withfixed(removes));
      Strings menuitems = {">>>"};
      menuitems.insert(menuitems.end(), s.list.begin(), s.list.end());
      EXPECT_EQ(captions(w.h.menuitems()), menuitems);
      EXPECT_EQ(readfile(w.file("files.his")), joinlines(s.list));
      EXPECT_EQ(w.menu.rebuilt, rebuilt + 1);
    }
    EXPECT_TRUE(w.rec.calls.empty());
  }
}

TEST_F(History, EntriesComeBackAsTheyWereAdded) {
  // Save and load give the same list, for any entry the list file can hold;
  // an entry it cannot hold (a CR or LF in a folder name) is not added.
  h.Loadhistory();
  const Strings odd = {"/plain",
                       "",
                       " /blanks around ",
                       "/tab\there",
                       "/R&D",
                       "/caf\xE9",  // not UTF-8
                       std::string("/nul\0byte", 9)};
  for (const std::string& e : odd) EXPECT_TRUE(h.Additem(e)) << e;
  const Strings kept = h.Histlist();
  const int rebuilt = menu.rebuilt;
  for (const std::string e : {"/line\nend", "/carriage\rreturn", "/both\r\n", "\n"}) {
    EXPECT_FALSE(TMYcustomhistory::listfilecanhold(e));
    EXPECT_FALSE(h.Additem(e));
  }
  EXPECT_EQ(h.Histlist(), kept);
  EXPECT_EQ(menu.rebuilt, rebuilt);
  TMYcustomhistory again;
  again.folder = dir.path();
  again.Loadhistory();
  EXPECT_EQ(again.Histlist(), kept);
}

// ---- the commands ----

TEST_F(History, ClickitemUnassigned) {
  writefile(file("files.his"), "/a\r\n/b\r\n");
  h.Loadhistory();
  h.Clickitem(1);
  EXPECT_EQ(h.Histlist(), (Strings{"/b", "/a"}));
  EXPECT_EQ(entriesof(h), (Strings{"/b", "/a"}));
  EXPECT_EQ(rec.calls, Strings{"plain: onitemclicked not assigned yet"});
  EXPECT_EQ(readfile(file("files.his")), "/b\n/a\n");
}

TEST_F(History, ClickitemHandsTheWholeText) {
  writefile(file("maxlen.his"), "5\r\n");
  writefile(file("files.his"), "/short\r\n/a/long/folder\r\n");
  h.Loadhistory();
  TMYcustomhistory* sender = nullptr;
  std::string got;
  Strings listseen;
  h.Onitemclicked = [&](TMYcustomhistory& s, const std::string& text) {
    sender = &s;
    got = text;
    listseen = s.Histlist();  // already moved to the top
    s.Additem(text);          // as the window's handlers do
  };
  ASSERT_EQ(entriesof(h)[1], "...er");
  h.Clickitem(1);
  EXPECT_EQ(sender, &h);
  EXPECT_EQ(got, "/a/long/folder");
  EXPECT_EQ(listseen, (Strings{"/a/long/folder", "/short"}));
  EXPECT_EQ(h.Histlist(), (Strings{"/a/long/folder", "/short"}));
  EXPECT_TRUE(rec.calls.empty());
  h.Clickitem(5);  // no such entry: nothing
  h.Clickitem(-1);
  EXPECT_EQ(h.Histlist(), (Strings{"/a/long/folder", "/short"}));
}

TEST_F(History, Removeitem) {
  writefile(file("files.his"), "/a\r\n/b\r\n/c\r\n");
  h.Loadhistory();
  h.Removeitem(1);
  EXPECT_EQ(h.Histlist(), (Strings{"/a", "/c"}));
  EXPECT_EQ(entriesof(h), (Strings{"/a", "/c"}));
  EXPECT_EQ(submenuof(h), withfixed({"remove /a", "remove /c"}));
  EXPECT_EQ(readfile(file("files.his")), "/a\n/c\n");
  h.Removeitem(2);  // out of range: nothing
  EXPECT_EQ(h.Histlist(), (Strings{"/a", "/c"}));
}

TEST_F(History, RemoveallOnEmptyListAsksNothing) {
  h.Loadhistory();
  h.Removeall();
  EXPECT_EQ(rec.calls, Strings{"plain: History is already empty!"});
}

TEST_F(History, RemoveallAsks) {
  writefile(file("files.his"), "/a\r\n/b\r\n");
  h.Loadhistory();
  const int before = menu.rebuilt;
  rec.answers = {false};
  h.Removeall();
  EXPECT_EQ(rec.calls, Strings{"ask: Really want to remove all history items??"});
  EXPECT_EQ(h.Histlist(), (Strings{"/a", "/b"}));
  EXPECT_EQ(menu.rebuilt, before);
  rec.answers = {true};
  h.Removeall();
  EXPECT_TRUE(h.Histlist().empty());
  EXPECT_EQ(captions(h.menuitems()), Strings{">>>"});
  EXPECT_EQ(submenuof(h), kFixed);
  EXPECT_EQ(readfile(file("files.his")), "");
}

TEST_F(History, SetmaxhistDialog) {
  h.Loadhistory();
  rec.inputs = {"\x18"};
  h.Setmaxhist();
  EXPECT_EQ(rec.queries,
            Strings{"Set maximum history items|Give maximum history items (max. 100)|10"});
  EXPECT_EQ(rec.calls, Strings{"input: Set maximum history items"});
  EXPECT_FALSE(test::exists(file("max.his")));
}

TEST_F(History, SetmaxhistBadAnswersChangeNothing) {
  h.Loadhistory();
  const struct {
    const char* answer;
    const char* message;
  } cases[] = {
      {"abc", "error: Invalid number!!"},
      {"", "error: Invalid number!!"},
      {"-1", "error: Number must be between 0 and 100"},
      {"101", "error: Number must be between 0 and 100"},
  };
  for (const auto& c : cases) {
    rec.calls.clear();
    rec.inputs = {c.answer};
    h.Setmaxhist();
    EXPECT_EQ(rec.calls, (Strings{"input: Set maximum history items", c.message})) << c.answer;
    EXPECT_EQ(h.maxhist, 10);
  }
  EXPECT_FALSE(test::exists(file("max.his")));
}

TEST_F(History, SetmaxhistShrinksTheList) {
  h.Loadhistory();
  for (int i = 7; i >= 1; --i) h.Additem("/" + std::to_string(i));
  ASSERT_EQ(h.Histlist().size(), 7u);
  int before = menu.rebuilt;
  rec.inputs = {"3"};
  h.Setmaxhist();
  EXPECT_EQ(h.maxhist, 3);
  EXPECT_EQ(h.Histlist(), (Strings{"/1", "/2", "/3"}));
  EXPECT_EQ(entriesof(h), (Strings{"/1", "/2", "/3"}));
  EXPECT_EQ(menu.rebuilt, before + 1);
  EXPECT_EQ(readfile(file("max.his")), "3\n");
  EXPECT_EQ(readfile(file("files.his")), "/1\n/2\n/3\n");
  // Raising it changes no menu.
  before = menu.rebuilt;
  rec.inputs = {"12"};
  h.Setmaxhist();
  EXPECT_EQ(h.maxhist, 12);
  EXPECT_EQ(menu.rebuilt, before);
  EXPECT_EQ(rec.queries.back(),
            "Set maximum history items|Give maximum history items (max. 100)|3");
  EXPECT_EQ(readfile(file("max.his")), "12\n");
  EXPECT_EQ(h.Histlist().size(), 3u);
  // And the next load reads it.
  TMYcustomhistory again;
  again.folder = dir.path();
  again.Loadhistory();
  EXPECT_EQ(again.maxhist, 12);
}

TEST_F(History, SetmaxitemlenDialog) {
  writefile(file("files.his"), "/abcdefgh\r\n");
  h.Loadhistory();
  rec.inputs = {"10001"};
  h.Setmaxitemlen();
  EXPECT_EQ(rec.queries.back(),
            "Set maximum length of one history item|Give maximum length of one history item "
            "(max. 10000)|2000");
  EXPECT_EQ(rec.calls.back(), "error: Number must be between 0 and 10000");
  EXPECT_EQ(h.maxitemlen, 2000);
  rec.inputs = {"x"};
  h.Setmaxitemlen();
  EXPECT_EQ(rec.calls.back(), "error: Invalid number!!");
  EXPECT_FALSE(test::exists(file("maxlen.his")));
  int before = menu.rebuilt;
  rec.inputs = {"6"};
  h.Setmaxitemlen();
  EXPECT_EQ(h.maxitemlen, 6);
  EXPECT_EQ(menu.rebuilt, before + 1);
  EXPECT_EQ(entriesof(h), Strings{"...fgh"});
  EXPECT_EQ(readfile(file("maxlen.his")), "6\n");
  // The same value again still rebuilds.
  before = menu.rebuilt;
  rec.inputs = {"6"};
  h.Setmaxitemlen();
  EXPECT_EQ(menu.rebuilt, before + 1);
}

TEST_F(History, EnabledAppliesToEntriesOnly) {
  writefile(file("files.his"), "/a\r\n/b\r\n");
  h.Loadhistory();
  h.setenabled(false);
  EXPECT_EQ(menu.enabled, 1);
  for (const HistItem& e : h.entryitems()) EXPECT_FALSE(e.enabled);
  for (const HistItem& s : h.submenuitems()) EXPECT_TRUE(s.enabled);
  h.Additem("/c");  // new entries are made disabled too
  for (const HistItem& e : h.entryitems()) EXPECT_FALSE(e.enabled);
  h.setenabled(true);
  for (const HistItem& e : h.entryitems()) EXPECT_TRUE(e.enabled);
  // Nothing to tell the menu about an empty list.
  TMYcustomhistory empty;
  Countingmenu m;
  empty.folder = dir.path();
  empty.histname = "other.his";
  empty.Menuitem = &m;
  empty.Loadhistory();
  empty.setenabled(false);
  EXPECT_EQ(m.enabled, 0);
  EXPECT_FALSE(empty.Enabled());
}

// ---- the four instances ----

TEST(FolderHistories, TheTable) {
  TempDir dir;
  FakeHost rec;
  FolderHistories f(dir.path(), &rec);
  const struct {
    TMYcustomhistory* h;
    const char *list, *max, *len;
  } table[] = {
      {&f.SrcEnterH, "sourceenterdirs.his", "sourceentermax.his", "sourceentermaxlen.his"},
      {&f.SrcOpenH, "srcopendirs.his", "srcopenmax.his", "srcopenmaxlen.his"},
      {&f.DestEnterH, "destenterdirs.his", "destentermax.his", "direntermaxlen.his"},
      {&f.DestOpenH, "destopendirs.his", "destopenmax.his", "destopenmaxlen.his"},
  };
  writefile(dir / "direntermaxlen.his", "44\r\n");
  writefile(dir / "srcopendirs.his", "/x\r\n");
  f.loadall();
  for (const auto& row : table) {
    EXPECT_EQ(row.h->histname, row.list);
    EXPECT_EQ(row.h->maxhistname, row.max);
    EXPECT_EQ(row.h->maxitemlenname, row.len);
    EXPECT_EQ(row.h->dlg, &rec);
    EXPECT_TRUE(row.h->Enabled());
    EXPECT_EQ(row.h->maxhist, 10);
    EXPECT_EQ(row.h->histpath(), dir / row.list);
    EXPECT_TRUE(test::exists(dir / row.list));
  }
  EXPECT_EQ(f.DestEnterH.maxitemlen, 44);
  EXPECT_EQ(f.SrcEnterH.maxitemlen, 2000);
  EXPECT_EQ(f.SrcOpenH.Histlist(), Strings{"/x"});
  EXPECT_TRUE(rec.calls.empty());
}

// ---- failures: an error box, and the program goes on ----

TEST_F(History, WriteFailsInAReadOnlyFolder) {
  writefile(file("files.his"), "/old\r\n");
  std::string out;
  const int rc = asother(
      {{dir.path(), 0555}},
      [&] {
        h.Loadhistory();
        h.Additem("/new");
        rec.inputs = {"5"};
        h.Setmaxhist();
        // The list, the layout and the new limit are in force all the same.
        return h.Histlist() == Strings{"/new", "/old"} &&
               captions(h.entryitems()) == Strings{"/new", "/old"} && menu.rebuilt == 2 &&
               h.maxhist == 5;
      },
      out);
  EXPECT_EQ(rc, 0) << out;
  const std::string list = file("files.his");
  const std::string err =
      "error: Unable to save history file " + list + ": " + std::strerror(EACCES) + "\n";
  // One box: the load found the list unchanged and did not write it.
  EXPECT_EQ(out, err + "input: Set maximum history items\n" +
                     "error: Unable to save max history file " + file("max.his") + "!!\n");
  EXPECT_EQ(readfile(list), "/old\r\n");
  // Nothing half-written was left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(History, UnreadableFilesAreReportedAndNotOverwritten) {
  writefile(file("files.his"), "/kept\r\n");
  writefile(file("max.his"), "4\r\n");
  std::string out;
  const int rc = asother(
      {{file("files.his"), 0},
       {file("max.his"), 0},
       {dir.path(), 0777}},  // the folder may be written
      [&] {
        h.Loadhistory();
        const bool loaded = h.Histlist().empty() && h.maxhist == 10;
        h.Additem("/a");  // usable in memory; the file is left alone
        return loaded && h.Histlist() == Strings{"/a"} && captions(h.entryitems()) == Strings{"/a"};
      },
      out);
  EXPECT_EQ(rc, 0) << out;
  const std::string denied = std::strerror(EACCES);
  EXPECT_EQ(out, "error: Unable to read history file " + file("max.his") + ": " + denied + "\n" +
                     "error: Unable to read history file " + file("files.his") + ": " + denied +
                     ". The file is left as it is until it can be read.\n");
  EXPECT_EQ(readfile(file("files.his")), "/kept\r\n");
}

TEST_F(History, UnreadableListIsNotWrittenOverUntilRead) {
  std::string out;
  const int rc = asother(
      {{dir.path(), 0777}},
      [&] {
        // The file is the child's own, so it can make it readable again.
        writefile(file("files.his"), "/kept\r\n/older\r\n");
        if (::chmod(file("files.his").c_str(), 0200) != 0) return false;  // writable, not readable
        h.Loadhistory();
        h.Additem("/a");
        h.Additem("/b");
        h.Removeitem(1);
        bool ok = h.Histlist() == Strings{"/b"};
        ::chmod(file("files.his").c_str(), 0600);
        ok = ok && readfile(file("files.his")) == "/kept\r\n/older\r\n";
        // Readable again: the file's entries join the list below the new ones.
        h.Additem("/c");
        return ok && h.Histlist() == Strings{"/c", "/b", "/kept", "/older"} &&
               readfile(file("files.his")) == "/c\n/b\n/kept\n/older\n";
      },
      out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "error: Unable to read history file " + file("files.his") + ": " +
                     std::strerror(EACCES) + ". The file is left as it is until it can be read.\n");
}

TEST_F(History, UnchangedListIsNotRewritten) {
  writefile(file("files.his"), "/a\r\n/b\r\n");
  std::string out;
  const int rc = asother(
      {{file("files.his"), 0444}, {dir.path(), 0777}},
      [&] {
        h.Loadhistory();  // a start: nothing changed, nothing to say
        h.Additem("/a");  // already on top
        const bool quiet = rec.calls.empty();
        h.Additem("/new");  // a real change still meets the protection
        return quiet && h.Histlist() == Strings{"/new", "/a", "/b"};
      },
      out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "error: Unable to save history file " + file("files.his") + ": " +
                     std::strerror(EACCES) + "\n");
  EXPECT_EQ(readfile(file("files.his")), "/a\r\n/b\r\n");
}

TEST_F(History, ImmutableListFile) {
  writefile(file("files.his"), "/old\r\n");
  if (!test::setimmutable(file("files.his"), true)) {
    GTEST_SKIP() << "cannot set the immutable flag here";
  }
  h.Loadhistory();
  h.Additem("/new");
  test::setimmutable(file("files.his"), false);
  EXPECT_EQ(h.Histlist(), (Strings{"/new", "/old"}));
  EXPECT_EQ(entriesof(h), (Strings{"/new", "/old"}));
  ASSERT_EQ(rec.calls.size(), 1u);  // the load left the unchanged list alone
  EXPECT_EQ(rec.calls[0].rfind("error: Unable to save history file " + file("files.his") + ": ", 0),
            0u);
  EXPECT_EQ(readfile(file("files.his")), "/old\r\n");
}

TEST_F(History, FolderThatIsNotThere) {
  h.folder = dir / "missing";
  h.Loadhistory();
  h.Additem("/a");
  EXPECT_EQ(h.Histlist(), Strings{"/a"});
  ASSERT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(rec.calls[1], "error: Unable to save history file " + (dir / "missing/files.his") +
                              ": " + std::strerror(ENOENT));
}

}  // namespace
}  // namespace calvorin

namespace calvorin {
namespace {

// Two programs on one folder: each keeps what the other wrote meanwhile.
TEST(SharedHistory, TwoInstancesMergeTheirChanges) {
  TempDir dir;
  writefile(dir / "h.his", "/old1\r\n/old2\r\n/old3\r\n");
  const auto make = [&](TMYcustomhistory& h) {
    h.folder = dir.path();
    h.histname = "h.his";
    h.Loadhistory();
  };
  TMYcustomhistory a;
  TMYcustomhistory b;
  make(a);
  make(b);
  a.Additem("/from-a");
  b.Additem("/from-b");
  EXPECT_EQ(b.Histlist(), (Strings{"/from-b", "/from-a", "/old1", "/old2", "/old3"}));
  // What one removes stays removed, also after the other writes again.
  a.Removeitem(2);  // /old2 in a's list: /from-a, /old1, /old2, /old3
  b.Additem("/old1");
  EXPECT_EQ(b.Histlist(), (Strings{"/old1", "/from-b", "/from-a", "/old3"}));
  EXPECT_EQ(readfile(dir / "h.his"), "/old1\n/from-b\n/from-a\n/old3\n");
  a.Additem("/from-a-again");
  EXPECT_EQ(a.Histlist(), (Strings{"/from-a-again", "/from-b", "/from-a", "/old1", "/old3"}));
}

TEST(SharedHistory, MergedEntriesKeepTheLimit) {
  TempDir dir;
  FakeHost rec;
  writefile(dir / "max.his", "3\r\n");
  TMYcustomhistory a;
  TMYcustomhistory b;
  for (TMYcustomhistory* h : {&a, &b}) {
    h->folder = dir.path();
    h->dlg = &rec;
    h->Loadhistory();
  }
  b.Additem("/b0");
  a.Additem("/a1");
  a.Additem("/a2");
  EXPECT_EQ(a.Histlist(), (Strings{"/a2", "/a1", "/b0"}));
  b.Additem("/b1");
  EXPECT_EQ(b.Histlist(), (Strings{"/b1", "/a2", "/a1"}));
  EXPECT_EQ(b.entryitems().size(), 3u);
  EXPECT_TRUE(rec.calls.empty());
}

}  // namespace
}  // namespace calvorin

// The settings file (reader, writer, the five settings) and the option switches.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fakehost.h"
#include "fsutil/filelock.h"
#include "testsupport.h"
#include "ui/inifile.h"
#include "ui/settings.h"

namespace calvorin {
namespace {

using test::FakeHost;
using test::readfile;
using test::TempDir;
using test::writefile;
using Strings = std::vector<std::string>;

// A hand-made file with CRLF line ends that mixes case and spacing: a comment line, a blank line,
// blanks around a key and its value, an upper-case key with a hexadecimal flag, a key the program
// does not own ("Other"), and a section of its own whose key is also named Default. Several tests
// write to it and compare the result byte for byte, so any change here changes their expected
// texts.
const std::string kSample =
    "; Calvorin settings\r\n"
    "[Source]\r\n"
    "Default=/home/ann/Photos\r\n"
    "\r\n"
    "[Destination]\r\n"
    "  Default  =   /srv/twins   \r\n"
    "[several]\r\n"
    "STORE SIZES=0x1\r\n"
    "Overwrite old twins = 0\r\n"
    "Fill twins=yes\r\n"
    "Other=keep me\r\n"
    "[Unknown]\r\n"
    "Default=elsewhere\r\n";

// ---- reading ----

struct Readcase {
  // One lookup: the ini text, the section and key asked for, the value expected, and whether
  // getstring must report the key as present.
  std::string text, section, key, want;
  bool found;
};

TEST(Ini, ReadTable) {
  // Rules the table pins down. Section and key names match with only A-Z folded, and the value is
  // everything after the first "=", trimmed of blanks and tabs. A line is a comment only when ";"
  // starts it, while text after "]" on a section line is ignored. The first section of a name
  // wins, and so does the first key in it. LF, CR or CRLF each end a line, and the last line needs
  // no end.
  const Readcase cases[] = {
      {kSample, "Source", "Default", "/home/ann/Photos", true},
      {kSample, "SOURCE", "default", "/home/ann/Photos", true},
      {kSample, "Destination", "Default", "/srv/twins", true},  // trimmed
      {kSample, "Several", "Store sizes", "0x1", true},
      {kSample, "Several", "Overwrite old twins", "0", true},
      {kSample, "Several", "fill twins", "yes", true},
      {kSample, "Several", "Missing", "", false},
      {kSample, "Missing", "Default", "", false},
      {kSample, "Unknown", "Default", "elsewhere", true},
      {"", "Source", "Default", "", false},
      {"Default=x\r\n[Source]\r\n", "Source", "Default", "", false},   // before any section
      {"[Source]\r\n;Default=x\r\n", "Source", "Default", "", false},  // a comment
      {"[Source]\r\nDefault\r\n", "Source", "Default", "", false},     // no "="
      // A leading byte order mark is not part of the first line.
      {"\xEF\xBB\xBF[Source]\r\nDefault=/b\r\n", "Source", "Default", "/b", true},
      {"\xEF\xBB\xBF[Source]\nDefault=/b", "source", "default", "/b", true},
      {"[S]\r\nk=\xEF\xBB\xBFv\r\n", "S", "k", "\xEF\xBB\xBFv", true},  // only a leading one
      {"[Source]\r\nDefault=\r\n", "Source", "Default", "", true},
      {"[Source]\r\nDefault=a=b\r\n", "Source", "Default", "a=b", true},
      {"[Source]\r\nDefault=\ta b\t \r\n", "Source", "Default", "a b", true},
      {"  [ Source ]  \r\nDefault=x\r\n", "Source", "Default", "x", true},
      {"[Source] ; note\r\nDefault=x\r\n", "Source", "Default", "x", true},
      {"[Source\r\nDefault=x\r\n", "Source", "Default", "", false},  // no "]"
      // The first section of a name and the first key in it count.
      {"[S]\r\nk=1\r\nk=2\r\n[S]\r\nk=3\r\n", "S", "k", "1", true},
      {"[S]\r\n[S]\r\nk=3\r\n", "S", "k", "", false},
      // Any line end; a last line without one.
      {"[S]\nk=lf\n", "S", "k", "lf", true},
      {"[S]\rk=cr\r", "S", "k", "cr", true},
      {"[S]\r\nk=end", "S", "k", "end", true},
      // Only A-Z fold; other bytes match exactly.
      {"[\xc3\x84]\r\nk=1\r\n", "\xc3\xa4", "k", "", false},
      {"[\xc3\x84]\r\nk=1\r\n", "\xc3\x84", "K", "1", true},
  };
  for (const Readcase& c : cases) {
    // found starts as the opposite of the expected answer, so the check below fails unless
    // getstring sets it on every call, also when the key is missing.
    bool found = !c.found;
    EXPECT_EQ(ini::getstring(c.text, c.section, c.key, {}, &found), c.want)
        << c.text << " / " << c.section << " / " << c.key;
    EXPECT_EQ(found, c.found) << c.text << " / " << c.section << " / " << c.key;
  }
  // With no found pointer, a missing key yields the fourth argument as the default.
  EXPECT_EQ(ini::getstring(kSample, "Missing", "x", "fallback"), "fallback");
}

TEST(Ini, ValuesAreReadWhole) {
  // A Linux path may be 4095 bytes long; nothing of it is cut.
  const std::string longest = "/" + std::string(4094, 'x');
  // "/" plus 4094 'x' makes 4095 bytes, and all of them must come back.
  EXPECT_EQ(ini::getstring("[S]\r\nk=" + longest + "\r\n", "S", "k"), longest);
  std::string umlauts = "/";
  // "/" plus 2047 two-byte characters also makes 4095 bytes, so a value of multi-byte text comes
  // back whole too, with no character split at the end.
  for (int i = 0; i < 2047; ++i) umlauts += "\xc3\xa4";
  EXPECT_EQ(ini::getstring("[S]\r\nk=" + umlauts + "\r\n", "S", "k"), umlauts);
}

TEST(Ini, FlagTable) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {
      {"1", true},   {"7", true},    {"-1", true},    {"0x1", true},          {"0X1F", true},
      {"$10", true}, {" 1 ", true},  {"0", false},    {"0x0", false},         {"$0", false},
      {"", false},   {"yes", false}, {"true", false}, {"on", false},          {"1abc", false},
      {"0x", false}, {"$", false},   {"1.0", false},  {"99999999999", false},
  };
  // flagvalue is true only for a whole integer other than zero: decimal, "0x"/"0X" or "$"
  // hexadecimal, with blanks around it allowed. Words such as "yes", trailing letters, a bare
  // prefix, a fraction, the empty string and 99999999999 all give false.
  for (const auto& c : cases) EXPECT_EQ(ini::flagvalue(c.value), c.on) << c.value;
}

// ---- writing ----

struct Writecase {
  // One edit: the text before, the section, key and value handed to setstring, and the exact text
  // it must return.
  std::string before, section, key, value, after;
};

TEST(Ini, WriteTable) {
  // A line that is written takes the line end of the file's first line, so a file whose first line
  // ends in CRLF gets a CRLF line even among LF lines. A last line with no end gains one before
  // anything is added after it. A comment line counts as filled when a new key is placed, but
  // blank lines before the next section do not.
  const Writecase cases[] = {
      // A new file, as the system writes it from scratch: LF line ends.
      {"", "Source", "Default", "/a", "[Source]\nDefault=/a\n"},
      // Replaced in place, keeping the key's spelling; all else byte for byte.
      // What is written ends as the file's first line does.
      {"; c\n[source]\nDEFAULT = old \nnext=1\n", "Source", "Default", "/new",
       "; c\n[source]\nDEFAULT=/new\nnext=1\n"},
      {"; c\r\n[source]\nDEFAULT = old \nnext=1\n", "Source", "Default", "/new",
       "; c\r\n[source]\nDEFAULT=/new\r\nnext=1\n"},
      {"[S]\r\nk=1\r\n[T]\r\nk=2\r\n", "T", "K", "3", "[S]\r\nk=1\r\n[T]\r\nk=3\r\n"},
      {"[S]\r\nk=1", "S", "k", "2", "[S]\r\nk=2\r\n"},
      // A missing key goes after the last filled line of its section.
      {"[S]\r\na=1\r\n\r\n[T]\r\n", "S", "b", "2", "[S]\r\na=1\r\nb=2\r\n\r\n[T]\r\n"},
      {"[S]\r\n[T]\r\n", "S", "b", "2", "[S]\r\nb=2\r\n[T]\r\n"},
      {"[S]\r\na=1\r\n; note\r\n[T]\r\n", "S", "b", "2", "[S]\r\na=1\r\n; note\r\nb=2\r\n[T]\r\n"},
      {"[S]\na=1", "s", "b", "2", "[S]\na=1\nb=2\n"},
      {"[S]", "S", "b", "2", "[S]\nb=2\n"},
      // A missing section goes at the end of the file.
      {"[S]\r\na=1\r\n", "T", "b", "2", "[S]\r\na=1\r\n[T]\r\nb=2\r\n"},
      {"[S]\na=1", "T", "b", "2", "[S]\na=1\n[T]\nb=2\n"},
      {"junk\r\n\r\n", "T", "b", "", "junk\r\n\r\n[T]\r\nb=\r\n"},
      // Only the first section of a name is written to.
      {"[S]\r\n\r\n[S]\r\nk=1\r\n", "S", "k", "2", "[S]\r\nk=2\r\n\r\n[S]\r\nk=1\r\n"},
      // A leading byte order mark stays where it is.
      {"\xEF\xBB\xBF[Source]\r\nDefault=/a\r\n", "Source", "Default", "/b",
       "\xEF\xBB\xBF[Source]\r\nDefault=/b\r\n"},
      {"\xEF\xBB\xBF[Source]\r\n", "Source", "Default", "/b",
       "\xEF\xBB\xBF[Source]\r\nDefault=/b\r\n"},
      {"\xEF\xBB\xBF", "Source", "Default", "/b", "\xEF\xBB\xBF[Source]\nDefault=/b\n"},
      // A value cannot hold a line end: it is cut there.
      {"", "S", "k", "a\nb", "[S]\nk=a\n"},
  };
  for (const Writecase& c : cases) {
    // setstring touches no file: it returns the whole new text, compared here byte for byte.
    EXPECT_EQ(ini::setstring(c.before, c.section, c.key, c.value), c.after) << c.before;
  }
}

TEST(Ini, RoundTripKeepsEverythingElse) {
  // A lone CR ends the "garbage" line, so "[Destination]" after it is still read as a section; a
  // line with no "=" and a key padded with tabs are mixed in.
  const std::string before =
      "; made by hand\n"
      "[Source]\r\n"
      "Default=/old\r\n"
      "Extra = stays \r\n"
      "\r\n"
      "[Other]\n"
      "Default=/not/ours\n"
      "garbage line without equals\r"
      "[Destination]\r\n"
      "\tdefault\t=\t/d\r\n"
      "; trailing comment";
  // Two edits replace an existing key and the third adds a section. Each written line ends in LF
  // because the first line does, while every other line keeps its own end.
  std::string text = ini::setstring(before, "Source", "Default", "/new");
  text = ini::setstring(text, "Destination", "Default", "/dest");
  text = ini::setstring(text, "Several", "Store sizes", "1");
  // The unfinished last comment line gains its LF before the new section is appended, and the key
  // keeps the spelling "default" it had in the file.
  EXPECT_EQ(text,
            "; made by hand\n"
            "[Source]\r\n"
            "Default=/new\n"
            "Extra = stays \r\n"
            "\r\n"
            "[Other]\n"
            "Default=/not/ours\n"
            "garbage line without equals\r"
            "[Destination]\r\n"
            "default=/dest\n"
            "; trailing comment\n"
            "[Several]\n"
            "Store sizes=1\n");
  EXPECT_EQ(ini::getstring(text, "Source", "Default"), "/new");
  EXPECT_EQ(ini::getstring(text, "Other", "Default"), "/not/ours");
  // "Extra" was written with blanks around its value and is read back trimmed; only the two owned
  // lines were rewritten.
  EXPECT_EQ(ini::getstring(text, "Source", "Extra"), "stays");
  // Writing what is there changes nothing.
  EXPECT_EQ(ini::setstring(kSample, "Unknown", "Default", "elsewhere"), kSample);
}

TEST(Ini, FileReadAndWrite) {
  TempDir dir;
  const std::string p = dir / "x.ini";
  // With no file, readstring returns the default it is given; with none given, the result is no
  // flag that is on.
  EXPECT_EQ(ini::readstring(p, "S", "k", "def"), "def");  // no file
  EXPECT_FALSE(ini::flagvalue(ini::readstring(p, "S", "k")));
  // writestring returns an empty error code on success, and the new file is written from scratch
  // with LF ends, as setstring makes it.
  EXPECT_EQ(ini::writestring(p, "S", "k", "1"), std::error_code());
  EXPECT_EQ(readfile(p), "[S]\nk=1\n");
  EXPECT_TRUE(ini::flagvalue(ini::readstring(p, "s", "K")));
  // A folder that does not exist is not created; the error code says so.
  EXPECT_EQ(ini::writestring(dir / "none/x.ini", "S", "k", "1"),
            std::errc::no_such_file_or_directory);
}

// ---- the settings file's name and place ----

TEST(Settingsfile, Name) {
  // settingsfilename keeps only the last path part and replaces what follows its last dot with
  // ".ini". A name with no dot simply gets ".ini", and a dot in a folder name such as "my.app" is
  // not taken as the extension.
  EXPECT_EQ(settingsfilename("calvorin"), "calvorin.ini");
  EXPECT_EQ(settingsfilename("X.exe"), "X.ini");
  EXPECT_EQ(settingsfilename("a.b.c"), "a.b.ini");
  EXPECT_EQ(settingsfilename("/usr/lib/my.app/calvorin"), "calvorin.ini");
  EXPECT_EQ(settingsfilename("/opt/Calvorin.bin"), "Calvorin.ini");
  TempDir dir;
  EXPECT_EQ(settingspath(dir.path(), "calvorin"), dir / "calvorin.ini");
  // Joined with the root folder, the path has a single slash.
  EXPECT_EQ(settingspath("/", "calvorin"), "/calvorin.ini");
  // Named after the running program's file when none is given.
  EXPECT_EQ(programfilename(), "uicore_tests");
  // The expected name is this test program's own, so these two checks hold only when the tests run
  // under that name.
  EXPECT_EQ(settingspath(dir.path()), dir / "uicore_tests.ini");
}

// ---- load and save of the five settings ----

class Settingsio : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary folder, a FakeHost that collects what the code reports, and
  // the path of calvorin.ini in that folder, which no file holds until a test writes one.
  TempDir dir;
  FakeHost rec;
  std::string ini = settingspath(dir.path(), "calvorin");
};

TEST_F(Settingsio, FirstStart) {
  // With no file, loadsettings returns the defaults and creates nothing.
  const Settings s = loadsettings(ini);
  EXPECT_EQ(s, Settings{});
  EXPECT_FALSE(test::exists(ini));
  // Even default settings write all five keys, with empty folders and flags as 0, in the order
  // Source, Destination, Several; a successful save reports nothing to the host.
  EXPECT_TRUE(savesettings(ini, s, &rec));
  EXPECT_EQ(readfile(ini),
            "[Source]\nDefault=\n"
            "[Destination]\nDefault=\n"
            "[Several]\nStore sizes=0\nOverwrite old twins=0\nFill twins=0\n");
  EXPECT_TRUE(rec.calls.empty());
}

TEST_F(Settingsio, FromScratchInTheKnownOrder) {
  Settings s;
  s.defsource = "/data/Photos";
  s.defdest = "/srv/Twins";
  s.options.overwriteold = true;
  ASSERT_TRUE(savesettings(ini, s, &rec));
  // A new file takes setstring's from-scratch form: LF ends, each missing section added at the end
  // in turn, and flags written as 0 or 1.
  EXPECT_EQ(readfile(ini),
            "[Source]\n"
            "Default=/data/Photos\n"
            "[Destination]\n"
            "Default=/srv/Twins\n"
            "[Several]\n"
            "Store sizes=0\n"
            "Overwrite old twins=1\n"
            "Fill twins=0\n");
  // Loading returns exactly the settings that were saved.
  EXPECT_EQ(loadsettings(ini), s);
}

TEST_F(Settingsio, LoadTakesValuesAsTheyStand) {
  writefile(ini,
            "[SOURCE]\nDEFAULT= /gone/folder \n[Several]\nStore sizes=1\nFill twins=7\n"
            "Overwrite old twins=true\n");
  // Section and key match without regard to case, the value is trimmed, and the folder is not
  // looked up. Both forms can come back on from a file, and "true" is no integer, so flagvalue
  // reads it as off.
  const Settings s = loadsettings(ini);
  EXPECT_EQ(s.defsource, "/gone/folder");  // not tested when read
  EXPECT_EQ(s.defdest, "");
  EXPECT_TRUE(s.options.storesizes);  // both on: taken as they stand
  EXPECT_TRUE(s.options.filltwins);
  EXPECT_FALSE(s.options.overwriteold);  // no integer
}

TEST_F(Settingsio, SaveKeepsTheRestOfTheFile) {
  writefile(ini, kSample);
  Settings s = loadsettings(ini);
  EXPECT_EQ(s.defsource, "/home/ann/Photos");
  EXPECT_EQ(s.defdest, "/srv/twins");
  EXPECT_TRUE(s.options.storesizes);
  EXPECT_FALSE(s.options.overwriteold);
  EXPECT_FALSE(s.options.filltwins);
  s.defsource.clear();  // a cleared default is written as an empty value
  s.options.filltwins = true;
  // With no loaded settings passed, every owned key is written. Each of the five lines is replaced
  // in CRLF without its blanks, keeping the key's spelling and the section's, and "0x1" becomes 1.
  // The comment, the blank line, "Other" and the foreign section stay as they were.
  ASSERT_TRUE(savesettings(ini, s, &rec));
  EXPECT_EQ(readfile(ini),
            "; Calvorin settings\r\n"
            "[Source]\r\n"
            "Default=\r\n"
            "\r\n"
            "[Destination]\r\n"
            "Default=/srv/twins\r\n"
            "[several]\r\n"
            "STORE SIZES=1\r\n"
            "Overwrite old twins=0\r\n"
            "Fill twins=1\r\n"
            "Other=keep me\r\n"
            "[Unknown]\r\n"
            "Default=elsewhere\r\n");
  EXPECT_EQ(loadsettings(ini), s);
  // Nothing was reported to the host.
  EXPECT_TRUE(rec.calls.empty());
}

TEST_F(Settingsio, ByteOrderMarkKeepsTheFirstSection) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string before =
      bom +
      "[Source]\r\nDefault=/home/ann/Photos\r\n"
      "[Destination]\r\nDefault=/srv/twins\r\n"
      "[Several]\r\nStore sizes=0\r\nOverwrite old twins=0\r\nFill twins=0\r\n";
  writefile(ini, before);
  Settings s = loadsettings(ini);
  EXPECT_EQ(s.defsource, "/home/ann/Photos");
  // Values already written as setstring writes them give the same file again. The byte order mark
  // is not read as part of "[Source]", so no second Source section is added at the end.
  ASSERT_TRUE(savesettings(ini, s, &rec));
  EXPECT_EQ(readfile(ini), before);  // nothing changed, nothing added
  s.defsource = "/data";
  ASSERT_TRUE(savesettings(ini, s, &rec));
  EXPECT_EQ(readfile(ini), bom +
                               "[Source]\r\nDefault=/data\r\n"
                               "[Destination]\r\nDefault=/srv/twins\r\n"
                               "[Several]\r\nStore sizes=0\r\nOverwrite old twins=0\r\n"
                               "Fill twins=0\r\n");
}

TEST_F(Settingsio, LongFolderComesBackWhole) {
  // A default folder longer than any old buffer: read whole, saved unchanged.
  std::string deep;
  while (deep.size() < 4000) deep += "/a-rather-long-folder-name-for-a-deep-tree";
  const std::string before =
      "[Source]\r\nDefault=" + deep +
      "\r\n[Destination]\r\nDefault=\r\n"
      "[Several]\r\nStore sizes=0\r\nOverwrite old twins=0\r\nFill twins=0\r\n";
  writefile(ini, before);
  const Settings s = loadsettings(ini);
  EXPECT_EQ(s.defsource, deep);
  // The long value is written back unchanged, so the file compares equal as a whole.
  ASSERT_TRUE(savesettings(ini, s, &rec));
  EXPECT_EQ(readfile(ini), before);
}

TEST_F(Settingsio, SaveKeepsTheFileMode) {
  writefile(ini, "[Source]\r\nDefault=/a\r\n");
  // The file is given mode 0600; after the save it must still have it, and the folder must hold
  // only this one file.
  ASSERT_EQ(::chmod(ini.c_str(), 0600), 0);
  ASSERT_TRUE(savesettings(ini, Settings{}, &rec));
  struct stat st {};
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(Settingsio, SaveIntoAReadOnlyFolderFails) {
  const std::string before = kSample;
  writefile(ini, before);
  // The folder becomes read-only while the file itself stays writable.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  std::string out;
  // The save runs through test::rununprivileged, which returns the lambda's result and the
  // messages it put into out; 1 would mean the save reported success.
  const int rc = test::rununprivileged(
      [&](std::string& o) {
        FakeHost r;
        Settings s;
        s.defsource = "/changed";
        const bool ok = savesettings(ini, s, &r);
        o = r.joined();
        return ok ? 1 : 0;
      },
      &out);
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(rc, 0);
  // One box; the keys after the failing one were not tried.
  EXPECT_EQ(out, "error: Unable to write to " + ini + "\n");
  // The save failed though the file was writable; the file is unchanged and no other file was left
  // in the folder.
  EXPECT_EQ(readfile(ini), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(Settingsio, SaveOfAWriteProtectedFileFails) {
  writefile(ini, kSample);
  // Read-only for everyone; the save is again made through test::rununprivileged.
  ASSERT_EQ(::chmod(ini.c_str(), 0444), 0);
  std::string out;
  const int rc = test::rununprivileged(
      [&](std::string& o) {
        FakeHost r;
        const bool ok = savesettings(ini, Settings{}, &r);
        o = r.joined();
        return ok ? 1 : 0;
      },
      &out);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "error: Unable to write to " + ini + "\n");
  EXPECT_EQ(readfile(ini), kSample);
}

TEST_F(Settingsio, SaveOfAnImmutableFileFails) {
  writefile(ini, kSample);
  // setimmutable returns false where the flag cannot be set, and the test is then skipped.
  if (!test::setimmutable(ini, true)) GTEST_SKIP() << "cannot set the immutable flag here";
  const bool ok = savesettings(ini, Settings{}, &rec);
  // The flag is cleared before the checks so the file can be changed and removed again whatever
  // they find.
  test::setimmutable(ini, false);
  EXPECT_FALSE(ok);
  // Exactly one message is reported, an error naming the file's path.
  EXPECT_EQ(rec.calls, Strings{"error: Unable to write to " + ini});
  EXPECT_EQ(readfile(ini), kSample);
}

TEST_F(Settingsio, LaterKeyFailsAfterEarlierOnesWereWritten) {
  // The two folder keys need no change; the third key must be added to a file
  // that has become immutable: the first two are "written" (unchanged), the
  // box names the file, and the last two are never tried.
  writefile(ini, "[Source]\r\nDefault=\r\n[Destination]\r\nDefault=\r\n");
  if (!test::setimmutable(ini, true)) GTEST_SKIP() << "cannot set the immutable flag here";
  // The save fails only at the first key that has to be added.
  const bool ok = savesettings(ini, Settings{}, &rec);
  test::setimmutable(ini, false);
  EXPECT_FALSE(ok);
  EXPECT_EQ(rec.calls, Strings{"error: Unable to write to " + ini});
}

TEST_F(Settingsio, MissingFolder) {
  const std::string nowhere = settingspath(dir / "missing", "calvorin");
  // A folder that does not exist gives the default settings; saving does not create the folder and
  // reports one error.
  EXPECT_EQ(loadsettings(nowhere), Settings{});
  EXPECT_FALSE(savesettings(nowhere, Settings{}, &rec));
  EXPECT_EQ(rec.calls, Strings{"error: Unable to write to " + nowhere});
}

TEST_F(Settingsio, UnreadableFileIsNotReplaced) {
  writefile(ini, kSample);
  // Mode 0200: the file can be written but not read.
  ASSERT_EQ(::chmod(ini.c_str(), 0200), 0);  // writable, not readable
  std::string out;
  const int rc = test::rununprivileged(
      [&](std::string& o) {
        FakeHost r;
        // loadsettings cannot read the file and returns defaults. The save must then fail rather
        // than put those defaults over the file; the lambda returns 0 only when both hold.
        const Settings s = loadsettings(ini);
        const bool ok = savesettings(ini, s, &r);
        o = r.joined();
        return (s == Settings{} && !ok) ? 0 : 1;
      },
      &out);
  ::chmod(ini.c_str(), 0644);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "error: Unable to write to " + ini + "\n");
  EXPECT_EQ(readfile(ini), kSample);
}

TEST_F(Settingsio, TwoProgramsKeepEachOthersChanges) {
  writefile(ini, kSample);
  // Two copies start from the same loaded settings, as two running programs would.
  const Settings loaded = loadsettings(ini);
  Settings a = loaded;
  Settings b = loaded;
  a.defsource = "/from-a";
  // With no status bar or dialogs the click only flips the flag; kSample has store sizes on, so a
  // turns it off.
  StoresizesMIClick(a, nullptr, nullptr);  // off: only this one changed
  b.options.overwriteold = true;
  // Given &loaded, savesettings writes only the settings that differ from it. a writes Source and
  // store sizes and b writes overwrite old twins, so b's save leaves a's two changes in place.
  ASSERT_TRUE(savesettings(ini, a, &rec, &loaded));
  ASSERT_TRUE(savesettings(ini, b, &rec, &loaded));
  const Settings both = loadsettings(ini);
  EXPECT_EQ(both.defsource, "/from-a");
  EXPECT_EQ(both.defdest, "/srv/twins");
  EXPECT_FALSE(both.options.storesizes);
  EXPECT_TRUE(both.options.overwriteold);
  // Unchanged settings are not written back; missing keys are.
  writefile(ini, "[Source]\r\nDefault=/other\r\n");
  // Source equals loaded's, so the file's "/other" stays, but every missing key is added with
  // loaded's value, in CRLF like the first line.
  ASSERT_TRUE(savesettings(ini, loaded, &rec, &loaded));
  EXPECT_EQ(readfile(ini),
            "[Source]\r\nDefault=/other\r\n"
            "[Destination]\r\nDefault=/srv/twins\r\n"
            "[Several]\r\nStore sizes=1\r\nOverwrite old twins=0\r\nFill twins=0\r\n");
  EXPECT_TRUE(rec.calls.empty());
}

TEST_F(Settingsio, SparseAndExcludeComeBackWhole) {
  Settings s;
  s.options.sparsetwins = true;
  // Patterns of any bytes, also the separator, the escape and line ends.
  s.options.exclude = {" lead", "*.tmp",    ".git/",     "a;b",    "100%",
                       "%3B",   "\xff\xfe", "tab\there", "x\r\ny", "trail "};
  // The two later keys follow the first five. Patterns are joined with ";", and each ";", "%",
  // tab, CR and LF inside one becomes "%" and two hexadecimal digits, while other bytes pass as
  // they are. So "a;b" becomes "a%3Bb", "100%" becomes "100%25", and "%3B" becomes "%253B" and
  // reads back as typed. The value begins and ends with a blank and is written between double
  // quotes.
  ASSERT_TRUE(savesettings(ini, s, &rec));
  EXPECT_EQ(
      readfile(ini),
      "[Source]\nDefault=\n"
      "[Destination]\nDefault=\n"
      "[Several]\nStore sizes=0\nOverwrite old twins=0\nFill twins=0\n"
      "Sparse twins=1\n"
      "Exclude=\" lead;*.tmp;.git/;a%3Bb;100%25;%253B;\xff\xfe;tab%09here;x%0D%0Ay;trail \"\n");
  EXPECT_EQ(loadsettings(ini), s);
  EXPECT_TRUE(rec.calls.empty());

  // Switched back off, both keys are written as such.
  const Settings loaded = s;
  s.options.sparsetwins = false;
  s.options.exclude.clear();
  // Both differ from loaded, where they were on, so both are written: the flag as 0 and an empty
  // list as an empty value.
  ASSERT_TRUE(savesettings(ini, s, &rec, &loaded));
  const std::string text = readfile(ini);
  EXPECT_NE(text.find("\nSparse twins=0\nExclude=\n"), std::string::npos) << text;
  EXPECT_EQ(loadsettings(ini), s);
}

TEST_F(Settingsio, SparseAndExcludeReachOnlyAFileThatUsesThem) {
  // A file that never used them, saved unchanged or with another change,
  // does not get them.
  const std::string before =
      "[Source]\r\nDefault=/a\r\n[Destination]\r\nDefault=\r\n"
      "[Several]\r\nStore sizes=0\r\nOverwrite old twins=0\r\nFill twins=0\r\n";
  writefile(ini, before);
  const Settings loaded = loadsettings(ini);
  // Against the loaded settings nothing differs, so the file stays as it was.
  ASSERT_TRUE(savesettings(ini, loaded, &rec, &loaded));
  EXPECT_EQ(readfile(ini), before);
  Settings s = loaded;
  s.options.filltwins = true;
  // Without loaded settings every key is written, yet sparse twins off and an empty list add no
  // keys.
  ASSERT_TRUE(savesettings(ini, s, &rec));
  EXPECT_EQ(readfile(ini).find("Sparse"), std::string::npos);
  // Set, they are added after the others.
  s.options.exclude = {"cache/"};
  // The list now differs from loaded, so only Exclude is added, in CRLF, after Fill twins, which
  // the previous save already set to 1.
  ASSERT_TRUE(savesettings(ini, s, &rec, &loaded));
  EXPECT_EQ(readfile(ini),
            "[Source]\r\nDefault=/a\r\n[Destination]\r\nDefault=\r\n"
            "[Several]\r\nStore sizes=0\r\nOverwrite old twins=0\r\nFill twins=1\r\n"
            "Exclude=cache/\r\n");
  // A hand-written list: empty patterns dropped, a "%" without two
  // hexadecimal digits kept as it is.
  writefile(ini, "[Several]\nSparse twins=0x1\nExclude=a;;%zz; b ;c%4;%41\n");
  // "0x1" turns sparse twins on. In the list, the empty part is dropped, "%zz" and "c%4" are kept
  // as they are, " b " keeps its blanks, and "%41" decodes to "A".
  const Settings hand = loadsettings(ini);
  EXPECT_TRUE(hand.options.sparsetwins);
  EXPECT_EQ(hand.options.exclude, (Strings{"a", "%zz", " b ", "c%4", "A"}));
}

TEST(Settingstext, PatternLines) {
  // Each pattern goes on its own line ending in "\n"; an empty list gives an empty text.
  EXPECT_EQ(patternlines({"*.tmp", ".git/"}), "*.tmp\n.git/\n");
  EXPECT_EQ(patternlines({}), "");
  const struct {
    std::string text;
    Strings patterns;
  } cases[] = {
      {"*.tmp\n.git/\n", {"*.tmp", ".git/"}},
      {"\n\n  \n\t\na\r\nb\rc", {"a", "b", "c"}},     // empty lines and any line end
      {"trail  \n lead", {"trail", " lead"}},         // blanks at the end go
      {"keep\\ \nkeep\\  ", {"keep\\ ", "keep\\ "}},  // unless "\" takes one
      {"\xff\xfe\n", {"\xff\xfe"}},
  };
  for (const auto& c : cases) EXPECT_EQ(patternsoflines(c.text), c.patterns) << c.text;
}

TEST(Options, ExcludeEditsTheListAsLines) {
  FakeHost rec;
  Settings s;
  s.options.exclude = {"*.tmp"};
  // Forwards each dialog to the recorder, which answers from rec.inputs in order and keeps the
  // query in rec.queries.
  const TextQuery query = [&](const std::string& caption, const std::string& prompt,
                              std::string& text) { return rec.textquery(caption, prompt, text); };
  // Three answers for three clicks: the first stands for a cancel, the second has a blank line and
  // trailing blanks, and the third holds only blanks.
  rec.inputs = {"\x18", "*.tmp\n\n.git/  \n", "  \n"};
  ExcludeMIClick(s, &rec, &rec, query);  // cancelled: nothing changes
  EXPECT_EQ(s.options.exclude, Strings{"*.tmp"});
  // The blank line is dropped and ".git/" loses its trailing blanks, leaving two patterns.
  ExcludeMIClick(s, &rec, &rec, query);
  EXPECT_EQ(s.options.exclude, (Strings{"*.tmp", ".git/"}));
  // Text with only blanks empties the list.
  ExcludeMIClick(s, &rec, &rec, query);
  EXPECT_TRUE(s.options.exclude.empty());
  ASSERT_EQ(rec.queries.size(), 3u);
  // Each dialog is preset with the current list as patternlines makes it, which the recorded query
  // holds after its last "|".
  EXPECT_EQ(rec.queries[1].substr(rec.queries[1].rfind('|')), "|*.tmp\n");  // the list as preset
  EXPECT_EQ(rec.queries[2].substr(rec.queries[2].rfind('|')), "|*.tmp\n.git/\n");
  // The cancel sets no status; each accepted edit reports the new count, or "none" for an empty
  // list.
  EXPECT_EQ(rec.only("status: "), (Strings{"Exclude = 2 patterns", "Exclude = none"}));
  EXPECT_EQ(rec.only("text input: "), (Strings{"Exclude", "Exclude", "Exclude"}));
}

// A blank line parts patterns; a line of slashes alone would name nothing, so
// it is refused and the box comes back with the text as typed.
TEST(Options, ExcludeRefusesALineOfSlashesAlone) {
  FakeHost rec;
  Settings s;
  s.options.exclude = {"*.tmp"};
  const TextQuery query = [&](const std::string& caption, const std::string& prompt,
                              std::string& text) { return rec.textquery(caption, prompt, text); };
  // "//" is refused after trimming, the box comes back with the text exactly as typed, and the
  // second answer cancels it.
  rec.inputs = {"a\n\n//  \n", "\x18"};
  ExcludeMIClick(s, &rec, &rec, query);  // refused, then cancelled
  EXPECT_EQ(s.options.exclude, Strings{"*.tmp"});
  // "/" alone is refused as well; "/build" is accepted because it holds more than slashes.
  rec.inputs = {"/\n.git/", "/build\n\n.git/\n"};
  ExcludeMIClick(s, &rec, &rec, query);  // refused, then mended
  EXPECT_EQ(s.options.exclude, (Strings{"/build", ".git/"}));
  ASSERT_EQ(rec.queries.size(), 4u);
  EXPECT_EQ(rec.queries[1].substr(rec.queries[1].rfind('|')), "|a\n\n//  \n");
  EXPECT_EQ(rec.queries[3].substr(rec.queries[3].rfind('|')), "|/\n.git/");
  EXPECT_EQ(rec.only("error: "), (Strings{"An exclude pattern cannot be slashes alone: //",
                                          "An exclude pattern cannot be slashes alone: /"}));
  // Only the accepted edit reports a status.
  EXPECT_EQ(rec.only("status: "), Strings{"Exclude = 2 patterns"});
}

TEST_F(Settingsio, WorkersAreReadWithinTheirRangeAndWrittenOnceChosen) {
  // Jobs is read as a plain decimal integer from 1 to 64, with blanks around it allowed. Zero, 65,
  // a negative number, trailing letters, hexadecimal and an empty value all give 0.
  const struct {
    const char* value;
    int jobs;
  } cases[] = {{"1", 1},  {"4", 4},  {" 16 ", 16}, {"3", 3},   {"64", 64}, {"0", 0},
               {"65", 0}, {"-2", 0}, {"8x", 0},    {"0x8", 0}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    writefile(ini, std::string("[Several]\r\nJobs=") + c.value + "\r\n");
    EXPECT_EQ(loadsettings(ini).options.jobs, c.jobs);
  }
  // Automatic needs no key; a chosen number is written after the others.
  Settings s;
  std::filesystem::remove(ini);
  ASSERT_TRUE(savesettings(ini, s, &rec));
  // A count of 0 writes no Jobs key to a new file.
  EXPECT_EQ(readfile(ini).find("Jobs"), std::string::npos);
  const Settings loaded = loadsettings(ini);
  s.options.jobs = 8;
  // 8 differs from loaded, so Jobs is added after Fill twins, in LF like the rest of this file.
  ASSERT_TRUE(savesettings(ini, s, &rec, &loaded));
  EXPECT_EQ(readfile(ini),
            "[Source]\nDefault=\n"
            "[Destination]\nDefault=\n"
            "[Several]\nStore sizes=0\nOverwrite old twins=0\nFill twins=0\nJobs=8\n");
  EXPECT_EQ(loadsettings(ini), s);
  // Unchanged, another program's choice stays; changed, this one's wins.
  const Settings eight = s;
  writefile(ini, "[Several]\r\nJobs=2\r\n");
  // s equals eight, so Jobs is not written and the file's 2 stays.
  ASSERT_TRUE(savesettings(ini, s, &rec, &eight));
  EXPECT_EQ(loadsettings(ini).options.jobs, 2);
  s.options.jobs = 0;
  // 0 now differs from eight and is written as "0", although a new file never gets a zero count.
  ASSERT_TRUE(savesettings(ini, s, &rec, &eight));
  EXPECT_EQ(ini::getstring(readfile(ini), "Several", "Jobs"), "0");
  EXPECT_TRUE(rec.calls.empty());
}

TEST_F(Settingsio, SaveWaitsForTheFolderLock) {
  std::atomic<bool> saved = false;
  std::thread other;
  {
    // The folder lock is held until this block ends; the save in the other thread must wait for
    // it.
    const FolderLock held(dir.path());
    ASSERT_TRUE(held.held());
    other = std::thread([&] {
      Settings s;
      s.defsource = "/late";
      savesettings(ini, s, nullptr);
      saved = true;
    });
    // After 200 ms the save has neither returned nor created the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(saved);
    EXPECT_FALSE(test::exists(ini));
  }
  // The lock was dropped at the end of the block, so the waiting save completes before join
  // returns; it had no host to report to.
  other.join();
  EXPECT_EQ(loadsettings(ini).defsource, "/late");
}

// ---- the option switches ----

struct Optionlog {
  FakeHost rec;
  // Returns a Checkmarks callback that writes the three flags into the same list as the host's
  // messages, so the order of check-mark updates and messages is checked in one list.
  Checkmarks marks() {
    return [this](const Settings& s) {
      rec.calls.push_back(std::string("marks: ") + (s.options.storesizes ? "Z" : "z") +
                          (s.options.filltwins ? "F" : "f") + (s.options.overwriteold ? "W" : "w"));
    };
  }
};

// A form switches on and off; switching one of two forms on turns the other
// off, with a warning; switching one off never warns. Each row starts from its options and clicks
// in turn (a step may set the options first); the flags read Z/z store
// sizes, F/f fill twins, W/w overwrite old twins, as the check marks do.
TEST(Options, TwoFormsSwitchEachOtherOff) {
  using Click = void (*)(Settings&, StatusBar*, Dialogs*, const Checkmarks&);
  struct Step {
    const char* before;  // the options set first, or null
    Click click;
    const char* after;
    Strings calls;
  };
  struct Row {
    const char* what;
    const char* start;
    std::vector<Step> steps;
  };
  // When a click turns a form on while the other is on, the marks come twice: first with both on
  // ("ZFw") just after the status, then with the other off, just before the warning.
  const Row rows[] = {
      {"store sizes on and off, alone",
       "zfw",
       {{nullptr, StoresizesMIClick, "Zfw", {"marks: Zfw", "status: Store sizes = ON"}},
        {nullptr, StoresizesMIClick, "zfw", {"marks: zfw", "status: Store sizes = OFF"}}}},
      {"store sizes on turns fill off",
       "zFw",
       {{nullptr,
         StoresizesMIClick,
         "Zfw",
         {"marks: ZFw", "status: Store sizes = ON", "marks: Zfw",
          "warning: Option fill twins automatically turned off when Store sizes = ON"}}}},
      {"fill on turns store sizes off, and off again",
       "ZfW",
       {{nullptr,
         FillMIClick,
         "zFW",
         {"marks: ZFW", "status: Fill twins = ON", "marks: zFW",
          "warning: Option store sizes automatically turned off when Fill twins = ON"}},
        {nullptr, FillMIClick, "zfW", {"marks: zfW", "status: Fill twins = OFF"}}}},
      {"switching off never warns, both on as a settings file may have them",
       "ZFw",
       {{nullptr, StoresizesMIClick, "zFw", {"marks: zFw", "status: Store sizes = OFF"}},
        {"ZFw", FillMIClick, "Zfw", {"marks: Zfw", "status: Fill twins = OFF"}}}},
  };
  // Reads three letters in order, store sizes, fill twins, overwrite old twins; upper case means
  // on.
  const auto set = [](Settings& s, const char* flags) {
    s.options.storesizes = flags[0] == 'Z';
    s.options.filltwins = flags[1] == 'F';
    s.options.overwriteold = flags[2] == 'W';
  };
  const auto flags = [](const Settings& s) {
    return std::string(1, s.options.storesizes ? 'Z' : 'z') + (s.options.filltwins ? 'F' : 'f') +
           (s.options.overwriteold ? 'W' : 'w');
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Optionlog l;
    Settings s;
    set(s, r.start);
    for (const Step& step : r.steps) {
      if (step.before) set(s, step.before);
      // The list is cleared before each click, so every step's expected calls cover that click
      // alone.
      l.rec.calls.clear();
      // The recorder serves as both status bar and dialogs, and each click gets a fresh marks
      // callback.
      step.click(s, &l.rec, &l.rec, l.marks());
      EXPECT_EQ(flags(s), step.after);
      EXPECT_EQ(l.rec.calls, step.calls);
    }
  }
}

// The switches that came after the first five keys reach a file only once
// they are set, each on a line of its own.
TEST_F(Settingsio, LaterSwitchesAreWrittenOnceSet) {
  const std::string before =
      "[Source]\r\nDefault=\r\n[Destination]\r\nDefault=\r\n"
      "[Several]\r\nStore sizes=0\r\nOverwrite old twins=0\r\nFill twins=0\r\n";
  // Each row pairs a pointer to a bool member of twinoptions with the exact line setting it must
  // add.
  const std::pair<bool twinoptions::*, const char*> rows[] = {
      {&twinoptions::updateold, "Update old twins=1\r\n"},
      {&twinoptions::foldertimes, "Keep folder times=1\r\n"},
      {&twinoptions::links, "Keep links as links=1\r\n"},
  };
  for (const auto& [option, line] : rows) {
    SCOPED_TRACE(line);
    writefile(ini, before);
    Settings s = loadsettings(ini);
    const Settings loaded = s;
    // Saved unchanged against what was loaded, the file stays byte for byte.
    ASSERT_TRUE(savesettings(ini, s, &rec, &loaded));
    EXPECT_EQ(readfile(ini), before);
    s.options.*option = true;
    // Set to true, only that key is appended, in CRLF, after Fill twins.
    ASSERT_TRUE(savesettings(ini, s, &rec, &loaded));
    EXPECT_EQ(readfile(ini), before + line);
    EXPECT_TRUE(loadsettings(ini).options.*option);
  }
}

// The panels' heights come back as written; anything else in the key gives
// none, and the window takes its design.
TEST_F(Settingsio, PanelSizesAreReadWholeOrNotAtAll) {
  // Three non-negative integers between commas come back as written. An empty value, a non-number,
  // an empty part, a negative number or a value as large as 200000 gives an empty list.
  const std::pair<const char*, std::vector<int>> rows[] = {
      {"480,90,200", {480, 90, 200}},
      {"", {}},
      {"480,x,200", {}},
      {"480,,200", {}},
      {"-5,90,200", {}},
      {"1,2,200000", {}},
  };
  for (const auto& [text, sizes] : rows) {
    SCOPED_TRACE(text);
    writefile(ini, std::string("[Several]\r\nPanel sizes=") + text + "\r\n");
    EXPECT_EQ(loadsettings(ini).panelsizes, sizes);
  }
  Settings s;
  s.panelsizes = {300, 80, 150};
  ::unlink(ini.c_str());
  // The file was removed, so the sizes go into a new file joined by commas, with an LF end.
  ASSERT_TRUE(savesettings(ini, s, &rec));
  EXPECT_NE(readfile(ini).find("Panel sizes=300,80,150\n"), std::string::npos);
  EXPECT_EQ(loadsettings(ini).panelsizes, s.panelsizes);
}

// The line beside Run: the form, then what differs from the default.
TEST(Options, SummarySaysTheFormAndWhatIsNotTheDefault) {
  // Builds default options, applies the given change, and returns the summary text.
  const auto with = [](auto set) {
    twinoptions o;
    set(o);
    return optionsummary(o);
  };
  EXPECT_EQ(with([](twinoptions&) {}), "Empty twins");
  EXPECT_EQ(with([](twinoptions& o) { o.storesizes = true; }), "Size twins");
  // With both forms on, the text names the filled form.
  EXPECT_EQ(with([](twinoptions& o) { o.filltwins = o.storesizes = true; }), "Filled twins");
  // Parts follow the form, joined by a middle dot between blanks, with exclude and worker counts
  // given as numbers.
  EXPECT_EQ(with([](twinoptions& o) {
              o.sparsetwins = o.updateold = o.foldertimes = o.links = true;
              o.exclude = {".git/", "*.tmp", "cache/"};
              o.jobs = 4;
            }),
            "Sparse twins \u00b7 update \u00b7 folder times \u00b7 links \u00b7 3 exclude "
            "patterns \u00b7 4 workers");
  // "overwrite" comes right after the form; a count of 1 takes the singular "pattern" and
  // "worker".
  EXPECT_EQ(with([](twinoptions& o) {
              o.overwriteold = true;
              o.exclude = {"x"};
              o.jobs = 1;
            }),
            "Empty twins \u00b7 overwrite \u00b7 1 exclude pattern \u00b7 1 worker");
}

// What a twin keeps goes with every form and touches no other option.
TEST(Options, KeepSwitchesFlipAloneWithoutWarning) {
  Optionlog l;
  Settings s;
  s.options.filltwins = s.options.updateold = true;
  // Both clicks take no dialogs: each flips only its own flag and updates the marks before the
  // status, which never names a form.
  FoldertimesMIClick(s, &l.rec, l.marks());
  LinksMIClick(s, &l.rec, l.marks());
  EXPECT_TRUE(s.options.foldertimes && s.options.links);
  FoldertimesMIClick(s, &l.rec, l.marks());
  EXPECT_FALSE(s.options.foldertimes);
  EXPECT_TRUE(s.options.filltwins && s.options.updateold && s.options.links);
  EXPECT_EQ(l.rec.calls, (Strings{"marks: zFw", "status: Keep folder times = ON", "marks: zFw",
                                  "status: Keep links as links = ON", "marks: zFw",
                                  "status: Keep folder times = OFF"}));
}

// Overwriting and updating an old twin exclude each other.
TEST(Options, OverwriteoldAndUpdateoldExcludeEachOther) {
  Optionlog l;
  Settings s;
  // These clicks take the status bar and the dialogs. Turning one on with the other off gives no
  // warning; turning it on with the other on turns the other off and warns after the status.
  UpdateoldMIClick(s, &l.rec, &l.rec);
  EXPECT_TRUE(s.options.updateold);
  // An empty Checkmarks is passed here.
  OverwriteoldMIClick(s, &l.rec, {}, &l.rec);
  EXPECT_TRUE(s.options.overwriteold);
  EXPECT_FALSE(s.options.updateold);
  UpdateoldMIClick(s, &l.rec, &l.rec);
  EXPECT_TRUE(s.options.updateold);
  EXPECT_FALSE(s.options.overwriteold);
  EXPECT_EQ(l.rec.calls,
            (Strings{"status: Update old twins = ON", "status: Overwrite old twins = ON",
                     "warning: Option update old twins automatically turned off when Overwrite old "
                     "twins = ON",
                     "status: Update old twins = ON",
                     "warning: Option overwrite old twins automatically turned off when Update old "
                     "twins = ON"}));
}

TEST(Options, Overwriteold) {
  Optionlog l;
  Settings s;
  s.options.storesizes = true;
  // This form takes the marks and no dialogs; it leaves store sizes on in both directions.
  OverwriteoldMIClick(s, &l.rec, l.marks());
  EXPECT_TRUE(s.options.overwriteold);
  OverwriteoldMIClick(s, &l.rec, l.marks());
  EXPECT_FALSE(s.options.overwriteold);
  EXPECT_TRUE(s.options.storesizes);
  EXPECT_EQ(l.rec.calls, (Strings{"marks: ZfW", "status: Overwrite old twins = ON", "marks: Zfw",
                                  "status: Overwrite old twins = OFF"}));
}

// The three twin forms exclude each other: switching one on switches every
// other off, each with its warning; switching one off touches no other.
TEST(Options, TwinFormsExcludeEachOther) {
  using Click = void (*)(Settings&, StatusBar*, Dialogs*, const Checkmarks&);
  const struct {
    Click click;
    bool twinoptions::*option;
    const char* name;
    Strings warnings;  // with the two others on
  } rows[] = {
      {StoresizesMIClick,
       &twinoptions::storesizes,
       "Store sizes",
       {"Option fill twins automatically turned off when Store sizes = ON",
        "Option sparse twins automatically turned off when Store sizes = ON"}},
      {FillMIClick,
       &twinoptions::filltwins,
       "Fill twins",
       {"Option store sizes automatically turned off when Fill twins = ON",
        "Option sparse twins automatically turned off when Fill twins = ON"}},
      {SparseMIClick,
       &twinoptions::sparsetwins,
       "Sparse twins",
       {"Option store sizes automatically turned off when Sparse twins = ON",
        "Option fill twins automatically turned off when Sparse twins = ON"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    FakeHost rec;
    int marked = 0;
    const Checkmarks marks = [&](const Settings&) { ++marked; };
    Settings s;
    // The two others on, as a settings file may have them.
    s.options.storesizes = s.options.filltwins = s.options.sparsetwins = true;
    s.options.overwriteold = true;
    // All three forms are on and the clicked one is then turned off, so the click turns it on
    // while both others are on; overwrite old twins is also on to show it is left alone.
    s.options.*r.option = false;
    r.click(s, &rec, &rec, marks);
    // Exactly one form stays on, the one that was clicked.
    EXPECT_EQ(s.options.storesizes + s.options.filltwins + s.options.sparsetwins, 1);
    EXPECT_TRUE(s.options.*r.option);
    EXPECT_TRUE(s.options.overwriteold);
    EXPECT_EQ(rec.only("status: "), Strings{std::string(r.name) + " = ON"});
    EXPECT_EQ(rec.only("warning: "), r.warnings);
    EXPECT_EQ(marked, 3);  // the switch, then each form switched off
    rec.calls.clear();
    // All three on again: clicking an on form turns it off alone, with one status and no warning.
    s.options.storesizes = s.options.filltwins = s.options.sparsetwins = true;
    r.click(s, &rec, &rec, marks);
    EXPECT_FALSE(s.options.*r.option);
    EXPECT_EQ(s.options.storesizes + s.options.filltwins + s.options.sparsetwins, 2);
    EXPECT_EQ(rec.calls, Strings{"status: " + std::string(r.name) + " = OFF"});
  }
}

TEST(Options, WithoutSeams) {
  Settings s;
  s.options.filltwins = true;
  // With no status bar, dialogs or marks, the clicks still change the flags. Store sizes goes on
  // and turns fill off, fill then goes on and turns store sizes off, and overwrite old twins goes
  // on.
  StoresizesMIClick(s, nullptr, nullptr);
  FillMIClick(s, nullptr, nullptr);
  OverwriteoldMIClick(s, nullptr);
  EXPECT_FALSE(s.options.storesizes);
  EXPECT_TRUE(s.options.filltwins);
  EXPECT_TRUE(s.options.overwriteold);
}

}  // namespace
}  // namespace calvorin

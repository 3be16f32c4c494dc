/*
 * Tests for reading and writing tree manifests. They check that the reader tells the mtree, ncdu
 * and find formats apart by their content alone, and that malformed input yields an error naming
 * the place and the fault. They also check that lines crossing the ends of read blocks parse as
 * they do whole, and that ManifestWriter's output reads back as the entries it was given. The
 * helpers drain a reader into a Read, with each entry rendered by show, so each case compares
 * plain strings.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "twin/manifest.h"
#include "twin/manifestwrite.h"

namespace calvorin {
namespace {

// An entry as "path kind size@sec.nsec ->link [group]", what the tests look at.
std::string show(const ManifestEntry& e) {
  // The table is indexed by the kind's integer value, so the order of EntryKind must match these
  // letters: folder, file, link, special.
  static const char* kKinds[] = {"d", "f", "l", "s"};
  // An empty path is the tree's top, shown as ".".
  std::string s = (e.path.empty() ? "." : e.path) + " " + kKinds[static_cast<int>(e.kind)];
  // Each field is printed only when the reader flags it as present, so a missing size reads
  // differently from a size of 0.
  if (e.hassize) s += " " + std::to_string(e.size);
  // Nanoseconds are printed without zero padding, so time=5.000000001 shows as "5.1" and -2.5 s
  // shows as "-2.500000000".
  if (e.hastime) s += "@" + std::to_string(e.mtime.tv_sec) + "." + std::to_string(e.mtime.tv_nsec);
  if (e.haslink) s += " ->" + e.link;
  if (!e.group.empty()) s += " [" + e.group + "]";
  return s;
}

// Everything a test compares after one read: the entries as shown, the error text, the root and
// the detected format.
struct Read {
  std::vector<std::string> entries;
  std::string error, root;
  ManifestFormat format;
};

// Calls next until it returns false, then takes error, root and format. Entries read before a
// failure stay in the list, and LinesAcrossBlocks counts on that.
Read readfrom(ManifestInput& in) {
  auto reader = openmanifest(in);
  Read r;
  ManifestEntry e;
  while (reader->next(e)) r.entries.push_back(show(e));
  r.error = reader->error();
  r.root = reader->root();
  r.format = reader->format();
  return r;
}

Read readall(const std::string& bytes) {
  // The input views the caller's bytes without a copy, so they must outlive the read, which they
  // do within this call.
  ManifestInput in{std::string_view(bytes)};
  return readfrom(in);
}

// Read from a file, as a run reads it: in blocks, lines across their ends.
Read readfile(const std::string& bytes) {
  // mkstemp replaces the XXXXXX with a unique name. Unlinking at once leaves the file reachable
  // only through fd, so it goes away when fd is closed.
  char name[] = "/tmp/manifest-test.XXXXXX";
  const int fd = ::mkstemp(name);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_GE(fd, 0);
  ::unlink(name);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::lseek(fd, 0, SEEK_SET);
  ManifestInput in(fd);
  Read r = readfrom(in);
  ::close(fd);
  return r;
}

using V = std::vector<std::string>;

// A literal's bytes, its NULs too.
template <std::size_t N>
std::string bytes(const char (&s)[N]) {
  // N - 1 drops only the literal's closing NUL, while a plain const char* constructor would stop
  // at the first embedded NUL.
  return std::string(s, N - 1);
}

TEST(ManifestRead, FormatsToldByContent) {
  struct Case {
    const char* what;
    std::string bytes;
    ManifestFormat format;
    std::string root;
    V entries;
  };
  // Each case gives its expected entries in show's form, top folder first.
  const Case cases[] = {
      {"mtree -c: relative names, .., /set, /unset, continuations, vis escapes",
       "#\t   user: ann\n#\t   tree: /home/ann/P\\sx\n\n# .\n/set type=file nlink=1\n"
       ".               type=dir time=5.000000001\n"
       "    a\\sb\\tc\\M^?\\^A\\\\d\\#e size=3 time=-2.500000000\n"
       "    long \\\n       size=7 time=1.000000000\n"
       "# ./d\nd type=dir time=9.0\n    l type=link link=../a\\040b time=3.000000000\n"
       "/unset type\n    x size=1\n..\n",
       ManifestFormat::mtree,
       "/home/ann/P x",
       {". d@5.1", "a b\tc\xff\x01\\d#e f 3@-2.500000000", "long f 7@1.0", "d d@9.0",
        "d/l l@3.0 ->../a b", "d/x f 1"}},
      {"mtree v2: full paths, a folder named again, hard-link tags",
       "#mtree v2.0\n. type=dir\n./a type=dir\n./a/f type=file size=1 nlink=2 "
       "tags=x,hardlinks-4\n./b type=file size=2 nlink=2 tags=hardlinks-4\n./a type=dir "
       "time=1.5\n./a/g type=fifo\n",
       ManifestFormat::mtree,
       "",
       {". d", "a d", "a/f f 1 [hardlinks-4]", "b f 2 [hardlinks-4]", "a d@1.5", "a/g s"}},
      {"ncdu: nesting, raw bytes, \\u escapes with surrogates, hard links, modes",
       " [1,2,{\"progname\":\"ncdu\",\"x\":[{\"y\":[]}]},\n[{\"name\":\"/"
       "r\",\"dev\":7,\"mtime\":4},"
       "{\"name\":\"a\\u00e9\\ud83d\\ude00\\udcff\xfe\",\"asize\":5,\"mtime\":2},"
       "[{\"name\":\"d\",\"asize\":4096,\"read_error\":true},{\"name\":\"h\",\"asize\":1,\"ino\":9,"
       "\"hlnkc\":true,\"nlink\":2},{\"name\":\"l\",\"asize\":4,\"mode\":41471,\"notreg\":true}],"
       "[{\"name\":\"e\"}],{\"name\":\"x\",\"excluded\":\"pattern\"}]]",
       ManifestFormat::ncdu,
       "/r",
       {". d@4.0", "a\xc3\xa9\xf0\x9f\x98\x80\xff\xfe f 5@2.0", "d d", "d/h f 1 [7:9]", "d/l l 4",
        "e d", "x f"}},
      {"find: ten digits after the dot, the top first",
       bytes("d\0004096\0001.5000000000\0\0\0f\0003\000-2.5000000000\0a b\0\0"
             "l\0001\0003.0\0ln\0a b\0"),
       ManifestFormat::find,
       "",
       {". d@1.500000000", "a b f 3@-2.500000000", "ln l 1@3.0 ->a b"}},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case's description.
    SCOPED_TRACE(c.what);
    const Read r = readall(c.bytes);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.format, c.format);
    EXPECT_EQ(r.root, c.root);
    EXPECT_EQ(r.entries, c.entries);
  }
}

TEST(ManifestRead, MalformedManifestsSayWhereAndWhat) {
  // Opens 100000 nested arrays without closing them, so the nesting limit is reached before the
  // input runs out.
  const std::string deep = [] {
    std::string s = "[1,2,{},[{\"name\":\"/r\"}";
    for (int i = 0; i < 100000; ++i) s += ",[{\"name\":\"a\"}";
    return s;
  }();
  struct Case {
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"", "the manifest is empty"},
      {"hello\n", "line 1: the first entry is not the tree's top folder"},
      {". type=dir\n./a typ", "line 2: the keyword \"typ\" has no value"},
      {". type=dir\n./a\\q type=file\n", "line 2: a bad escape in the name"},
      {". type=dir\n./a size=12x\n", "line 2: a size that is no number: \"12x\""},
      {". type=dir\n./a time=1.1234567890\n", "line 2: a time with more than nine digits"},
      {". type=dir\n./a/../b type=file\n", "line 2: a path with \"..\""},
      {". type=dir\n/etc/passwd type=file\n", "line 2: an absolute path"},
      {". type=dir\n./l type=link link=/etc\n./l/x type=file\n", "line 3: \"l/x\" lies in \"l\""},
      {". type=dir\n./a\\000b type=file\n", "a NUL byte in the path"},
      {". type=dir\n./a type=file \\", "line 2: the manifest ends inside a line"},
      {". type=dir\n..\n", "line 2: \"..\" above the tree's top"},
      {"[1,2,{},[{\"name\":\"/r\"},{\"name\":\"a\",\"asize\":1", "the export ends too early"},
      {"[1,2,{},[{\"name\":\"/r\"},{\"name\":\"..\"}]]", "a path with \"..\""},
      {"[1,2,{},[{\"name\":\"/r\"},{\"name\":\"/etc\"}]]", "a name holding \"/\""},
      {"[1,2,{},[{\"name\":\"/r\"},{\"name\":\"a\",\"asize\":1.5}]]", "a size that is no whole"},
      {"[1,2,{},[{\"name\":\"/r\"},{\"asize\":1}]]", "an entry without a name"},
      {"[2,0,{},[{\"name\":\"/r\"}]]", "an export of major version 2"},
      {deep, "folders nested deeper than 2048 levels"},
      {bytes("d\0000\0001.0\0\0\0f\0001\0002\0x"), "the list ends inside a record"},
      {bytes("d\0000\0001.0\0\0\0f\0001\0002\0../x\0\0"), "a path with \"..\""},
      {bytes("d\0000\0001.0\0\0\0f\0x\0002\0a\0\0"), "a size that is no number"},
  };
  for (const Case& c : cases) {
    // The first 80 bytes are enough to tell which case failed, without printing the whole deep
    // input.
    SCOPED_TRACE(c.bytes.substr(0, 80));
    const Read r = readall(c.bytes);
    // A substring match, so the message may carry a line prefix or more detail around the expected
    // words.
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
}

// A manifest larger than the blocks it is read in: lines, escapes and
// continued lines across the blocks' ends read as they do whole, and an
// error past them says its line.
TEST(ManifestRead, LinesAcrossBlocks) {
  // line counts the lines written so far, starting at 2 for the two header lines.
  std::string text = "#mtree v2.0\n. type=dir\n";
  V want = {". d"};
  std::size_t line = 2;
  for (int i = 0; i < 6000; ++i) {
    // Lines of every length, so some end in every place of a block.
    const std::string name = "f" + std::to_string(i) + std::string(i % 37, 'x');
    // Each name ends in an escaped blank, and every fifth entry continues onto a second line. For
    // i = 0 this writes "./f0\040 \" and then "type=file size=0" on the next line.
    text += "./" + name + "\\040" + (i % 5 == 0 ? " \\\n" : " ") +
            "type=file size=" + std::to_string(i) + "\n";
    // A continued entry takes two lines, so an error after the last entry lands on line + 1.
    line += i % 5 == 0 ? 2 : 1;
    // Two blanks: the name's own trailing blank, then show's separator. For i = 0 this gives "f0
    // f 0".
    want.push_back(name + "  f " + std::to_string(i));  // the name ends in its blank
  }
  // 3u << 16 is 196608 bytes, large enough that reading spans several blocks.
  ASSERT_GT(text.size(), 3u << 16);
  const Read whole = readfile(text);
  EXPECT_EQ(whole.error, "");
  EXPECT_EQ(whole.entries, want);
  const struct {
    std::string tail;
    std::string error;
  } bad[] = {{std::string("./z type=file\0\n", 15), "a NUL byte in the text"},
             {"./z type=file " + std::string(1 << 20, 'y') + "\n", "a line longer than 1 MiB"}};
  for (const auto& b : bad) {
    const Read r = readfile(text + b.tail);
    EXPECT_EQ(r.error, "line " + std::to_string(line + 1) + ": " + b.error);
    EXPECT_EQ(r.entries.size(), want.size());
  }
}

// What the writer makes of a walk's entries reads back as those entries.
TEST(ManifestWrite, RecordsReadBackAsWritten) {
  // The stat fields the writer is fed, which the read-back entry must reflect.
  struct Expected {
    std::string path;
    mode_t mode;
    off_t size;
    timespec time;
    std::string link;
    nlink_t nlink;
    ino_t ino;
  };
  // d/h and h2 share inode 4 with nlink 2, so they form one hard-link group. q1 and q2 form a
  // second group met later.
  const std::vector<Expected> expected = {
      {"", S_IFDIR | 0755, 4096, {100, 5}, "", 2, 1},
      {"sp ace\t\n\\#x\xff\x01", S_IFREG | 0644, 12, {-3, 999999999}, "", 1, 2},
      {"d", S_IFDIR | 0755, 4096, {7, 0}, "", 2, 3},
      {"d/h", S_IFREG | 0644, 5, {8, 1}, "", 2, 4},
      {"d/e", S_IFDIR | 0755, 4096, {7, 0}, "", 2, 5},
      {"d/l", S_IFLNK | 0777, 3, {9, 2}, "../ x\xfe", 1, 6},
      {"h2", S_IFREG | 0644, 5, {8, 1}, "", 2, 4},
      {"p", S_IFIFO | 0644, 0, {1, 0}, "", 1, 7},
      // Numbers at the edges of their digits.
      {"n0", S_IFREG | 0644, 0, {0, 0}, "", 1, 9},
      {"n10", S_IFREG | 0644, 10, {-1234567890, 100000000}, "", 1, 10},
      {"n99", S_IFREG | 0644, 99, {99, 99}, "", 1, 11},
      {"n100", S_IFREG | 0644, 100, {1700000000, 10}, "", 1, 12},
      {"nmax",
       S_IFREG | 0644,
       std::numeric_limits<off_t>::max(),
       {4102444800, 999999990},
       "",
       1,
       13},
      // A group met after the first one's links were all written.
      {"q1", S_IFREG | 0644, 1, {2, 0}, "", 2, 8},
      {"q2", S_IFREG | 0644, 1, {2, 0}, "", 2, 8},
  };
  // Only these two formats are written here. The find format is tested for reading alone.
  for (const ManifestFormat f : {ManifestFormat::mtree, ManifestFormat::ncdu}) {
    SCOPED_TRACE(std::string(formatword(f)));
    char name[] = "/tmp/manifest-test.XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    ManifestWriter w(f, fd);
    std::vector<struct stat> sts;
    for (const Expected& s : expected) {
      // Zero-initialised so any field not set below is 0. Every entry gets st_dev 1, so entries
      // sharing an inode are hard links of each other.
      struct stat st {};
      st.st_mode = s.mode;
      st.st_size = s.size;
      st.st_mtim = s.time;
      st.st_nlink = s.nlink;
      st.st_ino = s.ino;
      st.st_dev = 1;
      sts.push_back(st);
    }
    // The first entry is the root and goes to begin. The rest go through record and add in walk
    // order.
    w.begin("/the/tree", sts[0]);
    for (std::size_t i = 1; i < expected.size(); ++i) {
      EntryStatus e;
      e.path = expected[i].path;
      e.st = &sts[i];
      e.link = expected[i].link;
      w.add(ManifestWriter::record(f, e));
    }
    // finish returns no error on success, and only then is the file complete to read back.
    ASSERT_FALSE(w.finish());
    ::lseek(fd, 0, SEEK_SET);
    ManifestInput in(fd);
    auto reader = openmanifest(in);
    EXPECT_EQ(reader->format(), f);
    ManifestEntry e;
    std::vector<ManifestEntry> got;
    while (reader->next(e)) got.push_back(e);
    EXPECT_EQ(reader->error(), "");
    EXPECT_EQ(reader->root(), "/the/tree");
    ::close(fd);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const Expected& s = expected[i];
      const ManifestEntry& g = got[i];
      SCOPED_TRACE(s.path);
      EXPECT_EQ(g.path, s.path);
      const bool link = S_ISLNK(s.mode), file = S_ISREG(s.mode);
      // The expected kind follows from the file-type bits of the mode. The FIFO p maps to special.
      EXPECT_EQ(g.kind, S_ISDIR(s.mode) ? EntryKind::folder
                        : link          ? EntryKind::link
                        : file          ? EntryKind::file
                                        : EntryKind::special);
      // Size is compared only for regular files.
      if (file) {
        EXPECT_EQ(g.size, s.size);
      }
      EXPECT_EQ(g.mtime.tv_sec, s.time.tv_sec);
      // The disk-usage export keeps whole seconds.
      EXPECT_EQ(g.mtime.tv_nsec, f == ManifestFormat::mtree ? s.time.tv_nsec : 0);
      // Its link targets are not kept either.
      if (link && f == ManifestFormat::mtree) {
        EXPECT_EQ(g.link, s.link);
      }
      // A group is read back only for a regular file with more than one link.
      EXPECT_EQ(!g.group.empty(), file && s.nlink > 1);
    }
    // d/h and h2 share device 1 and inode 4, so they must read back with the same group.
    EXPECT_EQ(got[3].group, got[6].group);
    EXPECT_EQ(got[8].group, got[9].group);
    EXPECT_NE(got[8].group, got[3].group);
  }
}

}  // namespace
}  // namespace calvorin

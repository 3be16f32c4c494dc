// The readers of the three manifest formats, and what they share: the bytes
// read in blocks, the checks every path passes, the format told by the first
// bytes. Each reader is a loop over its input that keeps only the entry at
// hand and the names of the folders it is in: no manifest is held whole, and
// no nesting is followed by recursion.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "fsutil/result.h"
#include "fsutil/text.h"
#include "twin/manifest.h"

namespace calvorin {

namespace {

// Bytes asked of read(2) at a time by ManifestInput::refill; what is still unread is kept in front
// of each new block.
constexpr std::size_t kBlock = 1 << 16;
// Longer lines, names and link targets than any tree holds: beyond them a
// manifest is refused rather than read into memory without end.
constexpr std::size_t kMaxLine = 1 << 20;
// Caps a single JSON string in the disk-usage export and a single field of a find list at 64 KiB;
// longer ones fail rather than grow.
constexpr std::size_t kMaxField = 1 << 16;

// Ties each format to the word that names it; formatword and formatofword both look through
// kFormats, so a format added there is known both ways.
struct FormatWord {
  ManifestFormat format;
  std::string_view word;
};
constexpr FormatWord kFormats[] = {{ManifestFormat::mtree, "mtree"},
                                   {ManifestFormat::ncdu, "ncdu"},
                                   {ManifestFormat::find, "find"}};

bool isoctal(int c) {
  return c >= '0' && c <= '7';
}

bool isdigitc(int c) {
  return c >= '0' && c <= '9';
}

// A whole number of decimal digits alone; false when it is none or too large.
bool parsecount(std::string_view t, std::int64_t& v) {
  // The first byte must be a digit, so an empty text, a sign ("-5", "+5") or a blank is refused.
  // The end check refuses trailing bytes ("12a"), and ec refuses a value past int64_t. Leading
  // zeros are taken: "007" gives 7.
  if (t.empty() || !isdigitc(t[0])) return false;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && end == t.data() + t.size();
}

// "seconds.nanoseconds" as mtree and find write a time: the two fields of
// the time as the system holds it ("-2.500000000" is -2 s and 0.5 s), at
// most maxdigits digits after the dot, the first nine the nanoseconds.
enum class TimeParse { ok, bad, toolong };
// With fraction false the digits are a count of nanoseconds as written ("1.5" gives 5 ns), which
// holds when a writer always gives nine or more. With fraction true fewer digits are scaled up to
// nine. A sign is taken only before the seconds, and "-" alone, "5." or ".5" are bad.
TimeParse parsetime(std::string_view t, std::size_t maxdigits, bool fraction, timespec& ts) {
  const std::size_t dot = t.find('.');
  // With no dot, find gives npos and the whole text is the seconds.
  std::string_view sec = t.substr(0, dot);
  const bool negative = !sec.empty() && sec[0] == '-';
  if (negative) sec.remove_prefix(1);
  std::int64_t s = 0;
  if (!parsecount(sec, s)) return TimeParse::bad;
  long ns = 0;
  if (dot != std::string_view::npos) {
    const std::string_view frac = t.substr(dot + 1);
    if (frac.empty()) return TimeParse::bad;
    for (const char c : frac) {
      if (!isdigitc(c)) return TimeParse::bad;
    }
    // The length is judged only after every digit is checked, so "1.2x" is bad, not too long.
    if (frac.size() > maxdigits) return TimeParse::toolong;
    const std::string_view nine = frac.substr(0, 9);
    // Only the first nine digits count; with maxdigits 10 a tenth digit is read past and dropped.
    for (const char c : nine) ns = ns * 10 + (c - '0');
    // A fraction read as one: "1.5" is a half second.
    if (fraction) {
      for (std::size_t i = nine.size(); i < 9; ++i) ns *= 10;
    }
    if (ns > 999999999) return TimeParse::bad;
  }
  // Worked through "-2.500000000": s is 2, negative, ns is 500000000, so tv_sec -2 and tv_nsec
  // 500000000.
  ts.tv_sec = static_cast<time_t>(negative ? -s : s);
  ts.tv_nsec = ns;
  return TimeParse::ok;
}

// Quotes a path for an error message in mtree's escaped form, so control bytes and blanks in a
// name show as escapes.
std::string shown(std::string_view path) {
  return "\"" + mtreeescape(path) + "\"";
}

// --- mtree ----------------------------------------------------------------

class MtreeReader : public ManifestReader {
 public:
  // Reads the input line by line with readline; /set defaults, the current folder and the comment
  // state live in the members below, so one reader serves one manifest from its start.
  explicit MtreeReader(ManifestInput& in) : ManifestReader(ManifestFormat::mtree), in_(in) {}

 protected:
  // line_ is the first physical line of the joined line at hand, so an error in a continued line
  // points where it starts.
  std::string where() const override { return "line " + std::to_string(line_); }
  bool read(ManifestEntry& e) override;

 private:
  // What /set gives every entry after it, and what an entry's own keywords
  // give it.
  struct Keywords {
    // Each has flag says the keyword was given, by /set or by the entry; without it the value
    // beside it is not passed on to the entry.
    bool hastype = false, hassize = false, hastime = false, haslink = false, hasnlink = false;
    EntryKind kind = EntryKind::file;
    std::int64_t size = 0;
    timespec time{};
    std::string link;
    std::int64_t nlink = 1;
    std::string group;
  };
  bool readline(std::string& out);
  bool keyword(std::string_view token, Keywords& k);
  void comment(std::string_view text);

  ManifestInput& in_;
  // nextline_ counts line feeds read so far, plus one; readline copies it into line_ before it
  // reads.
  std::uint64_t line_ = 0, nextline_ = 1;
  // Each entry starts from a copy of this, so its own keywords never change what later entries
  // inherit.
  Keywords set_;
  std::string cwd_;  // the folder relative names are in
  // Set by the first entry; from then on a "tree:" comment no longer sets the root.
  bool entries_ = false;
  // Kept from line to line, so their room is not made anew.
  std::string text_, name_;
  std::vector<std::string_view> tokens_;
};

// One line, its continuations (a line that ends in "\") joined; false at the
// end of the input.
bool MtreeReader::readline(std::string& out) {
  out.clear();
  // Taken before any byte is read, so a joined line keeps the number of its first line.
  line_ = nextline_;
  bool any = false;
  for (;;) {
    const std::string_view block = in_.buffered();
    // An empty block is the end of the input. any tells whether this call got any bytes at all; if
    // it did, the last line has no line feed and is returned as it is.
    if (block.empty()) {
      if (!any) return false;
      // An odd run of backslashes at the very end escapes a line feed that never comes; an even
      // run is escaped backslashes and ends the line.
      if (!out.empty() && out.back() == '\\') {
        std::size_t n = 0;
        for (auto it = out.rbegin(); it != out.rend() && *it == '\\'; ++it) ++n;
        if (n % 2 == 1) return fail("the manifest ends inside a line (after \"\\\")");
      }
      return true;
    }
    any = true;
    // The line's bytes in this block: up to its line feed, or all of them.
    const auto* feed = static_cast<const char*>(std::memchr(block.data(), '\n', block.size()));
    const std::size_t n = feed ? static_cast<std::size_t>(feed - block.data()) : block.size();
    // take never lets out pass kMaxLine; once out is full, take is 0 and the next byte ends the
    // read with an error.
    const std::size_t take = std::min(n, kMaxLine - out.size());
    // The NUL search covers only the bytes taken, so a NUL past the cap is told apart below by the
    // byte at take.
    if (std::memchr(block.data(), '\0', take)) return fail("a NUL byte in the text");
    out.append(block.data(), take);
    in_.skip(take);
    if (take < n) {
      return fail(block[take] == '\0' ? "a NUL byte in the text" : "a line longer than 1 MiB");
    }
    if (!feed) continue;
    in_.skip(1);
    ++nextline_;
    // A CR before the line feed is dropped, so CRLF manifests read like LF ones.
    if (!out.empty() && out.back() == '\r') out.pop_back();
    std::size_t backslashes = 0;
    // "a \\" (one backslash) joins the next line; "a \\\\" (two) is an escaped backslash and ends
    // the line. The escaping backslash is dropped and the next line's bytes follow with no blank
    // put in between.
    for (auto it = out.rbegin(); it != out.rend() && *it == '\\'; ++it) ++backslashes;
    if (backslashes % 2 == 1) {
      out.pop_back();
      continue;
    }
    return true;
  }
}

// Takes the root from a whole-line comment of the form "tree: path", only while no entry has been
// read.
void MtreeReader::comment(std::string_view text) {
  // "#	   tree: /home/ann/Photos", as mtree -c writes it; before the entries.
  if (entries_) return;
  // Passes over more "#" and blanks, so "##  tree:" is found too.
  std::size_t i = text.find_first_not_of(" \t#");
  if (i == std::string_view::npos || text.substr(i, 5) != "tree:") return;
  text.remove_prefix(i + 5);
  i = text.find_first_not_of(" \t");
  if (i == std::string_view::npos) return;
  text.remove_prefix(i);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::string path;
  // A path that fails to unescape is kept raw rather than dropped.
  root_ = mtreeunescape(text, path) ? path : std::string(text);
}

bool MtreeReader::keyword(std::string_view token, Keywords& k) {
  const std::size_t eq = token.find('=');
  if (eq == std::string_view::npos) {
    // These bare keywords are accepted and have no effect on the entry.
    if (token == "ignore" || token == "optional" || token == "nochange") return true;
    return fail("the keyword \"" + mtreeescape(token) + "\" has no value");
  }
  const std::string_view key = token.substr(0, eq), value = token.substr(eq + 1);
  if (key == "type") {
    static constexpr std::pair<std::string_view, EntryKind> kTypes[] = {
        {"dir", EntryKind::folder},    {"file", EntryKind::file},    {"link", EntryKind::link},
        {"block", EntryKind::special}, {"char", EntryKind::special}, {"fifo", EntryKind::special},
        {"socket", EntryKind::special}};
    // block, char, fifo and socket all become special; any word not in the table fails.
    for (const auto& [word, kind] : kTypes) {
      if (value == word) {
        k.kind = kind;
        k.hastype = true;
        return true;
      }
    }
    return fail("an unknown type \"" + mtreeescape(value) + "\"");
  }
  if (key == "size") {
    if (!parsecount(value, k.size))
      return fail("a size that is no number: \"" + mtreeescape(value) + "\"");
    k.hassize = true;
    return true;
  }
  if (key == "time") {
    switch (parsetime(value, 9, false, k.time)) {
      case TimeParse::ok:
        k.hastime = true;
        return true;
      case TimeParse::toolong:
        return fail("a time with more than nine digits after the dot: \"" + mtreeescape(value) +
                    "\"");
      case TimeParse::bad:
        return fail("a time that is no number of seconds: \"" + mtreeescape(value) + "\"");
    }
  }
  if (key == "link") {
    if (!mtreeunescape(value, k.link))
      return fail("a bad escape in the link \"" + mtreeescape(value) + "\"");
    if (k.link.find('\0') != std::string::npos) return fail("a NUL byte in a link");
    k.haslink = true;
    return true;
  }
  if (key == "nlink") {
    if (!parsecount(value, k.nlink))
      return fail("a link count that is no number: \"" + mtreeescape(value) + "\"");
    k.hasnlink = true;
    return true;
  }
  if (key == "tags") {
    // The hard-link group of a file, as this program writes it.
    for (std::size_t i = 0; i <= value.size();) {
      // i runs up to the size itself, so an empty or trailing tag is still seen. When several tags
      // start with "hardlinks-", the last one wins: "a,hardlinks-7,b" gives "hardlinks-7".
      const std::size_t comma = std::min(value.find(',', i), value.size());
      const std::string_view tag = value.substr(i, comma - i);
      if (tag.starts_with("hardlinks-")) k.group = std::string(tag);
      i = comma + 1;
    }
    return true;
  }
  // Owners, modes, digests, flags: nothing a twin keeps.
  return true;
}

// Loops until a line yields an entry or the input ends. /set, /unset, "..", blank lines and
// comment lines give no entry; they change the reader's state and the loop reads on.
bool MtreeReader::read(ManifestEntry& e) {
  // line and name reuse members, so their room carries over from line to line.
  std::string& line = text_;
  for (;;) {
    // readline has already recorded any error of its own. Otherwise a read error of the input is
    // reported, and a plain end returns false without one, which next() turns into an error only
    // when no entry came at all.
    if (!readline(line)) {
      if (!error().empty()) return false;
      if (in_.error())
        return fail("the manifest could not be read (" + in_.error().message() + ")");
      return false;
    }
    // A "#" that no "\" escapes starts a comment.
    std::size_t cut = line.size();
    // Most lines hold no "#" at all: only those are looked at byte by byte.
    const bool hash = std::memchr(line.data(), '#', line.size()) != nullptr;
    // A backslash steps over the byte after it, so "\#" stays part of a name.
    for (std::size_t i = 0; hash && i < line.size(); ++i) {
      const char c = line[i];
      if (c == '\\') {
        ++i;
      } else if (c == '#') {
        cut = i;
        break;
      }
    }
    if (cut < line.size()) {
      // Only a "#" that is the line's first non-blank byte is passed to comment(); a "#" after
      // text cuts the rest away unread.
      if (line.find_first_not_of(" \t") == cut) comment(std::string_view(line).substr(cut + 1));
      line.resize(cut);
    }
    std::vector<std::string_view>& tokens = tokens_;
    tokens.clear();
    // Without tabs the next blank is found with memchr; with any tab each byte is tested for both.
    const bool tabs = std::memchr(line.data(), '\t', line.size()) != nullptr;
    for (std::size_t i = 0; i < line.size();) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      std::size_t j = i;
      if (tabs) {
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
      } else {
        const void* blank = std::memchr(line.data() + i, ' ', line.size() - i);
        j = blank ? static_cast<std::size_t>(static_cast<const char*>(blank) - line.data())
                  : line.size();
      }
      if (j > i) tokens.emplace_back(line.data() + i, j - i);
      i = j;
    }
    if (tokens.empty()) continue;
    const std::string_view head = tokens[0];
    if (head == "/set") {
      for (std::size_t t = 1; t < tokens.size(); ++t) {
        if (!keyword(tokens[t], set_)) return false;
      }
      continue;
    }
    if (head == "/unset") {
      for (std::size_t t = 1; t < tokens.size(); ++t) {
        const std::string_view k = tokens[t];
        // "all" resets every default. The others clear only the flag, and for type the kind goes
        // back to file as well.
        if (k == "all") set_ = {};
        if (k == "type") set_.hastype = false, set_.kind = EntryKind::file;
        if (k == "size") set_.hassize = false;
        if (k == "time") set_.hastime = false;
        if (k == "link") set_.haslink = false;
        if (k == "nlink") set_.hasnlink = false;
        if (k == "tags") set_.group.clear();
      }
      continue;
    }
    // Climbs from the current folder by cutting at its last "/": "a/b" becomes "a", and "a"
    // becomes the top. At the top it fails.
    if (head == "..") {
      if (tokens.size() > 1) return fail("\"..\" followed by keywords");
      if (cwd_.empty()) return fail("\"..\" above the tree's top");
      const std::size_t slash = cwd_.rfind('/');
      cwd_.resize(slash == std::string::npos ? 0 : slash);
      continue;
    }
    // head is never empty here, since a token holds at least one byte.
    if (head[0] == '/') return fail("an absolute path " + shown(head));
    std::string& name = name_;
    if (!mtreeunescape(head, name))
      return fail("a bad escape in the name \"" + std::string(head) + "\"");
    // Keywords on the entry's line override the /set defaults for this entry only.
    Keywords k = set_;
    for (std::size_t t = 1; t < tokens.size(); ++t) {
      if (!keyword(tokens[t], k)) return false;
    }
    // A name with a "/" after its first byte is a path from the top
    // ("./a/b"); one without is a name in the current folder.
    const bool full = head.find('/') != std::string_view::npos;
    // A path form must start with "./"; "a/b" is refused rather than read as relative.
    if (full && !name.starts_with("./")) {
      return fail("a path that does not start at the tree's top (\"./\"): " + shown(name));
    }
    // The entry's strings keep their room from entry to entry.
    e.reset();
    if (name == ".") {
      // The top: its path is empty.
    } else if (full) {
      // Drops the leading "./": "./a/b" becomes "a/b".
      e.path.assign(name, 2);
    } else if (!cwd_.empty()) {
      e.path.reserve(cwd_.size() + 1 + name.size());
      e.path.append(cwd_).append(1, '/').append(name);
    } else {
      e.path = name;
    }
    e.kind = k.kind;
    // Size and group are passed on only for files and the link target only for links, so a /set
    // size or tag has no effect on folders.
    e.hassize = k.hassize && k.kind == EntryKind::file;
    e.size = k.size;
    e.hastime = k.hastime;
    e.mtime = k.time;
    e.haslink = k.haslink && k.kind == EntryKind::link;
    if (e.haslink) e.link = k.link;
    // Without an nlink keyword the count is 1.
    e.nlink = static_cast<std::uint64_t>(k.hasnlink ? k.nlink : 1);
    if (k.kind == EntryKind::file) e.group = k.group;
    // A folder, by relative name or by path, becomes the folder that later relative names are read
    // in, until ".." climbs out.
    if (e.kind == EntryKind::folder) cwd_ = e.path;
    entries_ = true;
    return true;
  }
}

// --- the disk-usage JSON export ------------------------------------------

class NcduReader : public ManifestReader {
 public:
  // Reads the export as a stream of JSON tokens. A folder is an array whose first item is its own
  // object, and stack_ and path_ follow the arrays opened and closed.
  explicit NcduReader(ManifestInput& in) : ManifestReader(ManifestFormat::ncdu), in_(in) {}

 protected:
  // at_ is set at the point of each error, so the message names the byte offset where reading
  // stopped.
  std::string where() const override { return "byte " + std::to_string(at_); }
  bool read(ManifestEntry& e) override;

 private:
  // The fields of one JSON object; every has flag says its key was present.
  struct Info {
    bool hasname = false;
    std::string name;
    bool hassize = false;
    std::int64_t size = 0;
    bool hastime = false;
    timespec mtime{};
    bool hasmode = false;
    std::int64_t mode = 0;
    bool hasdev = false, hasino = false;
    std::uint64_t dev = 0, ino = 0;
    std::uint64_t nlink = 1;
    bool hlnkc = false, readerror = false, notreg = false, excluded = false;
  };
  // Returns the next byte that is no blank without taking it, so the caller decides whether to
  // consume it.
  int skipws() {
    for (;;) {
      const int c = in_.peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
      in_.get();
    }
  }
  bool expect(char want);
  bool string(std::string& out);
  bool number(std::string& out);
  bool skipvalue();
  bool info(Info& i);
  bool word(std::string_view w);
  bool unexpected(int c);
  bool header();
  bool entry(ManifestEntry& e, const Info& i, bool folder);

  ManifestInput& in_;
  std::uint64_t at_ = 0;
  // started_ is set once the header and the top are read, done_ once the closing brackets are
  // checked. needcomma_ is set after each item, when only "," or "]" may come next.
  bool started_ = false, done_ = false, needcomma_ = false;
  // The folders the reader is in: the length of the path before each, and
  // its device for the hard-link groups below it.
  struct Level {
    // pathlen is the length path_ had before this folder was entered; the folder's "]" cuts path_
    // back to it.
    std::size_t pathlen;
    std::uint64_t dev;
  };
  // Entries are pushed here only for folders; its size is how deep the reader is.
  std::vector<Level> stack_;
  // The path of the current folder, empty at the top and for the top's direct entries.
  std::string path_;
};

// At the end of the input c is negative. A visible ASCII byte is shown in quotes, and any other
// byte, space included, by its number.
bool NcduReader::unexpected(int c) {
  at_ = in_.offset();
  if (c < 0) return fail("the export ends too early");
  std::string what = "an unexpected ";
  // 0x21 to 0x7e are the visible ASCII bytes; space and control bytes fall to the numeric form.
  if (c >= 0x21 && c < 0x7f) {
    what += "\"" + std::string(1, static_cast<char>(c)) + "\"";
  } else {
    what += "byte " + std::to_string(c);
  }
  return fail(what);
}

// Blanks before the byte are skipped. On a mismatch nothing is consumed.
bool NcduReader::expect(char want) {
  const int c = skipws();
  if (c != static_cast<unsigned char>(want)) return unexpected(c);
  in_.get();
  return true;
}

// Blanks are not skipped. Callers that peeked the first letter leave it unread, so the whole word
// is matched from there.
bool NcduReader::word(std::string_view w) {
  for (const char c : w) {
    const int got = in_.get();
    if (got != static_cast<unsigned char>(c)) return unexpected(got);
  }
  return true;
}

// Reads one JSON string into out, undoing the escapes. Bytes that are not UTF-8 pass through, and
// surrogate escapes of single bytes become those bytes.
bool NcduReader::string(std::string& out) {
  out.clear();
  if (!expect('"')) return false;
  // Reads exactly four hex digits of either case into v; a fifth is left for the string.
  const auto hex4 = [&](unsigned& v) {
    v = 0;
    for (int n = 0; n < 4; ++n) {
      const int c = in_.get();
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        at_ = in_.offset();
        return fail("a bad \\u escape");
      }
      v = v * 16 + static_cast<unsigned>(d);
    }
    return true;
  };
  for (;;) {
    const int c = in_.get();
    if (c < 0) return unexpected(c);
    if (c == '"') return true;
    // Checked before each byte is added, so a string stops at about kMaxField bytes; one escape
    // may still add a few bytes past it.
    if (out.size() >= kMaxField) {
      at_ = in_.offset();
      return fail("a string longer than 64 KiB");
    }
    // Raw control bytes are not allowed in JSON strings; at_ points at the byte itself.
    if (c < 0x20) {
      at_ = in_.offset() - 1;
      return fail("a control byte in a string");
    }
    if (c != '\\') {
      // Bytes that are not UTF-8 are a name's own: kept as they are.
      out += static_cast<char>(c);
      continue;
    }
    const int x = in_.get();
    switch (x) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        unsigned cp;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC80 && cp <= 0xDCFF) {
          // A lone low surrogate stands for a byte that is not UTF-8, as
          // programs that decode names with surrogate escapes write it.
          out += static_cast<char>(cp - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDBFF) {
          unsigned lo;
          // The tests short-circuit, so the bytes after a missing "\" or "u" are left unread.
          if (in_.get() != '\\' || in_.get() != 'u' || !hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) {
            at_ = in_.offset();
            // When hex4 failed, its own error is the one kept.
            return error().empty() ? fail("a lone surrogate in a \\u escape") : false;
          }
          appendutf8(out, 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          at_ = in_.offset();
          return fail("a lone surrogate in a \\u escape");
        } else {
          // Any other code point, 0 included, is appended as UTF-8.
          appendutf8(out, cp);
        }
        break;
      }
      default:
        at_ = in_.offset();
        return fail("a bad escape in a string");
    }
  }
}

// Reads one JSON number as text, leaving its meaning to the caller.
bool NcduReader::number(std::string& out) {
  out.clear();
  skipws();
  at_ = in_.offset();
  // Takes every byte that may occur in a number, then checks the grammar on the whole, so "1-2" is
  // one bad number rather than two tokens.
  for (int c = in_.peek();
       (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
       c = in_.peek()) {
    // Tested before each byte, so up to 65 bytes are read before this fails.
    if (out.size() > 64) return fail("a number longer than 64 digits");
    out += static_cast<char>(in_.get());
  }
  // JSON's own form: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  std::size_t i = 0;
  // "-0.5e+3" passes each step; "01", "1.", "1e" and "+1" fail as bad numbers.
  if (i < out.size() && out[i] == '-') ++i;
  if (i >= out.size() || !isdigitc(out[i]))
    return out.empty() ? unexpected(in_.peek()) : fail("a bad number");
  // A leading zero may not be followed by more digits.
  if (out[i] == '0' && i + 1 < out.size() && isdigitc(out[i + 1])) return fail("a bad number");
  while (i < out.size() && isdigitc(out[i])) ++i;
  if (i < out.size() && out[i] == '.') {
    ++i;
    if (i >= out.size() || !isdigitc(out[i])) return fail("a bad number");
    while (i < out.size() && isdigitc(out[i])) ++i;
  }
  if (i < out.size() && (out[i] == 'e' || out[i] == 'E')) {
    ++i;
    if (i < out.size() && (out[i] == '+' || out[i] == '-')) ++i;
    if (i >= out.size() || !isdigitc(out[i])) return fail("a bad number");
    while (i < out.size() && isdigitc(out[i])) ++i;
  }
  // Anything left over, such as a second "-" or ".", makes it bad.
  if (i != out.size()) return fail("a bad number");
  return true;
}

// Any value, read and dropped; nested ones counted, never recursed into.
bool NcduReader::skipvalue() {
  // A stack of the closing brackets still owed; a container is entered by a push rather than a
  // call, up to 64 deep.
  std::vector<char> open;
  for (;;) {
    int c = skipws();
    // {"a":[1,2]} runs as: push "}", read "a" and ":", push "]", read 1, "," back to the value
    // loop, read 2, then pop "]" and pop "}"; the stack is empty and the value is done.
    if (c == '[' || c == '{') {
      if (open.size() >= 64) {
        at_ = in_.offset();
        return fail("a value nested deeper than 64 levels");
      }
      in_.get();
      open.push_back(c == '[' ? ']' : '}');
      c = skipws();
      // An empty container closes at once and goes on to what follows it, like any other value.
      if (c == open.back()) {
        in_.get();
        open.pop_back();
      } else {
        if (open.back() == '}') {
          std::string key;
          if (!string(key) || !expect(':')) return false;
        }
        continue;
      }
    } else if (c == '"') {
      std::string s;
      if (!string(s)) return false;
    } else if (c == 't') {
      if (!word("true")) return false;
    } else if (c == 'f') {
      if (!word("false")) return false;
    } else if (c == 'n') {
      if (!word("null")) return false;
    } else {
      std::string n;
      if (!number(n)) return false;
    }
    // After a value: the next one of the array or object, or its end.
    for (;;) {
      // A value at the top of the stack needs nothing after it.
      if (open.empty()) return true;
      c = skipws();
      if (c == ',') {
        in_.get();
        if (open.back() == '}') {
          std::string key;
          if (!string(key) || !expect(':')) return false;
        }
        break;
      }
      if (c != open.back()) return unexpected(c);
      in_.get();
      open.pop_back();
    }
  }
}

bool NcduReader::info(Info& i) {
  // Every field starts at its default, so nothing carries over from the entry before.
  i = {};
  if (!expect('{')) return false;
  // An empty object returns here, before the name check.
  if (skipws() == '}') {
    in_.get();
    return true;
  }
  for (;;) {
    std::string key;
    if (!string(key) || !expect(':')) return false;
    // Takes a number, then allows only a whole number with no sign, fraction or exponent.
    const auto count = [&](std::int64_t& v, const char* what) {
      std::string n;
      if (!number(n)) return false;
      if (!parsecount(n, v)) return fail(std::string(what) + " that is no whole number: " + n);
      return true;
    };
    // true or false set v; any other value, null included, is skipped and leaves v as it was.
    const auto flag = [&](bool& v) {
      const int c = skipws();
      if (c == 't') {
        v = true;
        return word("true");
      }
      if (c == 'f') {
        v = false;
        return word("false");
      }
      return skipvalue();
    };
    bool ok = true;
    std::int64_t v = 0;
    if (key == "name") {
      ok = string(i.name);
      i.hasname = true;
    } else if (key == "asize") {
      ok = count(i.size, "a size");
      i.hassize = true;
    } else if (key == "mtime") {
      // The time is read as a number first, so its text can be tried in both forms below.
      std::string n;
      ok = number(n);
      if (ok) {
        // A value past INT64_MAX is taken modulo 2^64 into a signed one: 18446744073709551615
        // gives -1 seconds.
        std::uint64_t wrapped = 0;
        const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), wrapped);
        // Otherwise an exponent is refused and parsetime runs with fraction set, so "1.5" is 1 s
        // and 500000000 ns.
        if (ec == std::errc() && end == n.data() + n.size() && wrapped > INT64_MAX) {
          // A time before 1970, as ncdu writes it: unsigned, wrapped round.
          i.mtime = {static_cast<time_t>(static_cast<std::int64_t>(wrapped)), 0};
        } else if (n.find_first_of("eE") != std::string::npos ||
                   parsetime(n, 9, true, i.mtime) != TimeParse::ok) {
          return fail("a time that is no number of seconds: " + n);
        }
        i.hastime = true;
      }
    } else if (key == "mode") {
      ok = count(i.mode, "a mode");
      i.hasmode = true;
    } else if (key == "dev") {
      ok = count(v, "a device");
      i.dev = static_cast<std::uint64_t>(v);
      i.hasdev = true;
    } else if (key == "ino") {
      ok = count(v, "an inode");
      i.ino = static_cast<std::uint64_t>(v);
      i.hasino = true;
    } else if (key == "nlink") {
      ok = count(v, "a link count");
      i.nlink = static_cast<std::uint64_t>(v);
    } else if (key == "hlnkc") {
      ok = flag(i.hlnkc);
    } else if (key == "read_error") {
      ok = flag(i.readerror);
    } else if (key == "notreg") {
      ok = flag(i.notreg);
    } else if (key == "excluded") {
      // A pattern's word, or a file system or link not entered.
      i.excluded = true;
      // Any value under this key, false included, marks the entry as left out.
      ok = skipvalue();
    } else {
      ok = skipvalue();
    }
    if (!ok) return false;
    // The byte after a value is consumed before it is tested, so "}" ends the object and "," goes
    // to the next key.
    const int c = skipws();
    in_.get();
    if (c == '}') break;
    if (c != ',') return unexpected(c);
  }
  // The top's name becomes root_, and every other name becomes a part of its path.
  if (!i.hasname) {
    at_ = in_.offset();
    return fail("an entry without a name");
  }
  return true;
}

// Reads the header: "[", major version, minor version, an optional object (skipped), and the "["
// that opens the top folder. Only major "1" is accepted; the minor may be any number.
bool NcduReader::header() {
  std::string major, minor;
  if (!expect('[') || !number(major) || !expect(',') || !number(minor) || !expect(','))
    return false;
  if (major != "1") return fail("an export of major version " + major + ", not 1");
  if (skipws() == '{') {
    if (!skipvalue()) return false;
    if (!expect(',')) return false;
  }
  return expect('[');
}

// Builds the entry from one object. For a folder it also enters it, so the items that follow are
// read as its contents.
bool NcduReader::entry(ManifestEntry& e, const Info& i, bool folder) {
  e = {};
  // Only the top, read while the stack is empty, may have an empty name or one holding "/"; all
  // others must be a single name.
  if (!stack_.empty() && (i.name.empty() || i.name.find('/') != std::string::npos)) {
    return fail(i.name.empty() ? std::string("an entry with an empty name")
                               : "a name holding \"/\": " + shown(i.name));
  }
  // The top's path is empty, the top's direct entries get their bare name, and deeper ones get
  // path_ + "/" + name.
  std::string path = stack_.empty() ? std::string() : path_.empty() ? i.name : path_ + "/" + i.name;
  // An entry without dev takes the device of the folder it is in, and 0 at the top.
  const std::uint64_t dev = i.hasdev ? i.dev : stack_.empty() ? 0 : stack_.back().dev;
  e.path = std::move(path);
  // The file-type bits of a POSIX mode: the mask 0170000, and the values for regular file,
  // symbolic link and directory.
  constexpr std::int64_t kTypeBits = 0170000, kFile = 0100000, kLink = 0120000, kDir = 0040000;
  if (folder) {
    e.kind = EntryKind::folder;
  } else if (i.hasmode) {
    const std::int64_t type = i.mode & kTypeBits;
    e.kind = type == kFile   ? EntryKind::file
             : type == kLink ? EntryKind::link
             : type == kDir  ? EntryKind::folder
                             : EntryKind::special;
  } else {
    // Without its mode, an entry that is no regular file (a link, a device)
    // is twinned as a file of the size the scan found.
    e.kind = EntryKind::file;
  }
  // An object whose mode says directory must come as an array, unless it is marked excluded.
  if (!folder && e.kind == EntryKind::folder && !i.excluded) {
    return fail("a folder written as a file: " + shown(e.path));
  }
  e.hassize = i.hassize && e.kind != EntryKind::folder;
  e.size = i.size;
  e.hastime = i.hastime;
  e.mtime = i.mtime;
  e.nlink = i.nlink;
  // Files sharing an inode on one device share a group, "dev:ino": device 2049 and inode 131 give
  // "2049:131".
  if (e.kind == EntryKind::file && i.hasino && (i.hlnkc || i.nlink > 1)) {
    e.group = std::to_string(dev) + ":" + std::to_string(i.ino);
  }
  // Only a folder carries the read error on to the entry.
  e.unreadable = i.readerror && folder;
  e.leftout = i.excluded;
  if (folder) {
    // Tested before the push, so the stack holds at most kMaxManifestDepth + 1 levels.
    if (stack_.size() > kMaxManifestDepth) return fail("folders nested deeper than 2048 levels");
    stack_.push_back({path_.size(), dev});
    // For the top, path_ stays empty, since its direct entries carry no prefix.
    if (stack_.size() > 1) path_ = e.path;
  }
  return true;
}

// Each call returns one entry. The first call reads the header and the top. Later calls expect ","
// before the next item or "]" closing the current folder, and may close several folders before
// reaching an item.
bool NcduReader::read(ManifestEntry& e) {
  if (done_) return false;
  Info i;
  // The top folder's "[" was read by header(), so only its object is left to read.
  if (!started_) {
    started_ = true;
    if (!header() || !info(i)) return false;
    root_ = i.name;
    needcomma_ = true;
    return entry(e, i, true);
  }
  for (;;) {
    const int c = skipws();
    at_ = in_.offset();
    // After an item only "," or "]" may come; "]" closes the innermost folder and puts path_ back
    // to its parent's.
    if (needcomma_) {
      if (c == ',') {
        in_.get();
        needcomma_ = false;
        continue;
      }
      if (c != ']') return unexpected(c);
      in_.get();
      path_.resize(stack_.back().pathlen);
      stack_.pop_back();
      if (!stack_.empty()) continue;
      // The top folder is closed: the export's own array ends, and nothing
      // comes after it.
      if (!expect(']')) return false;
      // Any byte but blanks after the closing "]" is an error.
      if (const int end = skipws(); end >= 0) return unexpected(end);
      if (in_.error()) return fail("the export could not be read (" + in_.error().message() + ")");
      done_ = true;
      return false;
    }
    // Set before the item is read, so the next call looks for its "," or "]".
    needcomma_ = true;
    if (c == '[') {
      in_.get();
      if (!info(i)) return false;
      return entry(e, i, true);
    }
    if (c == '{') {
      if (!info(i)) return false;
      return entry(e, i, false);
    }
    return unexpected(c);
  }
}

// --- the find list --------------------------------------------------------

class FindReader : public ManifestReader {
 public:
  // Reads records of five NUL-ended fields, in the order type, size, time, path, link.
  explicit FindReader(ManifestInput& in) : ManifestReader(ManifestFormat::find), in_(in) {}

 protected:
  // at_ is the offset where the record at hand began.
  std::string where() const override { return "byte " + std::to_string(at_); }
  bool read(ManifestEntry& e) override;

 private:
  // One field up to its NUL; -1 at the end of the input before any byte,
  // 0 when cut short or too long (the error says which).
  int field(std::string& out);

  ManifestInput& in_;
  std::uint64_t at_ = 0;
};

// The NUL is consumed and is not part of out. The end of the input returns -1 even when some bytes
// came before it; the caller tells the two cases apart.
int FindReader::field(std::string& out) {
  out.clear();
  for (;;) {
    const int c = in_.get();
    // 1 is a complete field.
    if (c == 0) return 1;
    if (c < 0) {
      // The comma operator records the read error and returns 0, which stops the record.
      if (in_.error()) return fail("the list could not be read (" + in_.error().message() + ")"), 0;
      return -1;
    }
    if (out.size() >= kMaxField) return fail("a field longer than 64 KiB"), 0;
    out += static_cast<char>(c);
  }
}

// Reads all five fields before looking at any, so a type that is not known is reported only for a
// complete record.
bool FindReader::read(ManifestEntry& e) {
  at_ = in_.offset();
  std::string f[5];
  // f[n] holds field n: 0 type, 1 size, 2 time, 3 path, 4 link.
  for (int n = 0; n < 5; ++n) {
    const int got = field(f[n]);
    if (got == 0) return false;
    if (got < 0) {
      // An end before the first byte of a record is the end of the list; an end anywhere else is a
      // cut record.
      if (n == 0 && f[0].empty()) return false;
      return fail(
          "the list ends inside a record (five fields end in NUL each: type, size, time, "
          "path, link)");
    }
  }
  e = {};
  const std::string& type = f[0];
  if (type == "d") {
    e.kind = EntryKind::folder;
  } else if (type == "f") {
    e.kind = EntryKind::file;
  } else if (type == "l") {
    e.kind = EntryKind::link;
  } else if (type == "b" || type == "c" || type == "p" || type == "s" || type == "D") {
    e.kind = EntryKind::special;
  } else {
    return fail("an unknown type \"" + mtreeescape(type) + "\"");
  }
  // Every record's size must be a number, though only files and links keep it.
  if (!parsecount(f[1], e.size))
    return fail("a size that is no number: \"" + mtreeescape(f[1]) + "\"");
  // parsetime takes at most ten digits and keeps the first nine: "1700000000.1234567890" gives
  // tv_nsec 123456789.
  e.hassize = e.kind == EntryKind::file || e.kind == EntryKind::link;
  // find writes ten digits after the dot, the last one always 0.
  switch (parsetime(f[2], 10, false, e.mtime)) {
    case TimeParse::ok:
      e.hastime = true;
      break;
    case TimeParse::toolong:
      return fail("a time with more than ten digits after the dot: \"" + mtreeescape(f[2]) + "\"");
    case TimeParse::bad:
      return fail("a time that is no number of seconds: \"" + mtreeescape(f[2]) + "\"");
  }
  // The path is taken as written; checkpath in next() judges it.
  e.path = std::move(f[3]);
  // The link field is kept only for links; for any other type it is read and dropped.
  if (e.kind == EntryKind::link) {
    e.haslink = true;
    e.link = std::move(f[4]);
  }
  return true;
}

// A reader that has failed from the start, so next() returns false at once with the message below.
class BadReader : public ManifestReader {
 public:
  // The place is empty, so the error is the message alone, with no "line" or "byte" prefix.
  BadReader(const std::string& why) : ManifestReader(ManifestFormat::mtree) { failat("", why); }

 protected:
  std::string where() const override { return {}; }
  bool read(ManifestEntry&) override { return false; }
};

}  // namespace

// A format not in kFormats gets the first word of the table.
std::string_view formatword(ManifestFormat f) {
  for (const FormatWord& w : kFormats) {
    if (w.format == f) return w.word;
  }
  return kFormats[0].word;
}

// Only an exact match counts; on false f is left unchanged.
bool formatofword(std::string_view word, ManifestFormat& f) {
  for (const FormatWord& w : kFormats) {
    if (w.word == word) {
      f = w.format;
      return true;
    }
  }
  return false;
}

// Undoes vis(3)-style escapes into raw bytes; false on a trailing "\", an octal value past 0xFF, a
// bad control form or an escape not in the table.
bool mtreeunescape(std::string_view t, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '\\') {
      // The bytes up to the next escape as they are.
      const std::size_t escape = std::min(t.find('\\', i), t.size());
      out.append(t.data() + i, escape - i);
      // i lands on the last byte copied, and the loop's ++i steps past it.
      i = escape - 1;
      continue;
    }
    // A "\" as the last byte escapes nothing.
    if (++i >= t.size()) return false;
    const char c = t[i];
    // Up to three octal digits: "\101" is one byte of value 65, "\0" a NUL, and "\400" (256)
    // fails.
    if (isoctal(c)) {
      // One to three octal digits, as vis(3) and mtree write them.
      unsigned v = 0;
      std::size_t n = 0;
      // The loop stops on the first non-octal byte, and --i leaves that byte for the next pass.
      for (; n < 3 && i < t.size() && isoctal(t[i]); ++n, ++i)
        v = v * 8 + static_cast<unsigned>(t[i] - '0');
      --i;
      // Only three-digit values of 4xx and up pass 0xFF.
      if (v > 0xFF) return false;
      out += static_cast<char>(v);
      continue;
    }
    // vis(3)'s meta and control forms: \M-x, \M^x, \^x.
    const auto control = [](char x, char& b) {
      // "?" gives DEL; "@" to "_" keep their low five bits, so "^A" gives 0x01.
      if (x == '?') {
        b = 0x7F;
        return true;
      }
      if (x < '@' || x > '_') return false;
      b = static_cast<char>(x & 0x1F);
      return true;
    };
    // \M-x sets the high bit of x, so "\M-a" gives 0xE1; \M^x does so after the control form. "M"
    // followed by anything else falls to the table below, which does not hold it.
    if (c == 'M' && i + 2 < t.size() && (t[i + 1] == '-' || t[i + 1] == '^')) {
      char b = t[i + 2];
      if (t[i + 1] == '^' && !control(t[i + 2], b)) return false;
      out += static_cast<char>(static_cast<unsigned char>(b) | 0x80);
      i += 2;
      continue;
    }
    // A "^" with nothing after it falls to the table below, which does not hold "^".
    if (c == '^' && i + 1 < t.size()) {
      char b;
      if (!control(t[i + 1], b)) return false;
      out += b;
      ++i;
      continue;
    }
    static constexpr std::pair<char, char> kSimple[] = {
        {'\\', '\\'},  {'s', ' '},  {'t', '\t'},  {'n', '\n'}, {'r', '\r'},
        {'a', '\a'},   {'b', '\b'}, {'f', '\f'},  {'v', '\v'}, {'E', '\033'},
        {'e', '\033'}, {'#', '#'},  {'"', '"'},   {'*', '*'},  {'?', '?'},
        {'[', '['},    {']', ']'},  {'\'', '\''}, {' ', ' '},
    };
    bool found = false;
    for (const auto& [from, to] : kSimple) {
      if (c == from) {
        out += to;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

// The number of names in the path: 0 for the top, 1 for "a", 2 for "a/b".
std::size_t ManifestEntry::depth() const {
  if (path.empty()) return 0;
  std::size_t n = 1;
  for (const char c : path) n += c == '/';
  return n;
}

// Returns true only when new bytes came. After the end, or once a read has failed, it returns
// false without reading again.
bool ManifestInput::refill() {
  if (fd_ < 0 || err_) return false;
  // What is not read yet stays in front, so a look ahead may span blocks.
  buffer_.erase(0, pos_);
  // base_ keeps the absolute offset of buffer_'s first byte, so offsets stay counted from the
  // input's start.
  base_ += pos_;
  pos_ = 0;
  const std::size_t kept = buffer_.size();
  buffer_.resize(kept + kBlock);
  ssize_t n;
  do {
    // A read cut by a signal is retried.
    n = ::read(fd_, buffer_.data() + kept, kBlock);
  } while (n < 0 && errno == EINTR);
  // On error or at the end no bytes are added, and the resize below cuts the buffer back to what
  // was kept.
  if (n < 0) err_ = syserror();
  buffer_.resize(kept + static_cast<std::size_t>(n > 0 ? n : 0));
  // resize may move the storage, so the view is taken anew.
  data_ = buffer_;
  end_ = buffer_.size();
  // A read of 0 bytes is the end of the input.
  return n > 0;
}

// Refills until byte n past the read position is buffered; -1 when the input ends or fails first.
// The buffer keeps growing with n, so a look ahead may reach past one block.
int ManifestInput::peekat(std::size_t n) {
  while (pos_ + n >= end_) {
    if (!refill()) return -1;
  }
  return static_cast<unsigned char>(data_[pos_ + n]);
}

bool ManifestReader::fail(const std::string& what) {
  return failat(where(), what);
}

// Only the first error is kept; it always returns false, so callers can write "return fail(...)".
bool ManifestReader::failat(const std::string& place, const std::string& what) {
  if (failed_) return false;
  failed_ = true;
  error_ = place.empty() ? what : place + ": " + what;
  return false;
}

// Every entry a reader gives passes checkpath before it is counted. After the first error, every
// later call returns false at once.
bool ManifestReader::next(ManifestEntry& e) {
  if (failed_) return false;
  if (!read(e)) {
    // An input that ends before any entry, such as one holding only comments, is an error rather
    // than an empty tree.
    if (!failed_ && count_ == 0) return fail("no entries: this is no manifest");
    return false;
  }
  if (!checkpath(e)) return false;
  ++count_;
  return true;
}

// folders_ holds every folder path seen so far, with "" for the top. A path may only name an entry
// in one of them, and a path is a folder or not, never both.
bool ManifestReader::checkpath(ManifestEntry& e) {
  // The first entry must be the top: a folder with an empty path.
  if (count_ == 0) {
    if (!e.path.empty() || e.kind != EntryKind::folder) {
      return fail("the first entry is not the tree's top folder (\".\") but " + shown(e.path));
    }
    folders_.insert(std::string());
    return true;
  }
  // A later top entry is let through only as a folder, and changes nothing.
  if (e.path.empty()) {
    if (e.kind != EntryKind::folder) return fail("the tree's top named again, as no folder");
    return true;
  }
  if (e.path[0] == '/') return fail("an absolute path " + shown(e.path));
  if (e.path.find('\0') != std::string::npos)
    return fail("a NUL byte in the path " + shown(e.path));
  std::size_t depth = 0;
  // The loop goes up to the size itself, so "a/" and "a//b" each yield an empty name and fail;
  // depth ends as the number of names.
  for (std::size_t i = 0; i <= e.path.size(); ++depth) {
    const std::size_t slash = std::min(e.path.find('/', i), e.path.size());
    const std::string_view part = std::string_view(e.path).substr(i, slash - i);
    if (part.empty()) return fail("an empty name in the path " + shown(e.path));
    if (part == "." || part == "..")
      return fail("a path with \"" + std::string(part) + "\": " + shown(e.path));
    i = slash + 1;
  }
  if (depth > kMaxManifestDepth) return fail("folders nested deeper than 2048 levels");
  const std::string_view parent = e.parent();
  // Entries come folder by folder: the folder of the one before is looked
  // up once.
  if (parent != lastfolder_) {
    // A parent that is a file, a link, or not yet seen fails here.
    if (!folders_.contains(parent)) {
      return fail(shown(e.path) + " lies in " + shown(parent) +
                  ", which the manifest does not name as a folder before it (a link, a file, or "
                  "nothing)");
    }
    // Kept only once found, so a run of entries in one folder does a single lookup.
    lastfolder_.assign(parent);
  }
  const bool known = folders_.contains(e.path);
  // A folder named twice is accepted; a non-folder at a folder's path is refused.
  if (e.kind == EntryKind::folder) {
    if (!known) folders_.insert(e.path);
  } else if (known) {
    return fail(shown(e.path) + " named as a folder and again as no folder");
  }
  return true;
}

// Picks the reader for a format already known: ncdu and find each get their own, and any other
// value gets mtree.
std::unique_ptr<ManifestReader> openmanifest(ManifestInput& input, ManifestFormat f) {
  switch (f) {
    case ManifestFormat::ncdu:
      return std::make_unique<NcduReader>(input);
    case ManifestFormat::find:
      return std::make_unique<FindReader>(input);
    default:
      return std::make_unique<MtreeReader>(input);
  }
}

// Tells the format from the first bytes, using only peekat, so the chosen reader starts at the
// first byte. The byte order mark is the only input consumed here.
std::unique_ptr<ManifestReader> openmanifest(ManifestInput& input) {
  std::size_t at = 0;
  // A byte order mark is passed over.
  if (input.peekat(0) == 0xEF && input.peekat(1) == 0xBB && input.peekat(2) == 0xBF) {
    // Consumed so no reader sees it.
    input.get(), input.get(), input.get();
  }
  int c = input.peekat(0);
  // An unreadable or empty input still gets a reader; its first next() returns false with the
  // message.
  if (c < 0) {
    if (input.error()) {
      return std::make_unique<BadReader>("the manifest could not be read (" +
                                         input.error().message() + ")");
    }
    return std::make_unique<BadReader>("the manifest is empty");
  }
  // A find list starts with the top's type letter and its NUL.
  if (c != 0 && input.peekat(1) == 0) return std::make_unique<FindReader>(input);
  // A JSON export starts with its array, maybe after blanks.
  while (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = input.peekat(++at);
  // The blanks before "[" are looked past, not consumed; the JSON reader skips them itself.
  if (c == '[') return std::make_unique<NcduReader>(input);
  // Anything else is read as mtree, including text whose second byte is a NUL only after blanks.
  return std::make_unique<MtreeReader>(input);
}

}  // namespace calvorin

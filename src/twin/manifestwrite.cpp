#include "twin/manifestwrite.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "fsutil/fd.h"

namespace calvorin {

namespace {

// Written in blocks this large: a manifest of a million files in some 400
// writes.
constexpr std::size_t kFlushAt = 1 << 18;

std::string_view mtreetype(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR:
      return "dir";
    case S_IFLNK:
      return "link";
    case S_IFBLK:
      return "block";
    case S_IFCHR:
      return "char";
    case S_IFIFO:
      return "fifo";
    case S_IFSOCK:
      return "socket";
    default:
      return "file";
  }
}

// A JSON string of a name's bytes: the quote, "\" and the control bytes
// escaped, every other byte as it is (as the disk-usage tools write names
// that are not UTF-8).
void jsonstring(std::string& out, std::string_view s) {
  out += '"';
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", b);
      out += buf;
    } else {
      out += c;
    }
  }
  out += '"';
}

std::size_t depthof(std::string_view path) {
  if (path.empty()) return 0;
  std::size_t n = 1;
  for (const char c : path) n += c == '/';
  return n;
}

// The bytes mtree's escapes stand for: every byte outside printable ASCII,
// the blank, "\", and "#" (which mtree reads as the start of a comment).
constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> t{};
  for (std::size_t b = 0; b < t.size(); ++b) t[b] = b <= 0x20 || b >= 0x7F || b == '\\' || b == '#';
  return t;
}();

// Writers into room made before: each returns the end of what it wrote.
char* putescaped(char* p, std::string_view name) {
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (!kEscaped[b]) {
      *p++ = c;
      continue;
    }
    *p++ = '\\';
    *p++ = static_cast<char>('0' + (b >> 6));
    *p++ = static_cast<char>('0' + ((b >> 3) & 7));
    *p++ = static_cast<char>('0' + (b & 7));
  }
  return p;
}

char* putnumber(char* p, std::int64_t n) {
  return std::to_chars(p, p + 20, n).ptr;
}

// Nanoseconds as nine digits.
char* putnanoseconds(char* p, long ns) {
  for (int i = 8; i >= 0; --i, ns /= 10) p[i] = static_cast<char>('0' + ns % 10);
  return p + 9;
}

// Seconds, a dot and nine digits; room for 48.
char* puttime(char* p, const timespec& t) {
  if (t.tv_nsec < 0 || t.tv_nsec > 999999999) {
    return p + std::snprintf(p, 48, "%lld.%09ld", static_cast<long long>(t.tv_sec), t.tv_nsec);
  }
  p = putnumber(p, t.tv_sec);
  *p++ = '.';
  return putnanoseconds(p, t.tv_nsec);
}

char* puttext(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

// The same writers appending to a string.
void appendnumber(std::string& out, std::int64_t n) {
  char digits[21];
  out.append(digits, putnumber(digits, n));
}

void appendescaped(std::string& out, std::string_view name) {
  const std::size_t at = out.size();
  out.resize(at + 4 * name.size());
  out.resize(static_cast<std::size_t>(putescaped(out.data() + at, name) - out.data()));
}

void appendhead(std::string& r, bool folder, std::size_t depth, ManifestFormat f,
                const struct stat& st) {
  r += folder ? 'D' : 'F';
  appendnumber(r, static_cast<std::int64_t>(depth));
  r += '|';
  if (ManifestWriter::alone(f, st)) {
    appendnumber(r, static_cast<std::int64_t>(st.st_dev));
    r += '-';
    appendnumber(r, static_cast<std::int64_t>(st.st_ino));
    r += ':';
    appendnumber(r, static_cast<std::int64_t>(st.st_nlink));
  }
  r += '|';
}

// The most an mtree record's body can take: its path escaped, its link
// target escaped, and the keywords and their numbers.
std::size_t mtreelongest(std::string_view prefix, const EntryStatus& e) {
  constexpr std::size_t kKeywords = 160;
  return prefix.size() + 4 * e.path.size() + (S_ISLNK(e.st->st_mode) ? 4 * e.link.size() : 0) +
         kKeywords;
}

// Writes an entry's mtree record without its head at p, in room for
// mtreelongest: its path is prefix and the escaped name (the top: ".").
// Returns the end.
char* putmtree(char* p, std::string_view prefix, bool top, const EntryStatus& e) {
  const struct stat& st = *e.st;
  if (top) {
    *p++ = '.';
  } else {
    p = puttext(p, prefix);
    p = putescaped(p, e.path);
  }
  p = puttext(p, " type=");
  p = puttext(p, mtreetype(st.st_mode));
  if (S_ISREG(st.st_mode)) {
    p = puttext(p, " size=");
    p = putnumber(p, st.st_size);
  }
  p = puttext(p, " time=");
  p = puttime(p, st.st_mtim);
  if (S_ISLNK(st.st_mode)) {
    p = puttext(p, " link=");
    p = putescaped(p, e.link);
  }
  if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) {
    p = puttext(p, " nlink=");
    p = putnumber(p, static_cast<std::int64_t>(st.st_nlink));
  }
  return p;
}

// An entry's record without its head. In mtree its path is prefix and the
// escaped name (the top: "."); in the JSON export its name alone.
void appendbody(std::string& r, ManifestFormat f, std::string_view prefix, bool top,
                const EntryStatus& e) {
  const struct stat& st = *e.st;
  const bool folder = S_ISDIR(st.st_mode);
  if (f == ManifestFormat::mtree) {
    // Made in room for the longest it can be, then appended as it is: the
    // usual record fits the stack's room, which nobody clears first.
    const std::size_t longest = mtreelongest(prefix, e);
    char room[2048];
    std::unique_ptr<char[]> large;
    char* const start = longest <= sizeof room
                            ? room
                            : (large = std::make_unique_for_overwrite<char[]>(longest)).get();
    r.append(start, putmtree(start, prefix, top, e));
    return;
  }
  const std::string_view path = e.path;
  const std::size_t slash = path.rfind('/');
  r += "{\"name\":";
  jsonstring(r, slash == std::string_view::npos ? path : path.substr(slash + 1));
  r += ",\"asize\":";
  appendnumber(r, st.st_size);
  if (!S_ISLNK(st.st_mode)) {
    r += ",\"dsize\":";
    appendnumber(r, static_cast<std::int64_t>(st.st_blocks) * 512);
  }
  if (e.dev != 0) {
    r += ",\"dev\":";
    appendnumber(r, static_cast<std::int64_t>(e.dev));
  }
  r += ",\"mode\":";
  appendnumber(r, st.st_mode);
  r += ",\"mtime\":";
  appendnumber(r, st.st_mtim.tv_sec);
  if (!folder && st.st_nlink > 1) {
    r += ",\"ino\":";
    appendnumber(r, static_cast<std::int64_t>(st.st_ino));
    r += ",\"hlnkc\":true,\"nlink\":";
    appendnumber(r, static_cast<std::int64_t>(st.st_nlink));
  }
  if (!folder && !S_ISREG(st.st_mode)) r += ",\"notreg\":true";
  if (e.unreadable) r += ",\"read_error\":true";
  r += '}';
}

}  // namespace

std::string mtreeescape(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  appendescaped(out, name);
  return out;
}

std::string ManifestWriter::record(ManifestFormat f, const EntryStatus& e) {
  std::string r;
  appendrecord(r, f, e);
  return r;
}

void ManifestWriter::appendrecord(std::string& r, ManifestFormat f, const EntryStatus& e) {
  const bool full = e.folder.empty();
  appendhead(r, S_ISDIR(e.st->st_mode), depthof(e.path) + (full ? 0 : depthof(e.folder)), f, *e.st);
  if (full) {
    appendbody(r, f, "./", e.path.empty(), e);
  } else {
    appendbody(r, f, recordfolder(f, e.folder).prefix, false, e);
  }
}

RecordFolder ManifestWriter::recordfolder(ManifestFormat f, std::string_view folder) {
  RecordFolder in;
  in.depth = depthof(folder) + 1;
  if (f == ManifestFormat::mtree) {
    in.prefix = "./";
    if (!folder.empty()) {
      appendescaped(in.prefix, folder);
      in.prefix += '/';
    }
  }
  return in;
}

void ManifestWriter::appendfile(std::string& out, ManifestFormat f, const RecordFolder& in,
                                const EntryStatus& e) {
  if (out.empty()) {
    appendhead(out, false, in.depth, f, *e.st);
  } else {
    out += f == ManifestFormat::mtree ? "\n" : ",\n";
  }
  appendbody(out, f, in.prefix, false, e);
}

void ManifestWriter::appendfile(RecordBlock& out, ManifestFormat f, const RecordFolder& in,
                                const EntryStatus& e) {
  if (f != ManifestFormat::mtree || out.empty()) {
    std::string r;
    if (out.empty()) {
      appendfile(r, f, in, e);
    } else {
      r = ",\n";
      appendbody(r, f, in.prefix, false, e);
    }
    char* p = out.room(r.size());
    out.wrote(puttext(p, r));
    return;
  }
  char* p = out.room(1 + mtreelongest(in.prefix, e));
  *p++ = '\n';
  out.wrote(putmtree(p, in.prefix, false, e));
}

char* RecordBlock::room(std::size_t n) {
  if (used_ + n > text_.size()) {
    // Grown by half as much again at least; only the new part is cleared.
    text_.resize(std::max({used_ + n, kFirstRoom, text_.size() + text_.size() / 2}));
  }
  return text_.data() + used_;
}

std::string RecordBlock::take() {
  text_.resize(used_);
  used_ = 0;
  return std::exchange(text_, {});
}

void ManifestWriter::begin(const std::string& tree, const struct stat& top) {
  EntryStatus e;
  e.st = &top;
  e.dev = top.st_dev;
  if (format_ == ManifestFormat::mtree) {
    put("#mtree v2.0\n#\t   tree: " + mtreeescape(tree) + "\n");
  } else {
    put("[1,2,{\"progname\":\"calvorin-twin\",\"timestamp\":" + std::to_string(std::time(nullptr)) +
        "},\n[");
    std::string r = record(format_, e);
    r.erase(0, r.find('|', r.find('|') + 1) + 1);
    // The top's name is the tree's whole path.
    const std::size_t comma = r.find(",\"asize\"");
    std::string name;
    jsonstring(name, tree);
    put("{\"name\":" + name + r.substr(comma));
    open_ = 1;
    return;
  }
  add(record(format_, e));
}

void ManifestWriter::add(std::string_view rec) {
  if (err_) return;
  const bool folder = rec[0] == 'D';
  const std::size_t bar1 = rec.find('|'), bar2 = rec.find('|', bar1 + 1);
  std::size_t depth = 0;
  for (std::size_t i = 1; i < bar1; ++i)
    depth = depth * 10 + static_cast<std::size_t>(rec[i] - '0');
  const std::string_view group = rec.substr(bar1 + 1, bar2 - bar1 - 1);
  const std::string_view body = rec.substr(bar2 + 1);
  if (format_ == ManifestFormat::mtree) {
    put(body);
    if (!group.empty()) {
      // "device-inode:links"; a group is kept until as many links as it
      // has were written (those outside the tree keep it to the end).
      const std::size_t colon = group.find(':');
      std::uint64_t links = 0;
      std::from_chars(group.data() + colon + 1, group.data() + group.size(), links);
      const auto [it, fresh] =
          groups_.try_emplace(std::string(group.substr(0, colon)), Group{++lastgroup_, 0});
      put(" tags=hardlinks-" + std::to_string(it->second.number));
      if (++it->second.seen >= links) groups_.erase(it);
    }
    put("\n");
    return;
  }
  while (open_ > depth) {
    put("]");
    --open_;
  }
  put(",\n");
  if (folder) {
    put("[");
    open_ = depth + 1;
  }
  put(body);
}

void ManifestWriter::put(std::string_view text) {
  buffer_.append(text);
  if (buffer_.size() >= kFlushAt) flush();
}

void ManifestWriter::flush() {
  if (!err_ && !buffer_.empty()) err_ = writeall(fd_, buffer_);
  buffer_.clear();
}

std::error_code ManifestWriter::finish() {
  if (format_ == ManifestFormat::ncdu) {
    while (open_ > 0) {
      put("]");
      --open_;
    }
    put("]\n");
  }
  flush();
  return err_;
}

}  // namespace calvorin

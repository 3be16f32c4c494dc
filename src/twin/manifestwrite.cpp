#include "twin/manifestwrite.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "fsutil/fd.h"

namespace calvorin {

namespace {

constexpr std::size_t kFlushAt = 1 << 16;

// A record as add() takes it: "D" (a folder) or "F", the entry's depth, its
// hard-link group ("" for none), each ending in "|", then the format's text.
std::string head(bool folder, std::size_t depth, const std::string& group) {
  return (folder ? "D" : "F") + std::to_string(depth) + "|" + group + "|";
}

std::string mtreetime(const timespec& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld.%09ld", static_cast<long long>(t.tv_sec), t.tv_nsec);
  return buf;
}

const char* mtreetype(mode_t mode) {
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

std::string groupof(const struct stat& st) {
  if (S_ISDIR(st.st_mode) || st.st_nlink < 2) return {};
  return std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
}

}  // namespace

std::string mtreeescape(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    // "#" too: mtree reads it as the start of a comment.
    if (b <= 0x20 || b >= 0x7F || c == '\\' || c == '#') {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", b);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

std::string ManifestWriter::record(ManifestFormat f, const EntryStatus& e) {
  const struct stat& st = *e.st;
  const bool folder = S_ISDIR(st.st_mode);
  std::string r = head(folder, depthof(e.path), f == ManifestFormat::mtree ? groupof(st) : "");
  if (f == ManifestFormat::mtree) {
    r += e.path.empty() ? "." : "./" + mtreeescape(e.path);
    r += " type=";
    r += mtreetype(st.st_mode);
    if (S_ISREG(st.st_mode)) r += " size=" + std::to_string(st.st_size);
    r += " time=" + mtreetime(st.st_mtim);
    if (S_ISLNK(st.st_mode)) r += " link=" + mtreeescape(e.link);
    if (!folder && st.st_nlink > 1) r += " nlink=" + std::to_string(st.st_nlink);
    return r;
  }
  const std::size_t slash = e.path.rfind('/');
  r += "{\"name\":";
  jsonstring(r, slash == std::string::npos ? e.path : e.path.substr(slash + 1));
  r += ",\"asize\":" + std::to_string(st.st_size);
  if (!S_ISLNK(st.st_mode)) r += ",\"dsize\":" + std::to_string(st.st_blocks * 512);
  if (e.dev != 0) r += ",\"dev\":" + std::to_string(e.dev);
  r += ",\"mode\":" + std::to_string(st.st_mode);
  r += ",\"mtime\":" + std::to_string(st.st_mtim.tv_sec);
  if (!folder && st.st_nlink > 1) {
    r += ",\"ino\":" + std::to_string(st.st_ino) +
         ",\"hlnkc\":true,\"nlink\":" + std::to_string(st.st_nlink);
  }
  if (!folder && !S_ISREG(st.st_mode)) r += ",\"notreg\":true";
  if (e.unreadable) r += ",\"read_error\":true";
  r += "}";
  return r;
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
      const auto [it, fresh] = groups_.try_emplace(std::string(group), groups_.size() + 1);
      put(" tags=hardlinks-" + std::to_string(it->second));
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

// What a manifest of a tree costs at the least with the library's walker and
// its record writer: every entry statted and its mtree record made, as
// calvorin-twin --manifest does, but written in whatever order the workers
// meet the entries, each worker into a buffer of its own. Nothing is kept in
// walk order or handed from worker to worker. The file it writes has the
// same records as a manifest, though not in its order, and is no manifest.
//
//   manifestfloor PATH JOBS OUT
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "fsutil/fd.h"
#include "fsutil/items.h"
#include "fsutil/walk.h"
#include "twin/manifestwrite.h"

namespace {

using calvorin::EntryStatus;
using calvorin::ManifestFormat;
using calvorin::ManifestWriter;
using calvorin::RecordFolder;

constexpr std::size_t kWriteAt = 1 << 18;

int out = -1;
std::mutex outm;
std::atomic<bool> failed{false};

// Each worker's records: one buffer, written whenever it is full and when
// the worker ends, its room kept.
struct Block {
  std::string records;
  Block() { records.reserve(kWriteAt + 4096); }
  ~Block() { flush(); }
  void flush() {
    if (records.empty()) return;
    records += '\n';
    {
      const std::lock_guard lock(outm);
      if (calvorin::writeall(out, records)) failed = true;
    }
    records.clear();
  }
};
thread_local Block block;

class RecordsVisitor : public calvorin::WalkVisitor {
 public:
  struct Folder : calvorin::WalkNote {
    std::string rel;
    RecordFolder records;
  };

  bool folder(calvorin::WalkFolder& f, calvorin::Subfolder& sub) override {
    if (!sub.fd) return false;
    const auto& here = *static_cast<Folder*>(f.note());
    struct stat st {};
    st.st_mode = sub.mode;
    st.st_mtim = sub.mtime;
    st.st_nlink = 1;
    EntryStatus e;
    e.folder = here.rel;
    e.path = sub.name;
    e.st = &st;
    add(here, e);
    auto next = std::make_unique<Folder>();
    next->rel = here.rel.empty() ? std::string(sub.name) : here.rel + "/" + sub.name;
    next->records = ManifestWriter::recordfolder(ManifestFormat::mtree, next->rel);
    sub.note = std::move(next);
    return true;
  }

  void workfile(calvorin::WalkFolder& f, calvorin::WalkFile& file) override {
    const struct stat* st = file.status();
    struct stat own;
    if (!st) {
      if (::fstatat(f.fd(), file.name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) return;
      st = &own;
    }
    const auto& here = *static_cast<Folder*>(f.note());
    EntryStatus e;
    e.folder = here.rel;
    e.path = file.name;
    e.st = st;
    if (S_ISLNK(st->st_mode)) {
      calvorin::ErrorOr<std::string> t = calvorin::linktarget(f.fd(), file.name.c_str());
      if (!t) return;
      e.link = std::move(*t);
    }
    add(here, e);
  }

 private:
  // Records of any folders share the worker's buffer: each has its whole path.
  static void add(const Folder& in, const EntryStatus& e) {
    if (block.records.size() >= kWriteAt) block.flush();
    ManifestWriter::appendfile(block.records, ManifestFormat::mtree, in.records, e);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: manifestfloor PATH JOBS OUT\n", stderr);
    return 2;
  }
  calvorin::raisefdlimit();
  calvorin::UniqueFd top(::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  calvorin::UniqueFd file(::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!top || !file) {
    std::perror("manifestfloor");
    return 1;
  }
  out = file.get();
  RecordsVisitor v;
  calvorin::WalkOptions options;
  options.workers = std::atoi(argv[2]);
  std::atomic<bool> stop{false};
  auto root = std::make_unique<RecordsVisitor::Folder>();
  root->records = ManifestWriter::recordfolder(ManifestFormat::mtree, {});
  calvorin::walktree(std::move(top), calvorin::UniqueFd(), argv[1], v, options, stop,
                     std::move(root));
  block.flush();
  return failed ? 1 : 0;
}

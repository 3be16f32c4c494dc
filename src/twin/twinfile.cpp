/*
 * Keeps the words of the twin forms and of the keeps in one table each, used both for twin marks
 * and for texts, and writes single twin entries: files in each form, symbolic links, hard links
 * and their times. writetwin and writelinktwin never write through an existing entry. With replace
 * they unlink an old entry that is not a folder, then create it again. fillfd feeds fill bytes
 * from a 1 MiB buffer kept per thread. keepsholes probes a folder's file system to see whether a
 * sparse twin can cost no space there.
 */
#include "twin/twinfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "fsutil/fd.h"
#include "twin/names.h"

namespace calvorin {

namespace {

// The one table of the forms' words.
struct FormWords {
  TwinForm form;
  std::string_view word;    // in the twin mark
  std::string_view option;  // in the texts
};
// Its first row is what wordsof falls back to for a form that has no row.
constexpr FormWords kForms[] = {
    {TwinForm::empty, "empty", "empty twins"},
    {TwinForm::size, "size", "Store sizes"},
    {TwinForm::fill, "fill", "Fill twins"},
    {TwinForm::sparse, "sparse", "Sparse twins"},
};

const FormWords& wordsof(TwinForm f) {
  for (const FormWords& w : kForms) {
    if (w.form == f) return w;
  }
  return kForms[0];
}

}  // namespace

std::string_view formword(TwinForm f) {
  return wordsof(f).word;
}

std::string formoption(TwinForm f) {
  return std::string(wordsof(f).option);
}

// Leaves form unchanged when no row has the word.
bool formofword(std::string_view word, TwinForm& form) {
  for (const FormWords& w : kForms) {
    if (w.word == word) {
      form = w.form;
      return true;
    }
  }
  return false;
}

namespace {

// The keeps, each with its word in the mark and its option in the texts.
struct KeepWords {
  bool TwinKeeps::*keep;
  std::string_view word, option;
};
// Member pointers let one loop test, set and name each keep. The order of the rows is the order of
// the words in a mark and of the options in texts.
constexpr KeepWords kKeeps[] = {
    {&TwinKeeps::foldertimes, "folder-times", "Keep folder times"},
    {&TwinKeeps::links, "links", "Keep links as links"},
};

}  // namespace

std::string keepwords(TwinKeeps k) {
  std::string words;
  for (const KeepWords& w : kKeeps) {
    // Only keeps that are on are named, in table order and separated by single spaces.
    if (!(k.*w.keep)) continue;
    if (!words.empty()) words += ' ';
    words += w.word;
  }
  return words;
}

std::string keepoptions(TwinKeeps k) {
  std::string text;
  for (const KeepWords& w : kKeeps) {
    if (!(k.*w.keep)) continue;
    // Both keeps on give "Keep folder times and Keep links as links".
    if (!text.empty()) text += " and ";
    text += w.option;
  }
  return text.empty() ? "no Keep option" : text;
}

// An unknown word leaves k unchanged.
bool addkeep(std::string_view word, TwinKeeps& k) {
  for (const KeepWords& w : kKeeps) {
    if (w.word == word) {
      k.*w.keep = true;
      return true;
    }
  }
  return false;
}

namespace {

// O_EXCL fails with EEXIST on any existing entry, a symbolic link or folder included, so nothing
// is ever opened through an old name.
constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// One buffer filled once; large writes keep the system calls few.
std::error_code fillfd(int fd, std::int64_t count, unsigned char b) {
  static constexpr std::size_t kChunk = 1 << 20;
  // Made on first use, so a thread that writes no fill twin costs nothing.
  thread_local std::unique_ptr<std::array<char, kChunk>> buf;
  // Set to -1, which matches no byte, so the first call always fills the buffer; after that it is
  // refilled only when b changes.
  thread_local int filledwith = -1;
  if (count <= 0) return {};
  if (!buf) buf = std::make_unique<std::array<char, kChunk>>();
  if (filledwith != b) {
    std::memset(buf->data(), b, buf->size());
    filledwith = b;
  }
  while (count > 0) {
    // For example, a count of 2.5 MiB is written as 1 MiB, 1 MiB, then 0.5 MiB.
    const std::size_t chunk =
        count >= static_cast<std::int64_t>(kChunk) ? kChunk : static_cast<std::size_t>(count);
    if (const std::error_code ec = writeall(fd, std::string_view(buf->data(), chunk))) return ec;
    count -= static_cast<std::int64_t>(chunk);
  }
  return {};
}

// The default argument is evaluated at each call, so fail must come right after the failing system
// call.
TwinWrite fail(TwinStep step, std::error_code ec = syserror()) {
  return {step, ec};
}

}  // namespace

std::error_code fillfile(const std::string& path, std::int64_t count, unsigned char b) {
  // O_TRUNC empties an existing file; O_NOFOLLOW refuses a symbolic link at path. The close's own
  // error is returned too.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return syserror();
  if (const std::error_code ec = fillfd(fd.get(), count, b)) return ec;
  return fd.close();
}

TwinWrite writetwin(int dirfd, const char* name, TwinForm form, const struct stat* st,
                    bool replace) {
  UniqueFd fd(::openat(dirfd, name, kCreate, 0666));
  // Only EEXIST leads to replacing; any other open failure is reported below as create.
  if (!fd && errno == EEXIST) {
    if (!replace) return fail(TwinStep::exists);
    struct stat old;
    // A folder at the name is refused rather than removed.
    if (::fstatat(dirfd, name, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(old.st_mode)) {
      return fail(TwinStep::create, std::make_error_code(std::errc::is_a_directory));
    }
    if (::unlinkat(dirfd, name, 0) != 0) return fail(TwinStep::remove);
    // If an entry appears again meanwhile, this open fails too and ends as a create failure.
    fd.reset(::openat(dirfd, name, kCreate, 0666));
  }
  if (!fd) return fail(TwinStep::create);

  // A gone source counts as size 0: the size form writes the digits of 0, while fill and sparse
  // write nothing. The empty form never writes data.
  const std::int64_t size = st ? st->st_size : 0;
  if (form == TwinForm::size) {
    const std::string text = groupdigits(std::to_string(size));
    if (const std::error_code ec = writeall(fd.get(), text)) return fail(TwinStep::write, ec);
  } else if (form == TwinForm::fill) {
    if (const std::error_code ec = fillfd(fd.get(), size, ' ')) return fail(TwinStep::write, ec);
  } else if (form == TwinForm::sparse && size > 0) {
    // Grows the file to size as a hole, with no data written.
    if (::ftruncate(fd.get(), size) != 0) return fail(TwinStep::write);
  }
  if (st) {
    // UTIME_OMIT leaves the access time as it is; only the last-write time becomes the source's.
    const timespec times[2] = {{0, UTIME_OMIT}, st->st_mtim};
    // A target that cannot hold this time (too old for its format) keeps the
    // time of writing; any other refusal is an error.
    if (::futimens(fd.get(), times) != 0 && errno != EINVAL && errno != EOVERFLOW) {
      return fail(TwinStep::settime);
    }
  }
  if (const std::error_code ec = fd.close()) return fail(TwinStep::close, ec);
  return {};
}

TwinWrite writelinktwin(int dirfd, const char* name, const std::string& target,
                        const struct stat& st, bool replace) {
  if (::symlinkat(target.c_str(), dirfd, name) != 0) {
    if (errno != EEXIST) return fail(TwinStep::create);
    if (!replace) return fail(TwinStep::exists);
    struct stat old;
    if (::fstatat(dirfd, name, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(old.st_mode)) {
      return fail(TwinStep::create, std::make_error_code(std::errc::is_a_directory));
    }
    if (::unlinkat(dirfd, name, 0) != 0) return fail(TwinStep::remove);
    if (::symlinkat(target.c_str(), dirfd, name) != 0) return fail(TwinStep::create);
  }
  // AT_SYMLINK_NOFOLLOW sets the link's own time, not its target's.
  const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  if (::utimensat(dirfd, name, times, AT_SYMLINK_NOFOLLOW) != 0 && errno != EINVAL &&
      errno != EOVERFLOW) {
    return fail(TwinStep::settime);
  }
  return {};
}

TwinWrite linktwin(int rootfd, const std::string& path, int dirfd, const char* name) {
  // path is taken relative to rootfd. Flags 0 link a symbolic link at path itself rather than its
  // target.
  if (::linkat(rootfd, path.c_str(), dirfd, name, 0) == 0) return {};
  return fail(errno == EEXIST ? TwinStep::exists : TwinStep::create);
}

std::error_code setfoldertime(int fd, const timespec& mtime) {
  const timespec times[2] = {{0, UTIME_OMIT}, mtime};
  if (::futimens(fd, times) != 0 && errno != EINVAL && errno != EOVERFLOW) return syserror();
  return {};
}

bool sametime(const timespec& src, const timespec& twin) {
  if (src.tv_sec != twin.tv_sec) return false;
  // Cuts the source to ever coarser units, from 1 ns up to whole seconds. For example, a source at
  // 123456789 ns and a twin at 123456000 ns match at unit 1000.
  for (long unit = 1; unit <= 1000000000L; unit *= 10) {
    if (twin.tv_nsec == src.tv_nsec - src.tv_nsec % unit) return true;
  }
  return false;
}

ErrorOr<bool> keepsholes(int dirfd) {
  // Larger than any block or cluster a file system allocates at once.
  constexpr off_t kProbeSize = 4 << 20;
  constexpr int kProbeTries = 100;
  // O_TMPFILE makes a file with no name. Where it is refused, numbered names are tried, skipping
  // those that already exist.
  UniqueFd fd(::openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  for (int i = 0; !fd && i < kProbeTries; ++i) {
    const std::string name =
        ".calvorin-probe-" + std::to_string(::getpid()) + "-" + std::to_string(i);
    fd.reset(::openat(dirfd, name.c_str(), kCreate, 0600));
    if (fd) {
      ::unlinkat(dirfd, name.c_str(), 0);
    } else if (errno != EEXIST) {
      // Any failure other than an existing name ends the probe.
      return syserror();
    }
  }
  // Reached when all 100 names existed.
  if (!fd) return syserror();
  struct stat st;
  if (::ftruncate(fd.get(), kProbeSize) != 0 || ::fstat(fd.get(), &st) != 0) return syserror();
  // st_blocks counts 512-byte units. Fully allocated, 4 MiB would take 8192 of them, so any fewer
  // means holes.
  return static_cast<std::int64_t>(st.st_blocks) * 512 < kProbeSize;
}

TwinWrite maketwinfile(const std::string& src, const std::string& dst, TwinForm form) {
  struct stat st;
  // A source that cannot be lstat'ed, or that is a folder, gets the twin of a gone source. lstat
  // gives a symbolic link's own size.
  const bool have = ::lstat(src.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  const std::string target = form == TwinForm::size ? dst + ".txt" : dst;
  // AT_FDCWD resolves a relative dst from the working folder.
  return writetwin(AT_FDCWD, target.c_str(), form, have ? &st : nullptr, true);
}

}  // namespace calvorin

#include "log/crop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "fsutil/fd.h"
#include "fsutil/items.h"
#include "fsutil/paths.h"

namespace calvorin {

namespace {

constexpr std::int64_t kSmallpiece = 100000;
constexpr std::int64_t kBigbuffer = 0x7FFFF;
constexpr std::size_t kReadblock = 1 << 16;
constexpr std::size_t kWriteblock = 1 << 20;

void error(Dialogs* dlg, const std::string& text) {
  if (dlg) dlg->errormsg(text);
}

// Reads a file line by line from a byte offset. A line ends at CR LF, LF or a
// lone CR; a last line without an end still counts. start() is the offset of
// the line last returned.
class LineReader {
 public:
  LineReader(const std::string& path, std::int64_t from)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), pos_(from) {
    if (!fd_) err_ = syserror();
    if (fd_ && from > 0 && ::lseek(fd_.get(), from, SEEK_SET) < 0) err_ = syserror();
  }
  std::error_code error() const { return err_; }
  std::int64_t start() const { return start_; }

  bool next(std::string& line) {
    line.clear();
    start_ = pos_;
    bool any = false;
    for (;;) {
      if (at_ == buf_.size() && !fill()) return any;
      const char c = buf_[at_++];
      ++pos_;
      if (skiplf_) {
        skiplf_ = false;
        if (c == '\n') {
          start_ = pos_;
          continue;
        }
      }
      if (c == '\n') return true;
      if (c == '\r') {
        skiplf_ = true;
        return true;
      }
      line.push_back(c);
      any = true;
    }
  }

 private:
  bool fill() {
    if (!fd_ || err_) return false;
    buf_.resize(kReadblock);
    ssize_t n;
    do n = ::read(fd_.get(), buf_.data(), buf_.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) err_ = syserror();
    buf_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    at_ = 0;
    return n > 0;
  }

  UniqueFd fd_;
  std::error_code err_;
  std::int64_t pos_ = 0;
  std::int64_t start_ = 0;
  std::string buf_;
  std::size_t at_ = 0;
  bool skiplf_ = false;
};

// Writes the kept lines to the temporary file, synced to disk before the
// rename makes them the log.
bool writekept(const std::string& logpath, std::int64_t from, const std::string& temp, mode_t mode,
               Dialogs* dlg) {
  ::unlink(temp.c_str());
  UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  const auto fail = [&](std::error_code ec) {
    out.reset();
    ::unlink(temp.c_str());
    error(dlg, "Unable to write to " + temp + ": " + ec.message() + ". The log-file is unchanged.");
    return false;
  };
  if (!out) return fail(syserror());
  LineReader in(logpath, from);
  std::string line, chunk;
  while (in.next(line)) {
    chunk += line;
    chunk += "\r\n";
    if (chunk.size() >= kWriteblock) {
      if (const std::error_code ec = writeall(out.get(), chunk)) return fail(ec);
      chunk.clear();
    }
  }
  if (in.error()) {
    out.reset();
    ::unlink(temp.c_str());
    error(dlg, "Unable to read the log-file " + logpath + ": " + in.error().message() + ".");
    return false;
  }
  if (const std::error_code ec = writeall(out.get(), chunk)) return fail(ec);
  ::fchmod(out.get(), mode);
  if (::fsync(out.get()) != 0) return fail(syserror());
  if (const std::error_code ec = out.close()) return fail(ec);
  return true;
}

}  // namespace

bool Cropfrom(TMYLOG& lg, const std::string& marker) {
  const std::string& logpath = lg.Logpath();
  struct stat st {};
  if (logpath.empty() || ::stat(logpath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error(lg.Dlg, "There is no log-file yet.");
    return false;
  }
  const std::string temp = joinpath(lg.Loc.empty() ? parentpart(logpath) : lg.Loc, kCroptemp);

  // First pass: where the last marker line starts.
  std::int64_t from = -1;
  {
    LineReader in(logpath, 0);
    std::string line;
    while (in.next(line)) {
      if (line.find(marker) != std::string::npos) from = in.start();
    }
    if (in.error()) {
      error(lg.Dlg, "Unable to read the log-file " + logpath + ": " + in.error().message() + ".");
      return false;
    }
  }
  if (from < 0) {
    error(lg.Dlg, "Error: invalid log file or it does not exist yet! Exit...");
    return false;
  }

  if (!writekept(logpath, from, temp, st.st_mode & 07777, lg.Dlg)) return false;
  if (::rename(temp.c_str(), logpath.c_str()) != 0) {
    const std::error_code ec = syserror();
    ::unlink(temp.c_str());
    error(lg.Dlg, "Unable to replace the log-file " + logpath + " by " + temp + ": " +
                      ec.message() + ". The log-file is unchanged.");
    return false;
  }
  if (lg.Stb) lg.Stb->setstatus("Crop finished");
  return true;
}

bool Croptolast(TMYLOG& lg) {
  return Cropfrom(lg, "Start time");
}

std::int64_t piecebuffersize(std::int64_t n) {
  if (n > kSmallpiece) return kBigbuffer;
  return n >= 1 ? n : 1;
}

bool fpieceapp(const std::string& source, std::int64_t first, std::int64_t last,
               const std::string& target, Dialogs* dlg) {
  if (itemkind(source) != Kind::other) {
    error(dlg, "Error: file does not exist: " + source);
    return false;
  }
  first = std::max<std::int64_t>(first, 1);
  const std::int64_t n = last - first + 1;
  std::vector<char> buf(static_cast<std::size_t>(piecebuffersize(n)));

  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) {
    error(dlg, "Fatal error! Could not open file for reading: " + source +
                   ". Please close the program causing this or check network settings with "
                   "your system administrator!");
    return false;
  }
  struct stat st {};
  if (::fstat(in.get(), &st) == 0 && st.st_size < last && dlg) dlg->beeps(2);
  if (::lseek(in.get(), first - 1, SEEK_SET) < 0) {
    error(dlg, "Fatal error! Could not perform blockread: " + source +
                   ". Please close the program causing this or check network settings with "
                   "your system administrator!");
    return false;
  }
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!out) {
    error(dlg, "Fatal error! Could not open file for writing: " + target +
                   ". Possibly bad section on destination. Try renaming, moving or removing the "
                   "source or change destination media. Exiting procedure!");
    return false;
  }

  std::int64_t done = 0;
  while (done < n) {
    ssize_t got;
    do got = ::read(in.get(), buf.data(), buf.size());
    while (got < 0 && errno == EINTR);
    if (got < 0) {
      error(dlg, "Fatal error! Could not perform blockread: " + source +
                     ". Please close the program causing this or check network settings with "
                     "your system administrator!");
      return false;
    }
    const std::int64_t take = std::min<std::int64_t>(got, n - done);
    done += got;
    if (const std::error_code ec =
            writeall(out.get(), std::string_view(buf.data(), static_cast<std::size_t>(take)))) {
      error(dlg, "Fatal error! Could not write to file: " + target + " (" + ec.message() + ").");
      return false;
    }
    if (got < static_cast<ssize_t>(buf.size())) break;
  }
  if (out.close()) {
    error(dlg, "Fatal error! Could not close file after writing: " + target + ".");
    return false;
  }
  return true;
}

bool fcopydated(const std::string& source, const std::string& target, Dialogs* dlg) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error(dlg, "Error: file does not exist: " + source);
    return false;
  }
  struct stat tst {};
  if (::lstat(target.c_str(), &tst) == 0 && ::unlink(target.c_str()) != 0) {
    const std::error_code ec = syserror();
    if (dlg) dlg->beeps(5);
    error(dlg, "Unable to delete " + target + ": " + ec.message() + ".");
    return false;
  }
  if (!fpieceapp(source, 1, st.st_size, target, dlg)) return false;
  const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  if (::utimensat(AT_FDCWD, target.c_str(), times, 0) != 0) {
    const std::error_code ec = syserror();
    if (dlg) dlg->beeps(50);
    error(dlg, "Unable to set the time of " + target + ": " + ec.message() + ".");
    return false;
  }
  return true;
}

}  // namespace calvorin

#include "log/crop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fsutil/fd.h"
#include "fsutil/items.h"
#include "fsutil/paths.h"

namespace calvorin {

namespace {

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
    chunk += '\n';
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
  // Held until the kept lines replace the log: a run that writes its block
  // now would lose what it writes to the old file.
  const UniqueFd lock(::open(logpath.c_str(), O_RDONLY | O_CLOEXEC));
  if (lock && lockfile(lock.get(), false) == std::errc::operation_would_block) {
    error(lg.Dlg, "The log-file " + logpath +
                      " is being written by a twin run. Crop it when the "
                      "run has ended.");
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

}  // namespace calvorin

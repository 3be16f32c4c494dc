// The item information of the status bar: the texts for a folder, a volume
// root and a file, and the worker that computes them off the user-interface
// thread. Only the text of the newest request ever arrives: a new request,
// or drop(), supersedes whatever still runs.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "fsutil/result.h"

namespace calvorin {

// The size walk behind a folder's text; the test's own can be held back.
using FolderSizer =
    std::function<ErrorOr<std::int64_t>(const std::string& path, std::stop_token stop)>;
// The real one: the fsutil walk with the workers its file system calls for,
// as a run chooses them.
FolderSizer realfoldersizer();

// "1.234.567 bytes; Created: <date>"; nullopt when stopped.
std::optional<std::string> foldertext(const std::string& path, const FolderSizer& size,
                                      std::stop_token stop);
// "<free> bytes free on drive <mountpoint>", or "Drive <mountpoint> is invalid!".
std::string volumetext(const std::string& mountpoint);
// "<size> bytes; Last changed: <date>"; an empty path gives "0 bytes; Last changed: ".
std::string filetext(const std::string& path);

class ItemInfo : public QObject {
 public:
  using Compute = std::function<std::optional<std::string>(std::stop_token)>;
  explicit ItemInfo(std::function<void(const std::string&)> show, QObject* parent = nullptr);
  ~ItemInfo() override;

  // Computes on a thread of its own; show gets the text unless superseded.
  void request(Compute compute);
  void drop();
  // A request whose text has not yet arrived.
  bool pending() const { return pending_; }

 private:
  struct Link;
  void arrive(std::uint64_t generation, const std::string& text);

  std::function<void(const std::string&)> show_;
  std::shared_ptr<Link> link_;
  std::stop_source current_;
  std::uint64_t generation_ = 0;
  bool pending_ = false;
};

}  // namespace calvorin

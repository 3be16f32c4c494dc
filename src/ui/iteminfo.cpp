#include "ui/iteminfo.h"

#include <sys/statvfs.h>

#include <QMetaObject>
#include <mutex>
#include <thread>

#include "fsutil/items.h"
#include "twin/names.h"

namespace calvorin {

FolderSizer realfoldersizer() {
  return [](const std::string& path, std::stop_token stop) {
    return foldersize(path, std::move(stop), 0);
  };
}

std::optional<std::string> foldertext(const std::string& path, const FolderSizer& size,
                                      std::stop_token stop) {
  const ErrorOr<std::int64_t> bytes = size(path, stop);
  if (!bytes || stop.stop_requested()) return std::nullopt;
  return groupdigits(std::to_string(*bytes)) + " bytes" + "; Created: " + itemdate(path);
}

std::string volumetext(const std::string& mountpoint) {
  struct statvfs sv;
  if (::statvfs(mountpoint.c_str(), &sv) != 0) return "Drive " + mountpoint + " is invalid!";
  const auto free = static_cast<unsigned long long>(sv.f_bavail) * sv.f_frsize;
  return groupdigits(std::to_string(free)) + " bytes free on drive " + mountpoint;
}

std::string filetext(const std::string& path) {
  return groupdigits(std::to_string(itemsize(path))) + " bytes" +
         "; Last changed: " + itemdate(path);
}

// What a worker thread shares with the window: the receiver, cleared when it
// goes, so a late result has nowhere to go rather than a freed object.
struct ItemInfo::Link {
  std::mutex m;
  ItemInfo* target = nullptr;
};

ItemInfo::ItemInfo(std::function<void(const std::string&)> show, QObject* parent)
    : QObject(parent), show_(std::move(show)), link_(std::make_shared<Link>()) {
  link_->target = this;
}

ItemInfo::~ItemInfo() {
  current_.request_stop();
  const std::lock_guard lock(link_->m);
  link_->target = nullptr;
}

void ItemInfo::drop() {
  current_.request_stop();
  current_ = std::stop_source();
  ++generation_;
  pending_ = false;
}

void ItemInfo::request(Compute compute) {
  drop();
  pending_ = true;
  // Detached: a walk stuck on a dead network mount must not hold up anything,
  // not even the window's end; it finds its result unwanted when it returns.
  std::thread([link = link_, stop = current_.get_token(), generation = generation_,
               compute = std::move(compute)] {
    const std::optional<std::string> text = compute(stop);
    if (!text || stop.stop_requested()) return;
    const std::lock_guard lock(link->m);
    if (ItemInfo* target = link->target) {
      QMetaObject::invokeMethod(
          target, [target, generation, t = *text] { target->arrive(generation, t); },
          Qt::QueuedConnection);
    }
  }).detach();
}

void ItemInfo::arrive(std::uint64_t generation, const std::string& text) {
  if (generation != generation_) return;
  pending_ = false;
  show_(text);
}

}  // namespace calvorin

/*
 * Stores report lines without an allocation per line. LineBatch packs bytes into one string with
 * cumulative end offsets. ReportLines chains shared, unchanging batches and records each batch's
 * first line number for lookup. It keeps the longest line's number current on each append.
 */
#include "ui/reportlines.h"

#include <algorithm>
#include <utility>

namespace calvorin {

// ends_ holds cumulative offsets, so line i spans from ends_[i-1] (or 0) to ends_[i]; an empty
// line repeats the previous offset.
void LineBatch::add(std::string_view line) {
  text_.append(line);
  ends_.push_back(text_.size());
}

void LineBatch::add(const LineBatch& more) {
  const std::size_t base = text_.size();
  text_.append(more.text_);
  ends_.reserve(ends_.size() + more.ends_.size());
  // Offsets are shifted by the bytes already here: with 10 bytes held and more's ends {3, 7}, the
  // new ends are 13 and 17.
  for (const std::size_t end : more.ends_) ends_.push_back(base + end);
}

void LineBatch::reserve(std::size_t bytes, std::size_t lines) {
  text_.reserve(bytes);
  ends_.reserve(lines);
}

void LineBatch::clear() {
  text_.clear();
  ends_.clear();
}

std::string_view LineBatch::line(std::size_t i) const {
  // i is not checked; it must be below size().
  const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(text_).substr(begin, ends_[i] - begin);
}

std::size_t LineBatch::longest() const {
  std::size_t best = 0, bestsize = 0, begin = 0;
  for (std::size_t i = 0; i < ends_.size(); ++i) {
    // The strict comparison keeps the first of equal lengths.
    if (ends_[i] - begin > bestsize) {
      bestsize = ends_[i] - begin;
      best = i;
    }
    begin = ends_[i];
  }
  return best;
}

void ReportLines::append(SharedLines batch) {
  if (!batch || batch->empty()) return;
  // The batch's own longest line, renumbered into the whole report.
  const std::size_t longest = count_ + batch->longest();
  firsts_.push_back(count_);
  count_ += batch->size();
  batches_.push_back(std::move(batch));
  // On the first append longest_ is 0, which is now a real line; ties keep the earlier line.
  if (line(longest).size() > line(longest_).size()) longest_ = longest;
}

void ReportLines::clear() {
  batches_.clear();
  firsts_.clear();
  count_ = 0;
  longest_ = 0;
}

std::string_view ReportLines::line(std::size_t i) const {
  const auto after = std::upper_bound(firsts_.begin(), firsts_.end(), i);
  const auto b = static_cast<std::size_t>(after - firsts_.begin()) - 1;
  return batches_[b]->line(i - firsts_[b]);
}

}  // namespace calvorin

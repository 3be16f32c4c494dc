// The report's lines as bytes, the way the run tells them and the report pane
// keeps them.
//
// A LineBatch is the lines told between two deliveries: their bytes one after
// another in one string, and where each line ends. Adding a line copies its
// bytes and nothing else, so a batch costs a few allocations whatever its
// number of lines, and a line may hold any byte, '\n' too.
//
// A batch is handed on whole and never changed again (SharedLines), so the
// report keeps the very bytes the run wrote: no line is copied on its way to
// the pane. ReportLines is the whole report: the batches as they came, and the
// number of each batch's first line, so a line is found by a binary search
// over the batches. Nothing is converted or measured here; the pane converts
// only the lines it shows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace calvorin {

class LineBatch {
 public:
  void add(std::string_view line);
  // The lines of more, after these.
  void add(const LineBatch& more);
  void clear();
  // Room for this many bytes in this many lines, made at once.
  void reserve(std::size_t bytes, std::size_t lines);

  std::size_t size() const { return ends_.size(); }
  std::size_t bytes() const { return text_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view line(std::size_t i) const;
  // The number of the line with the most bytes (the first of equals); 0 when
  // empty.
  std::size_t longest() const;

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
};

using SharedLines = std::shared_ptr<const LineBatch>;

class ReportLines {
 public:
  void append(SharedLines batch);
  void clear();

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // i < size().
  std::string_view line(std::size_t i) const;
  // The number of the line with the most bytes; 0 when empty.
  std::size_t longest() const { return longest_; }

 private:
  std::vector<SharedLines> batches_;
  std::vector<std::size_t> firsts_;  // the number of each batch's first line
  std::size_t count_ = 0;
  std::size_t longest_ = 0;
};

}  // namespace calvorin

// How the file helpers say "it failed": an operation that can fail for a
// system reason answers a std::error_code (empty on success, otherwise the
// errno value in the system category, so message() gives the system's own
// text), and one that also yields a value answers an ErrorOr<T>.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace calvorin {

// The failure errno (or e) stands for.
inline std::error_code syserror(int e = errno) {
  return {e, std::system_category()};
}

// The failure says only that nothing is at the path (or that a part of the
// path is no folder).
inline bool notthere(std::error_code ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// A value, or the reason there is none. True when it holds a value.
template <class T>
class ErrorOr {
 public:
  ErrorOr(T value) : v_(std::move(value)) {}             // NOLINT: implicit, as a return value
  ErrorOr(std::error_code ec) : v_(ec) {}                // NOLINT: implicit, as a return value
  ErrorOr(std::errc e) : v_(std::make_error_code(e)) {}  // NOLINT

  explicit operator bool() const { return std::holds_alternative<T>(v_); }
  // The reason; empty when there is a value.
  std::error_code error() const {
    const std::error_code* ec = std::get_if<std::error_code>(&v_);
    return ec ? *ec : std::error_code();
  }
  T& operator*() { return std::get<T>(v_); }
  const T& operator*() const { return std::get<T>(v_); }
  T* operator->() { return &std::get<T>(v_); }
  const T* operator->() const { return &std::get<T>(v_); }
  T valueor(T fallback) const& { return *this ? **this : std::move(fallback); }

  friend bool operator==(const ErrorOr& r, const T& value) { return r && *r == value; }

 private:
  std::variant<T, std::error_code> v_;
};

}  // namespace calvorin

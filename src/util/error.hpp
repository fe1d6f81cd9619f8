#pragma once
// The project-wide error value: a message text and nothing else. Operations
// that can fail return `MaybeError` (nothing on success) or `Result<T>`.
// A part whose callers must tell failures apart without reading texts uses
// `Result<T, ItsOwnError>` instead.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quorlane::util {

struct Error {
  std::string message;
};

using MaybeError = std::optional<Error>;

inline Error makeError(std::string message) { return Error{std::move(message)}; }

template <class T, class E = Error>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : v_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

}  // namespace quorlane::util

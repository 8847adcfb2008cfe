// Errors as values.
//
// An Error is either empty ("no error") or carries a message in the user's
// language, an optional cause that the message already includes, and an
// identity. Sentinel errors such as agent::ErrBusy are compared by identity with
// Is(), which also looks through wrapping causes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace base {

class Error {
 public:
  // The empty error: no failure.
  Error() = default;

  // A new error with the given message.
  static Error New(std::string message);

  // An error whose message is `text` followed by the cause's message, with the
  // cause kept for Is(). Format texts such as "调用模型失败: %w" become
  // Wrap("调用模型失败: ", cause). Wrapping an empty cause gives an error whose
  // message is `text` alone.
  static Error Wrap(std::string text, const Error& cause);

  // True when this value holds a failure.
  explicit operator bool() const { return data_ != nullptr; }
  bool ok() const { return data_ == nullptr; }

  // The full message; empty for the empty error.
  const std::string& message() const;

  // The wrapped cause, or the empty error.
  Error cause() const;

  // True when this error or one of its causes is `target` itself (identity,
  // not equal text). Is(Error()) is true only for the empty error.
  bool Is(const Error& target) const;

 private:
  struct Data {
    std::string message;
    std::shared_ptr<const Data> cause;
  };
  explicit Error(std::shared_ptr<const Data> d) : data_(std::move(d)) {}
  std::shared_ptr<const Data> data_;
};

// A value or an error. Never both, never neither.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error; the empty error when the result holds a value.
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace base

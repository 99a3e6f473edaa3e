#pragma once
// Errors are values: an `Error` is either empty (success) or holds an
// immutable error object whose dynamic type callers may inspect with `as<T>()`.

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace util {

/// Base of every error object. `text()` is what the user or caller sees.
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  virtual std::string text() const = 0;
};

/// An error object that only carries a text.
class PlainError : public ErrorValue {
 public:
  explicit PlainError(std::string msg) : msg_(std::move(msg)) {}
  std::string text() const override { return msg_; }

 private:
  std::string msg_;
};

/// A shared, immutable error handle; empty means success. A returned error
/// is looked at or passed on, never dropped unseen.
class [[nodiscard]] Error {
 public:
  Error() = default;
  // Implicit, as Result's: a function returns its error object as it is.
  template <class T>
  Error(std::shared_ptr<T> v) : v_(std::move(v)) {}

  /// An error whose text is `msg`.
  static Error plain(std::string msg) {
    return Error(std::make_shared<PlainError>(std::move(msg)));
  }
  template <class T, class... Args>
  static Error make(Args&&... args) {
    return Error(std::make_shared<T>(std::forward<Args>(args)...));
  }

  explicit operator bool() const { return v_ != nullptr; }
  std::string text() const { return v_ ? v_->text() : std::string(); }
  template <class T>
  const T* as() const {
    return dynamic_cast<const T*>(v_.get());
  }
  const ErrorValue* get() const { return v_.get(); }

 private:
  std::shared_ptr<const ErrorValue> v_;
};

/// A value or an error. A failed result may still carry a partial value
/// (what had been decoded before the failure); callers normally ignore it.
template <class T>
class [[nodiscard]] Result {
 public:
  // Implicit: a function returns its value or its error as it is.
  Result(T v) : value_(std::move(v)) {}
  Result(Error e) : err_(std::move(e)) {}
  Result(T v, Error e) : value_(std::move(v)), err_(std::move(e)) {}

  bool ok() const { return !err_; }
  const Error& error() const { return err_; }
  // Asking a result without a value for one is a program error.
  const T& value() const& {
    assert(value_.has_value());
    return *value_;
  }
  T& value() & {
    assert(value_.has_value());
    return *value_;
  }
  T&& value() && {
    assert(value_.has_value());
    return std::move(*value_);
  }
  bool hasValue() const { return value_.has_value(); }

 private:
  std::optional<T> value_;
  Error err_;
};

/// Ends the process with `status` once the error reaches the entry point;
/// whatever had to be said was already printed by whoever made it.
class ExitRequest : public ErrorValue {
 public:
  explicit ExitRequest(int status) : status_(status) {}
  std::string text() const override { return {}; }
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace util

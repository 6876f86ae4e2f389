// A value or an error text: the result type of every fallible runtime operation.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace redar::rt {

struct Error {
  std::string message;
};

// Holds either a value or an Error in one variant. Alternative 0 means success, so ok() only tests
// the index. Reading the side that is not held makes std::get throw std::bad_variant_access, so
// callers test the result first.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// Success has no value to hold here, so an empty optional stands for it. error() dereferences that
// optional, so it may be called only after ok() has returned false.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

inline Error fail(std::string message) {
  return Error{std::move(message)};
}

}  // namespace redar::rt

// A value or a failure text. Failures in this system are texts written for a user,
// so there is no error code to carry.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velto {

struct Failure {
  std::string message;
};

// Returns a Failure rather than a Result, so the same call can be returned from functions with
// different Result types.
inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  // Both constructors are implicit, so a function can return a plain value or a Failure directly.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Check ok() first: on a failure std::get throws std::bad_variant_access, as error() does on a
  // success.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(state_).message; }
  Failure failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

// An empty error_ means success, so "return {}" reports success. Call error() and failure() only
// after a failure, because dereferencing an empty optional is undefined.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : error_(std::move(failure.message)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return *error_; }
  Failure failure() const { return Failure{*error_}; }

 private:
  std::optional<std::string> error_;
};

using Status = Result<void>;

}  // namespace velto

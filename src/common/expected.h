// The programs' one form of a result that may fail: a value, or the reason
// in words why there is none. The reason is a whole message for the user;
// one that names a path is made by failed_at, so that every "path: reason"
// reads alike.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vmt {

// The reason of a failure, to be returned where an Expected is.
struct Failure {
  std::string reason;
};

inline Failure failure(std::string reason) {
  return Failure{std::move(reason)};
}

// "path: reason". The path as the message shows it: a host path from
// outside goes through shown_path first.
std::string failed_at(std::string_view path, std::string_view reason);
// The same with the text of errno value `err`.
std::string failed_at(std::string_view path, int err);

// A T, or the Failure that stands where it could not be had.
template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  explicit operator bool() const { return state_.index() == 0; }
  T& operator*() { return std::get<0>(state_); }
  const T& operator*() const { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  // Only for a failed result.
  const std::string& reason() const { return std::get<1>(state_).reason; }

 private:
  std::variant<T, Failure> state_;
};

// A result that has no value: done, or the reason why not.
template <>
class [[nodiscard]] Expected<void> {
 public:
  Expected() = default;
  Expected(Failure failure) : reason_(std::move(failure.reason)), failed_(true) {}

  explicit operator bool() const { return !failed_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
  bool failed_ = false;
};

using Status = Expected<void>;

}  // namespace vmt

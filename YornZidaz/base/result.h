#pragma once

// A value or the sentence that says why there is none, for code whose failure
// is told to a person or a log line rather than examined. The type is
// [[nodiscard]], so a call whose failure is ignored shows in the code.
//
//   Result<Config> load(const std::filesystem::path& file) {
//     auto text = readFile(file);
//     if (!text) return Failure("The settings file could not be read.");
//     return Result<Config>::success(parse(*text));
//   }

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace zidaz {

// The failure side, made explicitly; it converts to a Result of any type.
struct Failure {
  explicit Failure(std::string sentence) : error(std::move(sentence)) {}
  std::string error;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
  static Result failure(std::string error) { return Result(std::in_place_index<1>, std::move(error)); }
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // The value; asking a failure for it is an error (it asserts, and throws std::bad_variant_access).
  T& value() & { return get<0>(); }
  const T& value() const& { return get<0>(); }
  T&& value() && { return std::move(get<0>()); }
  // The sentence; asking a success for it is an error, as above.
  const std::string& error() const { return get<1>(); }

 private:
  template <size_t Index, typename... Arguments>
  explicit Result(std::in_place_index_t<Index> side, Arguments&&... arguments)
      : state_(side, std::forward<Arguments>(arguments)...) {}

  template <size_t Index>
  auto& get() {
    assert(state_.index() == Index);
    return std::get<Index>(state_);
  }
  template <size_t Index>
  const auto& get() const {
    assert(state_.index() == Index);
    return std::get<Index>(state_);
  }

  // By position, so that a Result<std::string> keeps its value and its error apart.
  std::variant<T, std::string> state_;
};

// Ok, or the sentence that says what failed.
template <>
class [[nodiscard]] Result<void> {
 public:
  static Result success() { return Result(); }
  static Result failure(std::string error) { return Result(Failure(std::move(error))); }
  Result(Failure failure) : error_(std::move(failure.error)), ok_(false) {}

  bool ok() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  // The sentence; asking a success for it is an error (it asserts, and gives the empty text).
  const std::string& error() const {
    assert(!ok_);
    return error_;
  }

 private:
  Result() = default;

  std::string error_;
  bool ok_ = true;
};

}  // namespace zidaz

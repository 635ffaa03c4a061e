#pragma once
// A value or a routine failure. Failures that callers are expected to handle (bad input, limits)
// travel as values of this type; only broken invariants throw.
//
//   Result<int, std::string> parse(...);
//   VORN_TRY(const int n, parse(...));   // or returns parse's failure from the enclosing function
//   use(n);
//
// A failure is built with `failure(e)`, so a Result whose value and error types coincide is
// still unambiguous. `Result<void, E>` carries only the error (default-constructed = success).
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "support/fault.h"

// Error propagation inside a function that returns a Result (or a Failure):
//
//   VORN_TRY(lhs, expr);        evaluates the Result `expr`; on failure returns its error,
//                               else moves the value into `lhs` (a declaration or an lvalue)
//   VORN_TRY(lhs, expr, wrap);  the same, returning failure(wrap(error)) instead
//   VORN_TRY(expr);             for a Result<void, E>: only the failure is returned
//
// `lhs` declares a name in the enclosing scope, so the two- and three-argument forms are whole
// statements of a block. Neither `lhs` nor `wrap` may hold an unparenthesised comma.
#define VORN_TRY(...) VORN_TRY_PICK_(__VA_ARGS__, VORN_TRY_MAP_, VORN_TRY_BIND_, VORN_TRY_CHECK_, unused)(__VA_ARGS__)
#define VORN_TRY_PICK_(a, b, c, form, ...) form
#define VORN_TRY_NAME_(n) VORN_TRY_JOIN_(vorn_try_, n)
#define VORN_TRY_JOIN_(a, b) a##b
#define VORN_TRY_CHECK_(expr)                                                                \
  do {                                                                                       \
    auto vorn_try_result_ = (expr);                                                          \
    if (!vorn_try_result_.ok()) return ::vorn::failure(std::move(vorn_try_result_).error()); \
  } while (0)
#define VORN_TRY_BIND_(lhs, expr) VORN_TRY_TAKE_(VORN_TRY_NAME_(__COUNTER__), lhs, expr, )
#define VORN_TRY_MAP_(lhs, expr, wrap) VORN_TRY_TAKE_(VORN_TRY_NAME_(__COUNTER__), lhs, expr, wrap)
#define VORN_TRY_TAKE_(tmp, lhs, expr, wrap)                           \
  auto tmp = (expr);                                                   \
  if (!tmp.ok()) return ::vorn::failure(wrap(std::move(tmp).error())); \
  lhs = std::move(tmp).value()

namespace vorn {

template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> failure(E&& error) {
  return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(const T& value) : state_(std::in_place_index<0>, value) {}
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class U>
  requires(!std::is_same_v<std::decay_t<U>, T> && !std::is_same_v<std::decay_t<U>, Result> &&
           std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Failure<E>>) Result(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class F>
  requires std::is_constructible_v<E, const F&> Result(const Failure<F>& f) : state_(std::in_place_index<1>, f.error) {}
  template <class F>
  requires std::is_constructible_v<E, F&&> Result(Failure<F>&& f)
      : state_(std::in_place_index<1>, std::move(f.error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    check_ok();
    return *std::get_if<0>(&state_);
  }
  const T& value() const& {
    check_ok();
    return *std::get_if<0>(&state_);
  }
  T&& value() && {
    check_ok();
    return std::move(*std::get_if<0>(&state_));
  }
  const E& error() const& {
    check_error();
    return *std::get_if<1>(&state_);
  }
  E&& error() && {
    check_error();
    return std::move(*std::get_if<1>(&state_));
  }

  friend bool operator==(const Result& a,
                         const Result& b) requires(std::equality_comparable<T>&& std::equality_comparable<E>) {
    return a.state_ == b.state_;
  }

 private:
  void check_ok() const {
    if (state_.index() != 0) internal_fault("Result::value called on a failure");
  }
  void check_error() const {
    if (state_.index() != 1) internal_fault("Result::error called on a success");
  }

  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class F>
  requires std::is_constructible_v<E, const F&> Result(const Failure<F>& f) : error_(std::in_place, f.error) {}
  template <class F>
  requires std::is_constructible_v<E, F&&> Result(Failure<F>&& f) : error_(std::in_place, std::move(f.error)) {}

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  const E& error() const& {
    if (!error_) internal_fault("Result::error called on a success");
    return *error_;
  }

 private:
  std::optional<E> error_;
};

}  // namespace vorn

#pragma once
// A cell that holds a derived value of an immutable ring value, computed on first request.
// Filling is not synchronised: a value is used by one thread at a time. Asking a cell for its
// value from inside its own initialiser would recurse forever, so it is refused.
#include <optional>
#include <utility>

#include "gridsynth/common/fault.h"

namespace gridsynth {

template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  // A copy belongs to a copy of the same immutable value, so a filled value stays valid; a fill
  // in progress is not carried over.
  OnceCell(const OnceCell& other) : value_(other.value_) {}
  OnceCell(OnceCell&& other) noexcept : value_(std::move(other.value_)) {}
  OnceCell& operator=(const OnceCell& other) {
    if (this != &other) value_ = other.value_;
    return *this;
  }
  OnceCell& operator=(OnceCell&& other) noexcept {
    if (this != &other) value_ = std::move(other.value_);
    return *this;
  }

  // The stored value, or nullptr while the cell is empty.
  const T* get() const { return value_ ? &*value_ : nullptr; }

  // Returns the stored value, running `init` first when the cell is empty. A failing
  // initialiser leaves the cell empty.
  template <class F>
  const T& get_or_init(F&& init) {
    if (value_) return *value_;
    if (filling_) internal_error("reentrant init");
    filling_ = true;
    struct Reset {
      bool& flag;
      ~Reset() { flag = false; }
    } reset{filling_};
    T computed = std::forward<F>(init)();
    value_.emplace(std::move(computed));
    return *value_;
  }

 private:
  std::optional<T> value_;
  bool filling_ = false;
};

}  // namespace gridsynth

#pragma once
// Argument binding and conversion for the module's fast-call functions, with the texts CPython
// itself uses for a missing, surplus or unexpected argument. Every function returns false with a
// Python error set when it fails.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "python/py_ref.h"

namespace vorn::py {

// The parameters of one function in signature order. The first `positional` parameters may be
// passed by position or by keyword, the others by keyword only; the first `required` must be given.
struct Signature {
  const char* function;
  std::span<const char* const> names;
  size_t positional;
  size_t required;
};

// Binds a METH_FASTCALL | METH_KEYWORDS call to `signature`: slots[i] (one per name) receives a
// borrowed reference to the value given for parameter i, or null when it was not given.
// Errors (TypeError), checked in this order: too many positional arguments; per keyword in call
// order, an unknown name or one already bound by position; then a missing required parameter.
bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** slots);

// One bound argument, named for the messages of the converters.
struct Argument {
  const char* function;
  const char* name;
  PyObject* value;  // borrowed; null when not given

  bool given() const { return value != nullptr; }
  // Not given, or given as None: the parameter takes its default.
  bool defaulted() const { return value == nullptr || value == Py_None; }
};

inline Argument argument(const Signature& signature, PyObject* const* slots, size_t index) {
  return Argument{signature.function, signature.names[index], slots[index]};
}

// The converters below require a given value (check `defaulted()` first where None means default).

// A str (or subclass), as its UTF-8 text. The view stays valid while the object lives; text that
// cannot be encoded (lone surrogates) raises the codec's UnicodeEncodeError.
bool extract_str(const Argument& arg, std::string_view& out);

// A Python bool or a NumPy boolean scalar; ints and every other object raise TypeError.
bool extract_bool(const Argument& arg, bool& out);

// A float, or an object with __float__ or __index__, converted as PyFloat_AsDouble does.
// Anything else (None included) raises TypeError.
bool extract_double(const Argument& arg, double& out);

// An int or an object with __index__ in 0 .. 2^64 - 1: other types raise TypeError, values out
// of range OverflowError.
bool extract_u64(const Argument& arg, uint64_t& out);

// A sequence (not a str itself, not a mere iterable) whose items are all str.
bool extract_str_sequence(const Argument& arg, std::vector<std::string>& out);

}  // namespace vorn::py

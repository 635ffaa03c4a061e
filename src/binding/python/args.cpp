/*
 * Checks Python call arguments and turns them into C++ values for the module's functions.
 * bind_arguments takes the vectorcall form (positional values, then keyword values in kwnames
 * order) and puts each value in the slot of its parameter in a Signature. The extract_ functions
 * then convert one bound Argument each. Every function returns false with a Python exception set
 * when it fails, and the messages follow CPython's own TypeError and OverflowError wording.
 */
#include "python/args.h"

#include <algorithm>
#include <cstring>

namespace vorn::py {
namespace {

// The type's name without its module, as CPython's own "must be X, not Y" messages show it.
const char* short_type_name(PyObject* value) {
  // For example, "numpy.bool_" gives "bool_"; a built-in name such as "float" has no dot and is
  // returned whole.
  const char* full = Py_TYPE(value)->tp_name;
  const char* dot = std::strrchr(full, '.');
  return dot != nullptr ? dot + 1 : full;
}

bool wrong_type(const Argument& arg, const char* expected) {
  PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %s", arg.function, arg.name, expected,
               short_type_name(arg.value));
  // Returns false so that a caller can report the error and return in one statement.
  return false;
}

// NumPy's boolean scalar is recognised by its type name, so that the module never imports NumPy:
// "numpy.bool_" before NumPy 2, "numpy.bool" since.
bool is_numpy_bool(PyTypeObject* type) {
  return std::strcmp(type->tp_name, "numpy.bool_") == 0 || std::strcmp(type->tp_name, "numpy.bool") == 0;
}

std::string_view utf8_view(PyObject* text, bool& ok) {
  Py_ssize_t size = 0;
  // A str that cannot be encoded (a lone surrogate, say) gives null with an exception set; the
  // view points into the str object's own buffer and lasts only as long as that object.
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  ok = data != nullptr;
  return ok ? std::string_view(data, static_cast<size_t>(size)) : std::string_view();
}

ptrdiff_t find_parameter(const Signature& signature, PyObject* key) {
  // A key that is not a str matches no parameter, so the caller reports it as unexpected.
  if (!PyUnicode_Check(key)) return -1;
  for (size_t i = 0; i < signature.names.size(); ++i)
    if (PyUnicode_CompareWithASCIIString(key, signature.names[i]) == 0) return static_cast<ptrdiff_t>(i);
  return -1;
}

// "'a'", "'a' and 'b'", "'a', 'b' and 'c'", as CPython lists missing parameters.
std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    // With three names, i = 1 adds ", " and i = 2 adds " and ".
    if (i > 0) out += (i + 1 == names.size()) ? " and " : ", ";
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

bool too_many_positional(const Signature& signature, Py_ssize_t nargs) {
  const char* were = nargs == 1 ? "was" : "were";
  // Fewer required than positional parameters means some have defaults, so the message gives a
  // range, e.g. "takes from 1 to 3 positional arguments".
  if (signature.required < signature.positional) {
    PyErr_Format(PyExc_TypeError, "%s() takes from %zu to %zu positional arguments but %zd %s given",
                 signature.function, signature.required, signature.positional, nargs, were);
  } else {
    PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd %s given", signature.function,
                 signature.positional, signature.positional == 1 ? "" : "s", nargs, were);
  }
  return false;
}

}  // namespace

bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** slots) {
  // A null slot means "not given"; the duplicate and missing checks below rely on it.
  std::fill(slots, slots + signature.names.size(), nullptr);
  if (nargs < 0 || static_cast<size_t>(nargs) > signature.positional) return too_many_positional(signature, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];

  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    ptrdiff_t index = find_parameter(signature, key);
    if (index < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", signature.function, key);
      return false;
    }
    // Filled already, either positionally or by an earlier keyword of the same name.
    if (slots[index] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", signature.function,
                   signature.names[index]);
      return false;
    }
    // Keyword values sit after the nargs positional ones in args.
    slots[index] = args[nargs + k];
  }

  std::vector<const char*> missing;
  // Only the first `required` names are checked, so required parameters must come first in names.
  for (size_t i = 0; i < signature.required; ++i)
    if (slots[i] == nullptr) missing.push_back(signature.names[i]);
  if (!missing.empty()) {
    // One label covers every missing name and is chosen from the signature's counts alone.
    const bool keyword_only = signature.required > signature.positional;
    PyErr_Format(PyExc_TypeError, "%s() missing %zu required %s argument%s: %s", signature.function, missing.size(),
                 keyword_only ? "keyword-only" : "positional", missing.size() == 1 ? "" : "s",
                 quoted_list(missing).c_str());
    return false;
  }
  return true;
}

bool extract_str(const Argument& arg, std::string_view& out) {
  if (!PyUnicode_Check(arg.value)) return wrong_type(arg, "str");
  bool ok = false;
  out = utf8_view(arg.value, ok);
  return ok;
}

bool extract_bool(const Argument& arg, bool& out) {
  if (PyBool_Check(arg.value)) {
    out = arg.value == Py_True;
    return true;
  }
  PyTypeObject* type = Py_TYPE(arg.value);
  if (is_numpy_bool(type)) {
    // Calls the type's nb_bool slot directly rather than the generic truth test.
    inquiry to_bool = type->tp_as_number != nullptr ? type->tp_as_number->nb_bool : nullptr;
    if (to_bool == nullptr) {
      PyErr_Format(PyExc_TypeError, "object of type '%s' does not define a '__bool__' conversion", type->tp_name);
      return false;
    }
    int truth = to_bool(arg.value);
    // A negative result means the conversion raised and left its exception set.
    if (truth < 0) return false;
    out = truth != 0;
    return true;
  }
  return wrong_type(arg, "bool");
}

bool extract_double(const Argument& arg, double& out) {
  if (PyFloat_Check(arg.value)) {
    out = PyFloat_AS_DOUBLE(arg.value);
    return true;
  }
  PyNumberMethods* number = Py_TYPE(arg.value)->tp_as_number;
  // Admits any type with __float__ or __index__, such as int or a NumPy float; str and other
  // non-numbers get a TypeError here.
  if (number == nullptr || (number->nb_float == nullptr && number->nb_index == nullptr))
    return wrong_type(arg, "a real number");
  double value = PyFloat_AsDouble(arg.value);
  // -1.0 is also a valid value, so it is an error only when an exception is set.
  if (value == -1.0 && PyErr_Occurred()) return false;
  out = value;
  return true;
}

bool extract_u64(const Argument& arg, uint64_t& out) {
  if (!PyLong_Check(arg.value) && !PyIndex_Check(arg.value)) return wrong_type(arg, "int");
  PyRef index = PyRef::steal(PyNumber_Index(arg.value));
  if (!index) return false;
  int overflow = 0;
  long long small = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (small == -1 && overflow == 0 && PyErr_Occurred()) return false;
  // overflow < 0 means below the long long range, so that value is negative too.
  if (overflow < 0 || (overflow == 0 && small < 0)) {
    PyErr_Format(PyExc_OverflowError, "%s() argument '%s' must not be negative", arg.function, arg.name);
    return false;
  }
  // A value in range is done; 2**63 sets overflow to 1 and goes on to the unsigned conversion
  // below.
  if (overflow == 0) {
    out = static_cast<uint64_t>(small);
    return true;
  }
  unsigned long long large = PyLong_AsUnsignedLongLong(index.get());
  // The all-ones result is also the valid value 2**64 - 1, so only an exception set marks a
  // failure.
  if (large == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    // Only an overflow is reworded; any other error passes through as it is.
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
    PyErr_Clear();
    PyErr_Format(PyExc_OverflowError, "%s() argument '%s' must not exceed 18446744073709551615", arg.function,
                 arg.name);
    return false;
  }
  out = static_cast<uint64_t>(large);
  return true;
}

bool extract_str_sequence(const Argument& arg, std::vector<std::string>& out) {
  // A str is itself a sequence of str; taking it letter by letter would hide a caller's mistake.
  if (PyUnicode_Check(arg.value)) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s': Can't extract `str` to `Vec`", arg.function, arg.name);
    return false;
  }
  if (!PySequence_Check(arg.value)) return wrong_type(arg, "a sequence of str");
  PyRef iterator = PyRef::steal(PyObject_GetIter(arg.value));
  if (!iterator) return false;
  // Cleared only once the iterator exists; after a later failure, out keeps the items converted so
  // far.
  out.clear();
  for (size_t position = 0;; ++position) {
    PyRef item = PyRef::steal(PyIter_Next(iterator.get()));
    // PyIter_Next gives null both at the end and on an error; the PyErr_Occurred check at the end
    // tells the two apart.
    if (!item) break;
    if (!PyUnicode_Check(item.get())) {
      PyErr_Format(PyExc_TypeError, "%s() argument '%s' item %zu must be str, not %s", arg.function, arg.name, position,
                   short_type_name(item.get()));
      return false;
    }
    bool ok = false;
    std::string_view text = utf8_view(item.get(), ok);
    if (!ok) return false;
    // Copies the text, since the view belongs to the item, which is released on the next pass.
    out.emplace_back(text);
  }
  return !PyErr_Occurred();
}

}  // namespace vorn::py

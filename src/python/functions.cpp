/*
 * Registers two Python-callable functions under the fast-call keyword convention. Each entry runs
 * its body through guarded, sets NotImplementedError and returns null, so every call raises.
 */
#include "python/functions.h"

#include "python/errors.h"

namespace vorn::py {
namespace {

PyObject* optimize_qasm_entry(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) {
  return guarded([]() -> PyObject* {
    PyErr_SetString(PyExc_NotImplementedError, "_optimize_qasm is not available yet");
    return nullptr;
  });
}

PyObject* sdk_qasm_entry(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) {
  return guarded([]() -> PyObject* {
    PyErr_SetString(PyExc_NotImplementedError, "_sdk_qasm is not available yet");
    return nullptr;
  });
}

// The leading "name(...)" line followed by "--" and a blank line follows CPython's text-signature
// convention, which inspect reads as the function's signature.
const char kOptimizeDoc[] =
    "_optimize_qasm(qasm, *, level=\"O3\", passes=None, fixpoint=False, decompose_rotations=False, "
    "decompose_rz=False, decompose_cz=False, decompose_ccx=False, rz_epsilon=..., parallel=False, "
    "superopt_qubits=None, superopt_window_gates=None, superopt_murm_entries=None, "
    "superopt_gates=\"auto\")\n--\n\n"
    "Run the same optimizer driver as the CLI.\n\n"
    "This function is private: python/vorn/_core wraps the primitive report tuple in stable Python "
    "dataclasses and documents the public contract.";

const char kSdkDoc[] =
    "_sdk_qasm(qasm)\n--\n\n"
    "Convert native output without collapsing mixed angles into SDK floats.";

// The cast through void(*)(void) turns the four-argument fast-call pointer into a PyCFunction, and
// METH_FASTCALL | METH_KEYWORDS tells CPython the real signature. The all-null entry ends the
// table.
PyMethodDef g_functions[] = {
    {"_optimize_qasm", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(optimize_qasm_entry)),
     METH_FASTCALL | METH_KEYWORDS, kOptimizeDoc},
    {"_sdk_qasm", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(sdk_qasm_entry)),
     METH_FASTCALL | METH_KEYWORDS, kSdkDoc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns the static table, which stays valid for the life of the process, as a method list must.
PyMethodDef* module_functions() { return g_functions; }

}  // namespace vorn::py

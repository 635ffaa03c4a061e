/*
 * Implements the module's two fast-call functions and the method table that registers them. Each
 * entry point runs inside guarded, binds its arguments into a slot array by signature, converts
 * them, and passes the QASM text to a worker. The worker parses the text, then either runs the
 * optimiser with the interpreter lock released or exports each gate's angle exactly, and builds
 * the Python result. in_stage tags allocation failures with the stage in progress, and reader and
 * driver messages are raised as QasmError or OptimizationError.
 */
#include "python/functions.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "angle_export/export.h"
#include "optimize/driver.h"
#include "optimize/pipeline.h"
#include "pass/options.h"
#include "python/args.h"
#include "python/errors.h"
#include "qasm/reader.h"
#include "qasm/writer.h"

namespace vorn::py {
namespace {

// ---- _optimize_qasm ------------------------------------------------------------------------------

const char* const kOptimizeParameters[] = {
    "qasm",
    "level",
    "passes",
    "fixpoint",
    "decompose_rotations",
    "decompose_rz",
    "decompose_cz",
    "decompose_ccx",
    "rz_epsilon",
    "parallel",
    "superopt_qubits",
    "superopt_window_gates",
    "superopt_murm_entries",
    "superopt_gates",
};
// Indexes both kOptimizeParameters and the slot array, so its order must match the name list entry
// for entry.
enum OptimizeParameter : size_t {
  kQasm,
  kLevel,
  kPasses,
  kFixpoint,
  kDecomposeRotations,
  kDecomposeRz,
  kDecomposeCz,
  kDecomposeCcx,
  kRzEpsilon,
  kParallel,
  kSuperoptQubits,
  kSuperoptWindowGates,
  kSuperoptMurmEntries,
  kSuperoptGates,
  kOptimizeParameterCount,
};
// Catches a name added to one list but not the other, though not two entries swapped.
static_assert(std::size(kOptimizeParameters) == kOptimizeParameterCount);

// Only qasm may be passed by position and only qasm is required; every other parameter is
// keyword-only and optional.
const Signature kOptimizeSignature{"_optimize_qasm", kOptimizeParameters, 1, 1};

// None and omission both leave the default in place for these parameters.
bool str_or_default(const Argument& arg, std::string& out) {
  // When the argument is absent or None, out keeps the default that OptimizerOptions already
  // holds.
  if (arg.defaulted()) return true;
  std::string_view text;
  if (!extract_str(arg, text)) return false;
  out.assign(text);
  return true;
}

// The short-circuit skips conversion on a default; otherwise a non-bool such as 1 fails with
// TypeError.
bool bool_or_default(const Argument& arg, bool& out) { return arg.defaulted() || extract_bool(arg, out); }

// Absent or None leaves the optional empty rather than zero, and a value is stored only after it
// converted.
bool u64_or_absent(const Argument& arg, std::optional<uint64_t>& out) {
  if (arg.defaulted()) return true;
  uint64_t value = 0;
  if (!extract_u64(arg, value)) return false;
  out = value;
  return true;
}

bool str_list_or_absent(const Argument& arg, std::optional<std::vector<std::string>>& out) {
  if (arg.defaulted()) return true;
  std::vector<std::string> names;
  if (!extract_str_sequence(arg, names)) return false;
  out = std::move(names);
  return true;
}

// Converts the bound arguments in signature order, so that the first bad one is reported.
bool extract_optimize_arguments(PyObject* const* slots, std::string_view& qasm, OptimizerOptions& options) {
  auto arg = [&](OptimizeParameter p) { return argument(kOptimizeSignature, slots, p); };
  // bind_arguments has already refused a call without qasm, so this slot is non-null; the view
  // borrows the argument object's text.
  if (!extract_str(arg(kQasm), qasm)) return false;
  if (!str_or_default(arg(kLevel), options.level)) return false;
  if (!str_list_or_absent(arg(kPasses), options.passes)) return false;
  if (!bool_or_default(arg(kFixpoint), options.fixpoint)) return false;
  if (!bool_or_default(arg(kDecomposeRotations), options.decompose_rotations)) return false;
  if (!bool_or_default(arg(kDecomposeRz), options.decompose_rz)) return false;
  if (!bool_or_default(arg(kDecomposeCz), options.decompose_cz)) return false;
  if (!bool_or_default(arg(kDecomposeCcx), options.decompose_ccx)) return false;
  // Unlike the others, an explicit None is refused here: only omission gives the default.
  if (arg(kRzEpsilon).given() && !extract_double(arg(kRzEpsilon), options.rz_epsilon)) return false;
  if (!bool_or_default(arg(kParallel), options.parallel)) return false;
  if (!u64_or_absent(arg(kSuperoptQubits), options.superopt_qubits)) return false;
  if (!u64_or_absent(arg(kSuperoptWindowGates), options.superopt_window_gates)) return false;
  if (!u64_or_absent(arg(kSuperoptMurmEntries), options.superopt_murm_entries)) return false;
  if (!str_or_default(arg(kSuperoptGates), options.superopt_gates)) return false;
  return true;
}

// With "replace", invalid UTF-8 in a message still raises, with replacement characters; if
// decoding fails, its own error stays set. Returns null either way, so callers return it directly.
PyObject* raise_with_text(PyObject* cls, const std::string& message) {
  PyRef text = PyRef::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (text) PyErr_SetObject(cls, text.get());
  return nullptr;
}

// Reads `qasm`, runs the driver with `config` and returns the report tuple
// (output_text, (input_metrics, input_metrics, output_metrics, statistics)); reader errors raise
// QasmError, optimisation errors OptimizationError. The interpreter lock is held on entry; only the
// driver releases it.
PyObject* metrics_to_py(const CircuitMetrics& m) {
  // Order: gates, two-qubit gates, depth, T count, Rz count; null with a Python error set on
  // failure.
  return Py_BuildValue("(KKKKK)", static_cast<unsigned long long>(m.gates),
                       static_cast<unsigned long long>(m.two_qubit_gates), static_cast<unsigned long long>(m.depth),
                       static_cast<unsigned long long>(m.t_count), static_cast<unsigned long long>(m.rz_count));
}

PyObject* statistics_to_py(const AngleStatistics& s) {
  // An absent bound becomes None; borrowing gives this frame its own reference, and
  // Py_BuildValue's "O" takes another.
  PyRef bound = s.error_bound ? PyRef::steal(PyFloat_FromDouble(*s.error_bound)) : PyRef::borrow(Py_None);
  if (!bound) return nullptr;
  return Py_BuildValue("(iiKKKiOKKO)", 0, 0, static_cast<unsigned long long>(s.inexact_merges),
                       static_cast<unsigned long long>(s.non_finite_merges),
                       static_cast<unsigned long long>(s.limit_merges), 0, s.randomized ? Py_True : Py_False,
                       static_cast<unsigned long long>(s.synthesized_rotations),
                       static_cast<unsigned long long>(s.synthesis_failures), bound.get());
}

// All five parts are built before any check, so when one is null the PyRefs release the others on
// return.
PyObject* report_to_py(const std::string& text, const OptimizeReport& report) {
  PyRef py_text = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  PyRef input = PyRef::steal(metrics_to_py(report.metrics[0]));
  PyRef input_again = PyRef::steal(metrics_to_py(report.metrics[1]));
  PyRef output = PyRef::steal(metrics_to_py(report.metrics[2]));
  PyRef stats = PyRef::steal(statistics_to_py(report.statistics));
  if (!py_text || !input || !input_again || !output || !stats) return nullptr;
  return Py_BuildValue("(O(OOOO))", py_text.get(), input.get(), input_again.get(), output.get(), stats.get());
}

// The stages of a call, as named in its MemoryError.
constexpr std::string_view kReading = "reading the circuit";
constexpr std::string_view kOptimising = "optimising the circuit";
constexpr std::string_view kWriting = "writing the output";

// `result` of building Python objects for the output; when the interpreter ran out of memory for
// them, that failure is named as one of writing.
PyObject* written(PyObject* result) {
  // Only a MemoryError becomes OutOfMemory; other errors stay set and null passes through.
  // Clearing prevents a stale error when guarded raises MemoryError again, and in_stage rethrows
  // an OutOfMemory unchanged.
  if (result == nullptr && PyErr_ExceptionMatches(PyExc_MemoryError)) {
    PyErr_Clear();
    throw OutOfMemory(kWriting);
  }
  return result;
}

PyObject* optimize_qasm(std::string_view qasm, const OptimizerConfig& config) {
  Result<Circuit, std::string> circuit = in_stage(kReading, [&] { return parse_qasm_default(qasm); });
  if (!circuit) return raise_with_text(qasm_error_class(), circuit.error());
  // An optional lets the result be emplaced inside the unlocked region instead of being
  // default-constructed.
  std::optional<Result<OptimizeReport, OptimizeError>> result;
  // The lock is released for the whole optimisation and retaken on every exit, also when the driver
  // throws. No Python reference is owned across it, and the circuit is read already.
  without_interpreter_lock([&] {
    // A bad_alloc here becomes OutOfMemory, which without_interpreter_lock rethrows only after
    // retaking the lock, so guarded sets the Python error with the lock held.
    in_stage(kOptimising, [&] { result.emplace(run_optimizer(circuit.value(), config, builtin_pass_table())); });
  });
  // Any exception from the driver has already left, so the optional is filled here.
  if (!*result) return raise_with_text(optimization_error_class(), result->error().message());
  const OptimizeReport& report = result->value();
  // emit_qasm also runs in this stage, so its allocation failures and report_to_py's MemoryError
  // both read "writing the output".
  return in_stage(kWriting, [&] { return written(report_to_py(emit_qasm(report.output), report)); });
}

PyObject* optimize_qasm_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    PyObject* slots[kOptimizeParameterCount];
    if (!bind_arguments(kOptimizeSignature, args, nargs, kwnames, slots)) return nullptr;
    std::string_view qasm;
    OptimizerOptions options;
    if (!extract_optimize_arguments(slots, qasm, options)) return nullptr;
    // The options are validated before the circuit is read, so an invalid combination raises
    // ValueError without any parsing.
    Result<OptimizerConfig, std::string> config = validate_optimizer_options(options);
    if (!config) return raise_with_text(PyExc_ValueError, config.error());
    return optimize_qasm(qasm, config.value());
  });
}

// ---- _sdk_qasm -----------------------------------------------------------------------------------

const char* const kSdkParameters[] = {"qasm"};
const Signature kSdkSignature{"_sdk_qasm", kSdkParameters, 1, 1};

// Reads `qasm`, exports every gate's angle exactly and returns the numeric text; reader errors
// raise QasmError, export failures OptimizationError ("gate {index}: {message}"). Keeps the
// interpreter lock throughout.
PyObject* sdk_qasm(std::string_view qasm) {
  Result<Circuit, std::string> circuit = in_stage(kReading, [&] { return parse_qasm_default(qasm); });
  if (!circuit) return raise_with_text(qasm_error_class(), circuit.error());
  // Export and emission both count as writing, for the MemoryError message.
  return in_stage(kWriting, [&]() -> PyObject* {
    Circuit exported;
    exported.num_qubits = circuit.value().num_qubits;
    exported.num_clbits = circuit.value().num_clbits;
    const std::vector<Gate>& gates = circuit.value().gates;
    // Stops at the first failing gate, reported as OptimizationError with its zero-based index: a
    // failure on the fourth gate reads "gate 3: …".
    for (size_t i = 0; i < gates.size(); ++i) {
      Result<void, std::string> step = export_gate_exact(gates[i], exported.gates);
      if (!step) return raise_with_text(optimization_error_class(), "gate " + std::to_string(i) + ": " + step.error());
    }
    std::string text = emit_sdk_qasm(exported);
    return written(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  });
}

PyObject* sdk_qasm_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    PyObject* slots[1];
    if (!bind_arguments(kSdkSignature, args, nargs, kwnames, slots)) return nullptr;
    std::string_view qasm;
    if (!extract_str(argument(kSdkSignature, slots, 0), qasm)) return nullptr;
    return sdk_qasm(qasm);
  });
}

// ---- method table --------------------------------------------------------------------------------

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

// The casts pass through a plain function-pointer type because the fast-call signature differs
// from PyCFunction; the flags make CPython call it that way. The null entry ends the table.
PyMethodDef g_functions[] = {
    {"_optimize_qasm", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(optimize_qasm_entry)),
     METH_FASTCALL | METH_KEYWORDS, kOptimizeDoc},
    {"_sdk_qasm", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(sdk_qasm_entry)),
     METH_FASTCALL | METH_KEYWORDS, kSdkDoc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Static, so the table outlives every function object made from it.
PyMethodDef* module_functions() { return g_functions; }

}  // namespace vorn::py

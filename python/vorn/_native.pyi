# The types of the extension module vorn._native (src/binding/python), for editors and type
# checkers. The README describes the functions, the positions of the report and the exceptions.
from collections.abc import Sequence
from typing import SupportsFloat, SupportsIndex

__version__: str

# gates, two-qubit gates, depth, T count, rz count
_Metrics = tuple[int, int, int, int, int]
# 0, 0, merges refused as inexact, as not finite, over a limit, 0, randomized phase folding used,
# rotations synthesised, syntheses failed, accumulated error bound (None once not finite)
_Statistics = tuple[int, int, int, int, int, int, bool, int, int, float | None]
# the input's metrics twice, the output's metrics, the statistics
_Report = tuple[_Metrics, _Metrics, _Metrics, _Statistics]

class VornError(Exception): ...
class QasmError(VornError): ...
class OptimizationError(VornError): ...

# Only `qasm` may be passed by position. None, like omission, gives the default of every keyword but
# rz_epsilon. The flags also take NumPy booleans; `passes` takes no str itself, only a sequence of
# them.
def _optimize_qasm(
    qasm: str,
    *,
    level: str | None = "O3",
    passes: Sequence[str] | None = None,
    fixpoint: bool | None = False,
    decompose_rotations: bool | None = False,
    decompose_rz: bool | None = False,
    decompose_cz: bool | None = False,
    decompose_ccx: bool | None = False,
    rz_epsilon: SupportsFloat | SupportsIndex = 1e-10,
    parallel: bool | None = False,
    superopt_qubits: SupportsIndex | None = None,
    superopt_window_gates: SupportsIndex | None = None,
    superopt_murm_entries: SupportsIndex | None = None,
    superopt_gates: str | None = "auto",
) -> tuple[str, _Report]: ...
def _sdk_qasm(qasm: str) -> str: ...

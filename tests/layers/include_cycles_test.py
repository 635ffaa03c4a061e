#!/usr/bin/env python3
"""The include check on small source trees: which includes between directories it refuses.

Usage: include_cycles_test.py   (exits non-zero when a case fails)
"""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import include_cycles  # noqa: E402

# Every layer folder of LAYER_RULES with its directories, each holding one header.
BASE_TREE = {
    "src/base/support/result.h": "",
    "src/base/interval/interval.h": '#include "support/result.h"\n',
    "src/angles/symbolic_angle/angle.h": "",
    "src/angles/angle_stats/angle_stats.h": "",
    "src/circuits/circuit/circuit.h": "",
    "src/circuits/rotation/phase_gates.h": "",
    "src/circuits/angle_export/export.h": "",
    "src/circuits/qasm/reader.h": '#include "circuit/circuit.h"\n',
    "src/pass_api/pass/pass.h": "",
    "src/passes/cancel/cancel_gates.cpp": '#include "pass/pass.h"\n',
    "src/passes/cnot_min/cnot_min.h": "",
    "src/passes/pauli_words/pauli_word.h": "",
    "src/passes/phase_fold_pauli/fold.cpp": '#include "pauli_words/pauli_word.h"\n',
    "src/driver/optimize/pipeline.cpp": '#include "cancel/cancel_gates.h"\n',
    "src/binding/python/module.cpp": "",
    "libs/gridsynth/common/fault.h": "",
}


def check(extra):
    """The problems and cycles the check reports on BASE_TREE with `extra` files added."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in {**BASE_TREE, **extra}.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        edges = include_cycles.directory_graph(root)
        return include_cycles.layer_violations(root, edges), include_cycles.cycles(edges)


class IncludeRules(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("the tree as it is", {}, None),
            ("a pass calling another pass",
             {"src/passes/cancel/walk.cpp": '#include "cnot_min/cnot_min.h"\n'},
             "src/passes/cancel may not include src/passes/cnot_min"),
            ("the allowed edge backwards",
             {"src/passes/pauli_words/frame.cpp": '#include "phase_fold_pauli/fold.h"\n',
              "src/passes/phase_fold_pauli/fold.h": ""},
             "src/passes/pauli_words may not include src/passes/phase_fold_pauli"),
            ("a lower directory of a stack including a higher one",
             {"src/circuits/circuit/gate.cpp": '#include "rotation/phase_gates.h"\n'},
             "src/circuits/circuit may not include src/circuits/rotation"),
            ("a stack skipping a level",
             {"src/circuits/qasm/writer.cpp": '#include "rotation/phase_gates.h"\n'}, None),
            ("a directory the stack does not know", {"src/circuits/extra/x.h": ""},
             "directory src/circuits/extra is missing from the stack"),
            ("a layer folder the rules do not know", {"src/extra/thing/x.h": ""},
             "layer folder src/extra has no entry"),
            ("a pass using grid synthesis through its public headers",
             {"src/passes/synthesis/rz.cpp": '#include "gridsynth/gridsynth.h"\n#include "gridsynth/config.h"\n'},
             None),
            ("a pass reaching into grid synthesis's common level",
             {"src/passes/synthesis/rz.h": '#include "gridsynth/common/fault.h"\n'},
             "src/passes/synthesis/rz.h includes gridsynth/common/fault.h, not a public header"),
        ]
        for name, extra, expected in cases:
            with self.subTest(name):
                problems, _ = check(extra)
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertEqual(len(problems), 1, problems)
                    self.assertIn(expected, problems[0])

    def test_cycles_between_library_folders(self):
        problems, cycles = check({"libs/gridsynth/ring/ring.h": '#include "gridsynth/common/fault.h"\n',
                                  "libs/gridsynth/common/more.h": '#include "gridsynth/ring/ring.h"\n'})
        self.assertEqual(problems, [])
        self.assertEqual(cycles, [["libs/gridsynth/common", "libs/gridsynth/ring"]])


if __name__ == "__main__":
    unittest.main()

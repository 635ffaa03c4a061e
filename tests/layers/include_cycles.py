#!/usr/bin/env python3
"""Fails when the source directories include each other in a way the layering does not allow.

The build already refuses an include from a lower layer into a higher one, because a layer's
library sees only its own and the lower layers' include roots. Directories that share a layer
folder see each other, so this check holds them to three rules of its own:

- every include between two directories of one layer folder under src/ must be an allowed edge
  (LAYER_RULES below): the directories of a stacking layer folder may use those after them in its
  list, and a pass never uses another pass, save for the edges listed with src/passes;
- the include graph between all directories, libs/ included, has no cycle;
- code under src/ includes no header of grid synthesis but its public ones (GRIDSYNTH_PUBLIC).

Usage: include_cycles.py <repository root>
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
GRIDSYNTH_PUBLIC = {"gridsynth/gridsynth.h", "gridsynth/config.h"}

# What the directories of one layer folder under src/ may include of each other.
#   "stack": the directories top down; each may include those after it (the rows of the layer map
#            in docs/ARCHITECTURE.md). A directory missing from the list is an error.
#   "edges": the directories are independent; only the listed (from, to) pairs are allowed.
# To let one pass's directory use a helper directory of the same folder, add the pair to
# "edges" and link the helper's library in src/CMakeLists.txt.
LAYER_RULES = {
    "src/base": {"stack": ["interval", "support"]},
    "src/angles": {"stack": ["angle_stats", "symbolic_angle"]},
    "src/circuits": {"stack": ["qasm", "angle_export", "rotation", "circuit"]},
    "src/pass_api": {"stack": ["pass"]},
    "src/passes": {
        "edges": [
            ("phase_fold_pauli", "pauli_words"),
            ("super_opt", "murm_table"),
        ]
    },
    "src/driver": {"stack": ["optimize"]},
    "src/binding": {"stack": ["python"]},
}


def include_roots(root):
    """Every folder that a library puts on the include path: the layer folders and libs/."""
    roots = [os.path.join(root, "libs")]
    src = os.path.join(root, "src")
    roots += [os.path.join(src, d) for d in sorted(os.listdir(src))]
    return [r for r in roots if os.path.isdir(r)]


def directory_graph(root):
    roots = include_roots(root)
    edges = {}
    for top in roots:
        for path, _, files in os.walk(top):
            for name in files:
                if not name.endswith((".h", ".cpp")):
                    continue
                source = os.path.join(path, name)
                with open(source, encoding="utf-8") as f:
                    text = f.read()
                for target in INCLUDE.findall(text):
                    for base in [path] + roots:
                        found = os.path.join(base, target)
                        if os.path.isfile(found):
                            break
                    else:
                        continue  # a system header or one the compiler reports missing
                    here = os.path.relpath(path, root)
                    there = os.path.relpath(os.path.dirname(found), root)
                    if here != there:
                        edges.setdefault(here, {}).setdefault(there, f"{os.path.relpath(source, root)}: {target}")
    return edges


def layer_violations(root, edges):
    """Messages for every include between two directories of one layer folder that LAYER_RULES
    does not allow, for layer folders or stacked directories the rules do not know, and for
    includes of grid synthesis past its public headers."""
    problems = []
    src = os.path.join(root, "src")
    for layer in sorted(os.listdir(src)):
        if not os.path.isdir(os.path.join(src, layer)):
            continue
        folder = f"src/{layer}"
        rule = LAYER_RULES.get(folder)
        if rule is None:
            problems.append(f"layer folder {folder} has no entry in LAYER_RULES")
            continue
        here_dir = os.path.join(src, layer)
        present = sorted(d for d in os.listdir(here_dir) if os.path.isdir(os.path.join(here_dir, d)))
        if "stack" in rule:
            for d in present:
                if d not in rule["stack"]:
                    problems.append(f"directory {folder}/{d} is missing from the stack of {folder} in LAYER_RULES")
            allowed = {(a, b) for i, a in enumerate(rule["stack"]) for b in rule["stack"][i + 1 :]}
        else:
            allowed = set(rule["edges"])
        for here, targets in sorted(edges.items()):
            if os.path.dirname(here) != folder:
                continue
            for there, example in sorted(targets.items()):
                if os.path.dirname(there) != folder:
                    continue
                pair = (os.path.basename(here), os.path.basename(there))
                if pair not in allowed:
                    problems.append(f"{here} may not include {there} ({example})")
    return problems + private_gridsynth_includes(root)


def private_gridsynth_includes(root):
    """Includes from src/ of grid-synthesis headers outside its public set."""
    found = []
    for path, _, files in os.walk(os.path.join(root, "src")):
        for name in sorted(files):
            source = os.path.join(path, name)
            if name.endswith((".h", ".cpp")):
                with open(source, encoding="utf-8") as f:
                    found += [
                        f"{os.path.relpath(source, root)} includes {target}, not a public header of grid synthesis"
                        for target in INCLUDE.findall(f.read())
                        if target.startswith("gridsynth/") and target not in GRIDSYNTH_PUBLIC
                    ]
    return found


def cycles(edges):
    """Strongly connected components with more than one directory (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in edges.get(node, {}):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.append(top)
                if top == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return found


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    edges = directory_graph(root)
    problems = layer_violations(root, edges)
    for problem in problems:
        print(problem)
    bad = cycles(edges)
    for component in bad:
        print("directories in an include cycle: " + ", ".join(component))
        for a in component:
            for b, example in sorted(edges.get(a, {}).items()):
                if b in component:
                    print(f"  {a} -> {b} ({example})")
    return 1 if bad or problems else 0


if __name__ == "__main__":
    sys.exit(main())

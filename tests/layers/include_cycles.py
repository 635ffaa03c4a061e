#!/usr/bin/env python3
"""Fails when the source directories include each other in a cycle.

The build already refuses an include from a lower layer into a higher one, because a layer's
library sees only its own and the lower layers' include roots. Directories that share a layer
folder see each other, so this check keeps the graph between them acyclic as well.

Usage: include_cycles.py <repository root>
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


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
    bad = cycles(edges)
    for component in bad:
        print("directories in an include cycle: " + ", ".join(component))
        for a in component:
            for b, example in sorted(edges.get(a, {}).items()):
                if b in component:
                    print(f"  {a} -> {b} ({example})")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

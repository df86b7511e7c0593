#!/usr/bin/env python3
"""Fails when a target includes a header from a folder of src/ none of whose
libraries it links (directly or through its links). The header-only helpers
of tests/ and bench/ are shared by design and not checked.

Reads the targets' sources from the build's compile_commands.json and the
link graph from CMake's --graphviz output: of BUILD_DIR when given, else of
a fresh configure in a temporary folder. Usage: check_includes.py [BUILD_DIR]
"""
import json
import os
import re
import sys
import tempfile
from collections import defaultdict

import check_build_graph as graph

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE_ROOTS = ["src", "tests", "bench"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
TARGET_DIR = re.compile(r"CMakeFiles/([^/]+)\.dir/")


def link_graph(build):
    """The links among the targets ({target: targets it links}) and the
    static libraries, from a configure of `build` (the benchmarks included)."""
    with tempfile.TemporaryDirectory(prefix="velmarin-includes-") as tmp:
        shapes, links = graph.read_dot(graph.configure(ROOT, build, options=(), dot_folder=tmp))
    edges = defaultdict(set)
    for a, b in links:
        edges[a].add(b)
    return edges, {t for t, shape in shapes.items() if shape == "octagon"}


def closure(edges, target):
    seen, todo = set(), [target]
    while todo:
        t = todo.pop()
        for d in edges.get(t, ()):
            if d not in seen:
                seen.add(d)
                todo.append(d)
    return seen


def resolve(name, here):
    for base in [os.path.dirname(here)] + [os.path.join(ROOT, r) for r in INCLUDE_ROOTS]:
        p = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(p):
            return p
    return None


def main():
    if len(sys.argv) > 1:
        return check(os.path.abspath(sys.argv[1]))
    with tempfile.TemporaryDirectory(prefix="velmarin-includes-") as build:
        return check(build)


def check(build):
    # The configure writes compile_commands.json too (the tree asks for it).
    edges, libraries = link_graph(build)
    commands = json.load(open(os.path.join(build, "compile_commands.json"), encoding="utf-8"))
    sources = defaultdict(set)
    for c in commands:
        m = TARGET_DIR.search(c.get("output", "") or c["command"])
        if m:
            sources[m.group(1)].add(os.path.normpath(os.path.join(c["directory"], c["file"])))
    # The folders of src/ that a library's sources live in are its home.
    src = os.path.join(ROOT, "src")
    home = defaultdict(set)  # folder -> libraries
    for target, files in sources.items():
        if target in libraries:
            for f in files:
                if f.startswith(src + os.sep):
                    home[os.path.dirname(f)].add(target)

    def owners(path):
        d = os.path.dirname(path)
        while d.startswith(src + os.sep):
            if home.get(d):
                return d, home[d]
            d = os.path.dirname(d)
        return None, set()

    faults = []
    for target, files in sorted(sources.items()):
        linked = closure(edges, target) | {target}
        seen, todo = set(), list(files)
        while todo:
            f = todo.pop()
            if f in seen:
                continue
            seen.add(f)
            for name in INCLUDE.findall(open(f, encoding="utf-8", errors="replace").read()):
                p = resolve(name, f)
                if not p or not p.startswith(ROOT):
                    continue
                todo.append(p)
                folder, libs = owners(p)
                if libs and not libs & linked:
                    faults.append(f"{target}: {os.path.relpath(f, ROOT)} includes \"{name}\" "
                                  f"({os.path.relpath(folder, ROOT)}: {', '.join(sorted(libs))}), not linked")
    for line in sorted(set(faults)):
        print(line)
    if not faults:
        print(f"check_includes: {len(sources)} targets: every include is of a linked library's folder")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

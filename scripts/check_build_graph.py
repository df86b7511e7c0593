#!/usr/bin/env python3
"""Checks the shape of the library graph that CMake builds.

Fails (exit 1) when the project's velmarin_* libraries link in a cycle, or
when a subsystem library links a library of another subsystem. A subsystem's
libraries are those defined in its folder under src/ (src/assistant/ema
belongs to src/assistant); links inside one subsystem are fine.

The links come from `cmake --graphviz` (a fresh configure in a temporary
folder, or the dot file given with --dot); the folder of each library from
the add_library() calls in the tree's CMakeLists.txt files.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

SUBSYSTEMS = ("terminal", "orders", "risk", "assistant", "autotrade", "settings")
PREFIX = "velmarin_"
# Node shapes cmake --graphviz gives to executables and custom targets.
NOT_LIBRARY_SHAPES = ("egg", "box")
ADD_LIBRARY_KEYWORDS = {
    "STATIC", "SHARED", "MODULE", "OBJECT", "INTERFACE", "IMPORTED", "ALIAS", "GLOBAL", "EXCLUDE_FROM_ALL",
}

NODE_RE = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]*)"\s*,\s*shape\s*=\s*(\w+)')
EDGE_RE = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')
CALL_RE = re.compile(r"\b(add_library|target_sources)\s*\(([^)]*)\)", re.IGNORECASE)


class GraphError(Exception):
    """The graph or the tree could not be read."""


def fail_usage(message):
    print(f"check_build_graph: {message}", file=sys.stderr)
    sys.exit(2)


def configure(source, folder, options=("-DVELMARIN_BENCH=OFF",), dot_folder=None):
    """Configures the tree into `folder` and returns the path of the graphviz
    file, written in `dot_folder` (else in `folder`)."""
    dot = os.path.join(dot_folder or folder, "graph.dot")
    cmd = ["cmake", "-S", source, "-B", folder, f"--graphviz={dot}", *options]
    try:
        run = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    except OSError as e:
        raise GraphError(f"cannot run cmake: {e}") from e
    if run.returncode != 0:
        raise GraphError(f"cmake failed ({' '.join(cmd)}):\n{run.stdout}")
    return dot


def read_dot(path):
    """Returns {target: shape} and the set of (from, to) links of the graphviz file."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise GraphError(f"cannot read {path}: {e}") from e
    names, shapes, links = {}, {}, set()
    for line in lines:
        m = NODE_RE.match(line)
        if m:
            names[m.group(1)] = m.group(2)
            shapes[m.group(2)] = m.group(3)
            continue
        m = EDGE_RE.match(line)
        if m:
            links.add((m.group(1), m.group(2)))
    if not names:
        raise GraphError(f"{path} holds no targets: not a cmake --graphviz file?")
    try:
        return shapes, {(names[a], names[b]) for a, b in links}
    except KeyError as e:
        raise GraphError(f"{path} links an undeclared node {e}") from e


def strip_comments(text):
    text = re.sub(r"#\[(=*)\[.*?\]\1\]", "", text, flags=re.DOTALL)
    return re.sub(r"#[^\n]*", "", text)


def library_folders(source):
    """Returns {library: folder relative to the tree} from the add_library()
    calls, and the libraries whose sources are not plainly inside their folder
    (the folder would then not say which subsystem the library belongs to).
    """
    folders, sources, problems = {}, [], []
    for root, dirs, files in os.walk(source):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                         and not os.path.exists(os.path.join(root, d, "CMakeCache.txt")))
        if "CMakeLists.txt" not in files:
            continue
        folder = os.path.relpath(root, source).replace(os.sep, "/")
        with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
            text = strip_comments(f.read())
        for call, args in CALL_RE.findall(text):
            words = args.split()
            if not words:
                continue
            name, rest = words[0], words[1:]
            if call.lower() == "add_library":
                if "ALIAS" in rest or "IMPORTED" in rest:
                    continue
                if name in folders and folders[name] != folder:
                    raise GraphError(f"{name} is defined in both {folders[name]} and {folder}")
                folders[name] = folder
                sources += [(name, folder, w) for w in rest if w not in ADD_LIBRARY_KEYWORDS]
            else:
                sources += [(name, folder, w) for w in rest if w not in ("PRIVATE", "PUBLIC", "INTERFACE")]
    for name, folder, word in sources:
        if not name.startswith(PREFIX):
            continue
        plain = word.replace("${CMAKE_CURRENT_SOURCE_DIR}/", "")
        if plain.startswith("/") or "$" in plain or ".." in plain.split("/"):
            problems.append(f"{name} (defined in {folder}) takes the source {word}: "
                            "cannot tell whether it lies in its folder")
    return folders, problems


def subsystem_of(folder):
    parts = folder.split("/")
    if len(parts) >= 2 and parts[0] == "src" and parts[1] in SUBSYSTEMS:
        return parts[1]
    return None


def strongly_connected(nodes, succ):
    """Tarjan's components (iterative), each as a sorted list."""
    index, low, on_stack, stack, out = {}, {}, set(), [], []
    counter = 0
    for start in sorted(nodes):
        if start in index:
            continue
        work = [(start, iter(sorted(succ[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, it = work[-1]
            for nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(succ[nxt]))))
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            else:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == index[node]:
                    comp = []
                    while True:
                        n = stack.pop()
                        on_stack.discard(n)
                        comp.append(n)
                        if n == node:
                            break
                    out.append(sorted(comp))
    return out


def cycle_through(start, members, succ):
    """A shortest cycle from `start` back to it inside `members`."""
    paths, seen, queue = {start: [start]}, {start}, [start]
    while queue:
        node = queue.pop(0)
        for nxt in sorted(succ[node]):
            if nxt == start:
                return paths[node] + [start]
            if nxt in members and nxt not in seen:
                seen.add(nxt)
                paths[nxt] = paths[node] + [nxt]
                queue.append(nxt)
    return [start, start]


def check(shapes, links, folders):
    """Returns the problems of the graph (none when it has the right shape),
    the project's libraries and the number of links among them."""
    problems = []
    libraries = {t for t, shape in shapes.items() if t.startswith(PREFIX) and shape not in NOT_LIBRARY_SHAPES}
    unknown = sorted(libraries - folders.keys())
    for name in unknown:
        problems.append(f"no add_library({name} ...) in the tree's CMakeLists.txt: cannot tell its folder")
    succ = {t: set() for t in libraries}
    for a, b in links:
        if a in libraries and b in libraries:
            succ[a].add(b)

    for comp in strongly_connected(libraries, succ):
        if len(comp) > 1 or comp[0] in succ[comp[0]]:
            cycle = cycle_through(comp[0], set(comp), succ)
            text = "cycle among the libraries: " + " -> ".join(cycle)
            if len(comp) > len(cycle) - 1:
                text += " (all linked in a ring: " + ", ".join(comp) + ")"
            problems.append(text)

    for a in sorted(libraries):
        for b in sorted(succ[a]):
            fa, fb = folders.get(a), folders.get(b)
            sa, sb = subsystem_of(fa or ""), subsystem_of(fb or "")
            if sa and sb and sa != sb:
                problems.append(f"subsystem library {a} ({fa}) links {b} ({fb}) of another subsystem")
    return problems, libraries, sum(len(s) for s in succ.values())


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", default=os.path.dirname(here), help="the source tree (default: this checkout)")
    parser.add_argument("--dot", help="a cmake --graphviz file to read instead of configuring the tree")
    args = parser.parse_args()
    source = os.path.abspath(args.source)
    if not os.path.isfile(os.path.join(source, "CMakeLists.txt")):
        fail_usage(f"{source} has no CMakeLists.txt")

    try:
        folders, source_problems = library_folders(source)
        if args.dot:
            shapes, links = read_dot(args.dot)
        else:
            with tempfile.TemporaryDirectory(prefix="velmarin-graph-") as tmp:
                shapes, links = read_dot(configure(source, tmp))
    except GraphError as e:
        fail_usage(str(e))

    problems, libraries, count = check(shapes, links, folders)
    problems = source_problems + problems
    if problems:
        for p in problems:
            print(f"check_build_graph: {p}", file=sys.stderr)
        print(f"check_build_graph: FAILED ({len(problems)} problem(s))", file=sys.stderr)
        return 1
    print(f"check_build_graph: {len(libraries)} libraries, {count} links among them: "
          "no cycle, no subsystem links another")
    return 0


if __name__ == "__main__":
    sys.exit(main())
